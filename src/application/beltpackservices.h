// What the beltpack application calls of the subsystems that are built after
// it in the tree: the network monitor, its reconnect monitor and the
// powerline chip (network and discovery), the program level control (keys
// and device I/O), the voice-client counters of the information menu
// (display and menus) and the firmware update client (REST, update and
// diagnostics). Each is the narrowest interface the application's delegates
// and handlers use; those subsystems implement them over their objects, and
// tests fake them.
// Thread rules: as each operation says; none of them may call back into the
// delegate that calls it.
#pragma once

#include <cstdint>
#include <string>

#include "presence/keys.h"

// The dual-interface network monitor with its reconnect monitor and the
// powerline chip device.
class IBeltpackNetwork {
 public:
  enum Link { kEthernet = 0, kPowerline = 1, kDhcpPowerline = 2 };
  static const int kLinkUp = 2;
  virtual ~IBeltpackNetwork() = default;
  // Any thread: the link's state (kLinkUp: up).
  virtual int GetLinkState(Link link) const = 0;
  // The pair status 0 to 4 with the connected flag.
  virtual uint32_t GetPairStatus(bool connected) = 0;
  virtual void RenewIP() = 0;
  virtual void TryCheckTransmitError() = 0;
  // The time of the last connection attempt, monotonic microseconds.
  virtual void SetLastConnectionAttemptUs(uint64_t micros) = 0;
  // UI thread: the reconnect monitor's view of the main client.
  virtual void OnReconnectMonitorConnected() = 0;
  // False for a disconnection the reconnect monitor caused itself.
  virtual bool OnReconnectMonitorDisconnected() = 0;
  // The powerline chip's periodic statistics to the main station.
  virtual void SetPLStatisticsEnabled(bool enabled) = 0;
};

// The program level control: the program conference and its IFB dimming.
// Any thread.
class IProgramLevelControl {
 public:
  virtual ~IProgramLevelControl() = default;
  virtual void SetProgramConference(const Presence::ProgramKey& program) = 0;
  virtual void SetDimLevel(uint32_t ifbDim, const Presence::ConferenceKey& program) = 0;
  virtual void UnSetDimLevel(const Presence::ConferenceKey& program) = 0;
};

// The firmware update client's check of a host before the station logs in
// ("AuthentHandler" thread).
class IHostSoftwareCheck {
 public:
  virtual ~IHostSoftwareCheck() = default;
  // True when the host's software is accepted.
  virtual bool Verify() = 0;
  virtual void AbortConnection() = 0;
};

// The counters of the voice-clients information page. UI thread.
class IVoiceClientsInfo {
 public:
  enum Counter { kConnections = 0, kDisconnections = 1, kKeepAlivesMissed = 2, kKeepAlivesRegained = 3 };
  virtual ~IVoiceClientsInfo() = default;
  virtual void Count(int client, Counter counter) = 0;
};
