// The process-wide watcher of the kernel's IPv4 address changes. Its thread
// "NetworkMonitor" reads a routing netlink socket (IPv4 address group only),
// keeps the table of the station's interfaces with their current address,
// and tells every served delegate when an interface's address changes. A
// delegate added early is served only once the application's activation
// check says so (the client manager has started); it then first receives the
// whole table as if it had just happened.
//
// Thread rules:
// - Delegate calls run on the "NetworkMonitor" thread: notifications under
//   the active list's shared lock, the replay to a newly served delegate
//   under its exclusive lock (so Remove, which takes it, waits for either,
//   and a removed delegate is never called again).
// - Add and Remove run on any other thread; on the monitor thread (from a
//   delegate call) they are a fatal assertion: no path from outside input
//   leads a delegate there.
// - Locks, in order: active list, then incoming list; the interface table's
//   own lock is taken alone and never held across a delegate call.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "runtime/threadstart.h"
#include "twfc/singleton.h"

class NetworkMonitor : public ThreadSafeSingleton<NetworkMonitor> {
 public:
  class Delegate {
   public:
    Delegate() = default;
    Delegate(const Delegate&) = delete;
    Delegate& operator=(const Delegate&) = delete;
    virtual ~Delegate() = default;
    // An interface name ("eth0") or a link label ("ethernet", "powerline",
    // "dhcp-powerline") that other parts pass directly.
    virtual void OnLinkUp(const std::string& name) = 0;
    virtual void OnLinkDown(const std::string& name) = 0;
    // The dotted IPv4 address; "0.0.0.0" when the interface lost it.
    virtual void OnIPAddressChange(const std::string& name, const std::string& address) = 0;
    // Not called by the monitor: the powerline manager's short interruption.
    virtual void OnLinkReset(const std::string& name) = 0;
  };

  struct Options {
    // How long a read waits before the waiting delegates are looked at.
    int receiveTimeoutMs = 1000;
    // The pause after each datagram (the kernel queues what comes meanwhile).
    int pauseAfterDatagramMs = 1000;
    // Whether the thread starts (false: tests drive HandleDatagram).
    bool startThread = true;
    // The name of an interface index (if_indextoname when empty).
    std::function<std::string(uint32_t)> interfaceName;
  };

  // A monitor of its own (tests, benchmarks); the station uses Instance().
  explicit NetworkMonitor(Options options);
  // Stops the thread (at once: it waits on the socket and a wake-up pipe)
  // and closes the socket.
  ~NetworkMonitor() override;

  void Add(Delegate& delegate);
  // After it returns the delegate is not called again.
  void Remove(Delegate& delegate);

  // The first name of the table in byte-wise order; "eth0" when it is empty.
  std::string GetPrimaryInterfaceName() const;
  // Logs "New interface <name>" and sets its entry to "no address known".
  void AddInterface(const std::string& name);
  // Logs "interface <name> ip reset" and erases its entry; no delegate is
  // told (the next address report for it counts as a change).
  void ResetInterfaceAddress(const std::string& name);
  // Installed by the application when it starts; null or false keeps the
  // added delegates waiting.
  void SetActivationCheck(std::function<bool()> check);

  // The walk of one datagram with the table updates and delegate calls the
  // monitor thread makes (the thread calls it; tests and benchmarks too).
  void HandleDatagram(const uint8_t* data, size_t length);
  // Serves the waiting delegates when the activation check allows it (the
  // thread calls it on every read time-out).
  void UpdateAllDelegates();

  // A copy of the interface table (name -> dotted address, "" unknown).
  std::map<std::string, std::string> GetInterfaces() const;
  // Whether the socket is bound and read, waiting at most timeoutMs.
  bool WaitUntilListening(int timeoutMs) const;

 private:
  friend class Singleton<NetworkMonitor>;
  class Walker;

  NetworkMonitor();
  void Main();
  bool OpenSocket();
  // Waits up to timeoutMs for a datagram or the stop; false on the stop.
  void Pause(int timeoutMs);
  void OnIPAddressChange(const std::string& name, const std::string& address);
  void OnLinkUpDown(const std::string& name, bool up);
  void AssertNotMonitorThread() const;
  std::string InterfaceName(uint32_t index) const;

  const Options m_options;
  mutable std::shared_mutex m_activeMutex;
  std::vector<Delegate*> m_active;
  std::mutex m_incomingMutex;
  std::vector<Delegate*> m_incoming;
  std::function<bool()> m_activationCheck;  // guarded by m_incomingMutex

  mutable std::mutex m_tableMutex;
  std::map<std::string, std::string> m_table;

  int m_socket = -1;
  int m_wake[2] = {-1, -1};
  mutable std::mutex m_stateMutex;
  mutable std::condition_variable m_stateChanged;
  bool m_stopping = false;
  bool m_listening = false;
  pruntime::Thread m_thread;
};
