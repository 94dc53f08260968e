/*
 * Compares the two beltpack menu trees with a hand-written table and checks the rules that decide
 * which records become nodes. AddMenuTree walks a TMenuEntries record tree for one platform, asks
 * the factory for the page behind each callback, and leaves out records that have no page or
 * belong to another platform. Flatten and FlattenRecords list the built nodes and the source
 * records in the same parent-first order as kRows, so the three are compared index by index. The
 * fixture registers one stub page for all callbacks of the trees, and without it most of the main
 * tree would be left out. The last tests cover the platform and end-marker rules on small records.
 */
#include "ui/menu/menutrees.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "menu_fixture.h"
#include "support/trace_capture.h"

namespace {

using namespace menu_test;

// Every record of the two trees in tree order, transcribed row by row from
// the menu tables: tree (0 main, 1 hidden), depth below the root, label,
// callback, value, default-selected, dynamic, visible, refresh period (s),
// font size, selection mode.
struct Row {
  // Matches the index into names and roots in the field-by-field test, so the three must keep the
  // same order.
  int tree;
  // The root has no row of its own, so its direct children are at depth 1.
  int depth;
  // Not unique: "Networking" occurs twice at depth 1 and once more under Diagnostics. Rows are
  // therefore matched by position, never by label.
  const char* label;
  // Empty for a record without a callback, which then belongs to the factory's default handler.
  // The name tells apart rows with equal label and value, such as the two "Start" rows.
  const char* callback;
  // What it means depends on the callback. Gain rows hold the dB figure of their label, with -80
  // for "Off" of the sidetone; trace rows hold one bit each, from 1 to 256. The headphone limit's
  // "Off" and "  0 dB" both hold 0 and differ by callback alone.
  int value;
  // At most one entry of a choice list has this set. The trace level and SSH lists have none, so
  // without an answer from the page their first child becomes current.
  int defaultSelected;
  // Rows with 1 have no rows below them here, because their children are added at run time by a
  // page.
  int dynamic;
  // The node's own flag, not whether it can be reached: "Voice Clients" is the one row with 0,
  // while the rows below it keep 1.
  int visible;
  // Set on single value rows, not on the list that holds them: 10 for the shown IP address, 5 for
  // the powerline and voice client values, 1 for the keyset values.
  int refresh;
  // Held per node and not passed down: "Software version" has 10 while its three children have 14.
  int fontSize;
  // 0 appears on containers whose children display values, such as "Ethernet" or "Keyset 1"; 3
  // appears on "Interlock" alone.
  int mode;
};

// clang-format off
const Row kRows[] = {
{0, 1, "Roles", "RolesMenu::RolesCb", 0, 1, 1, 1, 0, 14, 1},
{0, 1, "Audio Settings", "", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Sidetone Gain", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "0 dB", "SidetoneGainMenu::SetGainCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "-3 dB", "SidetoneGainMenu::SetGainCb", -3, 0, 0, 1, 0, 14, 1},
{0, 3, "-6 dB", "SidetoneGainMenu::SetGainCb", -6, 0, 0, 1, 0, 14, 1},
{0, 3, "-9 dB", "SidetoneGainMenu::SetGainCb", -9, 0, 0, 1, 0, 14, 1},
{0, 3, "-12 dB", "SidetoneGainMenu::SetGainCb", -12, 1, 0, 1, 0, 14, 1},
{0, 3, "-15 dB", "SidetoneGainMenu::SetGainCb", -15, 0, 0, 1, 0, 14, 1},
{0, 3, "-18 dB", "SidetoneGainMenu::SetGainCb", -18, 0, 0, 1, 0, 14, 1},
{0, 3, "-21 dB", "SidetoneGainMenu::SetGainCb", -21, 0, 0, 1, 0, 14, 1},
{0, 3, "-24 dB", "SidetoneGainMenu::SetGainCb", -24, 0, 0, 1, 0, 14, 1},
{0, 3, "-27 dB", "SidetoneGainMenu::SetGainCb", -27, 0, 0, 1, 0, 14, 1},
{0, 3, "-30 dB", "SidetoneGainMenu::SetGainCb", -30, 0, 0, 1, 0, 14, 1},
{0, 3, "Off", "SidetoneGainMenu::SetGainCb", -80, 0, 0, 1, 0, 14, 1},
{0, 2, "Headphone Limit", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Off", "HeadphoneLimitMenu::SetOffCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "+ 6 dB", "HeadphoneLimitMenu::SetLimitCb", 6, 0, 0, 1, 0, 14, 1},
{0, 3, "  0 dB", "HeadphoneLimitMenu::SetLimitCb", 0, 1, 0, 1, 0, 14, 1},
{0, 3, "- 6 dB", "HeadphoneLimitMenu::SetLimitCb", -6, 0, 0, 1, 0, 14, 1},
{0, 2, "Headphone Gain", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "+ 12 dB", "HeadphoneGainMenu::SetGainCb", 12, 0, 0, 1, 0, 14, 1},
{0, 3, "+   9 dB", "HeadphoneGainMenu::SetGainCb", 9, 0, 0, 1, 0, 14, 1},
{0, 3, "+   6 dB", "HeadphoneGainMenu::SetGainCb", 6, 0, 0, 1, 0, 14, 1},
{0, 3, "+   3 dB", "HeadphoneGainMenu::SetGainCb", 3, 0, 0, 1, 0, 14, 1},
{0, 3, "      0 dB", "HeadphoneGainMenu::SetGainCb", 0, 1, 0, 1, 0, 14, 1},
{0, 2, "Sidetone Control", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Tracking", "SidetoneControlMenu::SetTrackingCb", 0, 1, 0, 1, 0, 14, 1},
{0, 3, "Non-Tracking", "SidetoneControlMenu::SetNonTrackingCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Disabled", "SidetoneControlMenu::SetDisabledCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "HS Mic Type", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Dynamic (0dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 4, 1, 0, 1, 0, 14, 1},
{0, 3, "Dynamic (-3dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 5, 0, 0, 1, 0, 14, 1},
{0, 3, "Dynamic (-6dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 6, 0, 0, 1, 0, 14, 1},
{0, 3, "Dynamic (-9dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 7, 0, 0, 1, 0, 14, 1},
{0, 3, "Dynamic (-12dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 8, 0, 0, 1, 0, 14, 1},
{0, 3, "Dynamic (-15dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 9, 0, 0, 1, 0, 14, 1},
{0, 3, "Electret (-15dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 1, 0, 0, 1, 0, 14, 1},
{0, 3, "Electret (-18dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 2, 0, 0, 1, 0, 14, 1},
{0, 3, "Electret (-21dB)", "HeadsetMicTypeMenu::SetMicTypeCb", 3, 0, 0, 1, 0, 14, 1},
{0, 2, "Contour Filter", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Enabled", "MicContourFilterMenu::SetEnabledCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Disabled", "MicContourFilterMenu::SetDisabledCb", 0, 1, 0, 1, 0, 14, 1},
{0, 1, "Beltpack Settings", "", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Left Keyset", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Channel Assign", "ConferencesMenu::ChannelAssignCb", 1, 1, 1, 1, 0, 14, 1},
{0, 3, "Talk", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Latching", "TalkLatchMenu::SetLatchingCb", 0, 1, 0, 1, 0, 14, 1},
{0, 4, "Non-Latching", "TalkLatchMenu::SetNonLatchingCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Permanent", "TalkLatchMenu::SetPermanentCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Disabled", "TalkLatchMenu::SetDisabledCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Sec. Talk Action", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Unassigned", "SecondaryTalkActionMenu::SetUnassignedCb", 0, 1, 0, 1, 0, 14, 1},
{0, 4, "Call", "SecondaryTalkActionMenu::SetCallCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Control Event 1", "SecondaryTalkActionMenu::SetControlEvent1Cb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Control Event 2", "SecondaryTalkActionMenu::SetControlEvent2Cb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "USB Flasher", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Disabled", "USBFlasherMenu::SetDisabledCb", 0, 1, 0, 1, 0, 14, 1},
{0, 4, "Blinking", "USBFlasherMenu::SetBlinkingCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Solid", "USBFlasherMenu::SetSolidCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Right Keyset", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Channel Assign", "ConferencesMenu::ChannelAssignCb", 2, 1, 1, 1, 0, 14, 1},
{0, 3, "Talk", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Latching", "TalkLatchMenu::SetLatchingCb", 1, 1, 0, 1, 0, 14, 1},
{0, 4, "Non-Latching", "TalkLatchMenu::SetNonLatchingCb", 1, 0, 0, 1, 0, 14, 1},
{0, 4, "Permanent", "TalkLatchMenu::SetPermanentCb", 1, 0, 0, 1, 0, 14, 1},
{0, 4, "Disabled", "TalkLatchMenu::SetDisabledCb", 1, 0, 0, 1, 0, 14, 1},
{0, 3, "Sec. Talk Action", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Unassigned", "SecondaryTalkActionMenu::SetUnassignedCb", 1, 1, 0, 1, 0, 14, 1},
{0, 4, "Call", "SecondaryTalkActionMenu::SetCallCb", 1, 0, 0, 1, 0, 14, 1},
{0, 4, "Control Event 1", "SecondaryTalkActionMenu::SetControlEvent1Cb", 1, 0, 0, 1, 0, 14, 1},
{0, 4, "Control Event 2", "SecondaryTalkActionMenu::SetControlEvent2Cb", 1, 0, 0, 1, 0, 14, 1},
{0, 3, "USB Flasher", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Disabled", "USBFlasherMenu::SetDisabledCb", 1, 1, 0, 1, 0, 14, 1},
{0, 4, "Blinking", "USBFlasherMenu::SetBlinkingCb", 1, 0, 0, 1, 0, 14, 1},
{0, 4, "Solid", "USBFlasherMenu::SetSolidCb", 1, 0, 0, 1, 0, 14, 1},
{0, 2, "Vibrate On Call", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "On", "VibrationModeMenu::SetVibrationCb", 1, 0, 0, 1, 0, 14, 1},
{0, 3, "Off", "VibrationModeMenu::SetVibrationCb", 0, 1, 0, 1, 0, 14, 1},
{0, 2, "Interlock", "InterlockMenu::InterlockCb", 0, 0, 1, 1, 0, 14, 3},
{0, 1, "Display Settings", "", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "OLED Brightness", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "High", "DisplayBrightnessMenu::SetHighCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Medium", "DisplayBrightnessMenu::SetMediumCb", 0, 1, 0, 1, 0, 14, 1},
{0, 3, "Low", "DisplayBrightnessMenu::SetLowCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Key Brightness", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "High/Low", "KeyBrightnessMenu::SetHighLowCb", 0, 1, 0, 1, 0, 14, 1},
{0, 3, "High/Off", "KeyBrightnessMenu::SetHighOffCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Low/Off", "KeyBrightnessMenu::SetLowOffCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Off/Off", "KeyBrightnessMenu::SetOffOffCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Rotate Display", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Enabled", "FlippableDisplayMenu::SetEnabledCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Disabled", "FlippableDisplayMenu::SetDisabledCb", 0, 1, 0, 1, 0, 14, 1},
{0, 2, "Screensaver", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Channel", "ScreenSaverMenu::SetChannelCb", 0, 1, 0, 1, 0, 14, 1},
{0, 3, "Hostname", "ScreenSaverMenu::SetHostnameCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Role", "ScreenSaverMenu::SetRoleCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Blank", "ScreenSaverMenu::SetBlankCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Disabled", "ScreenSaverMenu::SetDisabledCb", 0, 0, 0, 1, 0, 14, 1},
{0, 1, "Networking", "NetworkingModeMenu::SettingsApplicableCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Preferences", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Hostname", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Name Edit", "StationNameMenu::EditNameCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "DHCP", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Enabled", "DHCPMenu::SetEnabledCb", 0, 1, 0, 1, 0, 14, 1},
{0, 4, "Disabled", "DHCPMenu::SetDisabledCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "IP Address", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "IP Edit", "NetworkConfigMenu::EditIPCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Subnet mask", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "Mask Edit", "NetworkConfigMenu::EditMaskCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Gateway", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "GW Edit", "NetworkConfigMenu::EditGatewayCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Pair to Station", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "By Name", "MasterStationsMenu::ByNameCb", 0, 0, 1, 1, 0, 14, 1},
{0, 3, "By Address", "", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "IP Edit", "MasterStationsMenu::ChooseIPCb", 0, 0, 0, 1, 0, 14, 1},
{0, 1, "Networking", "NetworkingModeMenu::InfoApplicableCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Hostname", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Name Edit", "StationNameMenu::EditNameCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "IP Address", "", 0, 0, 0, 1, 0, 14, 0},
{0, 3, "0.0.0.0", "NetworkInfoMenu::IPAddressCb", 0, 0, 0, 1, 10, 14, 1},
{0, 1, "Administration", "", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Software version", "", 0, 0, 0, 1, 0, 10, 0},
{0, 3, "Kestrova: [version]", "VersionMenuBase::ProductVersionCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "BP: [version]", "VersionMenuBase::BoardVersionCb", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "    [boot version]", "VersionMenuBase::BootVersionCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Reset To Default", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Reset Now", "ResetToDefaultsMenu::ProcessActionCb", 0, 0, 0, 1, 0, 14, 1},
{0, 1, "Diagnostics", "", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Hardware", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Main PCB", "", 0, 0, 0, 1, 0, 14, 0},
{0, 4, "Revision: [revision]", "PartInfoMenu::RevisionCb", 0, 0, 0, 1, 0, 11, 1},
{0, 4, "Serial: [serial]", "PartInfoMenu::SerialCb", 0, 0, 0, 1, 0, 11, 1},
{0, 2, "Powerline", "NetworkingModeMenu::PowerlineApplicableCb", 1, 0, 0, 1, 0, 10, 0},
{0, 3, "Status: [status]", "IntellonInfoMenu::StatusCb", 0, 0, 0, 1, 5, 14, 1},
{0, 3, "DMC: [MAC]", "IntellonInfoMenu::DMCCb", 0, 0, 0, 1, 5, 14, 1},
{0, 3, "HMC: [MAC]", "IntellonInfoMenu::HMCCb", 0, 0, 0, 1, 5, 14, 1},
{0, 3, "MMC: [MAC]", "IntellonInfoMenu::MMCCb", 0, 0, 0, 1, 5, 14, 1},
{0, 3, "Rx rate: [%]", "IntellonInfoMenu::RxRateCb", 0, 0, 0, 1, 5, 14, 1},
{0, 3, "Tx rate: [%]", "IntellonInfoMenu::TxRateCb", 0, 0, 0, 1, 5, 14, 1},
{0, 3, "Volts: [+ -]", "IntellonInfoMenu::VoltagesCb", 0, 0, 0, 1, 5, 14, 1},
{0, 2, "Networking", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Ethernet", "", 0, 0, 0, 1, 0, 8, 0},
{0, 4, "Status: [Status]", "NetworkInfoMenu::StatusCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "IP Addr: [IP Addr]", "NetworkInfoMenu::IPAddrCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "IP Mask: [IP Mask]", "NetworkInfoMenu::IPMaskCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "MAC: [MAC Addr]", "NetworkInfoMenu::MACCb", 0, 0, 0, 1, 0, 14, 1},
{0, 4, "OXP Router: [IP Addr]", "NetworkInfoMenu::RouterCb", 0, 0, 0, 1, 0, 14, 1},
{0, 2, "Keysets", "", 0, 0, 0, 1, 0, 14, 1},
{0, 3, "Keyset 1", "", 1, 0, 0, 1, 0, 10, 0},
{0, 4, "Name: [Channel name]", "KeysetInfoMenu::NameCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "Talkers: [#]", "KeysetInfoMenu::TalkersCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "Devices: [#]", "KeysetInfoMenu::DevicesCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "MainStations: [#]", "KeysetInfoMenu::MainStationsCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "2-Wire: [#]", "KeysetInfoMenu::TwoWireCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "4-Wire: [#]", "KeysetInfoMenu::FourWireCb", 0, 0, 0, 1, 1, 14, 1},
{0, 3, "Keyset 2", "", 2, 0, 0, 1, 0, 10, 0},
{0, 4, "Name: [Channel name]", "KeysetInfoMenu::NameCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "Talkers: [#]", "KeysetInfoMenu::TalkersCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "Devices: [#]", "KeysetInfoMenu::DevicesCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "MainStations: [#]", "KeysetInfoMenu::MainStationsCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "2-Wire: [#]", "KeysetInfoMenu::TwoWireCb", 0, 0, 0, 1, 1, 14, 1},
{0, 4, "4-Wire: [#]", "KeysetInfoMenu::FourWireCb", 0, 0, 0, 1, 1, 14, 1},
{0, 2, "Voice Clients", "", 0, 0, 0, 0, 0, 14, 1},
{0, 3, "Main", "", 1, 0, 0, 1, 0, 10, 0},
{0, 4, "CONNECTS: [#]", "VoiceClientsInfoMenu::GetNbConnectionsCb", 0, 0, 0, 1, 5, 14, 1},
{0, 4, "DISCNCTS: [#]", "VoiceClientsInfoMenu::GetNbDisconnectionsCb", 0, 0, 0, 1, 5, 14, 1},
{0, 4, "K_A_MISSED: [#]", "VoiceClientsInfoMenu::GetNbKeepAliveMissedCb", 0, 0, 0, 1, 5, 14, 1},
{0, 4, "K_A_RCVRD: [#]", "VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb", 0, 0, 0, 1, 5, 14, 1},
{1, 1, "Functional Tests", "", 0, 0, 0, 1, 0, 14, 1},
{1, 2, "Front Panel Tests", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Start", "FunctionalTestsMenu::StartCb (diagnostic 1)", 0, 0, 0, 1, 0, 14, 1},
{1, 2, "Audio Tests", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Start", "FunctionalTestsMenu::StartCb (diagnostic 3)", 0, 0, 0, 1, 0, 14, 1},
{1, 1, "Trace Levels", "", 0, 0, 0, 1, 0, 14, 1},
{1, 2, "Permanent", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 1, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 1, 0, 0, 1, 0, 14, 1},
{1, 2, "Error", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 2, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 2, 0, 0, 1, 0, 14, 1},
{1, 2, "Init", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 4, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 4, 0, 0, 1, 0, 14, 1},
{1, 2, "Config", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 8, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 8, 0, 0, 1, 0, 14, 1},
{1, 2, "Status", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 16, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 16, 0, 0, 1, 0, 14, 1},
{1, 2, "Monitoring", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 32, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 32, 0, 0, 1, 0, 14, 1},
{1, 2, "Stack", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 64, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 64, 0, 0, 1, 0, 14, 1},
{1, 2, "Perpetual", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 128, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 128, 0, 0, 1, 0, 14, 1},
{1, 2, "Test", "", 0, 0, 0, 1, 0, 14, 1},
{1, 3, "Enabled", "TraceLevelsMenu::SetEnabledCb", 256, 0, 0, 1, 0, 14, 1},
{1, 3, "Disabled", "TraceLevelsMenu::SetDisabledCb", 256, 0, 0, 1, 0, 14, 1},
{1, 1, "HS connector", "", 0, 1, 0, 1, 0, 14, 1},
{1, 2, "4-pin headset", "HeadsetConnectorMenu::SetConnectorCb", 0, 1, 0, 1, 0, 14, 1},
{1, 2, "5-pin headset", "HeadsetConnectorMenu::SetConnectorCb", 1, 0, 0, 1, 0, 14, 1},
{1, 1, "SSH Service", "NetworkingModeMenu::SettingsApplicableCb", 0, 0, 0, 1, 0, 14, 1},
{1, 2, "Enabled", "SSHMenu::SetEnabledCb", 0, 0, 0, 1, 0, 14, 1},
{1, 2, "Disabled", "SSHMenu::SetDisabledCb", 0, 0, 0, 1, 0, 14, 1},
};
// clang-format on

class MenuTrees : public MenuFixture {
 protected:
  // The override hides the base version, so it has to call it explicitly or the fixture's own
  // preparation would be skipped.
  void SetUp() override {
    MenuFixture::SetUp();
    // This single page answers for every callback in both trees, so no record is dropped for lack
    // of a page.
    pages = new StubPage<0>(beltpack_tree_callbacks());
    factory.Add(pages);
  }
  // Kept so that the test can check that nodes with a callback were bound to this very page.
  StubPage<0>* pages = nullptr;
};

// Flattening loses the nesting, so the depth is stored beside the node. The pointer does not own
// the node and is valid only while the tree stays unchanged.
struct Flat {
  int depth;
  const ModelMenuEntry* node;
};

// The depth passed in is that of the children, so callers start with 1 and the root itself is not
// listed. A child goes in before its own children: Audio Settings at 1, Sidetone Gain at 2, "0 dB"
// at 3, and so on to the next sibling. Hidden nodes are listed too, since Children() keeps them.
void Flatten(const ModelMenuEntry& node, int depth, std::vector<Flat>& out) {
  for (const ModelMenuEntry* child : node.Children()) {
    out.push_back({depth, child});
    Flatten(*child, depth + 1, out);
  }
}

// Walks in the same order as Flatten, which is what lets one index address a node and its record.
// The pointers refer into the children vectors, so the root record must outlive the list and not
// be modified meanwhile.
void FlattenRecords(const TMenuEntries& record, std::vector<const TMenuEntries*>& out) {
  for (const TMenuEntries& child : record.children) {
    out.push_back(&child);
    FlattenRecords(child, out);
  }
}

TEST_F(MenuTrees, BothTreesMatchTheTablesFieldByField) {
  MenuController controller;
  // Both trees go into one controller, which shows that they can exist side by side and are found
  // by their root label.
  ASSERT_TRUE(controller.AddMenuTree(factory, 3, beltpack_top_ref()));
  ASSERT_TRUE(controller.AddMenuTree(factory, 3, beltpack_hidden_top_ref()));
  // Held to the end of the test, because the _nolock calls below do no locking of their own and
  // the node pointers are used throughout the loop.
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  const char* names[] = {"MENU-TREE", "HIDDEN-MENU-TREE"};
  const TMenuEntries* roots[] = {&beltpack_top_ref(), &beltpack_hidden_top_ref()};
  for (int tree = 0; tree < 2; ++tree) {
    SCOPED_TRACE(names[tree]);
    const ModelMenuEntry* root = controller.GetManager_nolock().GetTree(names[tree]);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetLabel(), names[tree]);
    std::vector<Flat> nodes;
    Flatten(*root, 1, nodes);
    std::vector<const TMenuEntries*> records;
    FlattenRecords(*roots[tree], records);
    std::vector<const Row*> rows;
    // Filtering keeps the table order, so the rows of one tree stay in parent-first order.
    for (const Row& row : kRows) {
      if (row.tree == tree) rows.push_back(&row);
    }
    // These two have to be ASSERT: after a mismatch the loop would index past the end of the
    // shorter list. Equal record and node counts also show that nothing was left out.
    ASSERT_EQ(nodes.size(), rows.size());
    ASSERT_EQ(records.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = *rows[i];
      const ModelMenuEntry& node = *nodes[i].node;
      const TMenuEntries& record = *records[i];
      // All rows fail on the same source lines, so the index and label are needed to find the one
      // that is wrong.
      SCOPED_TRACE(std::string("row ") + std::to_string(i) + " \"" + row.label + "\"");
      EXPECT_EQ(nodes[i].depth, row.depth);
      EXPECT_EQ(node.GetLabel(), row.label);
      // A null callback is turned into "" first, as building a string from a null pointer is
      // undefined.
      EXPECT_EQ(std::string(node.GetCallback() ? node.GetCallback()->name : ""), row.callback);
      EXPECT_EQ(node.value, row.value);
      EXPECT_EQ(node.defaultMark, row.defaultSelected != 0);
      EXPECT_EQ(node.dynamicParent, row.dynamic != 0);
      EXPECT_EQ(node.IsVisible(), row.visible != 0);
      // The period is asked from the controller by node id instead of being read from the node.
      EXPECT_EQ(controller.GetRefreshPeriod_nolock(node.GetId()), row.refresh);
      EXPECT_EQ(node.fontSize, row.fontSize);
      EXPECT_EQ(node.selectionMode, row.mode);
      // Font type and state have no column because they are 0 for all rows.
      EXPECT_EQ(node.fontType, 0);
      EXPECT_EQ(node.state, 0);
      // Decides by the first character of the callback name: a row with a callback must be bound
      // to the stub page, and an empty name means the default handler.
      EXPECT_EQ(node.GetHandler(), row.callback[0] ? static_cast<MenuHandler*>(pages) : &MenuFactory::Default());
      // Checked on the record, not the node. A platforms value of -1 lets the record through on
      // the platforms tried below.
      EXPECT_EQ(record.refreshCount, 0);
      EXPECT_EQ(record.platforms, -1);
    }
  }
  // The eight rows of the main menu and the four of the hidden one.
  EXPECT_EQ(beltpack_top_ref().children.size(), 8u);
  EXPECT_EQ(beltpack_hidden_top_ref().children.size(), 4u);
}

TEST_F(MenuTrees, EveryPageBuiltForAnotherPlatformGivesTheSameTrees) {
  // Each pass uses a fresh controller, so a tree from the previous platform cannot be counted.
  for (int platform : {1, 2, 3, 10}) {
    MenuController controller;
    EXPECT_TRUE(controller.AddMenuTree(factory, platform, beltpack_top_ref()));
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    std::vector<Flat> nodes;
    Flatten(*controller.GetManager_nolock().GetTree("MENU-TREE"), 1, nodes);
    // The number of rows for tree 0 in the table: Roles 1, Audio 42, Beltpack 37, Display 19, the
    // two Networking entries 17 and 5, Administration 7, Diagnostics 41. Adding a record to the
    // main tree means changing this number as well as the table.
    EXPECT_EQ(nodes.size(), 169u) << platform;
  }
}

TEST_F(MenuTrees, ARecordWhosePageIsMissingIsLeftOutWithItsLine) {
  // Declared before the controller and so destroyed after it. The fixture's full factory is not
  // used in this test.
  MenuFactory partial;
  // Only the sidetone gain page exists: the Roles entry and every other
  // page's entry are left out, containers stay.
  partial.Add(new StubPage<1>({&menucb::SidetoneGainMenu::SetGainCb}));
  TraceCapture trace;
  MenuController controller;
  ASSERT_TRUE(controller.AddMenuTree(partial, 3, beltpack_top_ref()));
  EXPECT_TRUE(trace.Contains("CreateMenuTreeRescursive no menu entry Roles"));
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  const ModelMenuEntry* root = controller.GetManager_nolock().GetTree("MENU-TREE");
  ASSERT_NE(root, nullptr);
  // Both "Networking" entries are missing although they are containers: they carry a callback of
  // their own, and a record left out takes its whole subtree with it. The five that remain have no
  // callback.
  EXPECT_EQ(Labels(*root), (std::vector<std::string>{"Audio Settings", "Beltpack Settings", "Display Settings",
                                                     "Administration", "Diagnostics"}));
  const ModelMenuEntry* audio = root->Children()[0];
  EXPECT_EQ(Labels(*audio->Children()[0]).size(), 12u);   // the sidetone gains
  EXPECT_TRUE(audio->Children()[1]->Children().empty());  // headphone limit: no page yet
}

TEST(MenuRecords, PlatformRule) {
  TMenuEntries record("x", &kLeafCb);
  for (int p : {1, 2, 3, 10}) EXPECT_TRUE(record.IsAllowedPlatform(p));
  // With 0 there is no restriction either, so even 7, which appears nowhere else, is accepted.
  record.platforms = 0;
  EXPECT_TRUE(record.IsAllowedPlatform(7));
  // Each byte names one platform, so 0x0302 stands for 2 and 3. The value as a whole is not a
  // platform number, which the last check makes sure of.
  record.platforms = 0x0302;
  EXPECT_TRUE(record.IsAllowedPlatform(2));
  EXPECT_TRUE(record.IsAllowedPlatform(3));
  EXPECT_FALSE(record.IsAllowedPlatform(1));
  EXPECT_FALSE(record.IsAllowedPlatform(0x0302));
}

TEST_F(MenuTrees, ARecordOfAnotherPlatformIsNotBuilt) {
  TMenuEntries elsewhere = Leaf("elsewhere");
  // Allows platforms 5 and 2, and Tree builds for neither. The record is skipped without leaving a
  // gap, so "b" directly follows "a".
  elsewhere.platforms = 0x0502;
  TMenuEntries root("ROOT", {Leaf("a"), elsewhere, Leaf("b")});
  MenuController controller;
  ModelMenuEntry* tree = Tree(controller, root);
  std::lock_guard<MenuLock> guard(controller.GetMenuLock());
  EXPECT_EQ(Labels(*tree), (std::vector<std::string>{"a", "b"}));
}

TEST(MenuRecords, TheEndMarkerEndsAnArray) {
  EXPECT_TRUE(TMenuEntries().IsTerminalNode());
  // An empty label alone does not make an end marker: a record that has children still counts as
  // an entry.
  const TMenuEntries withChildren("", {Leaf("a")});
  EXPECT_FALSE(withChildren.IsTerminalNode());
  // Reading stops at the first marker, so "a" and the unlabelled container are taken and "hidden"
  // is not. An array without a marker would give the reader no place to stop.
  const TMenuEntries array[] = {Leaf("a"), withChildren, TMenuEntries(), Leaf("hidden"), TMenuEntries()};
  const TMenuEntries parent("p", array);
  // ASSERT, since the following lines index the second child.
  ASSERT_EQ(parent.children.size(), 2u);
  EXPECT_EQ(parent.children[1].children.size(), 1u);
  // Copies are deep: the array's records are not shared.
  TMenuEntries copy(parent);
  // Changes a grandchild, two levels down, because a copy that was deep for just the first level
  // would still pass a check on a direct child.
  copy.children[1].children[0].label = "changed";
  EXPECT_EQ(parent.children[1].children[0].label, "a");
}

}  // namespace
