// The maintenance routes: reboot, reset to defaults, reconnect, pairing with
// a main station, the front-panel mirror (screen and menu dumps, key
// presses), log and configuration file download, the presence dump, the
// trace level and module-port configuration, and the start of a firmware
// update. What must happen on the UI thread is posted to it.
//
// Refused input: a pairing address that is not an IPv4 address ("0.0.0.0"
// unpairs) and a main-station name with control characters get 400 before
// anything is stored; an update "firmware" that is not a bare file name gets
// 400; a second update while one runs gets 503. The pair action is handed to
// the UI thread and the answer waits for it to start there, at most
// kPairHandOverMs: when the UI thread does not take it in time it is dropped
// (it never runs later) and the answer is 503. The files of "info" are a
// fixed list; zel.ini is served with the host credential's value masked.
//
// Thread rules: the handlers run on the web server thread. The pair action
// runs on the UI thread and touches only the pairing control and its own
// shared hand-over state. The update runs on "RemoteUpdate", a thread of
// this object joined by the destructor. UtilitiesStation's operations are
// called on the web server thread; PairingControl's on the UI thread
// (AreVoiceClientsConnected on the web server thread); FirmwareUpdate's on
// the update thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

#include "rest/routeobjects.h"
#include "runtime/threadstart.h"

class ZELConfig;
class fcEvent;

namespace UtilitiesRoutes {

// What the maintenance routes need of the station application.
class UtilitiesStation {
 public:
  virtual ~UtilitiesStation() = default;
  // Posts a UI event (taken over in any case); false when it could not be
  // posted (the station is going) and was deleted.
  virtual bool PostUiEvent(fcEvent* event) = 0;
  // Hands work to the UI thread; false when it cannot be handed over (the
  // work is then dropped unrun).
  virtual bool RunOnUiThread(std::function<void()> work) = 0;
  // The screen (menu false) or the menu (menu true) as the panel shows it;
  // false when it could not be read (the UI thread did not answer in time).
  virtual bool DumpScreen(std::ostream& out, bool menu) = 0;
  // Presses a front-panel key as the panel would.
  virtual void FrontPanelButtons(int32_t key, int32_t keyset, int32_t value) = 0;
  // Applies the settings of a configuration document it knows.
  virtual void ApplyConfigs(const JSONValue& configs) = 0;
  // The presence inventory as compact JSON and a line end.
  virtual void WritePresence(std::ostream& out) = 0;
  // Whether the last pair status the station was told of was "paired".
  virtual bool IsPaired() = 0;
};

// Pairing with a main station (the pairing monitor).
class PairingControl {
 public:
  virtual ~PairingControl() = default;
  // Whether the voice clients are connected (the DHCP powerline mode's
  // notion of being paired).
  virtual bool AreVoiceClientsConnected() = 0;
  // Pairs with the main station of that name and id, resolved by the
  // monitor. UI thread; returns within the monitor's own time limits.
  virtual void SwitchToMasterStationById(const std::string& name, uint32_t id) = 0;
  // Pairs with the main station at an IPv4 address; "0.0.0.0" unpairs. UI
  // thread; returns within the monitor's own time limits.
  virtual void SwitchToMasterStation(const std::string& address) = 0;
};

// The firmware update client.
class FirmwareUpdate {
 public:
  virtual ~FirmwareUpdate() = default;
  // Downloads the named image from the main station, checks and flashes it;
  // returns when the update has ended (fromRest: the station is not
  // rebooted by it). Must return soon once the client is told to stop.
  virtual bool RemoteUpdate(const std::string& firmware, bool fromRest) = 0;
};

class Routes : public Interface {
 public:
  static constexpr int kPairHandOverMs = 3000;
  // The longest main-station name taken (a DNS-SD instance name).
  static constexpr size_t kMaxStationNameLength = 63;
  // Shown in place of the host credential's value.
  static constexpr const char* kMaskedValue = "********";

  // monitor and update may be null: this station then cannot pair (501,
  // and "isPaired" reads false in the DHCP powerline mode) or update (501).
  Routes(ZELConfig& config, UtilitiesStation& station, PairingControl* monitor, FirmwareUpdate* update);
  ~Routes() override;
  Routes(const Routes&) = delete;
  Routes& operator=(const Routes&) = delete;

  bool Reboot(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool ResetToDefault(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool Reconnect(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Pair(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool FrontPanel(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool FrontPanelMenu(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool FrontPanelButtons(http::RequestContext& context, http::ResponseWriter& writer,
                         const JSONDocument& body) override;
  bool Info(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Presence(http::RequestContext& context, http::ResponseWriter& writer) override;
  bool Config(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  bool Update(http::RequestContext& context, http::ResponseWriter& writer, const JSONDocument& body) override;
  // The text of an INI file with the value of every "host_credential" and
  // "oxpCallKey" key replaced by kMaskedValue.
  static std::string MaskSecrets(const std::string& ini);

  // How long a pair request waits for the UI thread (tests shorten it).
  void SetPairHandOverMs(int milliseconds) { m_pairHandOverMs = milliseconds; }
  // Whether an update started here is still running.
  bool IsUpdating() const { return m_updating.load(); }

 private:
  bool WriteScreen(http::ResponseWriter& writer, bool menu);
  bool PairGet(http::ResponseWriter& writer);
  bool PairPost(http::ResponseWriter& writer, const JSONDocument& body);
  // UI thread: pairs by name and id when a name is given, else by address.
  static void ExecutePairRequestOnUIThread(PairingControl& monitor, const std::string& name, const std::string& address,
                                           uint32_t id);

  ZELConfig& m_config;
  UtilitiesStation& m_station;
  PairingControl* const m_monitor;
  FirmwareUpdate* const m_update;
  int m_pairHandOverMs = kPairHandOverMs;

  std::mutex m_updateMutex;
  std::atomic<bool> m_updating{false};
  pruntime::Thread m_updateThread;  // guarded by m_updateMutex
};

}  // namespace UtilitiesRoutes
