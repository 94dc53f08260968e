/*
 * Translates role settings between their numeric values and their names in role documents. Each
 * public table is a pointer and a row count over a constant array private to this file, and both
 * searches walk the same rows, so the two directions cannot disagree. Values and names are unique
 * within each table, which makes the first match the only one.
 */
#include "core/roles/roleenums.h"

namespace Config {

// There is no rounding to a near value: for panel brightness 170 gives "medium" but 171 gives
// null, so callers must check before using the result as a string.
const char* NameTable::NameOf(int value) const {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].value == value) return rows[i].name;
  }
  return nullptr;
}

// An unknown name leaves *value untouched, so a default stored there beforehand survives.
bool NameTable::ValueOf(const std::string& name, int* value) const {
  for (size_t i = 0; i < count; ++i) {
    if (name == rows[i].name) {
      *value = rows[i].value;
      return true;
    }
  }
  return false;
}

namespace {

// The rows repeat the numbers of the ZEL enumerations as literals, and nothing ties the two
// together: renumbering an enumerator requires the same change in its row.
const EnumName kPanelBrightness[] = {{85, "low"}, {170, "medium"}, {255, "high"}};
const EnumName kKeysetBrightness[] = {{0, "highLow"}, {1, "highOff"}, {2, "lowOff"}, {3, "offOff"}};
const EnumName kScreenSaverMode[] = {
    {0, "disabled"}, {1, "hostName"}, {2, "connectionName"}, {3, "roleName"}, {4, "blank"}};
const EnumName kSidetoneControl[] = {{0, "disabled"}, {1, "tracking"}, {2, "non-tracking"}};
// The names spell out the number except for 12, which is written "off".
const EnumName kHeadphoneLimit[] = {{0, "0"}, {-6, "-6"}, {6, "6"}, {12, "off"}};
const EnumName kMicType[] = {{1, "electret"},   {2, "electret_18"}, {3, "electret_21"},
                             {4, "dynamic_0"},  {5, "dynamic_3"},   {6, "dynamic_6"},
                             {7, "dynamic_10"}, {8, "dynamic_12"},  {9, "dynamic_15"}};
const EnumName kAllTalkBtnMode[] = {{0, "all"}, {1, "visible"}};
const EnumName kRmkMode[] = {{0, "disabled"}, {1, "visible"}, {2, "all"}};
// Numbering starts at 1, so 0 has no name here, and "disabled" is 3 rather than the 0 it is in
// several other tables.
const EnumName kLatchingState[] = {
    {1, "latching"}, {2, "non-latching"}, {3, "disabled"}, {4, "permanent"}, {5, "toggle"}};
const EnumName kLoudspeakerMute[] = {
    {0, "toggle_w_hset_ctrl"}, {1, "muted"}, {2, "toggle"}, {3, "unmuted_w_hset_ctrl"}, {4, "unmuted"}};
const EnumName kShiftPageMode[] = {{0, "auto"}, {1, "toggle"}, {2, "disabled"}};
const EnumName kSecondaryTalkAction[] = {{0, "unassigned"}, {1, "call"}, {2, "controlEvent1"}, {3, "controlEvent2"}};
const EnumName kUsbFlasherMode[] = {{0, "disabled"}, {1, "blinking"}, {2, "solid"}};
const EnumName kGpioEventType[] = {{0, "localKeyPress"}, {1, "connection"}};
const EnumName kGpioState[] = {{0, "none"},  {1, "call1"}, {2, "talk1"}, {3, "call2"}, {4, "talk2"},
                               {5, "call3"}, {6, "talk3"}, {7, "call4"}, {8, "talk4"}, {9, "saKey"},
                               {10, "mic"},  {11, "talk"}, {12, "call"}, {13, "hset"}};
const EnumName kMode2W[] = {{0, "tarnwick"}, {1, "rtsPin2"}, {2, "rtsPin3"}};

// Counts the rows at compile time, so an added row is picked up by itself. The argument must be a
// true array; a pointer would yield a wrong count.
#define ZEL_NAME_TABLE(rows) \
  { rows, sizeof(rows) / sizeof(rows[0]) }

}  // namespace

// The extern declarations in the header give these constants external linkage; a const at
// namespace scope would otherwise be visible in this file only.
const NameTable kPanelBrightnessNames = ZEL_NAME_TABLE(kPanelBrightness);
const NameTable kKeysetBrightnessNames = ZEL_NAME_TABLE(kKeysetBrightness);
const NameTable kScreenSaverModeNames = ZEL_NAME_TABLE(kScreenSaverMode);
const NameTable kSidetoneControlNames = ZEL_NAME_TABLE(kSidetoneControl);
const NameTable kHeadphoneLimitNames = ZEL_NAME_TABLE(kHeadphoneLimit);
const NameTable kMicTypeNames = ZEL_NAME_TABLE(kMicType);
const NameTable kAllTalkBtnModeNames = ZEL_NAME_TABLE(kAllTalkBtnMode);
const NameTable kRmkModeNames = ZEL_NAME_TABLE(kRmkMode);
const NameTable kLatchingStateNames = ZEL_NAME_TABLE(kLatchingState);
const NameTable kLoudspeakerMuteNames = ZEL_NAME_TABLE(kLoudspeakerMute);
const NameTable kShiftPageModeNames = ZEL_NAME_TABLE(kShiftPageMode);
const NameTable kSecondaryTalkActionNames = ZEL_NAME_TABLE(kSecondaryTalkAction);
const NameTable kUsbFlasherModeNames = ZEL_NAME_TABLE(kUsbFlasherMode);
const NameTable kGpioEventTypeNames = ZEL_NAME_TABLE(kGpioEventType);
const NameTable kGpioStateNames = ZEL_NAME_TABLE(kGpioState);
const NameTable kMode2WNames = ZEL_NAME_TABLE(kMode2W);

}  // namespace Config
