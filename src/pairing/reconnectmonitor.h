// Keeps the keysets and the connection indicator consistent while the main
// voice client connects, disconnects and reconnects. When pairing starts
// connecting the voice clients while they are still connected, the coming
// disconnect is expected and is no real loss; when a network interface
// reports a status change, the keysets are reset or unbound depending on
// whether a main station can still be reached.
//
// Thread rules: the two event handlers run on the UI dispatcher, as do
// OnConnected and OnDisconnected (the main client's delegate is called
// there); the flags are atomic all the same, since the application may also
// ask from its own threads. Subscribe and Unsubscribe on the main thread.
// No lock of its own; the keyset list and the UI controller take theirs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

class fcEvent;

// What the monitor changes of the keysets (the keyset list).
class IReconnectKeysets {
 public:
  virtual ~IReconnectKeysets() = default;
  // Drops the keyset assignments.
  virtual void OnConnectionDestroyed() = 0;
  virtual void ResetKeysetConferences() = 0;
};

class CReconnectMonitor : public std::enable_shared_from_this<CReconnectMonitor> {
 public:
  struct Services {
    explicit Services(IReconnectKeysets& k) : keysets(k) {}
    IReconnectKeysets& keysets;
    // The UI controller's connection indicator (inverted "Connection Lost").
    std::function<void(bool)> showConnectionStatus;
    // True when a main station is configured (a name or an address).
    std::function<bool()> mainStationConfigured;
    // Posts an event; null: the event manager.
    std::function<void(fcEvent*)> postEvent;
  };

  explicit CReconnectMonitor(Services services);
  ~CReconnectMonitor();
  CReconnectMonitor(const CReconnectMonitor&) = delete;
  CReconnectMonitor& operator=(const CReconnectMonitor&) = delete;

  void OnConnected();
  // False when the disconnection was the expected one of a reconnection
  // that pairing started: the caller then takes no recovery step.
  bool OnDisconnected();

  // "uiBindToStationInProgress" (50) and "uiNetworkInterfaceStatusChanged"
  // (43) through the event manager.
  void Subscribe();
  void Unsubscribe();

  // The handlers (UI dispatcher).
  void OnBindToStationInProgress();
  void OnNetworkInterfaceStatusChanged(int status);

  bool IsConnected() const { return m_connected.load(); }
  bool IsDisconnectExpected() const { return m_disconnectExpected.load(); }

 private:
  static void InvokeBind(void* self, const fcEvent& event);
  static void InvokeInterface(void* self, const fcEvent& event);

  Services m_services;
  std::atomic<bool> m_connected{false};
  std::atomic<bool> m_disconnectExpected{false};
  bool m_subscribed = false;
};
