// Events: small heap objects that carry work from any thread to the
// dispatcher thread of their class (UI, IP or OXR). Whoever posts an event
// hands it to the event manager, which deletes it after dispatch or when it
// drops it; handlers get a const view and must not keep it.
// Thread rules: an event is built on one thread and, once posted, touched
// only by the dispatcher of its class.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// Microseconds of the monotonic (platform) clock, taken at construction.
class fcEventTimestamp {
 public:
  fcEventTimestamp();
  explicit fcEventTimestamp(uint64_t micros) : m_micros(micros) {}
  uint64_t GetMicros() const { return m_micros; }
  // Now minus the stamp; an elapsed time of exactly 0 counts as 500, so a
  // figure never shows an event as free.
  uint64_t ElapsedUs() const;

 private:
  uint64_t m_micros;
};

class fcEvent {
 public:
  enum EventClass { CLASS_UI = 0, CLASS_IP = 1, CLASS_OXR = 2, kEventClassCount = 3 };
  // Ids are below this bound in every class.
  static constexpr int kMaximumEventIds = 148;

  virtual ~fcEvent() = default;
  // The event id: the key under which handlers are registered.
  virtual int getKey() const { return m_id; }
  // A new event of the same kind with the same class, id and data words and
  // a fresh creation time. The caller owns it.
  virtual fcEvent* Clone() const = 0;

  int GetEventClass() const { return m_eventClass; }
  int GetData() const { return m_data; }
  void SetData(int data) { m_data = data; }
  const fcEventTimestamp& GetCreationTime() const { return m_created; }

 protected:
  fcEvent(int eventClass, int id, int data) : m_eventClass(eventClass), m_data(data), m_id(id) {}
  fcEvent(const fcEvent& other) : m_eventClass(other.m_eventClass), m_data(other.m_data), m_id(other.m_id) {}
  fcEvent& operator=(const fcEvent&) = delete;

 private:
  int m_eventClass;
  int m_data;  // meaning defined by the event id (a key state, a tick count ...)
  fcEventTimestamp m_created;
  int m_id;
};

// Events of the IP class (base of the station's host and conference events).
class fcEventIP : public fcEvent {
 public:
  enum eIpEventId {
    icApiCommand = 0,
    oxpCommand = 1,
    connectionCommand = 2,
    appConferenceEvent = 3,
    ipUpdateServerUp = 4,
    ipAuthenticateResult = 5,
    rfpDataMsg = 6,
  };
  explicit fcEventIP(int id, int data = 0) : fcEvent(CLASS_IP, id, data) {}
  fcEvent* Clone() const override { return new fcEventIP(*this); }

 protected:
  fcEventIP(const fcEventIP&) = default;
};

// Events of the UI class. A subclass that does not override Clone clones
// as a plain fcEventUI (id and both data words).
class fcEventUI : public fcEvent {
 public:
  enum eUiEventId {
    ui250msTick = 0,
    ui500msTick = 1,
    ui1000msTick = 2,
    ui2000msTick = 3,
    uiZELStackBaseMenuRefreshEvent = 4,
    uiZELStationPresenceEvent = 5,
    uiZELDeviceHostEvent = 6,
    MENU_CONFERENCE_CONFIG_EVENT = 7,
    uiConferenceLinkEvent = 8,
    timScreenSaver = 9,
    timMenuInactivity = 10,
    timProgramInactivity = 11,
    timBinauralInactivity = 12,
    uiMenuRefreshOnChange = 13,
    timHiddenMenuDelay = 14,
    timNullingFinished = 15,
    timResettingFinished = 16,
    timConferenceCountFinished = 17,
    timProgramLevelScroll = 18,
    timGetRole = 19,
    uiFirmwareUpdate = 20,
    uiSaveRestore = 21,
    uiReboot = 22,
    uiRebootAll = 23,
    uiReconnect = 24,
    uiResetToDefault = 25,
    uiRemoteProcessorAddRemove = 26,
    uiStationNameChange = 27,
    uiUpdateCountChanged = 28,
    uiAdjustSoftwareCachedFiles = 29,
    uiHeadphoneLimiterUpdate = 30,
    gpioConfigEvent = 31,
    uiLinkStatusUpdate = 32,
    uiUpdateSignalStrength = 33,
    uiPairStatusUpdate = 34,
    uiStackStatusUpdate = 35,
    uiWarning = 36,
    uiMenuLock = 37,
    uiConfKeysetAssign = 38,
    uiConferenceAudio = 39,
    uiNetworkSettingsUpdate = 40,
    uiIpAddrChanged = 41,
    uiValidIpAddrObtained = 42,
    uiNetworkInterfaceStatusChanged = 43,
    uiDHCPChanged = 44,
    uiVersionMismatch = 45,
    uiNetworkStormDetected = 46,
    uiDiscoveryEvent = 47,
    uiLinkMasterEvent = 48,
    uiStackBaseDiscoveryEvent = 49,
    uiBindToStationInProgress = 50,
    uiLoadRolesList = 51,
    uiTestModeForUS = 53,
    uiTestModeForUSTimeout = 54,
    uiMenuExit = 55,
    uiMenuEnter = 56,
    uiParticipantUpdate = 57,
    uiLinkingConfigChange = 58,
    uiExecutableEvent = 59,
    dplInvalidType = 60,
    dplMicOn = 61,
    dplHSSelectInput = 62,
    dplShift = 63,
    dplMenu = 64,
    dplTalkAnnouncer = 65,
    dplTalkAll = 66,
    dplRMK = 67,
    dplCall1 = 68,
    dplTalk1 = 69,
    dplEnc1Button = 70,
    dplCall2 = 71,
    dplTalk2 = 72,
    dplEnc2Button = 73,
    dplCall3 = 74,
    dplTalk3 = 75,
    dplEnc3Button = 76,
    dplCall4 = 77,
    dplTalk4 = 78,
    dplEnc4Button = 79,
    dplEncMainButton = 80,
    dplEncAuxButton = 81,
    dplHSPTT1 = 82,
    dplHSPTT2 = 83,
    dplProgramLevelUp = 84,
    dplProgramLevelDown = 85,
    dplEnc1 = 86,
    dplEnc2 = 87,
    dplEnc3 = 88,
    dplEnc4 = 89,
    dplEncMain = 90,
    dplEncAux = 91,
    dplOpto1 = 92,
    dplOpto2 = 93,
    dplOpto3 = 94,
    dplOpto4 = 95,
    dplHSSense = 96,
    dplIFBMute = 97,
    dplDIPSw = 98,
    dplVSense = 99,
    dplPowerlineAShort = 100,
    dplPowerlineBShort = 101,
    dplProgramLevel = 102,
    dplCall5 = 103,  // dplCall<n> is 98 + n, up to dplCall40
    dplCall40 = 138,
    completedAnnc = 139,
    uiRsStackingChanged = 140,
    twmPasswordChanged = 141,
    pgmEnabledChanged = 142,
    hsetToggle = 143,
    headsetLatchModeChanged = 144,
    uiRebootOxr = 145,
  };

  explicit fcEventUI(int id, int data = 0, int data2 = 0) : fcEvent(CLASS_UI, id, data), m_data2(data2) {}
  fcEvent* Clone() const override { return new fcEventUI(*this); }

  int GetData2() const { return m_data2; }
  void SetData2(int data2) { m_data2 = data2; }

 protected:
  fcEventUI(const fcEventUI&) = default;

 private:
  int m_data2;  // the input kind of front-panel events; 0 for most ids
};

// A UI event that runs a call on the UI dispatcher thread: the application's
// handler of "uiExecutableEvent" calls Execute. Any thread hands work to the
// UI thread by posting one.
class fcExecutableUIEvent : public fcEventUI {
 public:
  fcExecutableUIEvent() : fcEventUI(uiExecutableEvent) {}
  virtual void Execute() const = 0;

 protected:
  fcExecutableUIEvent(const fcExecutableUIEvent&) = default;
};

// Holds a bound call (object, member function, bound arguments, as made by
// std::bind or a lambda) and runs it on Execute. The call is copied by
// Clone, so it must be copyable.
template <class Call>
class ExecutableOnUIMethod : public fcExecutableUIEvent {
 public:
  explicit ExecutableOnUIMethod(Call call) : m_call(std::move(call)) {}
  void Execute() const override { m_call(); }
  fcEvent* Clone() const override { return new ExecutableOnUIMethod(m_call); }

 private:
  Call m_call;
};

// new ExecutableOnUIMethod for a callable, with the type deduced.
template <class Call>
ExecutableOnUIMethod<Call>* NewExecutableOnUIMethod(Call call) {
  return new ExecutableOnUIMethod<Call>(std::move(call));
}

// Names of the ids of a class: the UI table for the UI class, the IP table
// for the IP class; "" for ids without a name.
const char* fcEventName(int eventClass, int id);
// "CLASS_UI", "CLASS_IP", "CLASS_OXR".
const char* fcEventClassName(int eventClass);
// "UI", "IP", "OXR", or "???" for any other class id.
const char* fcEventClassShortName(int eventClass);
