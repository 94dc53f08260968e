/*
 * Describes the beltpack's menus as static data: the callback objects that the entries name, two
 * record trees (the main menu and a hidden one) and a flat list of the callbacks used in them. A
 * record joins a label, a callback address, a number for that callback and options such as default
 * mark, refresh period or font size. Small helpers build the branches that repeat per keyset or
 * per trace level, and MakeRoot puts a finished list under a labelled root. Each accessor builds
 * its data on the first call and then returns the same object. MenuManager turns such a root into
 * live nodes.
 */
#include "ui/menu/menutrees.h"

namespace menucb {
// Each of these definitions is the single object behind one callback, and the string repeats its
// qualified name, with a diagnostic number added for the two StartCb objects. Records and the slot
// list below hold the address of the object, so a callback shared by several records is still one
// object. The definitions follow the order of first use in a depth-first walk of the main tree and
// then the hidden one.
const MenuCallback RolesMenu::RolesCb{"RolesMenu::RolesCb"};
// One callback serves the whole gain list and the record's value tells the entries apart: "-12 dB"
// carries -12. "Off" uses it too, with -80 as its value, so code that handles this callback meets
// -80 as well as the range 0 to -30.
const MenuCallback SidetoneGainMenu::SetGainCb{"SidetoneGainMenu::SetGainCb"};
// Unlike the sidetone list, "Off" has a callback of its own here and carries no value, so no dB
// number is reserved for it. The other three entries share SetLimitCb and differ by value: 6, the
// default and -6.
const MenuCallback HeadphoneLimitMenu::SetOffCb{"HeadphoneLimitMenu::SetOffCb"};
const MenuCallback HeadphoneLimitMenu::SetLimitCb{"HeadphoneLimitMenu::SetLimitCb"};
const MenuCallback HeadphoneGainMenu::SetGainCb{"HeadphoneGainMenu::SetGainCb"};
const MenuCallback SidetoneControlMenu::SetTrackingCb{"SidetoneControlMenu::SetTrackingCb"};
const MenuCallback SidetoneControlMenu::SetNonTrackingCb{"SidetoneControlMenu::SetNonTrackingCb"};
const MenuCallback SidetoneControlMenu::SetDisabledCb{"SidetoneControlMenu::SetDisabledCb"};
// The value is a type number, not a gain, and does not follow the display order. Dynamic types run
// from 4 to 9 in steps of 3 dB from 0 dB, so 7 is -9 dB. Electret types run from 1 to 3 starting
// at -15 dB, so 2 is -18 dB. Entries can be moved in the list, but each label must keep its
// number.
const MenuCallback HeadsetMicTypeMenu::SetMicTypeCb{"HeadsetMicTypeMenu::SetMicTypeCb"};
const MenuCallback MicContourFilterMenu::SetEnabledCb{"MicContourFilterMenu::SetEnabledCb"};
const MenuCallback MicContourFilterMenu::SetDisabledCb{"MicContourFilterMenu::SetDisabledCb"};
// Receives the keyset number, 1 or 2, while the other keyset settings receive the index, 0 or 1.
// Code shared between this callback and the others has to allow for that difference of one.
const MenuCallback ConferencesMenu::ChannelAssignCb{"ConferencesMenu::ChannelAssignCb"};
// For the talk, secondary action and flasher lists the callback says which setting is chosen and
// the value says for which keyset. "Permanent" under the right keyset is SetPermanentCb with 1,
// and under the left keyset the same callback with 0.
const MenuCallback TalkLatchMenu::SetLatchingCb{"TalkLatchMenu::SetLatchingCb"};
const MenuCallback TalkLatchMenu::SetNonLatchingCb{"TalkLatchMenu::SetNonLatchingCb"};
const MenuCallback TalkLatchMenu::SetPermanentCb{"TalkLatchMenu::SetPermanentCb"};
const MenuCallback TalkLatchMenu::SetDisabledCb{"TalkLatchMenu::SetDisabledCb"};
const MenuCallback SecondaryTalkActionMenu::SetUnassignedCb{"SecondaryTalkActionMenu::SetUnassignedCb"};
const MenuCallback SecondaryTalkActionMenu::SetCallCb{"SecondaryTalkActionMenu::SetCallCb"};
const MenuCallback SecondaryTalkActionMenu::SetControlEvent1Cb{"SecondaryTalkActionMenu::SetControlEvent1Cb"};
const MenuCallback SecondaryTalkActionMenu::SetControlEvent2Cb{"SecondaryTalkActionMenu::SetControlEvent2Cb"};
const MenuCallback USBFlasherMenu::SetDisabledCb{"USBFlasherMenu::SetDisabledCb"};
const MenuCallback USBFlasherMenu::SetBlinkingCb{"USBFlasherMenu::SetBlinkingCb"};
const MenuCallback USBFlasherMenu::SetSolidCb{"USBFlasherMenu::SetSolidCb"};
// Here the value is the setting itself: "On" passes 1 and "Off" leaves the value at the record's
// default. The entry is not tied to a keyset, so it stands beside the two keyset branches and not
// inside them.
const MenuCallback VibrationModeMenu::SetVibrationCb{"VibrationModeMenu::SetVibrationCb"};
const MenuCallback InterlockMenu::InterlockCb{"InterlockMenu::InterlockCb"};
// The brightness, display rotation and screensaver entries carry no value, so the callback alone
// identifies the choice. A new level therefore needs a new callback object, not just another
// record with a different number.
const MenuCallback DisplayBrightnessMenu::SetHighCb{"DisplayBrightnessMenu::SetHighCb"};
const MenuCallback DisplayBrightnessMenu::SetMediumCb{"DisplayBrightnessMenu::SetMediumCb"};
const MenuCallback DisplayBrightnessMenu::SetLowCb{"DisplayBrightnessMenu::SetLowCb"};
const MenuCallback KeyBrightnessMenu::SetHighLowCb{"KeyBrightnessMenu::SetHighLowCb"};
const MenuCallback KeyBrightnessMenu::SetHighOffCb{"KeyBrightnessMenu::SetHighOffCb"};
const MenuCallback KeyBrightnessMenu::SetLowOffCb{"KeyBrightnessMenu::SetLowOffCb"};
const MenuCallback KeyBrightnessMenu::SetOffOffCb{"KeyBrightnessMenu::SetOffOffCb"};
const MenuCallback FlippableDisplayMenu::SetEnabledCb{"FlippableDisplayMenu::SetEnabledCb"};
const MenuCallback FlippableDisplayMenu::SetDisabledCb{"FlippableDisplayMenu::SetDisabledCb"};
const MenuCallback ScreenSaverMenu::SetChannelCb{"ScreenSaverMenu::SetChannelCb"};
const MenuCallback ScreenSaverMenu::SetHostnameCb{"ScreenSaverMenu::SetHostnameCb"};
const MenuCallback ScreenSaverMenu::SetRoleCb{"ScreenSaverMenu::SetRoleCb"};
const MenuCallback ScreenSaverMenu::SetBlankCb{"ScreenSaverMenu::SetBlankCb"};
const MenuCallback ScreenSaverMenu::SetDisabledCb{"ScreenSaverMenu::SetDisabledCb"};
// Sits on a record that has children, so its page's query decides about a whole branch: when the
// query says it does not apply, CreateMenu returns null and none of the children appear. It guards
// the networking settings in the main tree and the SSH branch in the hidden tree, so a change to
// its answer affects both.
const MenuCallback NetworkingModeMenu::SettingsApplicableCb{"NetworkingModeMenu::SettingsApplicableCb"};
// Used by "Name Edit" in both branches labelled "Networking" at the top level, the settings one
// and the information one. The hostname can thus be edited from whichever of them is built.
const MenuCallback StationNameMenu::EditNameCb{"StationNameMenu::EditNameCb"};
const MenuCallback DHCPMenu::SetEnabledCb{"DHCPMenu::SetEnabledCb"};
const MenuCallback DHCPMenu::SetDisabledCb{"DHCPMenu::SetDisabledCb"};
const MenuCallback NetworkConfigMenu::EditIPCb{"NetworkConfigMenu::EditIPCb"};
const MenuCallback NetworkConfigMenu::EditMaskCb{"NetworkConfigMenu::EditMaskCb"};
const MenuCallback NetworkConfigMenu::EditGatewayCb{"NetworkConfigMenu::EditGatewayCb"};
const MenuCallback MasterStationsMenu::ByNameCb{"MasterStationsMenu::ByNameCb"};
// Its entry has the label "IP Edit", the same as the one for EditIPCb, but it stands under "By
// Address" in the pairing branch. The two are told apart by callback, never by label.
const MenuCallback MasterStationsMenu::ChooseIPCb{"MasterStationsMenu::ChooseIPCb"};
// Query callback of the second top-level "Networking" record. The two records have the same label
// but separate callbacks, so each is kept or dropped by its own answer.
const MenuCallback NetworkingModeMenu::InfoApplicableCb{"NetworkingModeMenu::InfoApplicableCb"};
const MenuCallback NetworkInfoMenu::IPAddressCb{"NetworkInfoMenu::IPAddressCb"};
const MenuCallback VersionMenuBase::ProductVersionCb{"VersionMenuBase::ProductVersionCb"};
const MenuCallback VersionMenuBase::BoardVersionCb{"VersionMenuBase::BoardVersionCb"};
const MenuCallback VersionMenuBase::BootVersionCb{"VersionMenuBase::BootVersionCb"};
const MenuCallback ResetToDefaultsMenu::ProcessActionCb{"ResetToDefaultsMenu::ProcessActionCb"};
const MenuCallback PartInfoMenu::RevisionCb{"PartInfoMenu::RevisionCb"};
const MenuCallback PartInfoMenu::SerialCb{"PartInfoMenu::SerialCb"};
// Decides about the powerline diagnostics as a branch; its seven lines have their own callbacks
// and are refreshed every five seconds when the branch is built.
const MenuCallback NetworkingModeMenu::PowerlineApplicableCb{"NetworkingModeMenu::PowerlineApplicableCb"};
const MenuCallback IntellonInfoMenu::StatusCb{"IntellonInfoMenu::StatusCb"};
const MenuCallback IntellonInfoMenu::DMCCb{"IntellonInfoMenu::DMCCb"};
const MenuCallback IntellonInfoMenu::HMCCb{"IntellonInfoMenu::HMCCb"};
const MenuCallback IntellonInfoMenu::MMCCb{"IntellonInfoMenu::MMCCb"};
const MenuCallback IntellonInfoMenu::RxRateCb{"IntellonInfoMenu::RxRateCb"};
const MenuCallback IntellonInfoMenu::TxRateCb{"IntellonInfoMenu::TxRateCb"};
const MenuCallback IntellonInfoMenu::VoltagesCb{"IntellonInfoMenu::VoltagesCb"};
// The Ethernet lines have no refresh period, so no timer is asked for on their behalf; their text
// changes only when something else refreshes the nodes.
const MenuCallback NetworkInfoMenu::StatusCb{"NetworkInfoMenu::StatusCb"};
const MenuCallback NetworkInfoMenu::IPAddrCb{"NetworkInfoMenu::IPAddrCb"};
const MenuCallback NetworkInfoMenu::IPMaskCb{"NetworkInfoMenu::IPMaskCb"};
const MenuCallback NetworkInfoMenu::MACCb{"NetworkInfoMenu::MACCb"};
const MenuCallback NetworkInfoMenu::RouterCb{"NetworkInfoMenu::RouterCb"};
// These six line callbacks are shared by both keyset branches and their own records carry no
// number. Which keyset is meant comes from the parent record, so the lines must stay direct
// children of a record made by KeysetInformation.
const MenuCallback KeysetInfoMenu::NameCb{"KeysetInfoMenu::NameCb"};
const MenuCallback KeysetInfoMenu::TalkersCb{"KeysetInfoMenu::TalkersCb"};
const MenuCallback KeysetInfoMenu::DevicesCb{"KeysetInfoMenu::DevicesCb"};
const MenuCallback KeysetInfoMenu::MainStationsCb{"KeysetInfoMenu::MainStationsCb"};
const MenuCallback KeysetInfoMenu::TwoWireCb{"KeysetInfoMenu::TwoWireCb"};
const MenuCallback KeysetInfoMenu::FourWireCb{"KeysetInfoMenu::FourWireCb"};
const MenuCallback VoiceClientsInfoMenu::GetNbConnectionsCb{"VoiceClientsInfoMenu::GetNbConnectionsCb"};
const MenuCallback VoiceClientsInfoMenu::GetNbDisconnectionsCb{"VoiceClientsInfoMenu::GetNbDisconnectionsCb"};
const MenuCallback VoiceClientsInfoMenu::GetNbKeepAliveMissedCb{"VoiceClientsInfoMenu::GetNbKeepAliveMissedCb"};
const MenuCallback VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb{"VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb"};
// Two objects exist for the start action because both records are labelled "Start" and carry no
// value; only the callback address and its name tell the front panel test from the audio test.
const MenuCallback FunctionalTestsMenu::StartCb1{"FunctionalTestsMenu::StartCb (diagnostic 1)"};
const MenuCallback FunctionalTestsMenu::StartCb3{"FunctionalTestsMenu::StartCb (diagnostic 3)"};
// The value is the bit of one trace level, and the choice of callback says whether that level goes
// on or off. "Enabled" under "Config" is SetEnabledCb with 8, "Disabled" there is SetDisabledCb
// with 8.
const MenuCallback TraceLevelsMenu::SetEnabledCb{"TraceLevelsMenu::SetEnabledCb"};
const MenuCallback TraceLevelsMenu::SetDisabledCb{"TraceLevelsMenu::SetDisabledCb"};
// One callback for both connectors: the 5-pin entry carries 1 and the 4-pin entry, which is the
// default, carries no explicit value.
const MenuCallback HeadsetConnectorMenu::SetConnectorCb{"HeadsetConnectorMenu::SetConnectorCb"};
const MenuCallback SSHMenu::SetEnabledCb{"SSHMenu::SetEnabledCb"};
const MenuCallback SSHMenu::SetDisabledCb{"SSHMenu::SetDisabledCb"};
}  // namespace menucb

namespace {

// The settings of one keyset: index 0 (left) or 1 (right) is the value of
// every setting; the channel list carries the keyset number.
TMenuEntries KeysetSettings(const char* label, int32_t index) {
  using namespace menucb;
  // The index goes unchanged into every entry except the first, which gets index + 1: the left
  // keyset passes 0 to the talk, secondary action and flasher entries but 1 to "Channel Assign",
  // the right one 1 and 2. "Channel Assign" is dynamic and has no static children, so it supplies
  // no templates and its list is filled at run time. It is also the branch's default-selected
  // entry.
  return TMenuEntries(
      label,
      {TMenuEntries("Channel Assign", &ConferencesMenu::ChannelAssignCb, index + 1).SetDefaultSelected().SetDynamic(),
       TMenuEntries("Talk", {TMenuEntries("Latching", &TalkLatchMenu::SetLatchingCb, index).SetDefaultSelected(),
                             TMenuEntries("Non-Latching", &TalkLatchMenu::SetNonLatchingCb, index),
                             TMenuEntries("Permanent", &TalkLatchMenu::SetPermanentCb, index),
                             TMenuEntries("Disabled", &TalkLatchMenu::SetDisabledCb, index)}),
       TMenuEntries("Sec. Talk Action",
                    {TMenuEntries("Unassigned", &SecondaryTalkActionMenu::SetUnassignedCb, index).SetDefaultSelected(),
                     TMenuEntries("Call", &SecondaryTalkActionMenu::SetCallCb, index),
                     TMenuEntries("Control Event 1", &SecondaryTalkActionMenu::SetControlEvent1Cb, index),
                     TMenuEntries("Control Event 2", &SecondaryTalkActionMenu::SetControlEvent2Cb, index)}),
       TMenuEntries("USB Flasher",
                    {TMenuEntries("Disabled", &USBFlasherMenu::SetDisabledCb, index).SetDefaultSelected(),
                     TMenuEntries("Blinking", &USBFlasherMenu::SetBlinkingCb, index),
                     TMenuEntries("Solid", &USBFlasherMenu::SetSolidCb, index)})});
}

// The live lines of one keyset (number 1 or 2, read by the lines through
// their parent), refreshed every second.
TMenuEntries KeysetInformation(const char* label, int32_t number) {
  using namespace menucb;
  // The number is given to the parent record after the list of lines, not to the lines. The labels
  // are placeholders: a refresh of a node (opCode 4) copies back what the page reports, and the
  // period of 1 asks for that each second. Selection mode 0 is used in this file for lists whose
  // lines show information instead of offering a choice.
  return TMenuEntries(label,
                      {TMenuEntries("Name: [Channel name]", &KeysetInfoMenu::NameCb).SetRefresh(1),
                       TMenuEntries("Talkers: [#]", &KeysetInfoMenu::TalkersCb).SetRefresh(1),
                       TMenuEntries("Devices: [#]", &KeysetInfoMenu::DevicesCb).SetRefresh(1),
                       TMenuEntries("MainStations: [#]", &KeysetInfoMenu::MainStationsCb).SetRefresh(1),
                       TMenuEntries("2-Wire: [#]", &KeysetInfoMenu::TwoWireCb).SetRefresh(1),
                       TMenuEntries("4-Wire: [#]", &KeysetInfoMenu::FourWireCb).SetRefresh(1)},
                      number)
      .SetFontSize(10)
      .SetSelectionMode(0);
}

// One trace level: both entries carry its bit.
TMenuEntries TraceLevel(const char* label, int32_t bit) {
  // Neither entry is marked as default, so the records do not say whether a level starts on or
  // off. The bit must be a single power of two that no other level uses, or switching one level
  // would also touch another.
  return TMenuEntries(label, {TMenuEntries("Enabled", &menucb::TraceLevelsMenu::SetEnabledCb, bit),
                              TMenuEntries("Disabled", &menucb::TraceLevelsMenu::SetDisabledCb, bit)});
}

// Labels are exact, blanks included: they align the dB values on the
// display.
std::vector<TMenuEntries> MainMenuRecords() {
  // The order here is the display order. Records marked dynamic, such as "Roles", "Interlock" and
  // "By Name", have no static children and get their entries at run time. "Powerline" has a
  // callback as well as children, so its number 1 is set with SetValue, while "Main" under "Voice
  // Clients" passes its 1 after its children. "Voice Clients" is marked hidden, yet its records
  // and callbacks still belong to the tree.
  return {
      TMenuEntries("Roles", &menucb::RolesMenu::RolesCb).SetDefaultSelected().SetDynamic(),
      TMenuEntries(
          "Audio Settings",
          {TMenuEntries("Sidetone Gain",
                        {TMenuEntries("0 dB", &menucb::SidetoneGainMenu::SetGainCb),
                         TMenuEntries("-3 dB", &menucb::SidetoneGainMenu::SetGainCb, -3),
                         TMenuEntries("-6 dB", &menucb::SidetoneGainMenu::SetGainCb, -6),
                         TMenuEntries("-9 dB", &menucb::SidetoneGainMenu::SetGainCb, -9),
                         TMenuEntries("-12 dB", &menucb::SidetoneGainMenu::SetGainCb, -12).SetDefaultSelected(),
                         TMenuEntries("-15 dB", &menucb::SidetoneGainMenu::SetGainCb, -15),
                         TMenuEntries("-18 dB", &menucb::SidetoneGainMenu::SetGainCb, -18),
                         TMenuEntries("-21 dB", &menucb::SidetoneGainMenu::SetGainCb, -21),
                         TMenuEntries("-24 dB", &menucb::SidetoneGainMenu::SetGainCb, -24),
                         TMenuEntries("-27 dB", &menucb::SidetoneGainMenu::SetGainCb, -27),
                         TMenuEntries("-30 dB", &menucb::SidetoneGainMenu::SetGainCb, -30),
                         TMenuEntries("Off", &menucb::SidetoneGainMenu::SetGainCb, -80)}),
           TMenuEntries("Headphone Limit",
                        {TMenuEntries("Off", &menucb::HeadphoneLimitMenu::SetOffCb),
                         TMenuEntries("+ 6 dB", &menucb::HeadphoneLimitMenu::SetLimitCb, 6),
                         TMenuEntries("  0 dB", &menucb::HeadphoneLimitMenu::SetLimitCb).SetDefaultSelected(),
                         TMenuEntries("- 6 dB", &menucb::HeadphoneLimitMenu::SetLimitCb, -6)}),
           TMenuEntries("Headphone Gain",
                        {TMenuEntries("+ 12 dB", &menucb::HeadphoneGainMenu::SetGainCb, 12),
                         TMenuEntries("+   9 dB", &menucb::HeadphoneGainMenu::SetGainCb, 9),
                         TMenuEntries("+   6 dB", &menucb::HeadphoneGainMenu::SetGainCb, 6),
                         TMenuEntries("+   3 dB", &menucb::HeadphoneGainMenu::SetGainCb, 3),
                         TMenuEntries("      0 dB", &menucb::HeadphoneGainMenu::SetGainCb).SetDefaultSelected()}),
           TMenuEntries("Sidetone Control",
                        {TMenuEntries("Tracking", &menucb::SidetoneControlMenu::SetTrackingCb).SetDefaultSelected(),
                         TMenuEntries("Non-Tracking", &menucb::SidetoneControlMenu::SetNonTrackingCb),
                         TMenuEntries("Disabled", &menucb::SidetoneControlMenu::SetDisabledCb)}),
           TMenuEntries(
               "HS Mic Type",
               {TMenuEntries("Dynamic (0dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 4).SetDefaultSelected(),
                TMenuEntries("Dynamic (-3dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 5),
                TMenuEntries("Dynamic (-6dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 6),
                TMenuEntries("Dynamic (-9dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 7),
                TMenuEntries("Dynamic (-12dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 8),
                TMenuEntries("Dynamic (-15dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 9),
                TMenuEntries("Electret (-15dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 1),
                TMenuEntries("Electret (-18dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 2),
                TMenuEntries("Electret (-21dB)", &menucb::HeadsetMicTypeMenu::SetMicTypeCb, 3)}),
           TMenuEntries(
               "Contour Filter",
               {TMenuEntries("Enabled", &menucb::MicContourFilterMenu::SetEnabledCb),
                TMenuEntries("Disabled", &menucb::MicContourFilterMenu::SetDisabledCb).SetDefaultSelected()})}),
      TMenuEntries(
          "Beltpack Settings",
          {KeysetSettings("Left Keyset", 0), KeysetSettings("Right Keyset", 1),
           TMenuEntries("Vibrate On Call",
                        {TMenuEntries("On", &menucb::VibrationModeMenu::SetVibrationCb, 1),
                         TMenuEntries("Off", &menucb::VibrationModeMenu::SetVibrationCb).SetDefaultSelected()}),
           TMenuEntries("Interlock", &menucb::InterlockMenu::InterlockCb).SetDynamic().SetSelectionMode(3)}),
      TMenuEntries(
          "Display Settings",
          {TMenuEntries("OLED Brightness",
                        {TMenuEntries("High", &menucb::DisplayBrightnessMenu::SetHighCb),
                         TMenuEntries("Medium", &menucb::DisplayBrightnessMenu::SetMediumCb).SetDefaultSelected(),
                         TMenuEntries("Low", &menucb::DisplayBrightnessMenu::SetLowCb)}),
           TMenuEntries("Key Brightness",
                        {TMenuEntries("High/Low", &menucb::KeyBrightnessMenu::SetHighLowCb).SetDefaultSelected(),
                         TMenuEntries("High/Off", &menucb::KeyBrightnessMenu::SetHighOffCb),
                         TMenuEntries("Low/Off", &menucb::KeyBrightnessMenu::SetLowOffCb),
                         TMenuEntries("Off/Off", &menucb::KeyBrightnessMenu::SetOffOffCb)}),
           TMenuEntries("Rotate Display",
                        {TMenuEntries("Enabled", &menucb::FlippableDisplayMenu::SetEnabledCb),
                         TMenuEntries("Disabled", &menucb::FlippableDisplayMenu::SetDisabledCb).SetDefaultSelected()}),
           TMenuEntries("Screensaver",
                        {TMenuEntries("Channel", &menucb::ScreenSaverMenu::SetChannelCb).SetDefaultSelected(),
                         TMenuEntries("Hostname", &menucb::ScreenSaverMenu::SetHostnameCb),
                         TMenuEntries("Role", &menucb::ScreenSaverMenu::SetRoleCb),
                         TMenuEntries("Blank", &menucb::ScreenSaverMenu::SetBlankCb),
                         TMenuEntries("Disabled", &menucb::ScreenSaverMenu::SetDisabledCb)})}),
      TMenuEntries(
          "Networking", &menucb::NetworkingModeMenu::SettingsApplicableCb,
          {TMenuEntries(
               "Preferences",
               {TMenuEntries("Hostname", {TMenuEntries("Name Edit", &menucb::StationNameMenu::EditNameCb)}),
                TMenuEntries("DHCP", {TMenuEntries("Enabled", &menucb::DHCPMenu::SetEnabledCb).SetDefaultSelected(),
                                      TMenuEntries("Disabled", &menucb::DHCPMenu::SetDisabledCb)}),
                TMenuEntries("IP Address", {TMenuEntries("IP Edit", &menucb::NetworkConfigMenu::EditIPCb)}),
                TMenuEntries("Subnet mask", {TMenuEntries("Mask Edit", &menucb::NetworkConfigMenu::EditMaskCb)}),
                TMenuEntries("Gateway", {TMenuEntries("GW Edit", &menucb::NetworkConfigMenu::EditGatewayCb)})}),
           TMenuEntries(
               "Pair to Station",
               {TMenuEntries("By Name", &menucb::MasterStationsMenu::ByNameCb).SetDynamic(),
                TMenuEntries("By Address", {TMenuEntries("IP Edit", &menucb::MasterStationsMenu::ChooseIPCb)})})}),
      TMenuEntries(
          "Networking", &menucb::NetworkingModeMenu::InfoApplicableCb,
          {TMenuEntries("Hostname", {TMenuEntries("Name Edit", &menucb::StationNameMenu::EditNameCb)}),
           TMenuEntries("IP Address", {TMenuEntries("0.0.0.0", &menucb::NetworkInfoMenu::IPAddressCb).SetRefresh(10)})
               .SetSelectionMode(0)}),
      TMenuEntries("Administration",
                   {TMenuEntries("Software version",
                                 {TMenuEntries("Kestrova: [version]", &menucb::VersionMenuBase::ProductVersionCb),
                                  TMenuEntries("BP: [version]", &menucb::VersionMenuBase::BoardVersionCb),
                                  TMenuEntries("    [boot version]", &menucb::VersionMenuBase::BootVersionCb)})
                        .SetFontSize(10)
                        .SetSelectionMode(0),
                    TMenuEntries("Reset To Default",
                                 {TMenuEntries("Reset Now", &menucb::ResetToDefaultsMenu::ProcessActionCb)})}),
      TMenuEntries(
          "Diagnostics",
          {TMenuEntries(
               "Hardware",
               {TMenuEntries("Main PCB",
                             {TMenuEntries("Revision: [revision]", &menucb::PartInfoMenu::RevisionCb).SetFontSize(11),
                              TMenuEntries("Serial: [serial]", &menucb::PartInfoMenu::SerialCb).SetFontSize(11)})
                    .SetSelectionMode(0)}),
           TMenuEntries("Powerline", &menucb::NetworkingModeMenu::PowerlineApplicableCb,
                        {TMenuEntries("Status: [status]", &menucb::IntellonInfoMenu::StatusCb).SetRefresh(5),
                         TMenuEntries("DMC: [MAC]", &menucb::IntellonInfoMenu::DMCCb).SetRefresh(5),
                         TMenuEntries("HMC: [MAC]", &menucb::IntellonInfoMenu::HMCCb).SetRefresh(5),
                         TMenuEntries("MMC: [MAC]", &menucb::IntellonInfoMenu::MMCCb).SetRefresh(5),
                         TMenuEntries("Rx rate: [%]", &menucb::IntellonInfoMenu::RxRateCb).SetRefresh(5),
                         TMenuEntries("Tx rate: [%]", &menucb::IntellonInfoMenu::TxRateCb).SetRefresh(5),
                         TMenuEntries("Volts: [+ -]", &menucb::IntellonInfoMenu::VoltagesCb).SetRefresh(5)})
               .SetValue(1)
               .SetFontSize(10)
               .SetSelectionMode(0),
           TMenuEntries(
               "Networking",
               {TMenuEntries("Ethernet", {TMenuEntries("Status: [Status]", &menucb::NetworkInfoMenu::StatusCb),
                                          TMenuEntries("IP Addr: [IP Addr]", &menucb::NetworkInfoMenu::IPAddrCb),
                                          TMenuEntries("IP Mask: [IP Mask]", &menucb::NetworkInfoMenu::IPMaskCb),
                                          TMenuEntries("MAC: [MAC Addr]", &menucb::NetworkInfoMenu::MACCb),
                                          TMenuEntries("OXP Router: [IP Addr]", &menucb::NetworkInfoMenu::RouterCb)})
                    .SetFontSize(8)
                    .SetSelectionMode(0)}),
           TMenuEntries("Keysets", {KeysetInformation("Keyset 1", 1), KeysetInformation("Keyset 2", 2)}),
           TMenuEntries(
               "Voice Clients",
               {TMenuEntries(
                    "Main",
                    {TMenuEntries("CONNECTS: [#]", &menucb::VoiceClientsInfoMenu::GetNbConnectionsCb).SetRefresh(5),
                     TMenuEntries("DISCNCTS: [#]", &menucb::VoiceClientsInfoMenu::GetNbDisconnectionsCb).SetRefresh(5),
                     TMenuEntries("K_A_MISSED: [#]", &menucb::VoiceClientsInfoMenu::GetNbKeepAliveMissedCb)
                         .SetRefresh(5),
                     TMenuEntries("K_A_RCVRD: [#]", &menucb::VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb)
                         .SetRefresh(5)},
                    1)
                    .SetFontSize(10)
                    .SetSelectionMode(0)})
               .SetHidden()})};
}

// Records of the second tree, for tests, tracing, the headset connector and the SSH service. They
// stay apart from the main records because MenuManager keeps each tree under its own root label
// and makes one of them current by name.
std::vector<TMenuEntries> HiddenMenuRecords() {
  // The trace bits double from 1 to 256, one for each of nine levels, so "Status", the fifth, is
  // 16; a tenth would take 512. "HS connector" is third in the list but carries the default mark
  // and has children, so ResetToDefault puts the cursor there and not on the first entry. "SSH
  // Service" appears only if the query of SettingsApplicableCb allows it.
  return {
      TMenuEntries("Functional Tests",
                   {TMenuEntries("Front Panel Tests", {TMenuEntries("Start", &menucb::FunctionalTestsMenu::StartCb1)}),
                    TMenuEntries("Audio Tests", {TMenuEntries("Start", &menucb::FunctionalTestsMenu::StartCb3)})}),
      TMenuEntries("Trace Levels", {TraceLevel("Permanent", 1), TraceLevel("Error", 2), TraceLevel("Init", 4),
                                    TraceLevel("Config", 8), TraceLevel("Status", 16), TraceLevel("Monitoring", 32),
                                    TraceLevel("Stack", 64), TraceLevel("Perpetual", 128), TraceLevel("Test", 256)}),
      TMenuEntries("HS connector",
                   {TMenuEntries("4-pin headset", &menucb::HeadsetConnectorMenu::SetConnectorCb).SetDefaultSelected(),
                    TMenuEntries("5-pin headset", &menucb::HeadsetConnectorMenu::SetConnectorCb, 1)})
          .SetDefaultSelected(),
      TMenuEntries("SSH Service", &menucb::NetworkingModeMenu::SettingsApplicableCb,
                   {TMenuEntries("Enabled", &menucb::SSHMenu::SetEnabledCb),
                    TMenuEntries("Disabled", &menucb::SSHMenu::SetDisabledCb)})};
}

// Puts a list of top-level records under one root, because AddMenuTree takes a single record and
// not a list.
TMenuEntries MakeRoot(const char* label, const std::vector<TMenuEntries>& records) {
  // The root only groups its children, so it has no callback. Its label is more than text:
  // MenuManager uses it as the key of the tree, so the two roots need different labels.
  TMenuEntries root(label, nullptr);
  // Copies the records into the root. The argument is a temporary in both callers and is gone once
  // the static root has been initialised, so the root must own its children.
  root.children = records;
  return root;
}

}  // namespace

// Returns the main tree's root by reference. Callers share one constant object that is not rebuilt
// between calls.
const TMenuEntries& beltpack_top_ref() {
  // A function-local static is initialised once, on the first call, and the language makes
  // concurrent first calls wait for it. SetCurrentMenuTree and GetTree find the built tree only by
  // the exact text "MENU-TREE", so a change to this label has to be made where the name is looked
  // up too.
  static const TMenuEntries root = MakeRoot("MENU-TREE", MainMenuRecords());
  return root;
}

// Hidden counterpart of beltpack_top_ref, with a root object of its own; calling one accessor does
// not build the other tree.
const TMenuEntries& beltpack_hidden_top_ref() {
  // This label keeps the hidden tree apart from the main one in the manager's map; with the same
  // label both would compete for one key.
  static const TMenuEntries root = MakeRoot("HIDDEN-MENU-TREE", HiddenMenuRecords());
  return root;
}

// Lists each callback used by the two trees once, even where several records share it:
// SettingsApplicableCb guards a branch in both trees and has one slot. The pointers refer to the
// static objects defined above and are not owned by the vector.
const std::vector<const MenuCallback*>& beltpack_tree_callbacks() {
  // The order is that of the definitions above: a depth-first walk of the main tree, then of the
  // hidden tree, keeping the first use of each callback. EditNameCb therefore stands after
  // SettingsApplicableCb and is not repeated after InfoApplicableCb. The list is written by hand
  // and nothing here checks it against the records, so a callback added to a tree needs its
  // definition, its record and a slot at the matching place.
  static const std::vector<const MenuCallback*> slots = {
      &menucb::RolesMenu::RolesCb,
      &menucb::SidetoneGainMenu::SetGainCb,
      &menucb::HeadphoneLimitMenu::SetOffCb,
      &menucb::HeadphoneLimitMenu::SetLimitCb,
      &menucb::HeadphoneGainMenu::SetGainCb,
      &menucb::SidetoneControlMenu::SetTrackingCb,
      &menucb::SidetoneControlMenu::SetNonTrackingCb,
      &menucb::SidetoneControlMenu::SetDisabledCb,
      &menucb::HeadsetMicTypeMenu::SetMicTypeCb,
      &menucb::MicContourFilterMenu::SetEnabledCb,
      &menucb::MicContourFilterMenu::SetDisabledCb,
      &menucb::ConferencesMenu::ChannelAssignCb,
      &menucb::TalkLatchMenu::SetLatchingCb,
      &menucb::TalkLatchMenu::SetNonLatchingCb,
      &menucb::TalkLatchMenu::SetPermanentCb,
      &menucb::TalkLatchMenu::SetDisabledCb,
      &menucb::SecondaryTalkActionMenu::SetUnassignedCb,
      &menucb::SecondaryTalkActionMenu::SetCallCb,
      &menucb::SecondaryTalkActionMenu::SetControlEvent1Cb,
      &menucb::SecondaryTalkActionMenu::SetControlEvent2Cb,
      &menucb::USBFlasherMenu::SetDisabledCb,
      &menucb::USBFlasherMenu::SetBlinkingCb,
      &menucb::USBFlasherMenu::SetSolidCb,
      &menucb::VibrationModeMenu::SetVibrationCb,
      &menucb::InterlockMenu::InterlockCb,
      &menucb::DisplayBrightnessMenu::SetHighCb,
      &menucb::DisplayBrightnessMenu::SetMediumCb,
      &menucb::DisplayBrightnessMenu::SetLowCb,
      &menucb::KeyBrightnessMenu::SetHighLowCb,
      &menucb::KeyBrightnessMenu::SetHighOffCb,
      &menucb::KeyBrightnessMenu::SetLowOffCb,
      &menucb::KeyBrightnessMenu::SetOffOffCb,
      &menucb::FlippableDisplayMenu::SetEnabledCb,
      &menucb::FlippableDisplayMenu::SetDisabledCb,
      &menucb::ScreenSaverMenu::SetChannelCb,
      &menucb::ScreenSaverMenu::SetHostnameCb,
      &menucb::ScreenSaverMenu::SetRoleCb,
      &menucb::ScreenSaverMenu::SetBlankCb,
      &menucb::ScreenSaverMenu::SetDisabledCb,
      &menucb::NetworkingModeMenu::SettingsApplicableCb,
      &menucb::StationNameMenu::EditNameCb,
      &menucb::DHCPMenu::SetEnabledCb,
      &menucb::DHCPMenu::SetDisabledCb,
      &menucb::NetworkConfigMenu::EditIPCb,
      &menucb::NetworkConfigMenu::EditMaskCb,
      &menucb::NetworkConfigMenu::EditGatewayCb,
      &menucb::MasterStationsMenu::ByNameCb,
      &menucb::MasterStationsMenu::ChooseIPCb,
      &menucb::NetworkingModeMenu::InfoApplicableCb,
      &menucb::NetworkInfoMenu::IPAddressCb,
      &menucb::VersionMenuBase::ProductVersionCb,
      &menucb::VersionMenuBase::BoardVersionCb,
      &menucb::VersionMenuBase::BootVersionCb,
      &menucb::ResetToDefaultsMenu::ProcessActionCb,
      &menucb::PartInfoMenu::RevisionCb,
      &menucb::PartInfoMenu::SerialCb,
      &menucb::NetworkingModeMenu::PowerlineApplicableCb,
      &menucb::IntellonInfoMenu::StatusCb,
      &menucb::IntellonInfoMenu::DMCCb,
      &menucb::IntellonInfoMenu::HMCCb,
      &menucb::IntellonInfoMenu::MMCCb,
      &menucb::IntellonInfoMenu::RxRateCb,
      &menucb::IntellonInfoMenu::TxRateCb,
      &menucb::IntellonInfoMenu::VoltagesCb,
      &menucb::NetworkInfoMenu::StatusCb,
      &menucb::NetworkInfoMenu::IPAddrCb,
      &menucb::NetworkInfoMenu::IPMaskCb,
      &menucb::NetworkInfoMenu::MACCb,
      &menucb::NetworkInfoMenu::RouterCb,
      &menucb::KeysetInfoMenu::NameCb,
      &menucb::KeysetInfoMenu::TalkersCb,
      &menucb::KeysetInfoMenu::DevicesCb,
      &menucb::KeysetInfoMenu::MainStationsCb,
      &menucb::KeysetInfoMenu::TwoWireCb,
      &menucb::KeysetInfoMenu::FourWireCb,
      &menucb::VoiceClientsInfoMenu::GetNbConnectionsCb,
      &menucb::VoiceClientsInfoMenu::GetNbDisconnectionsCb,
      &menucb::VoiceClientsInfoMenu::GetNbKeepAliveMissedCb,
      &menucb::VoiceClientsInfoMenu::GetNbKeepAliveRecoveredCb,
      &menucb::FunctionalTestsMenu::StartCb1,
      &menucb::FunctionalTestsMenu::StartCb3,
      &menucb::TraceLevelsMenu::SetEnabledCb,
      &menucb::TraceLevelsMenu::SetDisabledCb,
      &menucb::HeadsetConnectorMenu::SetConnectorCb,
      &menucb::SSHMenu::SetEnabledCb,
      &menucb::SSHMenu::SetDisabledCb,
  };
  return slots;
}
