// What the hosts send, applied: the handlers of the session and matrix panel
// messages that the data endpoint's hooks deliver (hostmessagehandler.h). They
// bring the presence model up to date, change the task where a message
// concerns the connection itself, and post the connection events.
//
// Every handler runs on the "OxpProcessing" thread, one at a time. None holds
// a lock of its own while it calls into presence: the presence operations
// take their collection locks themselves, so a handler never calls into a
// collection whose lock it holds.
#include "core/hostlink/hostmessages.h"

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/clientpresencemanager.h"
#include "core/hostlink/clientconfig.h"
#include "core/hostlink/clienttask.h"
#include "core/hostlink/connectionevents.h"
#include "core/hostlink/hostmessagehandler.h"
#include "interface/dataconnection.h"
#include "runtime/threadrole.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kHostMessagesCategory = "Collections";

// The matrix audio state key and call state key of an indication on page
// 255, and the values that open and close the audio.
constexpr uint32_t kAudioStateKey = 28;
constexpr uint32_t kCallStateKey = 77;
constexpr uint8_t kAudioOpen = 204;
constexpr uint32_t kNoRegionPage = 255;
// The panel type that answers with a 0 in the third reply byte.
constexpr uint16_t kPanelTypeWithoutFlag = 0x8110;

IClient::Manager& PresenceModel() { return IClient::Manager::Instance(); }

// The status codes 1, 2, 3 (listen, talk-listen, talk) post the events 8, 9,
// 7; 0 for any other status.
uint32_t JoinEventOfStatus(uint32_t status) {
  switch (status) {
    case Presence::CONF_REQUEST_LISTEN:
      return fcEventConnectionOXP::kStatusListen;
    case Presence::CONF_REQUEST_TALK_LISTEN:
      return fcEventConnectionOXP::kStatusTalkListen;
    case Presence::CONF_REQUEST_TALK:
      return fcEventConnectionOXP::kStatusTalk;
    default:
      return 0;
  }
}

// Contact and group kinds the listeners know: 0, 1 and 2; -1 for others.
int32_t ContactKind(int kind) { return kind >= 0 && kind <= 2 ? kind : -1; }

std::string DescribeLink(const CSxConferenceLinkItem& item) {
  std::ostringstream text;
  text << " confId=" << item.confId << " progId=" << item.progId.GetId() << " ifbDimLevel=" << item.ifbDimLevel
       << " confRequest=" << (item.hasConfRequest ? std::to_string(item.confRequest) : std::string("none"));
  return text.str();
}

// The host's authentication could not be applied: the connection is of no
// use, so it ends.
void DisconnectTask(IHostMessageCalls& calls, const IClientTask& task) {
  if (!calls.DisconnectTask(task)) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory, "OnReceiveAuthentication() Disconnect unsuccessful!");
  }
}

// The task of a token, or null after the handler's line for an unknown
// token (trace 2).
IClientTask* KnownTask(IHostMessageCalls& calls, const char* handler, uint16_t token) {
  IClientTask* task = calls.GetTaskByDataConnectionToken(token);
  if (task == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory, handler << "() connection token UNKNOWN, token=" << token);
  }
  return task;
}

}  // namespace

const char* ClientNamePrefix(uint32_t connectionType, uint32_t participantType) {
  if (connectionType == 1) {
    switch (participantType) {
      case 9:
        return "client_oxr.ms.";
      case 10:
        return "client_oxr.pg.";
      case 11:
        return "client_oxr.bp.";
      case 12:
        return "client_oxr.om2.";
      case 13:
        return "client_oxr.om4.";
      case 14:
        return "client_oxr.rs.";
      case 15:
        return "client_oxr.ss.";
      case 16:
        return "client_oxr.sa.";
      case 17:
        return "client_oxr.us.";
      case 18:
        return "client_oxr.bpv2.";
      case 22:
        return "client_oxr.qv2.";
      case 23:
        return "client_oxr.qv4.";
      case 24:
        return "client_oxr.qvoxc.";
      case 25:
        return "client_oxr.qvsip.";
      case 29:
        return "client_oxr.vlm.";
      case 30:
        return "client_oxr.txbp.";
      case 33:
        return "client_oxr.kvBridge.";
      default:
        break;
    }
  }
  switch (connectionType) {
    case 0:
      return "client_oxr.kv.";
    case 1:
      return "client_oxr.";
    case 2:
      return "channel_oxr.";
    case 4:
      return "client_oxr.solvane.";
    case 5:
      return "client_oxr.generic.";
    default:
      return ".";
  }
}

template <class T>
void CHostMessageHandler::PostClientEvent(IClientTask& task, std::unique_ptr<T> payload) {
  Post(new CIClientEventWrapperEvent<T>(static_cast<uint32_t>(task.GetTaskId()), std::move(payload)));
}

// --- Session messages ---

void CHostMessageHandler::OnReceiveAuthentication(uint16_t token, const Presence::ServerKey& server,
                                                  uint64_t routerAddress) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = m_calls.GetTaskByDataConnectionToken(token);
  if (task == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory,
             "OnReceiveAuthentication() connection token UNKNOWN, token=" << token << server
                                                                          << ", uOXPAddress=" << routerAddress);
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory, "OnReceiveAuthentication() conToken=" << token << server);
  FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory,
           "OnReceiveAuthentication() OXP connection: sending CLIENTSTATUS_ONLINE");
  if (task->GetConnectionTypeValue() != 1) {
    m_calls.SetClientMaster(token, static_cast<uint32_t>(m_config.GetMasterUserId()),
                            "type=1;dname=" + m_config.GetMasterUserName() + ";");
    m_calls.UpdateOnlineStatus(*task);
  }
  task->SetDataLinkUp();

  // The host authenticated a link that may already be gone, or presence may
  // refuse what the host named: the connection is then of no use and ends.
  std::shared_ptr<IClient::IDataConnection> link = m_calls.LookupDataConnection(token);
  if (!link) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
             "OnReceiveAuthentication() no data connection for token=" << token << " - disconnecting");
    DisconnectTask(m_calls, *task);
    return;
  }
  IClient::Manager& presence = PresenceModel();
  if (!presence.GetServerFromId(server)) {
    OXPAddress address(routerAddress & OXPAddress::kServerMask);
    if (!presence.ServerOnline(task->GetMediaAddress(), address, std::string(), std::string(), server)) {
      FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
               "OnReceiveAuthentication() could not register server" << server << " - disconnecting");
      DisconnectTask(m_calls, *task);
      return;
    }
  }
  if (presence.LoginParticipant(OXPAddress(routerAddress), link, *task)) {
    Post(new CAuthenticateConnectionEvent(static_cast<uint32_t>(task->GetTaskId()), server, routerAddress));
  } else {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
             "OnReceiveAuthentication() failed to login participant in local presence - disconnecting");
    DisconnectTask(m_calls, *task);
  }
}

void CHostMessageHandler::OnReceiveServerUpdate(uint16_t token, const CSxServerItem& server) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  if (m_calls.GetTaskByDataConnectionToken(token) == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory, "OnReceiveServerUpdate() connection token UNKNOWN, token=" << token);
    return;
  }
  FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory,
           "OnReceiveServerUpdate" << server.id << " IP:" << server.ip << " OXP:" << server.oxp.GetValue()
                                   << " name:" << server.name);
  OXPAddress address = server.oxp;
  PresenceModel().ServerOnline(server.ip, address, m_calls.GetProgramVersion(), server.name,
                               Presence::ServerKey(server.id));
}

void CHostMessageHandler::OnReceiveStatusUpdate(uint16_t token, const Presence::ParticipantKey& participant,
                                                uint32_t connectionType, uint32_t status, uint64_t contactAddress,
                                                bool potentiallyOffline, const std::string& displayName,
                                                uint32_t participantType) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = m_calls.GetTaskByDataConnectionToken(token);
  if (task == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
             "OnReceiveStatusUpdate() connection token UNKNOWN, token=" << token << participant
                                                                        << ", uOXPAddress=" << contactAddress
                                                                        << " participantType:" << participantType);
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
           "OnReceiveStatusUpdate()"
               << " conToken=" << token << participant << ", conType=" << connectionType << ", nStatusId= " << status
               << ", contactOXPAddress=" << contactAddress << ", potentiallyOffline=" << potentiallyOffline
               << ", displayName=" << displayName << ", participantType=" << participantType);
  IClient::Manager& presence = PresenceModel();
  if (status == Presence::PRESENCE_STATUS_OFFLINE) {
    presence.SetParticipantOffline(participant);
  } else {
    const std::string name =
        std::string(ClientNamePrefix(connectionType, participantType)) + participant.ToString(Presence::KEY_FORMAT_PAD);
    if (presence.LoginParticipantWithServerBypass(OXPAddress(contactAddress), participant, name, displayName)) {
      presence.ModifyParticipantStatus(participant, status);
      presence.SetParticipantPotentiallyOffline(participant, potentiallyOffline);
    } else {
      FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
               "LoginRemoteParticipant(), dropping client =" << name << participant);
    }
  }
  Post(new CParticipantEvent(static_cast<uint32_t>(task->GetTaskId()), participant.GetId(), contactAddress,
                             participantType, status, potentiallyOffline));
}

void CHostMessageHandler::OnReceiveConferenceConfigUpdate(uint16_t token, const Presence::ConferenceKey& conference,
                                                          uint32_t permission, const std::string& name,
                                                          const std::string&, uint32_t listIndex, uint32_t listLength) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveConferenceConfigUpdate", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
           "OnReceiveConferenceConfigUpdate() connection token=" << token << conference << ", confName=" << name
                                                                 << ", permission=" << permission);
  FC_TRACE(FC_TRACE_PROTOCOL, kHostMessagesCategory, "AppendConference()" << conference << ", confName=" << name);
  if (!PresenceModel().AppendConference(conference, name)) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
             "OnReceiveConferenceConfigUpdate() could not AppendConference()" << conference << " " << name);
    return;
  }
  const Presence::ParticipantConfLinkKey link(Presence::ParticipantKey(task->GetParticipantKey()), conference);
  Post(new CConferenceConfigEvent(static_cast<uint32_t>(task->GetTaskId()),
                                  fcEventConnectionOXP::kConferenceConfigUpdated, link, permission, name, std::string(),
                                  listIndex, listLength));
}

void CHostMessageHandler::OnReceiveConferenceConfigRemove(uint16_t token, const Presence::ConferenceKey& conference) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveConferenceConfigRemove", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
           "OnReceiveConferenceConfigRemove() connection token=" << token << ", confId=" << conference);
  PresenceModel().DeleteConference(conference, true);
  const Presence::ParticipantConfLinkKey link(Presence::ParticipantKey(task->GetParticipantKey()), conference);
  Post(new CConferenceConfigEvent(static_cast<uint32_t>(task->GetTaskId()),
                                  fcEventConnectionOXP::kConferenceConfigRemoved, link, 0, std::string(), std::string(),
                                  0, 1));
}

void CHostMessageHandler::OnReceiveConferenceLinkUpdate(uint16_t token, const CSxConferenceLinkItem& item) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = m_calls.GetTaskByDataConnectionToken(token);
  if (task == nullptr) {
    FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory,
             "OnReceiveConferenceLinkUpdate() connection token UNKNOWN - "
                 << "token=" << token << DescribeLink(item));
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
           "OnReceiveConferenceLinkUpdate() connection "
               << "token=" << token << DescribeLink(item));
  const bool present = item.hasConfRequest && (item.confRequest & 1) != 0;
  if (!present) {
    FC_TRACE(FC_TRACE_PROTOCOL, kHostMessagesCategory,
             "OnReceiveConferenceLinkUpdate() UnlinkConferences:" << DescribeLink(item));
    const Presence::ConferenceConfLinkKey key(Presence::ConferenceKey(item.confId), item.progId);
    PresenceModel().UnlinkConferences(key);
    Post(new CConferenceConnectionEvent(static_cast<uint32_t>(task->GetTaskId()), fcEventConnectionOXP::kConfLinkIdle,
                                        key, 0));
    return;
  }
  LinkConferencesOrQueue(*task, item);
}

void CHostMessageHandler::LinkConferencesOrQueue(IClientTask& task, const CSxConferenceLinkItem& item) {
  // A refusal of the queue while one end is still missing means the queue is
  // full; the other refusal (both ends there now) succeeds on the next round.
  constexpr int kRounds = 3;
  const Presence::ConferenceConfLinkKey key(Presence::ConferenceKey(item.confId), item.progId);
  const auto ifb = static_cast<int32_t>(item.ifbDimLevel);
  const auto id = static_cast<uint32_t>(task.GetTaskId());
  IClient::Manager& presence = PresenceModel();
  for (int round = 0; round < kRounds; ++round) {
    if (presence.LinkConferences(key, ifb)) {
      Post(new CConferenceConnectionEvent(id, fcEventConnectionOXP::kConfLinkMonitor, key, 0));
      return;
    }
    if (presence.AddToIncompleteConfConfLink(id, fcEventConnectionOXP::kConfLinkMonitor, key, ifb)) return;
  }
  FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
           "OnReceiveConferenceLinkUpdate() link" << key << " could neither be made nor queued, dropped");
}

void CHostMessageHandler::OnReceiveConferenceStatusUpdate(uint16_t token, const Presence::ConferenceKey& conference,
                                                          int32_t permission) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveConferenceStatusUpdate", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
           "OnReceiveConferenceStatusUpdate()" << conference << ", permission=" << permission);
  const uint32_t code = permission > 0 ? JoinEventOfStatus(static_cast<uint32_t>(permission)) : 0;
  const bool known = code != 0 || permission == Presence::CONF_REQUEST_LEAVE;
  // The task's record is read as the conference's status: a permission the
  // station does not know (a refusal reads -1) must not stand as one.
  if (known && task->GetTaskStatus() == IClientTask::TaskStatus_CallInProgress) {
    task->UpdateConferenceStatus(conference.GetId(), permission);
  }
  const Presence::ParticipantConfLinkKey link(Presence::ParticipantKey(task->GetParticipantKey()), conference);
  const auto id = static_cast<uint32_t>(task->GetTaskId());
  IClient::Manager& presence = PresenceModel();
  if (permission == Presence::CONF_REQUEST_LEAVE) {
    FCSharedPtr<Presence::ParticipantConfLink> removed;
    if (presence.LeaveConference(link, &removed) && removed) {
      Post(new CConferenceConnectionEvent(id, fcEventConnectionOXP::kStatusLeft, link, 0));
    }
    return;
  }
  if (code == 0) {
    FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory,
             "OnReceiveConferenceStatusUpdate() permission UNKNOWN, perm=" << permission << link);
    return;
  }
  const auto request = static_cast<Presence::confrequest_t>(permission);
  if (FCSharedPtr<Presence::ParticipantConfLink> joined = presence.JoinConference(link, request)) {
    if (joined->GetParticipant() && joined->GetConference()) {
      Post(new CConferenceConnectionEvent(id, code, link, static_cast<uint32_t>(permission)));
    } else {
      FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory,
               "OnReceiveConferenceStatusUpdate() race condition avoided, partial conference already exists");
    }
    return;
  }
  if (!presence.AddToIncompletePartConfLink(id, code, request, link)) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
             "OnReceiveConferenceStatusUpdate() link" << link << " not queued, dropped");
  }
}

void CHostMessageHandler::OnReceiveConfParticipant(uint16_t token, int, const Presence::ParticipantConfLinkKey& link,
                                                   uint32_t status, const std::string& name) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveConfParticipant", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
           "OnReceiveConfParticipant()" << link << " participantName:" << name);
  const auto id = static_cast<uint32_t>(task->GetTaskId());
  IClient::Manager& presence = PresenceModel();
  if (status == Presence::CONF_REQUEST_LEAVE) {
    FCSharedPtr<Presence::ParticipantConfLink> removed;
    if (presence.LeaveConference(link, &removed) && removed) {
      FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
               "ModifyConference EVENT ICConfParticipantUpdate:" << name << link);
      Post(new CConferenceConnectionEvent(id, fcEventConnectionOXP::kStatusLeft, link, 0));
    }
    return;
  }
  const uint32_t code = JoinEventOfStatus(status);
  if (code == 0) {
    FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory,
             "OnReceiveConfParticipant() status UNKNOWN, status=" << status << link);
    return;
  }
  const auto request = static_cast<Presence::confrequest_t>(status);
  if (presence.JoinConference(link, request)) {
    FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
             "ModifyConference EVENT ICConfParticipantUpdate:" << name << link);
    Post(new CConferenceConnectionEvent(id, code, link, 0));
    return;
  }
  if (!presence.AddToIncompletePartConfLink(id, code, request, link)) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
             "OnReceiveConfParticipant() link" << link << " not queued, dropped");
  }
}

void CHostMessageHandler::OnReceiveConferenceCall(uint16_t token, const Presence::ParticipantConfLinkKey& link,
                                                  uint32_t callSet) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveConferenceCall", token);
  if (task == nullptr) return;
  const bool set = callSet == 1;
  if (PresenceModel().IncomingCallFromParticipant(link, set)) {
    Post(new CConferenceConnectionEvent(static_cast<uint32_t>(task->GetTaskId()),
                                        set ? fcEventConnectionOXP::kCallSet : fcEventConnectionOXP::kCallCleared, link,
                                        0));
  }
}

void CHostMessageHandler::OnReceiveConferenceRMK(uint16_t token, const Presence::ParticipantConfLinkKey& link) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveConferenceRMK", token);
  if (task == nullptr) return;
  if (PresenceModel().IncomingRMKFromParticipant(link)) {
    Post(new CConferenceConnectionEvent(static_cast<uint32_t>(task->GetTaskId()), fcEventConnectionOXP::kRemoteMicKill,
                                        link, 0));
  }
}

void CHostMessageHandler::OnReceiveConferenceEvents(uint16_t token, const Presence::ParticipantConfLinkKey& link,
                                                    uint32_t events) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveConferenceEvents", token);
  if (task == nullptr) return;
  // The two bits the host reports here: 0 and 1.
  constexpr uint32_t kReportedBits = 3;
  if (!PresenceModel().IncomingEventFromParticipant(link, events, kReportedBits)) return;
  const auto id = static_cast<uint32_t>(task->GetTaskId());
  Post(new CConferenceConnectionEvent(id,
                                      (events & 2) != 0 ? fcEventConnectionOXP::kConferenceEventsBit1Set
                                                        : fcEventConnectionOXP::kConferenceEventsBit1Clear,
                                      link, 0));
  Post(new CConferenceConnectionEvent(id,
                                      (events & 1) != 0 ? fcEventConnectionOXP::kConferenceEventsBit0Set
                                                        : fcEventConnectionOXP::kConferenceEventsBit0Clear,
                                      link, 0));
}

void CHostMessageHandler::OnReceiveParticipantEvents(uint16_t token, const Presence::ParticipantKey& participant,
                                                     uint32_t events, uint32_t mask) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  if (KnownTask(m_calls, "OnReceiveParticipantEvents", token) == nullptr) return;
  PresenceModel().SetParticipantEvents(participant, events, mask);
}

void CHostMessageHandler::OnReceiveExternalConnectionStatus(uint16_t token, const Presence::ParticipantKey& participant,
                                                            uint32_t status) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  if (KnownTask(m_calls, "OnReceiveExternalConnectionStatus", token) == nullptr) return;
  PresenceModel().SetParticipantExternalConnectionStatus(participant, static_cast<int32_t>(status));
}

void CHostMessageHandler::OnReceiveAudioDetection(uint16_t token, const Presence::ParticipantKey& participant,
                                                  bool audio) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  if (KnownTask(m_calls, "OnReceiveAudioDetection", token) == nullptr) return;
  PresenceModel().SetParticipantAudioDetection(participant, audio);
}

void CHostMessageHandler::OnReceiveSetDisplayName(uint16_t token, const Presence::ParticipantKey& participant,
                                                  const std::string& name) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveSetDisplayName", token);
  if (task == nullptr) return;
  if (PresenceModel().SetParticipantDisplayName(participant, name)) {
    Post(new CParticipantDisplayNameEvent(static_cast<uint32_t>(task->GetTaskId()), participant.GetId(), name));
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
             "OnReceiveSetDisplayName() UNKNOWN participant " << participant << name);
  }
}

void CHostMessageHandler::OnReceiveUpdateConfigRole(uint16_t token) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveUpdateConfigRole", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory,
           "OnReceiveUpdateConfigRole() conToken=" << token << " taskId=" << task->GetTaskId());
  Post(new fcEventCommandOXP(static_cast<uint32_t>(task->GetTaskId()), fcEventCommandOXP::kRoleChanged));
}

void CHostMessageHandler::OnReceiveUpdateServerUp(uint16_t token) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  if (KnownTask(m_calls, "OnReceiveUpdateServerUp", token) == nullptr) return;
  FC_TRACE(FC_TRACE_LIFE, kHostMessagesCategory,
           "IClientOxpManager::OnReceiveUpdateServerUp: --> posting 'ipUpdateServerUp'");
  Post(new fcEventIP(fcEventIP::ipUpdateServerUp));
}

void CHostMessageHandler::OnReceiveUnknownMessage(uint16_t token, const CSxMessage& message) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  if (KnownTask(m_calls, "OnReceiveUnknownMessage", token) == nullptr) return;
  FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory, "OnReceiveUnknownMessage() :" << message.GetCommand());
}

void CHostMessageHandler::OnReceiveRawData(uint16_t token, const std::vector<uint8_t>& data) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveRawData", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_PROTOCOL, kHostMessagesCategory, "IClientOxpManager::OnReceiveRawData " << data.size());
  m_calls.AddRawData(token, data.size());
  Post(new CRawDataEvent(static_cast<uint32_t>(task->GetTaskId()), data.data(), data.size()));
}

void CHostMessageHandler::OnReceiveContactGroup(uint16_t token, int kind, uint32_t groupId, const std::string& name) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveContactGroup", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory, "OnReceiveContactGroup() Group ID=" << groupId);
  if (task->GetTaskStatus() != IClientTask::TaskStatus_CallInProgress) return;
  PostClientEvent(*task, std::unique_ptr<ICNewContactGroupItem>(new ICNewContactGroupItem(
                             static_cast<uint32_t>(task->GetTaskId()), ContactKind(kind), groupId, name)));
}

void CHostMessageHandler::OnReceiveContact(uint16_t token, int kind, uint32_t userId, uint32_t groupId,
                                           const std::string& name) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveContact", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
           "OnReceiveContact() USer ID=" << userId << ", group Id=" << groupId);
  if (task->GetTaskStatus() != IClientTask::TaskStatus_CallInProgress) return;
  PostClientEvent(*task, std::unique_ptr<ICNewContactItem>(new ICNewContactItem(
                             static_cast<uint32_t>(task->GetTaskId()), ContactKind(kind), userId, groupId, name)));
}

void CHostMessageHandler::OnReceiveInvite(uint16_t token, int command, const std::string& sourceName,
                                          const Presence::ConferenceKey& conference, uint64_t senderAddress) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveInvite", token);
  if (task == nullptr) return;
  PostClientEvent(*task, std::unique_ptr<ICReceivedInvite>(
                             new ICReceivedInvite(static_cast<uint32_t>(task->GetTaskId()), conference.GetId(),
                                                  sourceName, static_cast<uint32_t>(command), senderAddress)));
}

void CHostMessageHandler::OnReceiveChatMsg(uint16_t token, const Presence::ParticipantKey& sender,
                                           const std::string& sourceUserName, const std::string& message,
                                           uint64_t senderAddress) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveChatMsg", token);
  if (task == nullptr) return;
  PostClientEvent(
      *task, std::unique_ptr<ICReceivedChatMsg>(new ICReceivedChatMsg(
                 static_cast<uint32_t>(task->GetTaskId()), sender.GetId(), sourceUserName, message, senderAddress)));
}

// --- SIP notices of a matrix connection ---

void CHostMessageHandler::OnReceiveSipDialOut(uint16_t token, const std::string& text) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveSipDialOut", token);
  if (task == nullptr) return;
  PostClientEvent(*task, std::unique_ptr<IClientSipDialOutEvent>(
                             new IClientSipDialOutEvent(static_cast<uint32_t>(task->GetTaskId()), text)));
}

void CHostMessageHandler::OnReceiveSipDialInfoOutboundCall(uint16_t token, const std::string& text) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveSipDialInfoOutboundCall", token);
  if (task == nullptr) return;
  PostClientEvent(*task, std::unique_ptr<IClientSipDialInfoOutboundCallEvent>(
                             new IClientSipDialInfoOutboundCallEvent(static_cast<uint32_t>(task->GetTaskId()), text)));
}

void CHostMessageHandler::OnReceiveSipDisconnectOutboundCall(uint16_t token) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveSipDisconnectOutboundCall", token);
  if (task == nullptr) return;
  PostClientEvent(*task, std::unique_ptr<IClientSipDisconnectOutboundCallEvent>(
                             new IClientSipDisconnectOutboundCallEvent(static_cast<uint32_t>(task->GetTaskId()))));
}

void CHostMessageHandler::OnReceiveSipDisconnectInboundCallReply(uint16_t token, bool) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  // The listeners hear of the end of the call as of an outbound one; the
  // reply flag has no reader.
  OnReceiveSipDisconnectOutboundCall(token);
}

void CHostMessageHandler::OnReceiveSipIncomingCallReply(uint16_t token, bool reply) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveSipIncomingCallReply", token);
  if (task == nullptr) return;
  PostClientEvent(*task, std::unique_ptr<IClientSipIncomingCallReplyEvent>(
                             new IClientSipIncomingCallReplyEvent(static_cast<uint32_t>(task->GetTaskId()), reply)));
}

// --- Matrix panel messages ---

void CHostMessageHandler::OnSlvHandleNetworkConfigurationData(uint16_t token, const Datacom::nwk_config_t& c) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveUpdateServerUp", token);
  if (task == nullptr) return;
  FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory,
           "[CORE] SlvHandleNetworkConfigurationData() - \n\tchannel="
               << c.channel << "\n\tmin_jb=" << c.min_jb << ", max_jb=" << c.max_jb << "\n\tcodec=" << unsigned{c.codec}
               << "\n\tfec_level=" << unsigned{c.fec_level} << "\n\tsilencesuppr=" << unsigned{c.silencesuppr}
               << "\n\tnoisefilter=" << unsigned{c.noisefilter} << "\n\techocancel=" << unsigned{c.echocancel});
  task->SetDataLinkUp();
  m_calls.UpdateOnlineStatus(*task);
  SolvaneConfig& matrix = m_config.GetSolvaneConfig(task->GetParticipantKey());
  if (matrix.GetNetworkType() != 3) return;
  int32_t type = 0;
  if (c.fec_level == 2) {
    type = 2;
  } else if (c.fec_level >= 1 && c.fec_level <= 254) {
    type = 1;
  }
  if (matrix.SetLastReceivedNetworkType(type)) {
    FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory,
             "OnSlvHandleNetworkConfigurationData() A reconnect is needed to apply parameters");
    PostClientEvent(*task, std::unique_ptr<IClientSlvNetworkType>(
                               new IClientSlvNetworkType(static_cast<uint32_t>(task->GetTaskId()), c.fec_level)));
  }
}

void CHostMessageHandler::OnSlvHandleTextDataUnicode(uint16_t token, uint32_t fullKey, const uint16_t* chars,
                                                     uint32_t count) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveUpdateServerUp", token);
  if (task == nullptr) return;
  // The panel connection hands the characters over in host order already.
  std::vector<uint32_t> text(count + 1, 0);
  uint32_t used = 0;
  while (chars != nullptr && used < count && chars[used] != 0) {
    text[used] = chars[used];
    ++used;
  }
  if (used > 0 && (fullKey >> 24) == 7) {
    uint32_t differing = 0;
    bool differs = false;
    for (uint32_t i = 1; i < used; ++i) {
      if (text[i] != text[0]) {
        differing = text[i];
        differs = true;
      }
    }
    if (differs) {
      FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory,
               "[UIAPI][SLV]Recv Unicode Text: " << differing << " on FullKey: " << (fullKey >> 24) << "."
                                                 << ((fullKey >> 16) & 0xFF) << "." << (fullKey & 0xFF));
    }
  }
  PostClientEvent(*task, std::unique_ptr<IClientSlvTextEvent>(
                             new IClientSlvTextEvent(static_cast<uint32_t>(task->GetTaskId()), fullKey, text)));
}

void CHostMessageHandler::OnSlvHandleIndicationData(uint16_t token, uint32_t key, uint32_t page, uint8_t region,
                                                    uint8_t flashRateId, uint8_t indicator, uint8_t value) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnReceiveUpdateServerUp", token);
  if (task == nullptr) return;
  const auto id = static_cast<uint32_t>(task->GetTaskId());
  if (page == kNoRegionPage && region == 0 && indicator == 0) {
    if (key == kAudioStateKey) {
      if (value == kAudioOpen) {
        FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory, "[UIAPI][SLV]Recv Message to Open Audio (Talking on a Conf)");
        PostClientEvent(*task, std::unique_ptr<IClientSlvAudioMute>(new IClientSlvAudioMute(id, false)));
      } else if (value == 0) {
        FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory,
                 "[UIAPI][SLV]Recv Message to Close Audio (Not Talking on a Conf)");
        PostClientEvent(*task, std::unique_ptr<IClientSlvAudioMute>(new IClientSlvAudioMute(id, true)));
      } else {
        FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
                 "[UIAPI][SLV]Recv SLV Message to do something with Audio level, but value=" << unsigned{value}
                                                                                             << "Not Supported");
      }
    } else if (key == kCallStateKey) {
      if (flashRateId == 3) {
        FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
                 "[UIAPI][SLV]Recv Message to notify a Call have been started");
        PostClientEvent(*task, std::unique_ptr<IClientSlvCallEvent>(new IClientSlvCallEvent(id, true)));
      } else if (flashRateId == 0) {
        FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory,
                 "[UIAPI][SLV]Recv Message to notify a Call have been stopped");
        PostClientEvent(*task, std::unique_ptr<IClientSlvCallEvent>(new IClientSlvCallEvent(id, false)));
      } else {
        FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
                 "[UIAPI][SLV]Recv SLV Message to do something with Call event, but rate_id=" << unsigned{flashRateId}
                                                                                              << " Not Supported");
      }
    }
  }
  FC_TRACE(FC_TRACE_DETAIL, kHostMessagesCategory,
           "[UI][API] \t"
               << "page(" << page << "), region(" << unsigned{region} << "), key(" << key << ") -- flash_rate_id("
               << unsigned{flashRateId} << "), ind_number(" << unsigned{indicator} << "), value(" << unsigned{value}
               << ")");
  if ((region == 0 && indicator == 0) || (region >= 1 && region <= 4)) {
    PostClientEvent(*task, std::unique_ptr<IClientSlvIndicatorEvent>(
                               new IClientSlvIndicatorEvent(id, key, page, region, flashRateId, indicator, value)));
  } else {
    FC_TRACE(FC_TRACE_PROTOCOL, kHostMessagesCategory,
             "[UI][API] OnSlvHandleIndicationData(): Disregarding ind_msg - "
                 << "page(" << page << "), region(" << unsigned{region} << "), key(" << key << ") -- flash_rate_id("
                 << unsigned{flashRateId} << "), ind_number(" << unsigned{indicator} << "), value(" << unsigned{value}
                 << ")");
  }
}

void CHostMessageHandler::OnSlvHandleMultiPotPos(uint16_t token, uint32_t first, uint32_t second, uint32_t,
                                                 uint8_t kind, const uint8_t* data, uint32_t length) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnSlvHandleMultiPotPos", token);
  if (task == nullptr) return;
  constexpr uint8_t kMuteKind = 6;
  if (first != 0 || second != 2 || kind != kMuteKind || data == nullptr) return;
  // The mute byte is the third; a shorter message names no state.
  if (length < 3) {
    FC_TRACE(FC_TRACE_ERROR, kHostMessagesCategory,
             "OnSlvHandleMultiPotPos() mute message of " << length << " bytes, ignored");
    return;
  }
  const auto id = static_cast<uint32_t>(task->GetTaskId());
  if (data[2] != 0) {
    FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory, "[UIAPI][SLV]SLV - OnUnMute, value: " << unsigned{data[2]});
    PostClientEvent(*task, std::unique_ptr<IClientSlvAudioMute>(new IClientSlvAudioMute(id, false)));
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kHostMessagesCategory, "[UIAPI][SLV]SLV - OnMute");
    PostClientEvent(*task, std::unique_ptr<IClientSlvAudioMute>(new IClientSlvAudioMute(id, true)));
  }
}

bool CHostMessageHandler::OnPanelTypeRequest(uint16_t token, FCStringArray& texts, Datacom::pan_type_reply_t& reply) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnPanelTypeRequest", token);
  if (task == nullptr) return false;
  reply.panelType = static_cast<uint16_t>(m_config.GetPanelType());
  const uint8_t rest[sizeof reply.rest] = {
      static_cast<uint8_t>(reply.panelType == kPanelTypeWithoutFlag ? 0 : 16), 0, 1, 0, 0, 1};
  std::memcpy(reply.rest, rest, sizeof rest);
  if (texts.size() < 3) texts.resize(3);
  m_config.GetSolvaneConfig(task->GetParticipantKey()).GetPanelInfo(texts[0], texts[1], texts[2]);
  return true;
}

void CHostMessageHandler::OnPanelConfigured(uint16_t token) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  IClientTask* task = KnownTask(m_calls, "OnPanelConfigured", token);
  if (task == nullptr) return;
  PostClientEvent(*task, std::unique_ptr<ICDataConnectionStatus>(
                             new ICDataConnectionStatus(static_cast<uint32_t>(task->GetTaskId()), true, 0)));
}
