/*
 * Connects the audio menu entries to the stored audio settings. Each page binds its callbacks to
 * the tree's slots, and each callback ends in Choose, which either compares the entry's value with
 * the stored one or stores it. The Action methods start from a plain value instead, pick the slot
 * that stands for it and hand both to ActionOn. The registration functions create the pages, give
 * them to the factory and, where a role registry is passed, let role menus reach the Action
 * methods.
 */
#include "ui/pages/audiopages.h"

#include <boost/assert.hpp>

#include "core/config/zelconfig.h"
#include "core/roles/rolemenus.h"
#include "ui/audio/audiosettingscontroller.h"
#include "ui/audio/sidetonecontrol.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/pageregistration.h"

// Shared body of the callbacks. A query only reads the setting and marks the entry whose value
// equals it; an apply stores the value without comparing it first. Other operations return false,
// kDraw among them, so these entries never claim the display and appear as normal rows.
template <class Current, class Set>
bool AudioSettingPage::Choose(TCallbackParams& params, int value, Current current, Set set) {
  if (params.op == kQuery) {
    params.current = value == current();
    return true;
  }
  if (params.op == kApply) {
    set(value);
    return true;
  }
  return false;
}

// ---- Sidetone ----

SidetoneGainMenu::SidetoneGainMenu(CSideToneControl& sidetone, ZELConfig& config)
    : AudioSettingPage(config), m_sidetone(sidetone) {
  // The two names differ in kind: the first is the slot in namespace menucb, the second this
  // class's own function.
  BindCallback(menucb::SidetoneGainMenu::SetGainCb, &SidetoneGainMenu::SetGainCb);
}

void SidetoneGainMenu::Action(int gain) { ActionOn(&menucb::SidetoneGainMenu::SetGainCb, gain); }

// One slot serves all gains, and params.extra tells the entries apart: an entry with extra 3 is
// current only while the stored gain is 3.
bool SidetoneGainMenu::SetGainCb(MenuHandler& handler, TCallbackParams& params) {
  // The cast holds only because this function is bound by this page's own constructor; bound by
  // another page type, it would be undefined behaviour.
  auto& self = static_cast<SidetoneGainMenu&>(handler);
  return Choose(
      params, params.extra, [&] { return self.m_sidetone.GetSidetoneGain(self.m_config); },
      [&](int gain) { self.m_sidetone.SetSidetoneGain(self.m_config, gain); });
}

SidetoneControlMenu::SidetoneControlMenu(CSideToneControl& sidetone, ZELConfig& config)
    : AudioSettingPage(config), m_sidetone(sidetone) {
  BindCallback(menucb::SidetoneControlMenu::SetTrackingCb, &SidetoneControlMenu::SetTrackingCb);
  BindCallback(menucb::SidetoneControlMenu::SetNonTrackingCb, &SidetoneControlMenu::SetNonTrackingCb);
  BindCallback(menucb::SidetoneControlMenu::SetDisabledCb, &SidetoneControlMenu::SetDisabledCb);
}

// Each mode has a slot of its own, so no value is passed along. An unknown mode changes nothing.
void SidetoneControlMenu::Action(int mode) {
  switch (mode) {
    case CSideToneControl::kTracking:
      ActionOn(&menucb::SidetoneControlMenu::SetTrackingCb);
      break;
    case CSideToneControl::kNonTracking:
      ActionOn(&menucb::SidetoneControlMenu::SetNonTrackingCb);
      break;
    case CSideToneControl::kDisabled:
      ActionOn(&menucb::SidetoneControlMenu::SetDisabledCb);
      break;
    default:
      break;
  }
}

// The mode comes from the calling callback, not from params.extra, which the mode entries do not
// use.
bool SidetoneControlMenu::SetModeCb(MenuHandler& handler, TCallbackParams& params, int mode) {
  auto& self = static_cast<SidetoneControlMenu&>(handler);
  return Choose(
      params, mode, [&] { return self.m_sidetone.GetSidetoneControl(self.m_config); },
      [&](int m) { self.m_sidetone.SetSidetoneControl(self.m_config, m); });
}

bool SidetoneControlMenu::SetTrackingCb(MenuHandler& handler, TCallbackParams& params) {
  return SetModeCb(handler, params, CSideToneControl::kTracking);
}

bool SidetoneControlMenu::SetNonTrackingCb(MenuHandler& handler, TCallbackParams& params) {
  return SetModeCb(handler, params, CSideToneControl::kNonTracking);
}

bool SidetoneControlMenu::SetDisabledCb(MenuHandler& handler, TCallbackParams& params) {
  return SetModeCb(handler, params, CSideToneControl::kDisabled);
}

// ---- Headphone limit and gain ----

HeadphoneLimitMenu::HeadphoneLimitMenu(CAudioSettingsController& controller, ZELConfig& config)
    : AudioSettingPage(config), m_controller(controller) {
  BindCallback(menucb::HeadphoneLimitMenu::SetOffCb, &HeadphoneLimitMenu::SetOffCb);
  BindCallback(menucb::HeadphoneLimitMenu::SetLimitCb, &HeadphoneLimitMenu::SetLimitCb);
}

void HeadphoneLimitMenu::Action(int limit) {
  // Off has no separate flag: it is the maximum limit. That value must go to the Off slot, and
  // other values go to the limit slot unchecked.
  if (limit == CAudioSettingsController::kHeadphoneLimitMax) {
    ActionOn(&menucb::HeadphoneLimitMenu::SetOffCb);
  } else {
    ActionOn(&menucb::HeadphoneLimitMenu::SetLimitCb, limit);
  }
}

bool HeadphoneLimitMenu::SetOffCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<HeadphoneLimitMenu&>(handler);
  return Choose(
      params, CAudioSettingsController::kHeadphoneLimitMax,
      [&] { return self.m_controller.GetHeadphoneLimiter(self.m_config); },
      [&](int limit) { self.m_controller.SetHeadphoneLimiter(self.m_config, limit); });
}

// An entry here whose extra is kHeadphoneLimitMax would be marked current together with the Off
// entry, since both compare with the same stored limit.
bool HeadphoneLimitMenu::SetLimitCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<HeadphoneLimitMenu&>(handler);
  return Choose(
      params, params.extra, [&] { return self.m_controller.GetHeadphoneLimiter(self.m_config); },
      [&](int limit) { self.m_controller.SetHeadphoneLimiter(self.m_config, limit); });
}

HeadphoneGainMenu::HeadphoneGainMenu(CAudioSettingsController& controller, ZELConfig& config)
    : AudioSettingPage(config), m_controller(controller) {
  BindCallback(menucb::HeadphoneGainMenu::SetGainCb, &HeadphoneGainMenu::SetGainCb);
}

void HeadphoneGainMenu::Action(int gain) { ActionOn(&menucb::HeadphoneGainMenu::SetGainCb, gain); }

bool HeadphoneGainMenu::SetGainCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<HeadphoneGainMenu&>(handler);
  return Choose(
      params, params.extra, [&] { return self.m_controller.GetHeadphoneGain(self.m_config); },
      [&](int gain) { self.m_controller.SetHeadphoneGain(self.m_config, gain); });
}

// ---- Microphone ----

HeadsetMicTypeMenu::HeadsetMicTypeMenu(CAudioSettingsController& controller, ZELConfig& config)
    : AudioSettingPage(config), m_controller(controller) {
  BindCallback(menucb::HeadsetMicTypeMenu::SetMicTypeCb, &HeadsetMicTypeMenu::SetMicTypeCb);
}

void HeadsetMicTypeMenu::Action(int type) { ActionOn(&menucb::HeadsetMicTypeMenu::SetMicTypeCb, type); }

bool HeadsetMicTypeMenu::SetMicTypeCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<HeadsetMicTypeMenu&>(handler);
  return Choose(
      params, params.extra, [&] { return self.m_controller.GetHeadsetMicType(self.m_config); },
      [&](int type) { self.m_controller.SetHeadsetMicType(self.m_config, type); });
}

MicContourFilterMenu::MicContourFilterMenu(CAudioSettingsController& controller, ZELConfig& config)
    : AudioSettingPage(config), m_controller(controller) {
  BindCallback(menucb::MicContourFilterMenu::SetEnabledCb, &MicContourFilterMenu::SetEnabledCb);
  BindCallback(menucb::MicContourFilterMenu::SetDisabledCb, &MicContourFilterMenu::SetDisabledCb);
}

void MicContourFilterMenu::Action(bool enabled) {
  ActionOn(enabled ? &menucb::MicContourFilterMenu::SetEnabledCb : &menucb::MicContourFilterMenu::SetDisabledCb);
}

// Maps the switch to 1 and 0 so that Choose can compare it as an integer; when storing, any value
// but 0 means on.
bool MicContourFilterMenu::SetStateCb(MenuHandler& handler, TCallbackParams& params, bool enabled) {
  auto& self = static_cast<MicContourFilterMenu&>(handler);
  return Choose(
      params, enabled ? 1 : 0, [&] { return self.m_controller.GetContourFilterEnabled(self.m_config) ? 1 : 0; },
      [&](int on) { self.m_controller.SetContourFilterEnabled(self.m_config, on != 0); });
}

bool MicContourFilterMenu::SetEnabledCb(MenuHandler& handler, TCallbackParams& params) {
  return SetStateCb(handler, params, true);
}

bool MicContourFilterMenu::SetDisabledCb(MenuHandler& handler, TCallbackParams& params) {
  return SetStateCb(handler, params, false);
}

HeadsetConnectorMenu::HeadsetConnectorMenu(CBeltpackAudioSettingsController& controller, ZELConfig& config)
    : AudioSettingPage(config), m_controller(controller) {
  BindCallback(menucb::HeadsetConnectorMenu::SetConnectorCb, &HeadsetConnectorMenu::SetConnectorCb);
}

bool HeadsetConnectorMenu::SetConnectorCb(MenuHandler& handler, TCallbackParams& params) {
  auto& self = static_cast<HeadsetConnectorMenu&>(handler);
  // The stored connector is converted to int to match params.extra, and back to uint32_t when it
  // is set.
  return Choose(
      params, params.extra, [&] { return static_cast<int>(self.m_controller.GetHeadsetConnector(self.m_config)); },
      [&](int connector) { self.m_controller.SetHeadsetConnector(self.m_config, static_cast<uint32_t>(connector)); });
}

// ---- Registration ----

void RegisterAudioSettingsMenus(MenuFactory& factory, RoleMenuRegistry* roles, CAudioSettingsController& controller,
                                ZELConfig& config) {
  // The pages are added before the registry is looked at, so the menu works without role menus.
  // Registering the same page type twice trips the assertion in RegisterNewPage.
  auto* contour = RegisterNewPage(factory, new MicContourFilterMenu(controller, config));
  auto* micType = RegisterNewPage(factory, new HeadsetMicTypeMenu(controller, config));
  auto* limit = RegisterNewPage(factory, new HeadphoneLimitMenu(controller, config));
  auto* gain = RegisterNewPage(factory, new HeadphoneGainMenu(controller, config));
  if (roles == nullptr) return;
  // The lambdas hold plain pointers to pages that the factory owns, so the registry must not call
  // them once the factory has destroyed its pages. The first argument is ignored, and any value
  // but 0 turns the filter on.
  roles->Register(kMicContourFilterMenu, [contour](int, int32_t v) { contour->Action(v != 0); });
  roles->Register(kHeadsetMicTypeMenu, [micType](int, int32_t v) { micType->Action(v); });
  roles->Register(kHeadphoneLimitMenu, [limit](int, int32_t v) { limit->Action(v); });
  roles->Register(kHeadphoneGainMenu, [gain](int, int32_t v) { gain->Action(v); });
}

void RegisterSidetoneMenus(MenuFactory& factory, RoleMenuRegistry* roles, CSideToneControl& sidetone,
                           ZELConfig& config) {
  auto* mode = RegisterNewPage(factory, new SidetoneControlMenu(sidetone, config));
  auto* gain = RegisterNewPage(factory, new SidetoneGainMenu(sidetone, config));
  // Without a registry the sidetone pages can still be used from the menu; only the role menus'
  // access is left out.
  if (roles == nullptr) return;
  roles->Register(kSidetoneControlMenu, [mode](int, int32_t v) { mode->Action(v); });
  roles->Register(kSidetoneGainMenu, [gain](int, int32_t v) { gain->Action(v); });
}

// This page has no Action method and takes no role registry, so here the connector is changed only
// through its menu entries.
void RegisterHeadsetConnectorMenu(MenuFactory& factory, CBeltpackAudioSettingsController& controller,
                                  ZELConfig& config) {
  RegisterNewPage(factory, new HeadsetConnectorMenu(controller, config));
}
