// Browsing one DNS-SD service type on one interface. The browser keeps the
// instances the daemon reports, resolves each one's TXT record into an item
// (discovery/items.h) and tells a delegate when items are added, updated and
// removed. The pairing monitor browses "_tw-kv-oxr._udp" with a
// Browser<ServerItem>.
//
// Thread rules:
// - Every library callback, and so OnServiceFound/OnServiceLost and the
//   delegate's OnItemAdded/OnItemUpdated/OnItemRemoved, runs on the
//   "ResponseHandler" thread (discovery/context.h).
// - Start, Stop and Refresh run on any other thread, one at a time per
//   browser (callers serialise them). On the response thread (from a
//   delegate call) they would wait for that very thread: they refuse, log
//   and return false. A browser is never destroyed from its own callbacks
//   (its destruction waits for the response thread: a fatal assertion).
// - A postponed refresh is due on the refresh timer, which fires on the
//   scheduler thread: the firing only posts it to the "DnssdRefresh" worker,
//   which does all that Refresh does (waits for the response thread to
//   release the browse and for the daemon's answers). The browser's
//   operation mutex keeps Start, Stop and Refresh from overlapping the
//   worker's refresh; it is never held while the timer is armed or stopped.
//   Stop and the destructor wait for a refresh the worker is running and
//   drop a posted one, so none runs on a stopped or destroyed browser.
// - Locks, in order: the operation mutex, the browse context's instance
//   mutex, a context's mutex, the response handler's (the instance mutex is
//   never held across a call into the DNS-SD library from the operations:
//   the response thread holds the library's lock while the callbacks take
//   it); the refresh worker's
//   mutex and the items mutex alone. The instance map takes the instance
//   mutex, the item list the browser's items mutex; the two are never held
//   together, never while a delegate runs and never while a reference is
//   being released. The delegate must outlive the browser's running time
//   (Stop before it goes).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/context.h"
#include "runtime/pnotifier.h"
#include "twfc/fctimer.h"

namespace discovery {

class BaseBrowser;

namespace detail {

class BrowseContext : public Context {
 public:
  class BrowseResolveContext : public Context {
   public:
    BrowseResolveContext(BaseBrowser* browser, const std::string& name) : m_browser(browser), m_name(name) {}
    // See Context::ReleaseBeforeMembersGo.
    ~BrowseResolveContext() override { ReleaseBeforeMembersGo(); }
    BaseBrowser* m_browser;
    const std::string m_name;
    uint32_t m_interfaceIndex = 0;
  };

  explicit BrowseContext(BaseBrowser* browser);
  ~BrowseContext() override;

  bool Browse(const std::string& interfaceName);
  // Ends browsing: the browse reference released, then every known instance
  // dropped and reported lost. False on the response thread.
  bool StopBrowsing();
  bool Refresh();
  // The refresh timer's interval while armed, else 0 (tests).
  int64_t PendingRefreshMs() const;

  static void DNSSD_API OnBrowse(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                 DNSServiceErrorType error, const char* name, const char* type, const char* domain,
                                 void* context);
  static void DNSSD_API OnResolve(DNSServiceRef ref, DNSServiceFlags flags, uint32_t interfaceIndex,
                                  DNSServiceErrorType error, const char* fullName, const char* hostTarget,
                                  uint16_t port, uint16_t txtLength, const unsigned char* txt, void* context);

 private:
  PDECLARE_NOTIFIER(BrowseContext, OnRefreshTimer);
  // Browses on the interface; the caller holds the operation mutex.
  bool BrowseOperation(const std::string& interfaceName);
  void ResolveInstance(const std::string& name, uint32_t interfaceIndex);
  void InstanceLost(const std::string& name);

  BaseBrowser* m_browser;
  // Start, Stop and the refreshes, one at a time.
  std::mutex m_operationMutex;
  // Once browsed, the refresh worker knows this context (Start/Stop thread).
  bool m_opened = false;
  std::mutex m_instancesMutex;
  std::map<std::string, std::unique_ptr<BrowseResolveContext>> m_instances;  // m_instancesMutex
  std::string m_interface;                                                   // m_instancesMutex
  bool m_everRefreshed = false;                                              // m_instancesMutex
  int64_t m_lastRefreshUs = 0;                                               // m_instancesMutex
  FCTimer m_refreshTimer;
};

}  // namespace detail

class BaseBrowser {
 public:
  explicit BaseBrowser(const std::string& serviceType);
  virtual ~BaseBrowser();
  BaseBrowser(const BaseBrowser&) = delete;
  BaseBrowser& operator=(const BaseBrowser&) = delete;

  // Browses on the interface; false when the library refused (logged).
  bool Start(const std::string& interfaceName);
  // Stops browsing and reports every known instance lost.
  bool Stop();
  bool IsRunning() const;
  // Asks the daemon to re-check every instance and browses again; a second
  // request within 10 s is postponed to a timer, whose firing hands it to
  // the refresh worker.
  bool Refresh();
  const std::string& GetServiceType() const { return m_serviceType; }
  int64_t PendingRefreshMs() const { return m_context->PendingRefreshMs(); }

  // Response thread: an instance resolved with its TXT record (empty when
  // malformed), or an instance gone.
  virtual void OnServiceFound(const std::string& name, const uint8_t* txt, size_t length) = 0;
  virtual void OnServiceLost(const std::string& name) = 0;

 protected:
  // Stops browsing; derived destructors call it so that no callback reaches
  // a half-destroyed browser.
  void Shutdown();

 private:
  const std::string m_serviceType;
  std::atomic<bool> m_running{false};
  std::unique_ptr<detail::BrowseContext> m_context;
};

template <class T>
class BrowserDelegate {
 public:
  virtual ~BrowserDelegate() = default;
  virtual void OnItemAdded(std::shared_ptr<T> item) = 0;
  virtual void OnItemUpdated(std::shared_ptr<T> item) = 0;
  virtual void OnItemRemoved(std::shared_ptr<T> item) = 0;
};

template <class T>
class Browser : public BaseBrowser {
 public:
  Browser(const std::string& serviceType, BrowserDelegate<T>* delegate)
      : BaseBrowser(serviceType), m_delegate(delegate) {}
  ~Browser() override { Shutdown(); }

  // A copy of the current items, in the order they were first seen.
  std::vector<std::shared_ptr<T>> GetItems() const {
    std::lock_guard<std::mutex> lock(m_itemsMutex);
    return m_items;
  }

  // A stored item matches by id when both ids are valid, else by name; a
  // match is replaced (reported updated, also when nothing changed).
  void OnServiceFound(const std::string& name, const uint8_t* txt, size_t length) override {
    auto item = std::make_shared<T>(name, txt, length);
    bool updated = false;
    {
      std::lock_guard<std::mutex> lock(m_itemsMutex);
      auto match = std::find_if(m_items.begin(), m_items.end(), [&item](const std::shared_ptr<T>& stored) {
        if (stored->HasValidId() && item->HasValidId()) return stored->id == item->id;
        return stored->name == item->name;
      });
      updated = match != m_items.end();
      if (updated) {
        *match = item;
      } else {
        m_items.push_back(item);
      }
    }
    if (m_delegate == nullptr) return;
    if (updated) {
      m_delegate->OnItemUpdated(item);
    } else {
      m_delegate->OnItemAdded(item);
    }
  }

  void OnServiceLost(const std::string& name) override {
    std::shared_ptr<T> removed;
    {
      std::lock_guard<std::mutex> lock(m_itemsMutex);
      auto found = std::find_if(m_items.begin(), m_items.end(),
                                [&name](const std::shared_ptr<T>& stored) { return stored->name == name; });
      if (found == m_items.end()) return;
      removed = *found;
      m_items.erase(found);
    }
    if (m_delegate != nullptr) m_delegate->OnItemRemoved(removed);
  }

 private:
  BrowserDelegate<T>* const m_delegate;
  mutable std::mutex m_itemsMutex;
  std::vector<std::shared_ptr<T>> m_items;  // m_itemsMutex
};

}  // namespace discovery
