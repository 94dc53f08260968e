// What applying a role needs of the display and menus: the menu pages that
// take a new value of a role setting, the menu controller's refresh
// postponement, and the relays' output-update postponement. The display
// subsystem registers its pages here at start-up; until a page is
// registered a changed value for it is skipped with a log line.
// Thread rules: pages are registered before roles are applied; the calls run
// on the UI dispatcher thread that applies a role.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/roles/rolesettings.h"

// The menu pages (and their operations) a role setting is pushed to.
enum RoleMenuPage {
  kDisplayBrightnessMenu,
  kKeyBrightnessMenu,
  kVibrationModeMenu,
  kFlippableDisplayMenu,
  kScreenSaverMenu,
  kTalkLatchUnlatchOnShift,  // TalkLatchMenu::SetUnlatchOnShift
  kAllTalkAllChannelsMenu,
  kEncoderMinimumVolumeSetValue,  // (encoder 0 main / 1 program, value)
  kEncoderMaximumVolumeSetValue,
  kHeadphoneLimitMenu,
  kHeadphoneGainMenu,
  kSidetoneControlMenu,
  kSidetoneGainMenu,
  kHeadsetMicTypeMenu,
  kMicContourFilterMenu,
  // Keyset pages: (keyset index, value).
  kConferencesMenu,
  kTalkLatchMenu,
  kUSBFlasherMenu,
  kInterlockMenu,
  kSecondaryTalkActionMenu,
  kInUseTallyMenu,
  kEncoderMinimumVolumeMenu,
  kEncoderMaximumVolumeMenu,
};

const char* RoleMenuPageName(RoleMenuPage page);

// The menu controller's refresh postponement.
class IMenuRefreshControl {
 public:
  virtual ~IMenuRefreshControl() = default;
  virtual void PostponeMenuRefreshEvent() = 0;
  // Closes the block; true when a refresh was asked for meanwhile.
  virtual bool ReleaseMenuRefreshEvent() = 0;
  // 0 asks for a general refresh.
  virtual void PostMenuRefreshEvent(int menuId) = 0;
};

// The relays' output-update postponement.
class IRelayUpdateControl {
 public:
  virtual ~IRelayUpdateControl() = default;
  virtual void PostponeGpoUpdateEvent() = 0;
  // Closes the block, posting one update when one was asked for meanwhile.
  virtual void DidPostponeGpoUpdateEvent() = 0;
};

class RoleMenuRegistry {
 public:
  // index: the keyset index of keyset pages, the encoder of the encoder
  // value pages, -1 for the others.
  typedef std::function<void(int index, int32_t value)> Action;
  // Builds the conference group of a stacked keyset.
  typedef std::function<void(int keysetIndex, const std::string& label, const Config::ConnectionList& connections)>
      StackedGroupAction;

  // A second page of a kind replaces the first.
  void Register(RoleMenuPage page, Action action) { m_pages[page] = std::move(action); }
  void RegisterStackedGroup(StackedGroupAction action) { m_stacked = std::move(action); }
  void SetRefreshControl(IMenuRefreshControl* control) { m_refresh = control; }
  void SetRelayControl(IRelayUpdateControl* control) { m_relays = control; }

  bool IsRegistered(RoleMenuPage page) const { return m_pages.count(page) != 0; }
  // Calls the page; an unregistered page is skipped with a log line.
  void Call(RoleMenuPage page, int index, int32_t value) const;
  void SetUpStackedGroup(int keysetIndex, const std::string& label, const Config::ConnectionList& connections) const;
  IMenuRefreshControl* RefreshControl() const { return m_refresh; }
  IRelayUpdateControl* RelayControl() const { return m_relays; }

 private:
  std::map<RoleMenuPage, Action> m_pages;
  StackedGroupAction m_stacked;
  IMenuRefreshControl* m_refresh = nullptr;
  IRelayUpdateControl* m_relays = nullptr;
};
