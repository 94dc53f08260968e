// The menu pages that act on the keysets: volume limits, interlock, in-use
// tally, talk latching, the keyset information lines and the USB call
// light's mode. Each page is also the way a role's keyset settings reach
// the running station: its Action applies the matching entry as if the
// user had chosen it, so the menu marks follow the setting in force.
// Settings without an entry in the menus (volume limits, in-use tally,
// unlatch on shift) are applied through the page's own callback.
// Thread rules: callbacks run under the menu lock, on the UI dispatcher
// thread, and for the timed refresh of the information lines on the
// "MenuRefresh" thread; Actions run on the UI dispatcher thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/roles/roleenums.h"
#include "presence/keys.h"
#include "ui/keysets/usbflasher.h"
#include "ui/menu/menuhandler.h"

class CKeysetList;
class CVolumeLimiter;
class MenuController;
class RoleMenuRegistry;
class ZELConfig;
namespace Presence {
class Manager;
}

// The callback slots of entries the pages make themselves or reach only
// through their own operations.
namespace menucb {
namespace InterlockMenu {
extern const MenuCallback InterlockGroupCb;
}  // namespace InterlockMenu
namespace EncoderMaximumVolumeMenu {
extern const MenuCallback SetKeysetCb;
}  // namespace EncoderMaximumVolumeMenu
namespace EncoderMinimumVolumeMenu {
extern const MenuCallback SetKeysetCb;
}  // namespace EncoderMinimumVolumeMenu
namespace InUseTallyMenu {
extern const MenuCallback SetEnabledCb;
extern const MenuCallback SetDisabledCb;
}  // namespace InUseTallyMenu
namespace TalkLatchMenu {
extern const MenuCallback SetUnlatchOnShiftOnCb;
extern const MenuCallback SetUnlatchOnShiftOffCb;
}  // namespace TalkLatchMenu
}  // namespace menucb

// The keyset settings the pages store beyond what the keyset list stores.
class IKeysetPageSettings {
 public:
  virtual ~IKeysetPageSettings() = default;
  virtual bool GetKeysetInUseTally(int keyset) const = 0;
  virtual void SetKeysetInUseTally(int keyset, bool enabled) = 0;
  virtual bool GetUnlatchOnShiftEnabled() const = 0;
  virtual void SetUnlatchOnShiftEnabled(bool enabled) = 0;
};

class ZELConfigKeysetPageSettings : public IKeysetPageSettings {
 public:
  explicit ZELConfigKeysetPageSettings(ZELConfig& config) : m_config(config) {}
  bool GetKeysetInUseTally(int keyset) const override;
  void SetKeysetInUseTally(int keyset, bool enabled) override;
  bool GetUnlatchOnShiftEnabled() const override;
  void SetUnlatchOnShiftEnabled(bool enabled) override;

 private:
  ZELConfig& m_config;
};

// What the information lines show of a keyset's conference.
struct KeysetConferenceInfo {
  std::string name;
  uint32_t talkers = 0;  // links talking (request 2 or 3)
  uint32_t devices = 0;
  uint32_t mainStations = 0;
  uint32_t twoWire = 0;
  uint32_t fourWire = 0;
};

// The conference data of the information lines (the presence model).
class IKeysetConferenceInfo {
 public:
  virtual ~IKeysetConferenceInfo() = default;
  // False when the conference is not in the model.
  virtual bool GetConferenceInfo(const Presence::ConferenceKey& key, KeysetConferenceInfo& info) const = 0;
};

class PresenceKeysetConferenceInfo : public IKeysetConferenceInfo {
 public:
  explicit PresenceKeysetConferenceInfo(Presence::Manager& manager) : m_manager(manager) {}
  bool GetConferenceInfo(const Presence::ConferenceKey& key, KeysetConferenceInfo& info) const override;

 private:
  Presence::Manager& m_manager;
};

// ---- Volume limits ----

// The maximum (or minimum) of the main volume control and of each keyset.
class EncoderVolumeLimitMenu : public MenuHandler {
 public:
  // Controls 0 and 1 (both the main volume) set its limit; others nothing.
  void SetEncoderValue(int control, int volume);
  // The keyset's limit.
  void Action(int keyset, int volume);

 protected:
  EncoderVolumeLimitMenu(CVolumeLimiter& mainLimiter, CKeysetList& keysets, const MenuCallback& slot, bool maximum);
  static bool SetKeysetCb(MenuHandler& handler, TCallbackParams& params);

 private:
  void SetLimit(CVolumeLimiter& limiter, int volume) const;

  CVolumeLimiter& m_mainLimiter;
  std::vector<CVolumeLimiter*> m_keysetsVolumeLimiters;
  const MenuCallback& m_slot;
  bool m_maximum;
};

class EncoderMaximumVolumeMenu : public EncoderVolumeLimitMenu {
 public:
  EncoderMaximumVolumeMenu(CVolumeLimiter& mainLimiter, CKeysetList& keysets);
};

class EncoderMinimumVolumeMenu : public EncoderVolumeLimitMenu {
 public:
  EncoderMinimumVolumeMenu(CVolumeLimiter& mainLimiter, CKeysetList& keysets);
};

// ---- Interlock ----

class InterlockMenu : public DynamicMenuHandler {
 public:
  // namedKeysets: "Left Talk" / "Right Talk" instead of "Talk #n".
  InterlockMenu(MenuController& controller, CKeysetList& keysets, bool namedKeysets);

  void QueueEntry(unsigned parentId, const MenuCallback* callback, std::vector<ModelMenuEntry*>& templates,
                  unsigned sortStart) override;
  // A role puts the keyset in interlock group 1 (non-zero) or in none.
  void Action(int keyset, int interlockGroup);

  std::string LabelOf(unsigned keyset) const;
  const std::vector<unsigned>& Entries() const { return m_entries; }

 private:
  static bool InterlockCb(MenuHandler& handler, TCallbackParams& params);
  static bool InterlockGroupCb(MenuHandler& handler, TCallbackParams& params);
  // Permanent talk on the keyset blocks leaving the group while another
  // keyset of group 1 also has it.
  bool IsBlockedByPermanentTalk(unsigned keyset) const;

  CKeysetList& m_keysets;
  bool m_namedKeysets;
  std::vector<unsigned> m_entries;  // guarded by the menu lock
};

// ---- In-use tally ----

class InUseTallyMenu : public MenuHandler {
 public:
  InUseTallyMenu(CKeysetList& keysets, IKeysetPageSettings& settings);
  void Action(int keyset, bool enabled);

 private:
  static bool SetCb(MenuHandler& handler, TCallbackParams& params, bool enabled);
  static bool SetEnabledCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetDisabledCb(MenuHandler& handler, TCallbackParams& params);

  CKeysetList& m_controller;
  IKeysetPageSettings& m_settings;
};

// ---- Talk latching ----

class TalkLatchMenu : public MenuHandler {
 public:
  static constexpr int UNLATCH_ON_SHIFT_INDEX = 4;

  TalkLatchMenu(CKeysetList& keysets, IKeysetPageSettings& settings);
  // States 1 to 4 apply their entry; others nothing.
  void Action(int keyset, int latchingState);
  void SetUnlatchOnShift(bool enabled);

 private:
  static bool SetMode(MenuHandler& handler, TCallbackParams& params, ZEL::latching_state mode);
  static bool SetLatchingCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetNonLatchingCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetDisabledCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetPermanentCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetUnlatchOnShiftCb(MenuHandler& handler, TCallbackParams& params, bool enabled);
  static bool SetUnlatchOnShiftOnCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetUnlatchOnShiftOffCb(MenuHandler& handler, TCallbackParams& params);
  // Permanent talk is refused while the keyset is in an interlock group and
  // another keyset of group 1 talks permanently.
  bool IsPermanentRefused(unsigned keyset) const;

  CKeysetList& m_keysets;
  IKeysetPageSettings& m_settings;
};

// ---- Keyset information ----

class KeysetInfoMenu : public MenuHandler {
 public:
  KeysetInfoMenu(CKeysetList& keysets, IKeysetConferenceInfo& conferences);

 private:
  enum Line { kName, kTalkers, kDevices, kMainStations, kTwoWire, kFourWire };
  static bool Text(MenuHandler& handler, TCallbackParams& params, Line line);
  static bool NameCb(MenuHandler& handler, TCallbackParams& params);
  static bool TalkersCb(MenuHandler& handler, TCallbackParams& params);
  static bool DevicesCb(MenuHandler& handler, TCallbackParams& params);
  static bool MainStationsCb(MenuHandler& handler, TCallbackParams& params);
  static bool TwoWireCb(MenuHandler& handler, TCallbackParams& params);
  static bool FourWireCb(MenuHandler& handler, TCallbackParams& params);

  CKeysetList& m_keysets;
  IKeysetConferenceInfo& m_conferences;
};

// ---- USB call light ----

class USBFlasherMenu : public MenuHandler {
 public:
  explicit USBFlasherMenu(IUsbFlasherModes& controller);
  // 2 solid, 1 blinking, anything else disabled.
  void Action(int keyset, int mode);

 private:
  static bool SetMode(MenuHandler& handler, TCallbackParams& params, ZEL::usb_flasher_mode mode);
  static bool SetDisabledCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetBlinkingCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetSolidCb(MenuHandler& handler, TCallbackParams& params);

  IUsbFlasherModes& m_controller;
};

// ---- Registration ----
// Each registers its pages with the factory (each type once; a second
// registration is fatal) and their Actions with the role registry (may be
// null). A role value for a keyset the station does not have is logged and
// skipped.

// Interlock, in-use tally, talk latching, keyset information (the client
// application's InitMenus).
void RegisterKeysetMenus(MenuFactory& factory, RoleMenuRegistry* roles, MenuController& controller,
                         CKeysetList& keysets, IKeysetPageSettings& settings, IKeysetConferenceInfo& conferences,
                         bool namedKeysets);
// The volume limits of the main volume control and the keysets (the
// beltpack application).
void RegisterEncoderVolumeMenus(MenuFactory& factory, RoleMenuRegistry* roles, CVolumeLimiter& mainLimiter,
                                CKeysetList& keysets);
// The USB call light's modes (the beltpack UI controller).
void RegisterUSBFlasherMenu(MenuFactory& factory, RoleMenuRegistry* roles, IUsbFlasherModes& controller);
