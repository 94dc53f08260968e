#include "discovery/browser.h"

#include <net/if.h>

#include <condition_variable>

#include "discovery/txtrecord.h"
#include "platform/clock.h"
#include "runtime/threadstart.h"
#include "twfc/fctrace.h"
#include "twfc/singleton.h"

namespace discovery {
namespace detail {
namespace {

const int64_t kRefreshHoldOffMs = 10000;

uint32_t InterfaceIndex(const std::string& name) { return name.empty() ? 0 : ::if_nametoindex(name.c_str()); }

// The DNS name of an instance: the labels name, the two halves of the
// service type and "local", then the root.
std::vector<uint8_t> InstanceRecordData(const std::string& name, const std::string& type) {
  const size_t dot = type.find('.');
  TxtRecordWriter writer;
  writer.AddLabel(name);
  writer.AddLabel(type.substr(0, dot));
  writer.AddLabel(dot == std::string::npos ? std::string() : type.substr(dot + 1));
  writer.AddLabel("local");
  std::vector<uint8_t> bytes = writer.Bytes();
  bytes.push_back(0);
  return bytes;
}

// Runs the refreshes the refresh timers postponed. A refresh waits for the
// response thread and for the daemon; the timers fire on the scheduler
// thread, which carries audio and must never wait, so a timer only posts
// here. Started with the first browse, ended at process exit.
class RefreshWorker : public ThreadSafeSingleton<RefreshWorker> {
  friend class Singleton<RefreshWorker>;

 public:
  // From now on a posted refresh of the context runs.
  void Open(BrowseContext* context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contexts.emplace(context, false);
  }

  // Returns once no refresh of the context runs, and none will until the
  // next Open: a posted one is dropped, a running one waited for.
  void Close(BrowseContext* context) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_contexts.erase(context);
    m_idle.wait(lock, [this, context] { return m_current != context; });
  }

  // Scheduler thread: neither allocates nor waits beyond the short mutex.
  void Post(BrowseContext* context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_contexts.find(context);
    if (found == m_contexts.end()) return;
    found->second = true;
    m_wake.notify_one();
  }

 private:
  RefreshWorker() {
    m_thread = pruntime::StartThread(pruntime::ThreadOptions("DnssdRefresh"), [this] { Run(); });
  }

  ~RefreshWorker() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stop) {
      auto due = std::find_if(m_contexts.begin(), m_contexts.end(),
                              [](const std::pair<BrowseContext* const, bool>& entry) { return entry.second; });
      if (due == m_contexts.end()) {
        m_wake.wait(lock);
        continue;
      }
      due->second = false;
      BrowseContext* const context = due->first;
      m_current = context;
      lock.unlock();
      context->Refresh();
      lock.lock();
      m_current = nullptr;
      m_idle.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_idle;
  std::map<BrowseContext*, bool> m_contexts;  // m_mutex; value: a refresh is posted
  BrowseContext* m_current = nullptr;         // m_mutex
  bool m_stop = false;                        // m_mutex
  pruntime::Thread m_thread;
};

}  // namespace

BrowseContext::BrowseContext(BaseBrowser* browser)
    : m_browser(browser), m_refreshTimer(PCREATE_NOTIFIER(OnRefreshTimer)) {}

BrowseContext::~BrowseContext() {
  // No refresh runs on a context that is going, and none is posted after.
  if (m_opened) RefreshWorker::Instance().Close(this);
  m_refreshTimer.Stop();
  if (!OnResponseThread()) Release();
  // A running browser was stopped by its owner; what is left only goes.
  std::map<std::string, std::unique_ptr<BrowseResolveContext>> instances;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    instances.swap(m_instances);
  }
}

bool BrowseContext::Browse(const std::string& interfaceName) {
  m_opened = true;
  RefreshWorker::Instance().Open(this);
  std::lock_guard<std::mutex> operation(m_operationMutex);
  return BrowseOperation(interfaceName);
}

bool BrowseContext::BrowseOperation(const std::string& interfaceName) {
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    m_interface = interfaceName;
  }
  // The library is called without the instance mutex: its response thread
  // holds the library's own lock while our callbacks take that mutex.
  const std::string& type = m_browser->GetServiceType();
  if (!DaemonUsable("Browse", type)) return false;
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      DNSServiceBrowse(&ref, 0, InterfaceIndex(interfaceName), type.c_str(), nullptr, &BrowseContext::OnBrowse, this);
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Failed to browse for type " << type << " error=" << error);
    return false;
  }
  FC_TRACE(FC_TRACE_LIFE, kCategory, "discovery: Browsing " << type << "...");
  SetServiceRef(ref);
  return true;
}

bool BrowseContext::StopBrowsing() {
  if (OnResponseThread()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: a browser cannot be stopped from its own callbacks");
    return false;
  }
  // The worker first: a refresh it runs may arm the timer again.
  if (m_opened) RefreshWorker::Instance().Close(this);
  m_refreshTimer.Stop();
  std::map<std::string, std::unique_ptr<BrowseResolveContext>> instances;
  {
    std::lock_guard<std::mutex> operation(m_operationMutex);
    // After the release no browse callback runs any more, so the map
    // changes only here from now on.
    Release();
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    instances.swap(m_instances);
  }
  for (auto& instance : instances) {
    // The resolve is withdrawn first, so no late answer re-adds the item
    // after it was reported lost.
    instance.second.reset();
    m_browser->OnServiceLost(instance.first);
  }
  return true;
}

bool BrowseContext::Refresh() {
  if (OnResponseThread()) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: a browser cannot be refreshed from its own callbacks");
    return false;
  }
  if (!IsActive()) return true;
  const int64_t now = platform::GetClock().NowMicros();
  int64_t postponeMs = 0;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    const int64_t elapsedUs = now - m_lastRefreshUs;
    const int64_t elapsedSeconds = elapsedUs / 1000000;
    if (m_everRefreshed && elapsedSeconds >= 0 && elapsedSeconds <= 9) {
      postponeMs = std::min<int64_t>(elapsedUs / 1000 + 500, kRefreshHoldOffMs);
    } else {
      m_lastRefreshUs = now;
      m_everRefreshed = true;
    }
  }
  // The timer is armed and stopped with no lock of this browser held: a
  // firing only posts to the worker, whose refresh takes them.
  if (postponeMs > 0) {
    m_refreshTimer.SetInterval(postponeMs);
    return true;
  }
  if (m_refreshTimer.IsRunning()) m_refreshTimer.Stop();
  std::lock_guard<std::mutex> operation(m_operationMutex);
  // Stopped meanwhile: nothing to browse again.
  if (!IsActive()) return true;
  std::string interfaceName;
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    interfaceName = m_interface;
    for (const auto& instance : m_instances) names.push_back(instance.first);
  }
  Release();
  const std::string& type = m_browser->GetServiceType();
  const uint32_t index = InterfaceIndex(interfaceName);
  for (const std::string& name : names) {
    const std::vector<uint8_t> data = InstanceRecordData(name, type);
    const std::string fullName = type + ".local";
    const DNSServiceErrorType error =
        DNSServiceReconfirmRecord(0, index, fullName.c_str(), kDNSServiceType_PTR, kDNSServiceClass_IN,
                                  static_cast<uint16_t>(data.size()), data.data());
    if (error != kDNSServiceErr_NoError) {
      // The daemon here cannot re-check single records; the new browse
      // below still reports what is gone.
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "discovery: Reconfirm of " << name << " not done error=" << error << ", browsing again");
    }
  }
  return BrowseOperation(interfaceName);
}

int64_t BrowseContext::PendingRefreshMs() const {
  return m_refreshTimer.IsRunning() ? m_refreshTimer.GetInterval().GetMilliSeconds() : 0;
}

void BrowseContext::OnRefreshTimer(PObject&, intptr_t) { RefreshWorker::Instance().Post(this); }

void BrowseContext::ResolveInstance(const std::string& name, uint32_t interfaceIndex) {
  std::lock_guard<std::mutex> lock(m_instancesMutex);
  std::unique_ptr<BrowseResolveContext>& instance = m_instances[name];
  if (!instance) instance.reset(new BrowseResolveContext(m_browser, name));
  instance->m_interfaceIndex = interfaceIndex;
  DNSServiceRef ref = nullptr;
  const DNSServiceErrorType error =
      DNSServiceResolve(&ref, 0, InterfaceIndex(m_interface), name.c_str(), m_browser->GetServiceType().c_str(),
                        "local", &BrowseContext::OnResolve, instance.get());
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Failed to resolve " << name << " error=" << error);
    instance->SetServiceRef(nullptr);
    return;
  }
  instance->SetServiceRef(ref);
}

void BrowseContext::InstanceLost(const std::string& name) {
  m_browser->OnServiceLost(name);
  std::unique_ptr<BrowseResolveContext> gone;
  {
    std::lock_guard<std::mutex> lock(m_instancesMutex);
    auto found = m_instances.find(name);
    if (found == m_instances.end()) return;
    gone = std::move(found->second);
    m_instances.erase(found);
  }
  // Destroyed here, on the response thread: it must not wait for itself.
  gone->SetWaitOnDestroy(false);
}

void DNSSD_API BrowseContext::OnBrowse(DNSServiceRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                       DNSServiceErrorType error, const char* name, const char* type,
                                       const char* domain, void* context) {
  auto* self = static_cast<BrowseContext*>(context);
  if (error != kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Browse failed asynchronously");
    return;
  }
  const std::string instance = name != nullptr ? name : "";
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "discovery: BrowseCallback - name=" << instance << ", type=" << (type ? type : "")
                                               << ", domain=" << (domain ? domain : "") << ", flags=" << flags);
  if ((flags & kDNSServiceFlagsAdd) != 0) {
    self->ResolveInstance(instance, interfaceIndex);
  } else {
    self->InstanceLost(instance);
  }
}

void DNSSD_API BrowseContext::OnResolve(DNSServiceRef, DNSServiceFlags flags, uint32_t, DNSServiceErrorType error,
                                        const char* fullName, const char* hostTarget, uint16_t, uint16_t txtLength,
                                        const unsigned char* txt, void* context) {
  auto* instance = static_cast<BrowseResolveContext*>(context);
  if (error == kDNSServiceErr_NoError) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory,
             "discovery: BrowseResolveCallback - fullname=" << (fullName ? fullName : "") << ", hosttarget="
                                                            << (hostTarget ? hostTarget : "") << ", flags=" << flags);
    if (txt == nullptr || !IsWellFormedTxt(txt, txtLength)) txtLength = 0;
    instance->m_browser->OnServiceFound(instance->m_name, txtLength != 0 ? txt : nullptr, txtLength);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "discovery: Resolve of " << instance->m_name << " failed error=" << error);
  }
  // One answer per resolve.
  instance->SetServiceRef(nullptr);
}

}  // namespace detail

BaseBrowser::BaseBrowser(const std::string& serviceType)
    : m_serviceType(serviceType), m_context(new detail::BrowseContext(this)) {}

// The derived browser has stopped already (its destructor calls Shutdown);
// what is left is released by the context's own destructor.
BaseBrowser::~BaseBrowser() = default;

void BaseBrowser::Shutdown() {
  if (m_context && (m_running || m_context->IsActive())) Stop();
}

bool BaseBrowser::Start(const std::string& interfaceName) {
  if (detail::OnResponseThread()) {
    FC_TRACE(FC_TRACE_ERROR, detail::kCategory, "discovery: a browser cannot be started from its own callbacks");
    return false;
  }
  m_running = true;
  return m_context->Browse(interfaceName);
}

bool BaseBrowser::Stop() {
  if (!m_context->StopBrowsing()) return false;
  m_running = false;
  return true;
}

bool BaseBrowser::IsRunning() const { return m_running && m_context->IsActive(); }

bool BaseBrowser::Refresh() { return m_context->Refresh(); }

}  // namespace discovery
