// The station's two menu trees as constant records: "MENU-TREE", the menu
// the user opens with the menu key, and "HIDDEN-MENU-TREE", the service menu
// of the hidden-menu mode. The records name the callback slots below; each
// page binds its functions to its slots (MenuHandler::BindCallback), and a
// record whose slot no registered page claims is left out of the run-time
// tree (logged) until that page exists.
// Thread rules: the roots are built on first use (thread-safe static
// initialisation) and read-only afterwards.
#pragma once

#include <vector>

#include "ui/menu/menuentries.h"

// The callback slots of the trees, by page and callback name.
namespace menucb {
namespace RolesMenu {
extern const MenuCallback RolesCb;
}  // namespace RolesMenu
namespace SidetoneGainMenu {
extern const MenuCallback SetGainCb;
}  // namespace SidetoneGainMenu
namespace HeadphoneLimitMenu {
extern const MenuCallback SetOffCb;
extern const MenuCallback SetLimitCb;
}  // namespace HeadphoneLimitMenu
namespace HeadphoneGainMenu {
extern const MenuCallback SetGainCb;
}  // namespace HeadphoneGainMenu
namespace SidetoneControlMenu {
extern const MenuCallback SetTrackingCb;
extern const MenuCallback SetNonTrackingCb;
extern const MenuCallback SetDisabledCb;
}  // namespace SidetoneControlMenu
namespace HeadsetMicTypeMenu {
extern const MenuCallback SetMicTypeCb;
}  // namespace HeadsetMicTypeMenu
namespace MicContourFilterMenu {
extern const MenuCallback SetEnabledCb;
extern const MenuCallback SetDisabledCb;
}  // namespace MicContourFilterMenu
namespace ConferencesMenu {
extern const MenuCallback ChannelAssignCb;
}  // namespace ConferencesMenu
namespace TalkLatchMenu {
extern const MenuCallback SetLatchingCb;
extern const MenuCallback SetNonLatchingCb;
extern const MenuCallback SetPermanentCb;
extern const MenuCallback SetDisabledCb;
}  // namespace TalkLatchMenu
namespace SecondaryTalkActionMenu {
extern const MenuCallback SetUnassignedCb;
extern const MenuCallback SetCallCb;
extern const MenuCallback SetControlEvent1Cb;
extern const MenuCallback SetControlEvent2Cb;
}  // namespace SecondaryTalkActionMenu
namespace USBFlasherMenu {
extern const MenuCallback SetDisabledCb;
extern const MenuCallback SetBlinkingCb;
extern const MenuCallback SetSolidCb;
}  // namespace USBFlasherMenu
namespace VibrationModeMenu {
extern const MenuCallback SetVibrationCb;
}  // namespace VibrationModeMenu
namespace InterlockMenu {
extern const MenuCallback InterlockCb;
}  // namespace InterlockMenu
namespace DisplayBrightnessMenu {
extern const MenuCallback SetHighCb;
extern const MenuCallback SetMediumCb;
extern const MenuCallback SetLowCb;
}  // namespace DisplayBrightnessMenu
namespace KeyBrightnessMenu {
extern const MenuCallback SetHighLowCb;
extern const MenuCallback SetHighOffCb;
extern const MenuCallback SetLowOffCb;
extern const MenuCallback SetOffOffCb;
}  // namespace KeyBrightnessMenu
namespace FlippableDisplayMenu {
extern const MenuCallback SetEnabledCb;
extern const MenuCallback SetDisabledCb;
}  // namespace FlippableDisplayMenu
namespace ScreenSaverMenu {
extern const MenuCallback SetChannelCb;
extern const MenuCallback SetHostnameCb;
extern const MenuCallback SetRoleCb;
extern const MenuCallback SetBlankCb;
extern const MenuCallback SetDisabledCb;
}  // namespace ScreenSaverMenu
namespace NetworkingModeMenu {
extern const MenuCallback SettingsApplicableCb;
extern const MenuCallback InfoApplicableCb;
extern const MenuCallback PowerlineApplicableCb;
}  // namespace NetworkingModeMenu
namespace StationNameMenu {
extern const MenuCallback EditNameCb;
}  // namespace StationNameMenu
namespace DHCPMenu {
extern const MenuCallback SetEnabledCb;
extern const MenuCallback SetDisabledCb;
}  // namespace DHCPMenu
namespace NetworkConfigMenu {
extern const MenuCallback EditIPCb;
extern const MenuCallback EditMaskCb;
extern const MenuCallback EditGatewayCb;
}  // namespace NetworkConfigMenu
namespace MasterStationsMenu {
extern const MenuCallback ByNameCb;
extern const MenuCallback ChooseIPCb;
}  // namespace MasterStationsMenu
namespace NetworkInfoMenu {
extern const MenuCallback IPAddressCb;
extern const MenuCallback StatusCb;
extern const MenuCallback IPAddrCb;
extern const MenuCallback IPMaskCb;
extern const MenuCallback MACCb;
extern const MenuCallback RouterCb;
}  // namespace NetworkInfoMenu
namespace VersionMenuBase {
extern const MenuCallback ProductVersionCb;
extern const MenuCallback BoardVersionCb;
extern const MenuCallback BootVersionCb;
}  // namespace VersionMenuBase
namespace ResetToDefaultsMenu {
extern const MenuCallback ProcessActionCb;
}  // namespace ResetToDefaultsMenu
namespace PartInfoMenu {
extern const MenuCallback RevisionCb;
extern const MenuCallback SerialCb;
}  // namespace PartInfoMenu
namespace IntellonInfoMenu {
extern const MenuCallback StatusCb;
extern const MenuCallback DMCCb;
extern const MenuCallback HMCCb;
extern const MenuCallback MMCCb;
extern const MenuCallback RxRateCb;
extern const MenuCallback TxRateCb;
extern const MenuCallback VoltagesCb;
}  // namespace IntellonInfoMenu
namespace KeysetInfoMenu {
extern const MenuCallback NameCb;
extern const MenuCallback TalkersCb;
extern const MenuCallback DevicesCb;
extern const MenuCallback MainStationsCb;
extern const MenuCallback TwoWireCb;
extern const MenuCallback FourWireCb;
}  // namespace KeysetInfoMenu
namespace VoiceClientsInfoMenu {
extern const MenuCallback GetNbConnectionsCb;
extern const MenuCallback GetNbDisconnectionsCb;
extern const MenuCallback GetNbKeepAliveMissedCb;
extern const MenuCallback GetNbKeepAliveRecoveredCb;
}  // namespace VoiceClientsInfoMenu
namespace FunctionalTestsMenu {
extern const MenuCallback StartCb1;
extern const MenuCallback StartCb3;
}  // namespace FunctionalTestsMenu
namespace TraceLevelsMenu {
extern const MenuCallback SetEnabledCb;
extern const MenuCallback SetDisabledCb;
}  // namespace TraceLevelsMenu
namespace HeadsetConnectorMenu {
extern const MenuCallback SetConnectorCb;
}  // namespace HeadsetConnectorMenu
namespace SSHMenu {
extern const MenuCallback SetEnabledCb;
extern const MenuCallback SetDisabledCb;
}  // namespace SSHMenu
}  // namespace menucb

// The roots, built on first use and kept until exit.
const TMenuEntries& beltpack_top_ref();
const TMenuEntries& beltpack_hidden_top_ref();
// Every slot the two trees name, once each.
const std::vector<const MenuCallback*>& beltpack_tree_callbacks();
