// The enumerations of a station role and their names in role documents.
// Roles travel as JSON between the host and every station of the family, so
// each value has exactly one name; a value without a name never reaches a
// document.
// Thread rules: the tables are constant; any thread.
#pragma once

#include <cstddef>
#include <string>

namespace ZEL {

enum panel_brightness { PANEL_BRIGHTNESS_LOW = 85, PANEL_BRIGHTNESS_MEDIUM = 170, PANEL_BRIGHTNESS_HIGH = 255 };
enum keyset_brightness {
  KEYSET_BRIGHTNESS_HIGH_LOW,
  KEYSET_BRIGHTNESS_HIGH_OFF,
  KEYSET_BRIGHTNESS_LOW_OFF,
  KEYSET_BRIGHTNESS_OFF_OFF
};
enum screen_saver_mode {
  SCREEN_SAVER_DISABLED,
  SCREEN_SAVER_HOST_NAME,
  SCREEN_SAVER_CONNECTION_NAME,
  SCREEN_SAVER_ROLE_NAME,
  SCREEN_SAVER_BLANK
};
enum sidetone_control { SIDETONE_DISABLED, SIDETONE_TRACKING, SIDETONE_NON_TRACKING };
enum mic_type {
  MIC_ELECTRET = 1,
  MIC_ELECTRET_18,
  MIC_ELECTRET_21,
  MIC_DYNAMIC_0,
  MIC_DYNAMIC_3,
  MIC_DYNAMIC_6,
  MIC_DYNAMIC_10,
  MIC_DYNAMIC_12,
  MIC_DYNAMIC_15
};
enum AllTalkBtnMode { ALL_TALK_ALL, ALL_TALK_VISIBLE };
enum RmkMode { RMK_DISABLED, RMK_VISIBLE, RMK_ALL };
enum latching_state { LATCHING = 1, NON_LATCHING, LATCHING_DISABLED, PERMANENT, TOGGLE };
enum ELoudspeakerMute {
  LOUDSPEAKER_TOGGLE_W_HSET_CTRL,
  LOUDSPEAKER_MUTED,
  LOUDSPEAKER_TOGGLE,
  LOUDSPEAKER_UNMUTED_W_HSET_CTRL,
  LOUDSPEAKER_UNMUTED
};
enum EShiftPageMode { SHIFT_PAGE_AUTO, SHIFT_PAGE_TOGGLE, SHIFT_PAGE_DISABLED };
enum secondary_talk_action { SECONDARY_UNASSIGNED, SECONDARY_CALL, SECONDARY_CONTROL_EVENT1, SECONDARY_CONTROL_EVENT2 };
enum usb_flasher_mode { USB_FLASHER_DISABLED, USB_FLASHER_BLINKING, USB_FLASHER_SOLID };
enum Mode2W { MODE2W_TARNWICK, MODE2W_RTS_PIN2, MODE2W_RTS_PIN3 };
// The actions an opto input or relay is tied to. GPIO_SEVERAL has no name:
// the actions are listed one by one.
enum gpio_state {
  GPIO_NONE,
  GPIO_CALL1,
  GPIO_TALK1,
  GPIO_CALL2,
  GPIO_TALK2,
  GPIO_CALL3,
  GPIO_TALK3,
  GPIO_CALL4,
  GPIO_TALK4,
  GPIO_SA_KEY,
  GPIO_MIC,
  GPIO_TALK,
  GPIO_CALL,
  GPIO_HSET,
  GPIO_SEVERAL
};

}  // namespace ZEL

namespace Config {

// One value and its name in a role document.
struct EnumName {
  int value;
  const char* name;
};

// A closed set of names.
struct NameTable {
  const EnumName* rows;
  size_t count;

  // The name of a value, or null when the value has none.
  const char* NameOf(int value) const;
  // True and *value set when the name is in the table (exact, case matters).
  bool ValueOf(const std::string& name, int* value) const;
};

extern const NameTable kPanelBrightnessNames;
extern const NameTable kKeysetBrightnessNames;
extern const NameTable kScreenSaverModeNames;
extern const NameTable kSidetoneControlNames;
extern const NameTable kHeadphoneLimitNames;
extern const NameTable kMicTypeNames;
extern const NameTable kAllTalkBtnModeNames;
extern const NameTable kRmkModeNames;
extern const NameTable kLatchingStateNames;
extern const NameTable kLoudspeakerMuteNames;
extern const NameTable kShiftPageModeNames;
extern const NameTable kSecondaryTalkActionNames;
extern const NameTable kUsbFlasherModeNames;
extern const NameTable kGpioEventTypeNames;
extern const NameTable kGpioStateNames;
extern const NameTable kMode2WNames;

}  // namespace Config
