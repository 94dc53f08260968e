// The menu pages of the audio settings ("Audio Settings" and the hidden
// menu's "HS connector"): thin pages over the audio settings controller and
// the sidetone control. Choosing an entry calls the controller's setter;
// the page's Action applies the entry of a value that arrived with a role,
// so the menu marks follow the setting in force. A value without an entry
// applies nothing and leaves the marks as they were.
// Thread rules: callbacks run under the menu lock (UI dispatcher thread and,
// for queries, the thread that builds the trees); the Actions take the lock
// and run on the UI dispatcher thread.
#pragma once

#include "ui/menu/menuhandler.h"

class CAudioSettingsController;
class CBeltpackAudioSettingsController;
class CSideToneControl;
class RoleMenuRegistry;
class ZELConfig;

// The base of the audio pages: the station configuration every setter is
// given.
class AudioSettingPage : public MenuHandler {
 protected:
  explicit AudioSettingPage(ZELConfig& config) : m_config(config) {}
  // Query: current when the entry's value is the setting; apply: hands the
  // entry's value to set. Other operations are not handled.
  template <class Current, class Set>
  static bool Choose(TCallbackParams& params, int value, Current current, Set set);
  ZELConfig& m_config;
};

class SidetoneGainMenu : public AudioSettingPage {
 public:
  SidetoneGainMenu(CSideToneControl& sidetone, ZELConfig& config);
  void Action(int gain);

 private:
  static bool SetGainCb(MenuHandler& handler, TCallbackParams& params);
  CSideToneControl& m_sidetone;
};

class SidetoneControlMenu : public AudioSettingPage {
 public:
  SidetoneControlMenu(CSideToneControl& sidetone, ZELConfig& config);
  // 0 disabled, 1 tracking, 2 non-tracking; any other mode is ignored.
  void Action(int mode);

 private:
  static bool SetModeCb(MenuHandler& handler, TCallbackParams& params, int mode);
  static bool SetTrackingCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetNonTrackingCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetDisabledCb(MenuHandler& handler, TCallbackParams& params);
  CSideToneControl& m_sidetone;
};

class HeadphoneLimitMenu : public AudioSettingPage {
 public:
  HeadphoneLimitMenu(CAudioSettingsController& controller, ZELConfig& config);
  // 12 marks "Off".
  void Action(int limit);

 private:
  static bool SetOffCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetLimitCb(MenuHandler& handler, TCallbackParams& params);
  CAudioSettingsController& m_controller;
};

class HeadphoneGainMenu : public AudioSettingPage {
 public:
  HeadphoneGainMenu(CAudioSettingsController& controller, ZELConfig& config);
  void Action(int gain);

 private:
  static bool SetGainCb(MenuHandler& handler, TCallbackParams& params);
  CAudioSettingsController& m_controller;
};

class HeadsetMicTypeMenu : public AudioSettingPage {
 public:
  HeadsetMicTypeMenu(CAudioSettingsController& controller, ZELConfig& config);
  void Action(int type);

 private:
  static bool SetMicTypeCb(MenuHandler& handler, TCallbackParams& params);
  CAudioSettingsController& m_controller;
};

class MicContourFilterMenu : public AudioSettingPage {
 public:
  MicContourFilterMenu(CAudioSettingsController& controller, ZELConfig& config);
  void Action(bool enabled);

 private:
  static bool SetStateCb(MenuHandler& handler, TCallbackParams& params, bool enabled);
  static bool SetEnabledCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetDisabledCb(MenuHandler& handler, TCallbackParams& params);
  CAudioSettingsController& m_controller;
};

class HeadsetConnectorMenu : public AudioSettingPage {
 public:
  HeadsetConnectorMenu(CBeltpackAudioSettingsController& controller, ZELConfig& config);

 private:
  static bool SetConnectorCb(MenuHandler& handler, TCallbackParams& params);
  CBeltpackAudioSettingsController& m_controller;
};

// Registers the audio pages with the factory (each type once; a second
// registration is fatal) and their Actions with the role registry (may be
// null), as the controllers' InitMenus steps.
void RegisterAudioSettingsMenus(MenuFactory& factory, RoleMenuRegistry* roles, CAudioSettingsController& controller,
                                ZELConfig& config);
void RegisterSidetoneMenus(MenuFactory& factory, RoleMenuRegistry* roles, CSideToneControl& sidetone,
                           ZELConfig& config);
void RegisterHeadsetConnectorMenu(MenuFactory& factory, CBeltpackAudioSettingsController& controller,
                                  ZELConfig& config);
