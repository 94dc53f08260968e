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
#include <memory>
#include <string>

#include "presence/keys.h"

class CKeysetList;
class COxrHttpClient;
class CVoiceClient;
class ITwhcpAddresses;
class MenuController;
class MenuFactory;
class PairingMonitor;
class UIController;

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

  // ---- Start-up and shutdown (main thread) ----
  // The link-up handling of the label ("ethernet", "powerline",
  // "dhcp-powerline").
  virtual void OnLinkUp(const std::string& label) = 0;
  // Starts the monitor with the voice clients (other may be empty).
  virtual void Start(const std::shared_ptr<CVoiceClient>& main, const std::shared_ptr<CVoiceClient>& other) = 0;
  virtual void SubscribeReconnectMonitor() = 0;
  virtual void UnsubscribeReconnectMonitor() = 0;
  // Gives the powerline chip device the pairing part and the application's
  // voice-router HTTP client.
  virtual void AttachPowerlineDevice(COxrHttpClient& client) = 0;
  // The main-station page and the twhcp page's addresses (null: none yet).
  virtual void InitMenus(MenuFactory&, MenuController&, COxrHttpClient&) {}
  virtual ITwhcpAddresses* GetTwhcpAddresses() { return nullptr; }
  // The keysets and the UI controller the reconnect monitor acts on (null:
  // none; Init).
  virtual void AttachUI(CKeysetList*, UIController*) {}
  // Deinit: from now on nothing reaches the application's voice clients,
  // keysets or pages.
  virtual void Stop() {}
  // The pairing part (the REST pair route, the powerline statistics).
  virtual PairingMonitor* GetPairingMonitor() { return nullptr; }
};

// The program level control: the program conference and its IFB dimming.
// Any thread.
class IProgramLevelControl {
 public:
  virtual ~IProgramLevelControl() = default;
  // Main thread, at Init and Deinit.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SetVoiceClients(const std::shared_ptr<CVoiceClient>& main,
                               const std::shared_ptr<CVoiceClient>& other) = 0;
  virtual void SetProgramConference(const Presence::ProgramKey& program) = 0;
  virtual void SetDimLevel(uint32_t ifbDim, const Presence::ConferenceKey& program) = 0;
  virtual void UnSetDimLevel(const Presence::ConferenceKey& program) = 0;
};

// The firmware update client: its check of a host before the station logs
// in ("AuthentHandler" thread) and of the running image.
class IHostSoftwareCheck {
 public:
  virtual ~IHostSoftwareCheck() = default;
  // True when the host's software is accepted.
  virtual bool Verify() = 0;
  virtual void AbortConnection() = 0;
  // Confirms the flash bank the station runs from (the delayed
  // initialisation's thread).
  virtual void ValidateRunningImage() = 0;
};

// The counters of the voice-clients information page. UI thread.
class IVoiceClientsInfo {
 public:
  enum Counter { kConnections = 0, kDisconnections = 1, kKeepAlivesMissed = 2, kKeepAlivesRegained = 3 };
  virtual ~IVoiceClientsInfo() = default;
  virtual void Count(int client, Counter counter) = 0;
};
