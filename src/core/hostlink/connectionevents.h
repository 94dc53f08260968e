// The connection events: how the client core (client manager, tasks, client
// OXP manager) tells the station what happens on its host connections. All
// are IP events, posted not urgent; once posted the event manager owns them.
//
// IP event 1 "oxpCommand" carries its command code in the event's data word
// (the role manager reads command 34 there) and the connection id as a
// field. IP event 2 "connectionCommand" carries the detection value of codes
// 19 and 20 in the data word, and the code and connection id as fields.
//
// The command forwarder turns a subset of the "connectionCommand" events into
// client events for the client manager's listeners.
// Thread rules: events are built on any thread and immutable once posted.
// The forwarder runs on the IP dispatcher.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "base/clientconnection.h"
#include "core/hostlink/clientevents.h"
#include "presence/keys.h"
#include "twfc/fcevent.h"

// --- IP event 1 "oxpCommand" ---

class fcEventCommandOXP : public fcEventIP {
 public:
  enum Code : uint32_t {
    kNewConnection = 0,
    kConferenceTalk = 7,
    kConferenceListen = 8,
    kConferenceTalkListen = 9,
    kConferenceLeave = 10,
    kDestroyConnection = 23,
    kRoleChanged = 34,
  };
  fcEventCommandOXP(uint32_t connectionId, uint32_t code)
      : fcEventIP(oxpCommand, static_cast<int>(code)), m_connectionId(connectionId) {}
  fcEvent* Clone() const override { return new fcEventCommandOXP(*this); }
  uint32_t GetCode() const { return static_cast<uint32_t>(GetData()); }
  uint32_t GetConnectionId() const { return m_connectionId; }

 protected:
  fcEventCommandOXP(const fcEventCommandOXP&) = default;

 private:
  uint32_t m_connectionId;
};

class CNewConnectionEvent : public fcEventCommandOXP {
 public:
  CNewConnectionEvent(uint32_t connectionId, const std::string& userName)
      : fcEventCommandOXP(connectionId, kNewConnection), m_userName(userName) {}
  fcEvent* Clone() const override { return new CNewConnectionEvent(*this); }
  const std::string& GetUserName() const { return m_userName; }

 private:
  CNewConnectionEvent(const CNewConnectionEvent&) = default;
  std::string m_userName;
};

// A conference status change was requested; the code follows the
// permission (3 -> 7, 1 -> 8, 2 -> 9, anything else -> 10).
class CConferenceCommandEvent : public fcEventCommandOXP {
 public:
  CConferenceCommandEvent(uint32_t code, uint32_t participantKey, uint32_t conferenceKey, uint32_t connectionId)
      : fcEventCommandOXP(connectionId, code), m_participantKey(participantKey), m_conferenceKey(conferenceKey) {}
  fcEvent* Clone() const override { return new CConferenceCommandEvent(*this); }
  uint32_t GetParticipantKey() const { return m_participantKey; }
  uint32_t GetConferenceKey() const { return m_conferenceKey; }
  static uint32_t CodeOfPermission(uint32_t permission);

 private:
  CConferenceCommandEvent(const CConferenceCommandEvent&) = default;
  uint32_t m_participantKey;
  uint32_t m_conferenceKey;
};

// --- IP event 5 "ipAuthenticateResult" ---

class fcEventIpAuthenticateResult : public fcEventIP {
 public:
  fcEventIpAuthenticateResult(uint32_t connectionId, bool accepted)
      : fcEventIP(ipAuthenticateResult), m_connectionId(connectionId), m_accepted(accepted) {}
  fcEvent* Clone() const override { return new fcEventIpAuthenticateResult(*this); }
  uint32_t GetConnectionId() const { return m_connectionId; }
  bool IsAccepted() const { return m_accepted; }

 private:
  fcEventIpAuthenticateResult(const fcEventIpAuthenticateResult&) = default;
  uint32_t m_connectionId;
  bool m_accepted;
};

// --- IP event 2 "connectionCommand" ---

class fcEventConnectionOXP : public fcEventIP {
 public:
  enum Code : uint32_t {
    kDataConnected = 0,
    kDisconnected = 1,
    kAuthenticated = 4,
    kConferenceConfigUpdated = 5,
    kConferenceConfigRemoved = 6,
    kStatusTalk = 7,
    kStatusListen = 8,
    kStatusTalkListen = 9,
    kStatusLeft = 10,
    kCallSet = 11,
    kCallCleared = 12,
    kRemoteMicKill = 13,
    kParticipantStatus = 15,
    kConfLinkMonitor = 17,
    kConfLinkIdle = 18,
    kVoiceDetected = 19,
    kSilenceDetected = 20,
    kDestroyConnection = 23,
    kAuthenticate = 24,
    kKeepAliveMissed = 31,
    kKeepAliveRecovered = 32,
    kParticipantDisplayName = 33,
    kRawData = 36,
    kConferenceEventsBit1Set = 37,
    kConferenceEventsBit1Clear = 38,
    kConferenceEventsBit0Set = 39,
    kConferenceEventsBit0Clear = 40,
    kClientEvent = 42,
    kLastServerDisconnected = 43,
  };
  fcEventConnectionOXP(uint32_t connectionId, uint32_t value, uint32_t code)
      : fcEventIP(connectionCommand, static_cast<int>(value)), m_code(code), m_connectionId(connectionId) {}
  fcEvent* Clone() const override { return new fcEventConnectionOXP(*this); }
  uint32_t GetCode() const { return m_code; }
  uint32_t GetConnectionId() const { return m_connectionId; }

 protected:
  fcEventConnectionOXP(const fcEventConnectionOXP&) = default;

 private:
  uint32_t m_code;
  uint32_t m_connectionId;
};

// Reason 0 to 4 of the client OXP manager's table.
class CDisconnectedConnectionEvent : public fcEventConnectionOXP {
 public:
  CDisconnectedConnectionEvent(uint32_t connectionId, uint32_t reason)
      : fcEventConnectionOXP(connectionId, 0, kDisconnected), m_reason(reason) {}
  fcEvent* Clone() const override { return new CDisconnectedConnectionEvent(*this); }
  uint32_t GetReason() const { return m_reason; }

 private:
  CDisconnectedConnectionEvent(const CDisconnectedConnectionEvent&) = default;
  uint32_t m_reason;
};

class CAuthenticateConnectionEvent : public fcEventConnectionOXP {
 public:
  CAuthenticateConnectionEvent(uint32_t connectionId, const Presence::ServerKey& server, uint64_t routerAddress)
      : fcEventConnectionOXP(connectionId, 0, kAuthenticated), m_server(server), m_routerAddress(routerAddress) {}
  fcEvent* Clone() const override { return new CAuthenticateConnectionEvent(*this); }
  const Presence::ServerKey& GetServerKey() const { return m_server; }
  uint64_t GetRouterAddress() const { return m_routerAddress; }

 private:
  CAuthenticateConnectionEvent(const CAuthenticateConnectionEvent&) = default;
  Presence::ServerKey m_server;
  uint64_t m_routerAddress;
};

// About one participant-conference link (status-forward flag set) or one
// conference-conference link (conference-link flag set).
class CConferenceConnectionEvent : public fcEventConnectionOXP {
 public:
  CConferenceConnectionEvent(uint32_t connectionId, uint32_t code, const Presence::ParticipantConfLinkKey& key,
                             uint32_t value)
      : fcEventConnectionOXP(connectionId, 0, code), m_partConfKey(key), m_value(value), m_statusForward(true) {}
  CConferenceConnectionEvent(uint32_t connectionId, uint32_t code, const Presence::ConferenceConfLinkKey& key,
                             uint32_t value)
      : fcEventConnectionOXP(connectionId, 0, code), m_isConfLink(true), m_confConfKey(key), m_value(value) {}
  fcEvent* Clone() const override { return new CConferenceConnectionEvent(*this); }

  bool IsConferenceLink() const { return m_isConfLink; }
  // REQUIRES: the matching kind (fatal otherwise).
  const Presence::ParticipantConfLinkKey& GetPartConfKey() const;
  const Presence::ConferenceConfLinkKey& GetConfConfKey() const;
  // The conference the event concerns: the link's first conference, or the
  // participant link's conference.
  uint32_t GetConferenceKey() const;
  uint32_t GetValue() const { return m_value; }
  uint32_t GetReserved() const { return m_reserved; }
  bool IsStatusForward() const { return m_statusForward; }
  bool GetSecondFlag() const { return m_secondFlag; }

 protected:
  CConferenceConnectionEvent(const CConferenceConnectionEvent&) = default;

 private:
  bool m_isConfLink = false;
  Presence::ConferenceConfLinkKey m_confConfKey;
  Presence::ParticipantConfLinkKey m_partConfKey;
  uint32_t m_value = 0;
  uint32_t m_reserved = 0;
  bool m_statusForward = false;
  bool m_secondFlag = false;
};

// A conference added or updated (code 5, value = permission) or removed
// (code 6, value 0, index 0 of 1).
class CConferenceConfigEvent : public CConferenceConnectionEvent {
 public:
  template <class Key>
  CConferenceConfigEvent(uint32_t connectionId, uint32_t code, const Key& key, uint32_t value, const std::string& name,
                         const std::string& text2, uint32_t listIndex, uint32_t listLength)
      : CConferenceConnectionEvent(connectionId, code, key, value),
        m_name(name),
        m_text2(text2),
        m_listIndex(listIndex),
        m_listLength(listLength) {}
  fcEvent* Clone() const override { return new CConferenceConfigEvent(*this); }
  const std::string& GetName() const { return m_name; }
  const std::string& GetText2() const { return m_text2; }
  uint32_t GetListIndex() const { return m_listIndex; }
  uint32_t GetListLength() const { return m_listLength; }

 private:
  CConferenceConfigEvent(const CConferenceConfigEvent&) = default;
  std::string m_name;
  std::string m_text2;
  uint32_t m_listIndex;
  uint32_t m_listLength;
};

class CParticipantEvent : public fcEventConnectionOXP {
 public:
  CParticipantEvent(uint32_t connectionId, uint32_t participantKey, uint64_t contactAddress, uint32_t participantType,
                    uint32_t status, bool potentiallyOffline)
      : fcEventConnectionOXP(connectionId, 0, kParticipantStatus),
        m_participantKey(participantKey),
        m_contactAddress(contactAddress),
        m_participantType(participantType),
        m_status(status),
        m_potentiallyOffline(potentiallyOffline) {}
  fcEvent* Clone() const override { return new CParticipantEvent(*this); }
  uint32_t GetParticipantKey() const { return m_participantKey; }
  uint64_t GetContactAddress() const { return m_contactAddress; }
  uint32_t GetParticipantType() const { return m_participantType; }
  uint32_t GetStatus() const { return m_status; }
  bool IsPotentiallyOffline() const { return m_potentiallyOffline; }

 private:
  CParticipantEvent(const CParticipantEvent&) = default;
  uint32_t m_participantKey;
  uint64_t m_contactAddress;
  uint32_t m_participantType;
  uint32_t m_status;
  bool m_potentiallyOffline;
};

class CParticipantDisplayNameEvent : public fcEventConnectionOXP {
 public:
  CParticipantDisplayNameEvent(uint32_t connectionId, uint32_t participantKey, const std::string& name)
      : fcEventConnectionOXP(connectionId, 0, kParticipantDisplayName),
        m_participantKey(participantKey),
        m_name(name) {}
  fcEvent* Clone() const override { return new CParticipantDisplayNameEvent(*this); }
  uint32_t GetParticipantKey() const { return m_participantKey; }
  const std::string& GetDisplayName() const { return m_name; }

 private:
  CParticipantDisplayNameEvent(const CParticipantDisplayNameEvent&) = default;
  uint32_t m_participantKey;
  std::string m_name;
};

class CRawDataEvent : public fcEventConnectionOXP {
 public:
  CRawDataEvent(uint32_t connectionId, const uint8_t* data, size_t size)
      : fcEventConnectionOXP(connectionId, 0, kRawData), m_data(data, data + size) {}
  fcEvent* Clone() const override { return new CRawDataEvent(*this); }
  const std::vector<uint8_t>& GetData() const { return m_data; }

 private:
  CRawDataEvent(const CRawDataEvent&) = default;
  std::vector<uint8_t> m_data;
};

// The wrapper events' common face: the payload as a client event. The
// payload belongs to the event and lives as long as it.
class CIClientEventWrapperBase : public fcEventConnectionOXP {
 public:
  const IClientEvent& GetPayload() const { return *m_payloadView; }

 protected:
  CIClientEventWrapperBase(uint32_t connectionId, const IClientEvent* payload)
      : fcEventConnectionOXP(connectionId, 0, kClientEvent), m_payloadView(payload) {}
  CIClientEventWrapperBase(const CIClientEventWrapperBase& other, const IClientEvent* payload)
      : fcEventConnectionOXP(other), m_payloadView(payload) {}

 private:
  const IClientEvent* m_payloadView;
};

namespace connection_events_detail {
template <class T>
T* CopyPayload(const T& payload, std::true_type) {
  return new T(payload);
}
template <class T>
T* CopyPayload(const T& payload, std::false_type) {
  return payload.Duplicate();
}
}  // namespace connection_events_detail

// Code 42: one client event for the listeners; owns its payload (never
// null: a null payload is a fatal assertion).
template <class T>
class CIClientEventWrapperEvent : public CIClientEventWrapperBase {
 public:
  CIClientEventWrapperEvent(uint32_t connectionId, std::unique_ptr<T> payload)
      : CIClientEventWrapperBase(connectionId, payload.get()), m_payload(std::move(payload)) {
    CheckPayload(m_payload.get());
  }
  fcEvent* Clone() const override {
    std::unique_ptr<T> copy(
        connection_events_detail::CopyPayload(*m_payload, typename std::is_copy_constructible<T>::type()));
    return new CIClientEventWrapperEvent(*this, std::move(copy));
  }
  const T& GetTypedPayload() const { return *m_payload; }

 private:
  CIClientEventWrapperEvent(const CIClientEventWrapperEvent& other, std::unique_ptr<T> payload)
      : CIClientEventWrapperBase(other, payload.get()), m_payload(std::move(payload)) {}
  static void CheckPayload(const void* payload);
  std::unique_ptr<T> m_payload;
};

void CheckWrappedPayload(const void* payload);
template <class T>
void CIClientEventWrapperEvent<T>::CheckPayload(const void* payload) {
  CheckWrappedPayload(payload);
}

// Posts the connection events of completed presence links.
class ConnectionEventPoster : public IClient::IConnectionEvents {
 public:
  typedef std::function<void(fcEvent*)> Poster;
  // poster null: the event manager, not urgent.
  explicit ConnectionEventPoster(Poster poster = nullptr);
  void PostConferenceConnectionEvent(uint32_t connectionId, uint32_t eventCode,
                                     const Presence::ParticipantConfLinkKey& key) override;
  void PostConferenceConnectionEvent(uint32_t connectionId, uint32_t eventCode,
                                     const Presence::ConferenceConfLinkKey& key) override;

 private:
  Poster m_post;
};

// Turns "connectionCommand" events into client events for the client
// manager's listeners (on the IP dispatcher):
//   1 -> data connection down with the reason; 4 -> server online, then data
//   connection up; 5 -> new conference item; 6 -> conference removed;
//   7 to 10 with the status-forward flag -> conference status; 15 -> contact
//   status; 24 -> authenticate; 42 -> the wrapped payload. Others: nothing.
class OxpCommandForwarder : public std::enable_shared_from_this<OxpCommandForwarder> {
 public:
  explicit OxpCommandForwarder(IClientEventDispatcher* target) : m_target(target) {}
  ~OxpCommandForwarder();
  OxpCommandForwarder(const OxpCommandForwarder&) = delete;
  OxpCommandForwarder& operator=(const OxpCommandForwarder&) = delete;

  void Forward(const fcEvent& event);

  // The process-wide forwarder: Install makes it (once; a second call
  // replaces the target) and registers it for "connectionCommand" on the
  // event manager; Uninstall unregisters it and drops the reference.
  static void Install(IClientEventDispatcher* target);
  static void Uninstall();
  static std::shared_ptr<OxpCommandForwarder> Installed();

 private:
  IClientEventDispatcher* m_target;
  bool m_registered = false;
};
