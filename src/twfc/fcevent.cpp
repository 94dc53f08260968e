/*
 * Gives events their time stamps and turns event ids and class ids into text. An event stamps
 * itself when built, and the event manager later measures queuing and handling times against such
 * stamps with ElapsedUs. fcEventName picks the table of a class and indexes it by event id, so the
 * position of a string in a table is its id. The names reach the manager on subscription and label
 * its statistics, while the class names serve its reports and thread names. The lookups return
 * string literals, not null, so callers can stream the result unchecked and must not free it.
 */
#include "twfc/fcevent.h"

#include "platform/clock.h"

namespace {

// Indexed by eUiEventId, so the order must follow the enum. The empty string holds the place of
// 52, an id the enum skips; without it uiTestModeForUS (53) and all later names would move down by
// one.
const char* const kUiNames[] = {
    "ui250msTick",
    "ui500msTick",
    "ui1000msTick",
    "ui2000msTick",
    "uiZELStackBaseMenuRefreshEvent",
    "uiZELStationPresenceEvent",
    "uiZELDeviceHostEvent",
    "MENU_CONFERENCE_CONFIG_EVENT",
    "uiConferenceLinkEvent",
    "timScreenSaver",
    "timMenuInactivity",
    "timProgramInactivity",
    "timBinauralInactivity",
    "uiMenuRefreshOnChange",
    "timHiddenMenuDelay",
    "timNullingFinished",
    "timResettingFinished",
    "timConferenceCountFinished",
    "timProgramLevelScroll",
    "timGetRole",
    "uiFirmwareUpdate",
    "uiSaveRestore",
    "uiReboot",
    "uiRebootAll",
    "uiReconnect",
    "uiResetToDefault",
    "uiRemoteProcessorAddRemove",
    "uiStationNameChange",
    "uiUpdateCountChanged",
    "uiAdjustSoftwareCachedFiles",
    "uiHeadphoneLimiterUpdate",
    "gpioConfigEvent",
    "uiLinkStatusUpdate",
    "uiUpdateSignalStrength",
    "uiPairStatusUpdate",
    "uiStackStatusUpdate",
    "uiWarning",
    "uiMenuLock",
    "uiConfKeysetAssign",
    "uiConferenceAudio",
    "uiNetworkSettingsUpdate",
    "uiIpAddrChanged",
    "uiValidIpAddrObtained",
    "uiNetworkInterfaceStatusChanged",
    "uiDHCPChanged",
    "uiVersionMismatch",
    "uiNetworkStormDetected",
    "uiDiscoveryEvent",
    "uiLinkMasterEvent",
    "uiStackBaseDiscoveryEvent",
    "uiBindToStationInProgress",
    "uiLoadRolesList",
    "",
    "uiTestModeForUS",
    "uiTestModeForUSTimeout",
    "uiMenuExit",
    "uiMenuEnter",
    "uiParticipantUpdate",
    "uiLinkingConfigChange",
    "uiExecutableEvent",
    "dplInvalidType",
    "dplMicOn",
    "dplHSSelectInput",
    "dplShift",
    "dplMenu",
    "dplTalkAnnouncer",
    "dplTalkAll",
    "dplRMK",
    "dplCall1",
    "dplTalk1",
    "dplEnc1Button",
    "dplCall2",
    "dplTalk2",
    "dplEnc2Button",
    "dplCall3",
    "dplTalk3",
    "dplEnc3Button",
    "dplCall4",
    "dplTalk4",
    "dplEnc4Button",
    "dplEncMainButton",
    "dplEncAuxButton",
    "dplHSPTT1",
    "dplHSPTT2",
    "dplProgramLevelUp",
    "dplProgramLevelDown",
    "dplEnc1",
    "dplEnc2",
    "dplEnc3",
    "dplEnc4",
    "dplEncMain",
    "dplEncAux",
    "dplOpto1",
    "dplOpto2",
    "dplOpto3",
    "dplOpto4",
    "dplHSSense",
    "dplIFBMute",
    "dplDIPSw",
    "dplVSense",
    "dplPowerlineAShort",
    "dplPowerlineBShort",
    "dplProgramLevel",
    "dplCall5",
    "dplCall6",
    "dplCall7",
    "dplCall8",
    "dplCall9",
    "dplCall10",
    "dplCall11",
    "dplCall12",
    "dplCall13",
    "dplCall14",
    "dplCall15",
    "dplCall16",
    "dplCall17",
    "dplCall18",
    "dplCall19",
    "dplCall20",
    "dplCall21",
    "dplCall22",
    "dplCall23",
    "dplCall24",
    "dplCall25",
    "dplCall26",
    "dplCall27",
    "dplCall28",
    "dplCall29",
    "dplCall30",
    "dplCall31",
    "dplCall32",
    "dplCall33",
    "dplCall34",
    "dplCall35",
    "dplCall36",
    "dplCall37",
    "dplCall38",
    "dplCall39",
    "dplCall40",
    "completedAnnc",
    "uiRsStackingChanged",
    "twmPasswordChanged",
    "pgmEnabledChanged",
    "hsetToggle",
    "headsetLatchModeChanged",
    "uiRebootOxr",
};
// Catches an added or lost entry, also one lost because a missing comma joined two literals.
// Swapped entries keep the count and pass.
static_assert(sizeof(kUiNames) / sizeof(kUiNames[0]) == 146, "UI ids run from 0 to 145");

// Same rule for eIpEventId, ids 0 to 6.
const char* const kIpNames[] = {
    "icApiCommand",     "oxpCommand",           "connectionCommand", "appConferenceEvent",
    "ipUpdateServerUp", "ipAuthenticateResult", "rfpDataMsg",
};

// N is deduced from the array argument, so the bound follows the table: with the seven IP names,
// id 6 gives "rfpDataMsg" and 7 gives "".
template <size_t N>
const char* Lookup(const char* const (&table)[N], int id) {
  return (id >= 0 && static_cast<size_t>(id) < N) ? table[id] : "";
}

}  // namespace

// Also runs when an event is cloned, since the copy constructor of fcEvent leaves the stamp out; a
// clone's queuing time thus starts at the cloning.
fcEventTimestamp::fcEventTimestamp() : m_micros(static_cast<uint64_t>(platform::GetClock().NowMicros())) {}

uint64_t fcEventTimestamp::ElapsedUs() const {
  // Unsigned, so a stamp later than the clock would wrap to a huge value.
  const uint64_t elapsed = static_cast<uint64_t>(platform::GetClock().NowMicros()) - m_micros;
  // Stamp 1000 read at 1000 gives 500, at 1001 gives 1. GetStatistics leaves out times whose total
  // is 0.
  return elapsed == 0 ? 500 : elapsed;
}

const char* fcEventName(int eventClass, int id) {
  switch (eventClass) {
    case fcEvent::CLASS_UI:
      return Lookup(kUiNames, id);
    case fcEvent::CLASS_IP:
      return Lookup(kIpNames, id);
    // CLASS_OXR ends here too: it is a valid class but has no name table.
    default:
      return "";
  }
}

const char* fcEventClassName(int eventClass) {
  switch (eventClass) {
    case fcEvent::CLASS_UI:
      return "CLASS_UI";
    case fcEvent::CLASS_IP:
      return "CLASS_IP";
    case fcEvent::CLASS_OXR:
      return "CLASS_OXR";
    default:
      return "???";
  }
}

const char* fcEventClassShortName(int eventClass) {
  switch (eventClass) {
    case fcEvent::CLASS_UI:
      return "UI";
    case fcEvent::CLASS_IP:
      return "IP";
    case fcEvent::CLASS_OXR:
      return "OXR";
    default:
      return "???";
  }
}
