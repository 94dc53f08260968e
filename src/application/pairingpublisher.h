// The station's pairing record on DNS-SD ("_tw-kv_device._tcp" on port 80):
// published once the station has a valid address (UI event
// "uiValidIpAddrObtained") and published again, on the same registration,
// with every later address, carrying the powerline adapter flag of the
// event. Main stations find stations to pair with through it.
// The registration itself belongs to the discovery library; this unit needs
// only the narrow interface below, which the station fills with a
// discovery::Registration<discovery::PairingInfoItem> (tests with fakes).
// Thread rules: Publish is called on the UI dispatcher and only hands the
// request on: the registration (a round trip to the DNS-SD daemon) runs on
// the publisher's worker. Requests queued while one runs collapse into the
// latest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "discovery/items.h"
#include "runtime/threadannotations.h"
#include "runtime/threadstart.h"

namespace discovery {

// A registration of one service type.
class IPairingRegistration {
 public:
  virtual ~IPairingRegistration() = default;
  // Registers (or replaces) the item on the port over the interface; false
  // when the daemon refused.
  virtual bool Register(const PairingInfoItem& item, int port, const std::string& interfaceName) = 0;
  // The registration is live.
  virtual bool IsRegistered() const = 0;
};

}  // namespace discovery

class CPairingPublisher {
 public:
  static constexpr const char* kServiceType = "_tw-kv_device._tcp";
  static const int kPort = 80;

  struct Services {
    // Makes the registration of a service type; null: the DNS-SD
    // registration of the discovery library.
    std::function<std::unique_ptr<discovery::IPairingRegistration>(const std::string& serviceType)> makeRegistration;
    // The published name, the software version, the primary interface;
    // null: the board's default device name, this firmware's version, the
    // network monitor's primary interface.
    std::function<std::string()> deviceName;
    std::function<std::string()> softwareVersion;
    std::function<std::string()> primaryInterface;
    // Below 0: the board's type.
    int32_t boardType = -1;
    // Runs the registration off the calling thread; null: the publisher's
    // own worker thread.
    std::function<void(std::function<void()>)> run;
  };

  explicit CPairingPublisher(Services services);
  // Joins the worker (a registration in progress finishes first).
  ~CPairingPublisher();
  CPairingPublisher(const CPairingPublisher&) = delete;
  CPairingPublisher& operator=(const CPairingPublisher&) = delete;

  // UI thread: publishes (again) with the flag. Only beltpacks, remote and
  // speaker stations publish; other boards do nothing.
  void Publish(bool powerlineAdapter);
  // The registration (null before the first publication).
  discovery::IPairingRegistration* GetRegistration() const;

  // The discovery library's registration of a service type.
  static std::unique_ptr<discovery::IPairingRegistration> MakeDnssdRegistration(const std::string& serviceType);

 private:
  void PublishNow(bool powerlineAdapter);
  void WorkerMain();

  Services m_services;
  mutable ZelMutex m_registrationMutex;
  std::unique_ptr<discovery::IPairingRegistration> m_registration ZEL_GUARDED_BY(m_registrationMutex);

  ZelMutex m_queueMutex;
  std::condition_variable m_queueChanged;
  bool m_pending ZEL_GUARDED_BY(m_queueMutex) = false;
  bool m_pendingFlag ZEL_GUARDED_BY(m_queueMutex) = false;
  bool m_stopping ZEL_GUARDED_BY(m_queueMutex) = false;
  pruntime::Thread m_worker;
};
