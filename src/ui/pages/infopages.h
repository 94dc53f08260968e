// Read-only information lines of the menus: the software versions
// ("Administration / Software version"), the main board's revision and
// serial number, and the voice clients' connection counters. They only
// produce text and never apply anything.
// Thread rules: callbacks run under the menu lock (UI dispatcher thread,
// and the "MenuRefresh" thread for the timed refresh of the counters). The
// counters are atomic: any thread may count.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "ui/menu/menuhandler.h"

class RoleMenuRegistry;

// The running software's version (the firmware update subsystem's version
// record).
class ISoftwareVersionSource {
 public:
  virtual ~ISoftwareVersionSource() = default;
  // The four numbers a.b.c.d.
  virtual std::array<uint32_t, 4> GetRunningVersion() const = 0;
};

class VersionMenuBase : public MenuHandler {
 public:
  // boardTag: the tag of this model's board line ("BP").
  VersionMenuBase(const ISoftwareVersionSource& version, std::string boardTag = "BP");

  // "a.b.c.d" and "zel-a.b.c.d".
  static std::string VersionNumbers(const std::array<uint32_t, 4>& version);
  static std::string VersionText(const std::array<uint32_t, 4>& version);

 private:
  static bool Text(TCallbackParams& params, const std::string& text);
  static bool ProductVersionCb(MenuHandler& handler, TCallbackParams& params);
  static bool BoardVersionCb(MenuHandler& handler, TCallbackParams& params);
  static bool BootVersionCb(MenuHandler& handler, TCallbackParams& params);

  const ISoftwareVersionSource& m_version;
  std::string m_boardTag;
};

class PartInfoMenu : public MenuHandler {
 public:
  PartInfoMenu();

 private:
  static bool RevisionCb(MenuHandler& handler, TCallbackParams& params);
  static bool SerialCb(MenuHandler& handler, TCallbackParams& params);
};

// What the application's voice-client delegate reports of each voice
// client (type 0 the main client, 1 and 2 the others).
class IVoiceClientCounters {
 public:
  virtual ~IVoiceClientCounters() = default;
  virtual void OnConnected(unsigned clientType) = 0;
  virtual void OnDisconnected(unsigned clientType) = 0;
  virtual void OnKeepAliveMissed(unsigned clientType) = 0;
  virtual void OnKeepAliveRecovered(unsigned clientType) = 0;
};

class VoiceClientsInfoMenu : public MenuHandler, public IVoiceClientCounters {
 public:
  static constexpr unsigned MAX_NB_VOICE_CLIENTS = 3;
  enum Counter { kConnections, kDisconnections, kKeepAlivesMissed, kKeepAlivesRecovered, kCounterCount };

  VoiceClientsInfoMenu();

  // A type outside 0 to 2 is logged and not counted.
  void OnConnected(unsigned clientType) override { Count(kConnections, clientType); }
  void OnDisconnected(unsigned clientType) override { Count(kDisconnections, clientType); }
  void OnKeepAliveMissed(unsigned clientType) override { Count(kKeepAlivesMissed, clientType); }
  void OnKeepAliveRecovered(unsigned clientType) override { Count(kKeepAlivesRecovered, clientType); }
  uint64_t Get(Counter counter, unsigned clientType) const;

 private:
  void Count(Counter counter, unsigned clientType);
  static bool Text(MenuHandler& handler, TCallbackParams& params, Counter counter);
  static bool GetNbConnectionsCb(MenuHandler& handler, TCallbackParams& params);
  static bool GetNbDisconnectionsCb(MenuHandler& handler, TCallbackParams& params);
  static bool GetNbKeepAliveMissedCb(MenuHandler& handler, TCallbackParams& params);
  static bool GetNbKeepAliveRecoveredCb(MenuHandler& handler, TCallbackParams& params);

  std::atomic<uint64_t> m_counters[kCounterCount][MAX_NB_VOICE_CLIENTS] = {};
};

// The version lines (the application's InitMenus).
VersionMenuBase* RegisterVersionMenus(MenuFactory& factory, const ISoftwareVersionSource& version);
// The main board lines and the voice clients' counters (the beltpack
// application); the counters page is returned for the voice-client
// delegate.
VoiceClientsInfoMenu* RegisterBeltpackInfoMenus(MenuFactory& factory);
