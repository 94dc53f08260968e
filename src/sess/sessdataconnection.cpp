#include "sess/sessdataconnection.h"

#include <boost/assert.hpp>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

#include "factory/sxMsgCreator.h"
#include "message/sxcommands.h"
#include "message/sxmsglists.h"
#include "message/sxmsgtext.h"
#include "message/sxmsgvalues.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kCategory = "DCOM";

using Presence::ConferenceKey;
using Presence::ParticipantConfLinkKey;
using Presence::ParticipantKey;

// The class the factory chose for the command; null (logged) when a handler
// is given another one, so no handler reads fields its message lacks.
template <class T>
const T* As(const CSxMessage& message, const char* handler) {
  const T* typed = dynamic_cast<const T*>(&message);
  if (typed == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CSessDataConnection::" << handler << "() message " << message.GetCommand()
                                     << " is not of the expected class, dropped");
  }
  return typed;
}

// Pieces of "key=value;key=value": a piece without '=' is key and value.
std::vector<std::pair<FCString, FCString>> KeyValuePieces(const FCString& text) {
  std::vector<std::pair<FCString, FCString>> pieces;
  for (const FCString& piece : FCStringSplit(text, ";")) {
    const size_t eq = piece.find('=');
    if (eq == FCString::npos) {
      pieces.emplace_back(piece, piece);
    } else {
      pieces.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
    }
  }
  return pieces;
}

// Channel records: tokens split at '=' and ';'; a recognised key takes the
// next token as its value; anything else is skipped alone, so a stray value
// does not shift the walk off the following key. Returns false when the key
// "remove" is met.
bool WalkChannelTokens(const FCString& text, const std::function<bool(const FCString&)>& isKey,
                       const std::function<void(const FCString&, const FCString&)>& take) {
  const std::vector<FCString> tokens = FCStringSplit(text, "=;");
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i] == "remove") return false;
    if (isKey(tokens[i])) {
      if (i + 1 < tokens.size()) take(tokens[i], tokens[i + 1]);
      i += 2;
    } else {
      ++i;
    }
  }
  return true;
}

// The dotted form of the session traces: four hexadecimal groups.
std::string Dotted(const OXPAddress& address) {
  std::ostringstream out;
  out << std::hex;
  for (unsigned i = 0; i < 4; ++i) out << (i ? "." : "") << address.GetGroup(i);
  return out.str();
}

bool InSet(uint32_t type, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  for (const auto& r : ranges) {
    if (type >= r.first && type <= r.second) return true;
  }
  return false;
}

// Device types of the participant lists.
bool IsListDeviceType(uint32_t type) {
  return InSet(type, {{9, 18}, {22, 25}, {29, 30}, {33, 33}, {40, 40}, {99, 99}});
}

const char* InviteName(int code) {
  switch (code) {
    case 0:
      return "CMD_CONF_INVITE";
    case 1:
      return "CMD_CONF_CANCEL_INVITE";
    case 2:
      return "CMD_CONF_ACCEPT";
    case 3:
      return "CMD_CONF_REJECT";
    case 5:
      return "CMD_CONF_TIMED_OUT";
    case 6:
      return "CMD_CONF_ABORT_INCOMING";
    case 7:
      return "CMD_CONF_ABORT_OUTGOING";
    case 8:
      return "CMD_CONF_INVITE_FORCED";
    default:
      return "";
  }
}
}  // namespace

CSessDataConnection::CSessDataConnection(CDataEndPoint& endpoint, WORD token, const FCSharedPtr<IOxpDataCall>& call)
    : OxpDataConnection(endpoint, token, call) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection:: Instantiating a new Sess data Connection...");
}

CSessDataConnection::~CSessDataConnection() {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection:: Destruction complete");
}

// ---------------------------------------------------------------- requests

void CSessDataConnection::SendTo(uint64_t to, const CSxMessage& message) {
  const std::vector<uint8_t> bytes = SerializeSxMessage(OXPAddress(SxAddress::kStation), OXPAddress(to), message);
  if (bytes.empty()) return;
  Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void CSessDataConnection::SendCommand(CSxMessage::Command command, uint32_t value) {
  SendTo(SxAddress::kSessionService, CSxMsg1x4(command, value));
}

void CSessDataConnection::SendCommand2(CSxMessage::Command command, uint32_t value1, uint32_t value2) {
  SendTo(SxAddress::kSessionService, CSxMsg2x4(command, value1, value2));
}

void CSessDataConnection::SendCommandString(CSxMessage::Command command, const FCString& text) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Request:" << text);
  SendTo(SxAddress::kSessionService, CSxMsgStr(command, text));
}

void CSessDataConnection::OnGetPreferences() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetPreferences()");
  SendCommand(14000, 0);
}

void CSessDataConnection::OnGetContactGroups() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetContactGroups():");
  SendCommand(6000, 0);
}

void CSessDataConnection::OnGetContacts() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CSessDataConnection::OnGetContacts(): Sending request(CMD_GET_CONTACT_LIST) to QSM...");
  SendCommand(7000, 0);
}

void CSessDataConnection::OnGetAltCredentials() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetAltCredentials()");
  SendCommand(1050, 0);
}

void CSessDataConnection::OnGetChannelContacts() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetChannelContacts()");
  SendCommand(22010, 0);
}

void CSessDataConnection::OnGetChannelsConfiguration() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetChannelsConfiguration()");
  SendCommand(22020, 0);
}

void CSessDataConnection::OnGetChannelConferences(uint32_t channelId) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetChannelsConfiguration()");
  SendCommand(22030, channelId);
}

void CSessDataConnection::OnGetAvailableChannels() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetAvailableChannels()");
  SendCommand(22000, 0);
}

void CSessDataConnection::SetPTT(int state) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, Request SetPTT, PTT:" << state);
  m_pttState = state;
  SendCommand(20000, static_cast<uint32_t>(state));
}

void CSessDataConnection::RequestPartition(uint32_t id) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, Request Partition:" << id);
  SendCommand(2500, id);
}

void CSessDataConnection::RequestRole(uint32_t id) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, Request Role:" << id);
  SendCommand(3500, id);
}

void CSessDataConnection::OnModifyContact(uint32_t userId, uint32_t groupId, int action) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CSessDataConnection::OnModifyContact( userId:" << userId << ", groupId:" << groupId << " )");
  switch (action) {
    case 0:
      SendCommand2(7015, userId, groupId);
      break;
    case 1:
      SendCommand(7020, userId);
      break;
    case 2:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "Not supported in Alpha");
      break;
    default:
      break;
  }
}

void CSessDataConnection::OnSetICMode(uint32_t mode) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnSetICMode:" << mode);
  SendCommand(10053, mode);
}

void CSessDataConnection::OnAddChannel2Configuration(int channelId, int portIndex, int direction, int autoConnect,
                                                     const FCString& extraParam) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, OnAddChannel2Configuration");
  SendCommandString(22040, "channelid=" + FCStringFromInt(channelId) + ";portIndex=" + FCStringFromInt(portIndex) +
                               ";direction=" + FCStringFromInt(direction) +
                               ";autoConnect=" + FCStringFromInt(autoConnect) + ";extraParam=" + extraParam);
}

void CSessDataConnection::OnSendChannelPortRequest(int channelId, int port, int direction, const FCString& extraParam) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, OnAddChannel2Configuration");
  SendCommandString(22050, "channelid=" + FCStringFromInt(channelId) + ";port=" + FCStringFromInt(port) +
                               ";direction=" + FCStringFromInt(direction) + ";extraParam=" + extraParam);
}

void CSessDataConnection::OnRequestConfList(bool flag) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection, Request Conferences");
  SendTo(SxAddress::kConferenceService, CSxMsg1x4(CMD_GET_CONFS, flag ? 1 : 0));
}

void CSessDataConnection::OnSendConfLink(const Presence::ConferenceConfLinkKey& key, uint32_t ifbDimLevel,
                                         uint8_t confRequest) {
  CSxConferenceLinkItem item;
  item.confId = key.GetConferenceKey().GetId();
  item.progId = Presence::ProgramKey(key.GetProgramKey());
  item.ifbDimLevel = ifbDimLevel;
  item.hasConfRequest = true;
  item.confRequest = confRequest;
  if (item.confId == 0xFFFFFFFFu) {
    SendTo(SxAddress::kConferenceService, CSxMsgConferenceIFBList(item));
  } else {
    SendTo(SxAddress::kConferenceService, CSxMsgConferenceLinkList(CMD_CONF_LINKS_LIST, item));
  }
}

void CSessDataConnection::OnSetConfUpdate(const ConferenceKey& key, uint32_t status) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "CSessDataConnection::OnSetConfUpdate() CMD_UPDATE_CONF_STATUS" << key.GetId() << ", " << status << " )");
  SendTo(SxAddress::kConferenceService, CSxMsg8_4(CMD_UPDATE_CONF_STATUS, key.GetId(), status));
}

void CSessDataConnection::OnSetStatus(uint32_t clientType, uint32_t status, uint32_t inputs, uint32_t outputs) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "[DCOM][SDC] OnSetStatus() status=" << status << " numInput=" << inputs << " numOutput=" << outputs);
  SendTo(SxAddress::kStatusService, CSxMsg4x4(CMD_FC_UPDATE_CLIENT_STATUS, clientType, status, inputs, outputs));
}

void CSessDataConnection::OnSetDisplayName(const FCString& name) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "[DCOM][SDC] OnSetDisplayName() sDisplayName=" << name);
  SendTo(SxAddress::kStatusService, CSxMsgStr(CMD_FC_SET_CLIENT_DISPLAY_NAME, name));
}

void CSessDataConnection::OnSetClientMaster(uint32_t masterId, const FCString& parameters) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CSessDataConnection::OnSetClientMaster - parameters='" << parameters << "', id=" << masterId);
  SendTo(SxAddress::kSessionService, CSxMsgComponent(CMD_FC_UPDATE_CLIENT_MASTER, masterId, parameters, "cu"));
}

void CSessDataConnection::OnSendInvite(int code, const FCString& sourceUser, const ConferenceKey& key,
                                       OXPAddress dest) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::OnSendInvite()");
  static const CSxMessage::Command kCommands[] = {12000, 12009, 12002, 12005, 12005, 12006, 12010, 12011, 12012};
  CSxMessage::Command command = 12005;
  if (code >= 0 && code <= 8) {
    command = kCommands[code];
    if (code == 4) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnSendInvite(): INVITE_UNKNOWN (not handled) ");
    } else if (code >= 5 && code <= 7) {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "CSessDataConnection::OnSendInvite(): " << InviteName(code) << "(sendInvite) ");
    } else {
      FC_TRACE(FC_TRACE_DETAIL, kCategory,
               "CSessDataConnection::OnSendInvite(): " << InviteName(code) << " (sendInvite)");
    }
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "CSessDataConnection::OnSendInvite(): confId=" << key.GetId() << ", sourceUser='" << sourceUser << "'"
                                                          << ", destOXP=" << std::hex << dest.GetValue() << std::dec);
  SendTo(dest.GetValue(), CSxMsgInvite(command, key.GetId(), sourceUser));
}

void CSessDataConnection::OnSendChatMsg(const ParticipantKey& key, const FCString& user, const FCString& text,
                                        OXPAddress dest) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, OnSendChatMsg");
  SendTo(dest.GetValue(), CSxMsgChat(key.GetId(), user, text));
}

// ----------------------------------------------------------------- receive

void CSessDataConnection::OnReceive(const uint8_t* data, uint32_t size) {
  FC_TRACE(FC_TRACE_LINK, kCategory, "CSessDataConnection::OnReceive(): size=" << size);
  if (data == nullptr) return;
  if (size >= kSxAddressHeaderBytes) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "CSessDataConnection::OnReceive() from " << Dotted(OXPAddress::FromBytes(8, data)) << " to "
                                                      << Dotted(OXPAddress::FromBytes(8, data + 8)));
  }
  OXPAddress from;
  CSxMessage* message =
      size >= kSxAddressHeaderBytes ? sxMsgCreator::CreateFromFrame(data, size, &from, nullptr) : nullptr;
  if (message == nullptr) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "SXMXOxpCall: Invalid message supplied by Sender");
    return;
  }
  Dispatch(*message, from);
  delete message;
}

void CSessDataConnection::Dispatch(const CSxMessage& message, OXPAddress from) {
  switch (message.GetCommand()) {
    case 1005:
    case 1009:
      return HandleChangePassword(message);
    case 1055:
    case 1057:
    case 1059:
      return HandleAltCredential(message);
    case 2002:
    case 2005:
    case 2009:
      return HandlePartitions(message);
    case 2505:
    case 2509:
      return HandleJoinPartition(message);
    case 2902:
    case 2911:
      return HandleServerList(message);
    case 2912:
      return;
    case 3002:
    case 3005:
    case 3009:
      return HandleRole(message);
    case 3505:
    case 3509:
      return HandleJoinRole(message);
    case 4000:
    case 4005:
    case 4009:
      return HandleError(message);
    case 5005:
    case 5009:
      return HandleDialExtension(message);
    case 6002:
    case 6005:
    case 6009:
    case 6017:
    case 6025:
    case 6027:
      return HandleReceiveContactGroup(message);
    case 7002:
    case 7005:
    case 7009:
    case 7017:
    case 7020:
    case 7021:
    case 7022:
      return HandleReceiveContact(message);
    case 8002:
    case 8005:
    case 8009:
      return HandleContactInfo(message);
    case 8305:
    case 8309:
      return HandleUserStatusResult(message);
    case 9002:
      return HandleConfs(message);
    case 9505:
    case 9509:
    case 9625:
    case 9630:
      return HandleConfUpdate(message);
    case 9702:
    case 9703:
      return HandleConfLinks(message);
    case 10002:
      return HandleStatusUpdate(message);
    case 10020:
      return HandleUpdateClientMaster(message);
    case 10022:
      return HandleSetDisplayName(message);
    case 10023:
      return HandleUpdateConfigRole(message);
    case 10050:
    case 10056:
      return HandleContactICMode(message);
    case 11000:
      return HandleAuthenticated(message);
    case 12000:
    case 12002:
    case 12005:
    case 12006:
    case 12009:
    case 12010:
    case 12011:
    case 12012:
      return HandleInvitation(message, from);
    case 14002:
    case 14005:
      return HandlePreferences(message);
    case 15500:
    case 15501:
      return HandleChatMsg(message, from);
    case 16000:
      return HandleForceDisconnect(message);
    case 17500:
      return HandleUseEncryptionKey(message);
    case 20005:
    case 20009:
      return HandlePTT(message);
    case 21011:
    case 21015:
    case 21019:
      return HandleConfUpdateCall(message);
    case 21021:
    case 21025:
    case 21029:
      return HandleConfUpdateRMK(message);
    case 21030:
      return HandleUpdateServerUp(message);
    case 21065:
      return HandleConfUpdateEvents(message);
    case 22002:
    case 22004:
    case 22006:
      return HandleAvailableChannel(message);
    case 22012:
    case 22014:
    case 22016:
      return HandleObservedChannels(message);
    case 22022:
    case 22024:
    case 22026:
      return HandleChannelConfigurations(message);
    case 22032:
    case 22034:
    case 22036:
      return HandleChannelConfs(message);
    case 24000:
      return HandleRawData(message);
    default:
      return HandleUnknownMessage(message);
  }
}

void CSessDataConnection::HandleError(const CSxMessage&) {
  FC_TRACE(FC_TRACE_ERROR, kCategory, "CSessDataConnection::HandleError");
}

void CSessDataConnection::HandleUpdateClientMaster(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "HandleUpdateClientMaster(UNSUPPORTED MESSAGE) - token=" << m_token << ", message=" << message);
}

void CSessDataConnection::HandleUseEncryptionKey(const CSxMessage&) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "HandleUseEncryptionKey(UNSUPPORTED MESSAGE) - token=" << m_token);
}

void CSessDataConnection::HandleUpdateConfigRole(const CSxMessage&) { Endpoint().OnReceiveUpdateConfigRole(m_token); }

void CSessDataConnection::HandleUpdateServerUp(const CSxMessage&) { Endpoint().OnReceiveUpdateServerUp(m_token); }

void CSessDataConnection::HandleRawData(const CSxMessage& message) {
  if (const auto* m = As<CSxMsgBytes>(message, "HandleRawData")) Endpoint().OnReceiveRawData(m_token, m->GetBytes());
}

void CSessDataConnection::HandleUnknownMessage(const CSxMessage& message) {
  Endpoint().OnReceiveUnknownMessage(m_token, message);
}

// ------------------------------------------- presence and conference answers

void CSessDataConnection::HandleConfs(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CSessDataConnection::HandleConfs()");
  const auto* m = As<CSxMsgConferenceList>(message, "HandleConfs");
  if (m == nullptr) return;
  const auto& items = m->GetConferences();
  const uint32_t n = static_cast<uint32_t>(items.size());
  for (uint32_t i = 0; i < n; ++i) {
    const CSxConferenceItem& item = items[i];
    const uint32_t permissions = item.hasPerms ? item.perms : 0;
    const ConferenceKey key(item.id);
    if (item.hasRemove && item.remove) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "HandleConfs() Received CMD_CONF_LIST with REMOVE flag id(" << item.id << ")");
      Endpoint().OnReceiveConferenceConfigRemove(m_token, key);
      continue;
    }
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleConfs() Received CMD_CONF_LIST, id(" << item.id << "), name('" << item.name << "'), keyname('"
                                                         << item.keyname << "'), desc('" << item.desc
                                                         << "'), permissions(" << permissions << "')");
    Endpoint().OnReceiveConferenceConfigUpdate(m_token, key, permissions, item.name, item.keyname, i, n);
  }
}

void CSessDataConnection::HandleConfLinks(const CSxMessage& message) {
  const auto* m = As<CSxMsgConferenceLinkList>(message, "HandleConfLinks");
  if (m == nullptr) return;
  const auto& items = m->GetConferenceLinks();
  if (items.empty()) {
    Endpoint().OnReceiveConfLinksNone(m_token, -1);
    return;
  }
  if (message.GetCommand() != CMD_CONF_LINKS_LIST) return;
  for (const auto& item : items) Endpoint().OnReceiveConfLink(m_token, item);
}

void CSessDataConnection::HandleServerList(const CSxMessage& message) {
  if (message.GetCommand() == 2912) return;
  const auto* m = As<CSxMsgServerList>(message, "HandleServerList");
  if (m == nullptr) return;
  for (const auto& item : m->GetServers()) Endpoint().OnReceiveServer(m_token, item);
}

void CSessDataConnection::HandleConfUpdate(const CSxMessage& message) {
  const CSxMessage::Command command = message.GetCommand();
  if (command == 9505 || command == 9509) {
    const auto* m = As<CSxMsg8_4>(message, "HandleConfUpdate");
    if (m == nullptr) return;
    const ConferenceKey key(static_cast<uint32_t>(m->GetValue1()));
    if (command == 9505) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdate(): CMD_UPDATE_CONF_STATUS_OK");
      Endpoint().OnReceiveConfUpdate(m_token, key, static_cast<int>(m->GetValue2()));
    } else {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "HandleConfUpdate(): CMD_UPDATE_CONF_STATUS_FAILED");
      Endpoint().OnReceiveConfUpdate(m_token, key, -1);
    }
    return;
  }
  if (command != 9625 && command != 9630) return;
  const auto* m = As<CSxMsgParticipantList>(message, "HandleConfUpdate");
  if (m == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdate(): CMD_CONF_PARTICIPANT_LIST/CMD_UPDATE_CONF_PARTICIPANT");
  for (const CVParticipantItem& item : m->GetParticipants()) {
    const ParticipantConfLinkKey key{ParticipantKey(item.id), ConferenceKey(item.confId)};
    if (IsListDeviceType(item.type)) {
      Endpoint().OnReceiveConfParticipant(m_token, 0, key, item.status, item.displayname);
      if (item.status != 0) {
        if (item.hasCall && item.call) Endpoint().OnReceiveConfCall(m_token, key, true);
        if (item.hasConferenceEvents && item.conferenceEvents != 0) {
          Endpoint().OnReceiveConferenceEvents(m_token, key, item.conferenceEvents);
        }
      }
    } else {
      Endpoint().OnReceiveConfParticipant(m_token, item.type == 1 ? 0 : 1, key, item.status, item.displayname);
    }
  }
}

void CSessDataConnection::HandleConfUpdateCall(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdateCall()");
  if (message.GetCommand() != 21011) return;
  const auto* m = As<CSxMsgParticipantList>(message, "HandleConfUpdateCall");
  if (m == nullptr) return;
  for (const CVParticipantItem& item : m->GetParticipants()) {
    if (!item.hasCall) {
      FC_TRACE(
          FC_TRACE_VERBOSE, kCategory,
          "CSessDataConnection::HandleConfUpdateCall(): no call was given='" << ParticipantKey(item.id).ToString());
      continue;
    }
    Endpoint().OnReceiveConfCall(m_token, ParticipantConfLinkKey{ParticipantKey(item.id), ConferenceKey(item.confId)},
                                 item.call);
  }
}

void CSessDataConnection::HandleConfUpdateRMK(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdateRMK()");
  if (message.GetCommand() != 21021) return;
  const auto* m = As<CSxMsgParticipantList>(message, "HandleConfUpdateRMK");
  if (m == nullptr) return;
  for (const CVParticipantItem& item : m->GetParticipants()) {
    Endpoint().OnReceiveConfRMK(m_token, ParticipantConfLinkKey{ParticipantKey(item.id), ConferenceKey(item.confId)});
  }
}

void CSessDataConnection::HandleConfUpdateEvents(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdateEvents()");
  BOOST_ASSERT(message.GetCommand() == CMD_CONF_EVENTS_FROM_PARTICIPANT);
  const auto* m = As<CSxMsgParticipantList>(message, "HandleConfUpdateEvents");
  if (m == nullptr) return;
  for (const CVParticipantItem& item : m->GetParticipants()) {
    if (!item.hasConferenceEvents) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "CSessDataConnection::HandleConfUpdateEvents(): no events were given='"
                   << ParticipantKey(item.id).ToString());
      continue;
    }
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CSessDataConnection::HandleConfUpdateEvents " << item.conferenceEvents);
    Endpoint().OnReceiveConferenceEvents(
        m_token, ParticipantConfLinkKey{ParticipantKey(item.id), ConferenceKey(item.confId)}, item.conferenceEvents);
  }
}

void CSessDataConnection::HandleStatusUpdate(const CSxMessage& message) {
  const auto* m = As<CSxMsgClientStatus>(message, "HandleStatusUpdate");
  if (m == nullptr) return;
  const ParticipantKey key(static_cast<uint32_t>(m->GetId()));
  if (m->HasType() && m->HasStatus() && m->HasOxpId()) {
    const uint32_t type = m->GetType();
    const bool offline = m->IsPotentiallyOffline();
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleStatusUpdate()"
                 << " contactID=" << key.GetId() << ", cType=" << type << ", contactAddr= " << m->GetOxpId()
                 << ", nStatus=" << m->GetStatus() << ", potentiallyOffline=" << offline
                 << ", displayName=" << m->GetDisplayname());
    if (type == 40 || type == 99 || type == 1) {
      Endpoint().OnReceiveStatusUpdate(m_token, key, m->GetStatus(), m->GetOxpId(), offline, m->GetDisplayname(), 0);
    } else if (InSet(type, {{8, 18}, {22, 29}, {33, 33}})) {
      Endpoint().OnReceiveStatusUpdate(m_token, key, m->GetStatus(), m->GetOxpId(), offline, m->GetDisplayname(), type);
    } else if (type == 2) {
      Endpoint().OnReceiveChannelStatusUpdate(m_token, key, m->GetStatus(), m->GetOxpId(), offline,
                                              m->GetDisplayname());
    } else {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: unsupported Client Type:" << type);
    }
  }
  if (m->HasEvents()) Endpoint().OnReceiveParticipantEvents(m_token, key, m->GetEvents(), m->GetMask());
  if (m->HasExtConnectionStatus())
    Endpoint().OnReceiveExternalConnectionStatus(m_token, key, m->GetExtConnectionStatus());
  if (m->HasAudio()) Endpoint().OnReceiveAudioDetection(m_token, key, m->GetAudio());
}

void CSessDataConnection::HandleSetDisplayName(const CSxMessage& message) {
  const auto* m = As<CSxMsgSetParticipantDisplayName>(message, "HandleSetDisplayName");
  if (m == nullptr) return;
  Endpoint().OnReceiveSetDisplayName(m_token, ParticipantKey(static_cast<uint32_t>(m->GetId())), m->GetDisplayname());
}

// ------------------------------------------------ user and directory answers

void CSessDataConnection::HandleAuthenticated(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleAuthenticated()");
  const auto* m = As<CSxMsg2x8>(message, "HandleAuthenticated");
  if (m == nullptr) return;
  const Presence::ServerKey server(static_cast<uint32_t>(m->GetValue1()));
  const OXPAddress address(m->GetValue2());
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "CSessDataConnection::HandleAuthenticated()" << server.GetId() << ",uOXPAddress:" << std::hex
                                                        << address.GetValue() << std::dec);
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleAuthenticated: connToken=" << m_token);
  Endpoint().OnReceiveAuthentication(m_token, server, address);
}

void CSessDataConnection::HandleInvitation(const CSxMessage& message, OXPAddress from) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleInvitation( " << Dotted(from) << " )");
  int code;
  switch (message.GetCommand()) {
    case 12000:
      code = 0;
      break;
    case 12002:
      code = 2;
      break;
    case 12005:
      code = 3;
      break;
    case 12006:
      code = 5;
      break;
    case 12009:
      code = 1;
      break;
    case 12010:
      code = 6;
      break;
    case 12011:
      code = 7;
      break;
    case 12012:
      code = 8;
      break;
    default:
      return;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleInvitation(" << InviteName(code) << ")");
  const auto* m = As<CSxMsgInvite>(message, "HandleInvitation");
  if (m == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleInvitation()");
  Endpoint().OnReceiveInvite(m_token, code, m->GetUname(), ConferenceKey(static_cast<uint32_t>(m->GetId())), from);
}

void CSessDataConnection::HandleChatMsg(const CSxMessage& message, OXPAddress from) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleChatMsg()");
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleChatMsg()");
  const auto* m = As<CSxMsgChat>(message, "HandleChatMsg");
  if (m == nullptr) return;
  Endpoint().OnReceiveChatMsg(m_token, ParticipantKey(static_cast<uint32_t>(m->GetId())), m->GetUname(),
                              m->GetMessage(), from);
}

void CSessDataConnection::HandlePreferences(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandlePreferences");
  if (message.GetCommand() == 14002) {
    if (const auto* m = As<CSxMsgStr>(message, "HandlePreferences"))
      Endpoint().OnReceivePreferences(m_token, m->GetText());
  } else if (message.GetCommand() == 14005) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "ERROR: CMD_GET_PREFERENCES_FAILED");
    Endpoint().OnReceivePreferences(m_token, FCString());
  }
}

void CSessDataConnection::HandleContactICMode(const CSxMessage& message) {
  // 10050 arrives as a one-value message without the attribute text; there
  // is nothing to report from it.
  const auto* m = dynamic_cast<const CSxMsgStr*>(&message);
  if (m == nullptr) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        "CSessDataConnection::HandleContactICMode(): message " << message.GetCommand() << " carries no text, ignored");
    return;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleContactICMode(): response='" << m->GetText() << "'");
  uint32_t contactId = 0, mode = 0;
  for (const auto& p : KeyValuePieces(m->GetText())) {
    if (p.first == "cid") contactId = FCStringToUInt(p.second);
    if (p.first == "mid") mode = FCStringToUInt(p.second);
  }
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Status Update, cid:" << contactId << ",nICMode:" << mode);
  Endpoint().OnReceiveContactICMode(m_token, contactId, mode);
}

void CSessDataConnection::HandleReceiveContactGroup(const CSxMessage& message) {
  const CSxMessage::Command command = message.GetCommand();
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleReceiveContactGroup( " << command << " )");
  switch (command) {
    case 6002: {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "HandleReceiveContactGroup(CMD_CONTACT_GROUP_LIST)");
      const auto* m = As<CSxMsgComponentExt>(message, "HandleReceiveContactGroup");
      if (m == nullptr) return;
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "  Group List -- cgid(" << m->GetId() << "), cgname('" << m->GetName() << "'), desc('" << m->GetDesc()
                                       << "')");
      Endpoint().OnReceiveContactGroup(m_token, 0, m->GetId(), m->GetName());
      return;
    }
    case 6005:
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "HandleReceiveContactGroup(CMD_GET_CONTACT_GROUPS_NONE): WARNING: No other user on network!");
      Endpoint().OnReceiveContactGroupsError(m_token, -1);
      return;
    case 6009:
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "HandleReceiveContactGroup(CMD_GET_CONTACT_GROUPS_FAILED): Error: Get CGRoup Failed");
      Endpoint().OnReceiveContactGroupsError(m_token, -2);
      return;
    case 6017:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "HandleReceiveContactGroup(CMD_ADD_CONTACT_GROUP_FAILED): WARNING!");
      Endpoint().OnReceiveRequestResult(m_token, 1, 2);
      return;
    case 6027: {
      FC_TRACE(FC_TRACE_LIFE, kCategory, "HandleReceiveContactGroup(CMD_DEL_CONTACT_GROUP_OK)");
      const auto* m = As<CSxMsg1x8>(message, "HandleReceiveContactGroup");
      if (m == nullptr) return;
      Endpoint().OnReceiveContactGroup(m_token, 1, static_cast<uint32_t>(m->GetValue()), FCString());
      return;
    }
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory,
               "HandleReceiveContactGroup(DEFAULT): WARNING: GET USER: Message unknown: " << command);
  }
}

void CSessDataConnection::HandleReceiveContact(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleReceiveContact");
  const CSxMessage::Command command = message.GetCommand();
  switch (command) {
    case 7002: {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleReceiveContact, Contact List");
      const auto* m = As<CSxMsgStr>(message, "HandleReceiveContact");
      if (m == nullptr) return;
      const FCString& text = m->GetText();
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "recv Contact:" << text);
      uint32_t id = 0, group = 0;
      FCString user, keyname;
      for (const auto& p : KeyValuePieces(text)) {
        if (p.first == "id") id = FCStringToUInt(p.second);
        if (p.first == "uname") user = p.second;
        if (p.first == "keyname") keyname = p.second;
        if (p.first == "cgid") group = FCStringToUInt(p.second);
      }
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Contact List, id:" << id << ",userName:" << user << ",groupId:" << group);
      if (user.compare(0, 2, "__") == 0) {
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
                 "DEMO: it is an Interface (for Demo):" << id << ",InterfaceName:" << user << ",groupId:" << group);
        Endpoint().OnReceiveObservedChannel(m_token, 22012, static_cast<int>(id), user, keyname, 2, 0, OXPAddress());
      }
      Endpoint().OnReceiveContact(m_token, 0, id, group, text);
      return;
    }
    case 7005:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "Error: CMD_GET_CONTACTS_NONE");
      Endpoint().OnReceiveContactsError(m_token, -1);
      return;
    case 7009:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "WARNING: CMD_GET_CONTACTS_FAILED");
      Endpoint().OnReceiveContactsError(m_token, -2);
      return;
    case 7021: {
      const auto* m = As<CSxMsg1x8>(message, "HandleReceiveContact");
      if (m == nullptr) return;
      Endpoint().OnReceiveContact(m_token, 1, static_cast<uint32_t>(m->GetValue()), 0, FCString());
      return;
    }
    case 7017:
      Endpoint().OnReceiveRequestResult(m_token, 4, 2);
      return;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: GET USER: Message unknown: " << command);
  }
}

void CSessDataConnection::HandleContactInfo(const CSxMessage& message) {
  const CSxMessage::Command command = message.GetCommand();
  if (command == 8002) {
    const auto* m = As<CSxMsgStr>(message, "HandleContactInfo");
    if (m == nullptr) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "recv Contact:" << m->GetText());
    uint32_t id = 0;
    FCString user;
    for (const auto& p : KeyValuePieces(m->GetText())) {
      if (p.first == "id") id = FCStringToUInt(p.second);
      if (p.first == "uname") user = p.second;
    }
    Endpoint().OnReceiveContactInfo(m_token, id, user, m->GetText());
  } else if (command == 8005 || command == 8009) {
    Endpoint().OnReceiveRequestResult(m_token, 7, 2);
  }
}

void CSessDataConnection::HandleUserStatusResult(const CSxMessage& message) {
  if (message.GetCommand() == 8305) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::CMD_UPDATE_USER_STATUS_OK");
    Endpoint().OnReceiveRequestResult(m_token, 8, 0);
  } else if (message.GetCommand() == 8309) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CSessDataConnection::CMD_UPDATE_USER_STATUS_FAILED");
    Endpoint().OnReceiveRequestResult(m_token, 8, 2);
  }
}

void CSessDataConnection::HandlePartitions(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandlePartitions");
  switch (message.GetCommand()) {
    case 2002: {
      const auto* m = As<CSxMsgComponentExt>(message, "HandlePartitions");
      if (m == nullptr) return;
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "Partition List, id:" << m->GetId() << ",name:" << m->GetName() << ",desc:" << m->GetDesc());
      Endpoint().OnReceivePartition(m_token, m->GetId(), m->GetName(), m->GetDesc());
      return;
    }
    case 2005:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: CMD_GET_PARTITIONS_NONE");
      Endpoint().OnReceivePartitionsError(m_token, -1);
      return;
    case 2009:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: CMD_GET_PARTITIONS_FAILED");
      Endpoint().OnReceivePartitionsError(m_token, -2);
      return;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown PARTITION List Cmd");
  }
}

void CSessDataConnection::HandleRole(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleRole");
  switch (message.GetCommand()) {
    case 3002: {
      const auto* m = As<CSxMsgComponentExt>(message, "HandleRole");
      if (m == nullptr) return;
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "Group List, id:" << m->GetId() << ",name:" << m->GetName() << ",desc:" << m->GetDesc());
      Endpoint().OnReceiveRole(m_token, m->GetId(), m->GetName(), m->GetDesc());
      return;
    }
    case 3005:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: CMD_GET_ROLES_NONE");
      Endpoint().OnReceiveRoleResult(m_token, -1);
      return;
    case 3009:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: CMD_GET_ROLES_FAILED");
      Endpoint().OnReceiveRoleResult(m_token, -2);
      return;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown ROLE LIST Cmd");
  }
}

void CSessDataConnection::HandleJoinPartition(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleJoinPartition");
  if (message.GetCommand() == 2505) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Join Partition OK");
    SendCommand(3000, 0);
  } else if (message.GetCommand() == 2509) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR:JOIN Partition FAILED");
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: JOIN Partition: Message unknown");
  }
}

void CSessDataConnection::HandleJoinRole(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleJoinRole");
  if (message.GetCommand() == 3505) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Join Role OK");
    Endpoint().OnReceiveRoleResult(m_token, 1);
  } else if (message.GetCommand() == 3509) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR:JOIN ROLES FAILED");
    Endpoint().OnReceiveRoleResult(m_token, -1);
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "WARNING: JOIN ROLES: Message unknown");
    Endpoint().OnReceiveRoleResult(m_token, -2);
  }
}

void CSessDataConnection::HandleDialExtension(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleDialExtension");
  if (message.GetCommand() == 5005) {
    Endpoint().OnReceiveDialExtensionResult(m_token, 1);
  } else if (message.GetCommand() == 5009) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: Dial extension FAILED");
    Endpoint().OnReceiveDialExtensionResult(m_token, -1);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: HandleDialExtension, unknown command");
  }
}

void CSessDataConnection::HandlePTT(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CSessDataConnection::HandlePTT");
  const bool pressed = m_pttState != 0;
  if (message.GetCommand() == 20005) {
    Endpoint().OnReceivePTT(m_token, pressed ? 1 : 0);
  } else if (message.GetCommand() == 20009) {
    Endpoint().OnReceivePTT(m_token, pressed ? 0 : 1);
  }
}

void CSessDataConnection::HandleChangePassword(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleChangePassword");
  if (message.GetCommand() == 1005) Endpoint().OnReceiveChangePasswordResult(m_token, 0);
  if (message.GetCommand() == 1009) Endpoint().OnReceiveChangePasswordResult(m_token, 2);
}

void CSessDataConnection::HandleAltCredential(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleAltCredential()");
  FCString host, user, password, extra;
  const CSxMessage::Command command = message.GetCommand();
  if (command == 1057) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CMD_GET_ALTCREDENTIALS_NO_AUTH");
  } else if (command == 1059) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CMD_GET_ALTCREDENTIALS_FAILED");
  } else if (command == 1055) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CMD_GET_ALTCREDENTIALS_OK");
    if (const auto* m = As<CSxMsgStr>(message, "HandleAltCredential")) {
      for (const FCString& piece : FCStringSplit(m->GetText(), ";")) {
        const size_t eq = piece.find('=');
        const FCString key = eq == FCString::npos ? piece : piece.substr(0, eq);
        const FCString value = eq == FCString::npos ? piece : piece.substr(eq + 1);
        if (key == "hostname") {
          host = value;
        } else if (key == "uname") {
          user = value;
        } else if (key == "passwd") {
          password = value;
        } else {
          extra += piece;
        }
      }
    }
  }
  Endpoint().OnReceiveAltCredentials(m_token, command, host, user, password, extra);
}

void CSessDataConnection::HandleForceDisconnect(const CSxMessage& message) {
  const auto* m = As<CSxMsgStr>(message, "HandleForceDisconnect");
  if (m == nullptr) return;
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleForceDisconnect(): reason:'" << m->GetText() << "'");
  FCString reason, codec;
  for (const auto& p : KeyValuePieces(m->GetText())) {
    if (p.first == "reason") reason = p.second;
    if (p.first == "codec") codec = p.second;
  }
  Endpoint().OnReceiveForceDisconnect(m_token, reason, codec);
}

// --------------------------------------------------------- channel answers

void CSessDataConnection::HandleAvailableChannel(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleAvailableChannel()");
  const CSxMessage::Command command = message.GetCommand();
  if (command == 22002) {
    const auto* m = As<CSxMsgComponentExt>(message, "HandleAvailableChannel");
    if (m == nullptr) return;
    FCString name, extra;
    int direction = -1, status = -1;
    WalkChannelTokens(
        m->GetName(),
        [](const FCString& k) { return k == "displayName" || k == "direction" || k == "status" || k == "extraParam"; },
        [&](const FCString& k, const FCString& v) {
          if (k == "displayName") name = v;
          if (k == "direction") direction = FCStringToInt(v);
          if (k == "status") status = FCStringToInt(v);
          if (k == "extraParam") extra = v;
        });
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleAvailableChannel(): (" << m->GetId() << "), displayName('" << name << "), direction -UNUSED-('"
                                           << direction << "'), status -UNUSED-('" << status << "'), extraParam('"
                                           << extra << "'), desc('" << m->GetDesc() << ")");
    Endpoint().OnReceiveAvailableChannel(m_token, 22002, static_cast<int>(m->GetId()), name, status, extra);
  } else if (command == 22004 || command == 22006) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             (command == 22004 ? "HandleChannelConfList(): CMD_GET_AVAILABLE_CHANNELS_NONE"
                               : "HandleConfs(): ERROR: CMD_GET_AVAILABLE_CHANNELS_FAILED"));
    Endpoint().OnReceiveAvailableChannel(m_token, static_cast<int>(command), -1, FCString(), -1, FCString());
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown Available Channels Cmd(" << command << ")");
  }
}

void CSessDataConnection::HandleObservedChannels(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleObservedChannels()");
  const CSxMessage::Command command = message.GetCommand();
  if (command == 22012) {
    const auto* m = As<CSxMsgComponentExt>(message, "HandleObservedChannels");
    if (m == nullptr) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleChannelContact(): '" << m->GetName() << "'");
    FCString name, keyname;
    int permissions = 0, status = -1;
    OXPAddress address;
    const bool kept = WalkChannelTokens(
        m->GetName(),
        [](const FCString& k) {
          return k == "displayName" || k == "keyname" || k == "permissions" || k == "status" || k == "cadd";
        },
        [&](const FCString& k, const FCString& v) {
          if (k == "displayName") name = v;
          if (k == "keyname") keyname = v;
          if (k == "permissions") permissions = FCStringToInt(v);
          if (k == "status") status = FCStringToInt(v);
          if (k == "cadd") address = OXPAddress::FromString(v);
        });
    if (!kept) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: Recv Cmd to REMOVE channelContact, not yet implemented.");
      return;
    }
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleObservedChannels(): Received Observed Channel("
                 << std::hex << m->GetId() << "), channelDisplayName('" << name << "'), permissions('" << permissions
                 << "'), desc('" << m->GetDesc() << "ChannelAddress:" << address.GetValue() << std::dec << ")");
    Endpoint().OnReceiveObservedChannel(m_token, 22012, static_cast<int>(m->GetId()), name, keyname, permissions,
                                        status, address);
  } else if (command == 22014 || command == 22016) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             (command == 22014 ? "HandleChannelContact(): CMD_GET_CHANNEL_CONTACTS_NONE"
                               : "HandleChannelContact(): ERROR: CMD_GET_CHANNEL_CONTACTS_FAILED"));
    Endpoint().OnReceiveObservedChannel(m_token, static_cast<int>(command), -1, FCString(), FCString(), 0, 0,
                                        OXPAddress());
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown HandleChannelContacts Cmd(" << command << ")");
  }
}

void CSessDataConnection::HandleChannelConfigurations(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleChannelConfigurations()");
  const CSxMessage::Command command = message.GetCommand();
  if (command == 22022) {
    const auto* m = As<CSxMsgComponentExt>(message, "HandleChannelConfigurations");
    if (m == nullptr) return;
    FCString login, password, name, keyname, config, extra;
    int direction = -1, portIndex = -1, autoConnect = 0;
    WalkChannelTokens(
        m->GetName(),
        [](const FCString& k) {
          return k == "loginName" || k == "loginPassword" || k == "displayName" || k == "keyname" || k == "direction" ||
                 k == "portIndex" || k == "autoConnect" || k == "configParams" || k == "extraParam";
        },
        [&](const FCString& k, const FCString& v) {
          if (k == "loginName") login = v;
          if (k == "loginPassword") password = v;
          if (k == "displayName") name = v;
          if (k == "keyname") keyname = v;
          if (k == "direction") direction = FCStringToInt(v);
          if (k == "portIndex") portIndex = FCStringToInt(v);
          if (k == "autoConnect") autoConnect = FCStringToInt(v);
          if (k == "configParams") config = v;
          if (k == "extraParam") extra = v;
        });
    // The record holds a login password: only these fields are traced.
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleChannelConfigurations(): channel(" << m->GetId() << "), displayName('" << name << "'), direction("
                                                       << direction << "), portIndex(" << portIndex << "), autoConnect("
                                                       << autoConnect << ")");
    Endpoint().OnReceiveChannelConfiguration(m_token, 22022, static_cast<int>(m->GetId()), login, password, name,
                                             keyname, direction, portIndex, autoConnect);
  } else if (command == 22024 || command == 22026) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             (command == 22024 ? "HandleChannelConfList(): CMD_GET_CHANNEL_CONFIGURATIONS_NONE"
                               : "HandleConfs(): ERROR: CMD_CHANNEL_CONFIGURATIONS_FAILED"));
    Endpoint().OnReceiveChannelConfiguration(m_token, static_cast<int>(command), -1, FCString(), FCString(), FCString(),
                                             FCString(), 0, 0, 0);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown Channels Configurations Cmd(" << command << ")");
  }
}

void CSessDataConnection::HandleChannelConfs(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleChannelConfs()");
  const CSxMessage::Command command = message.GetCommand();
  if (command == 22032) {
    const auto* m = As<CSxMsgComponentExt>(message, "HandleChannelConfs");
    if (m == nullptr) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleChannelConfs(): '" << m->GetName() << "'");
    uint64_t confId = 0;
    FCString name;
    int permissions = 0;
    const bool kept = WalkChannelTokens(
        m->GetName(), [](const FCString& k) { return k == "confId" || k == "displayName" || k == "permissions"; },
        [&](const FCString& k, const FCString& v) {
          if (k == "confId") confId = FCStringToUInt64(v, 16);
          if (k == "displayName") name = v;
          if (k == "permissions") permissions = FCStringToInt(v);
        });
    if (!kept) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleChannelConfs(): Received conf for channelid("
                 << m->GetId() << "), confid(" << std::hex << confId << std::dec << "), displayName('" << name
                 << "'), permissions('" << permissions << "'), desc('" << m->GetDesc() << ")");
    Endpoint().OnReceiveChannelConference(m_token, 22032, static_cast<int>(m->GetId()), confId, name, permissions);
  } else if (command == 22034) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "HandleChannelConfList(): CMD_GET_CHANNEL_CONFERENCES_NONE");
    Endpoint().OnReceiveChannelConference(m_token, -22034, -1, 0, FCString(), 0);
  } else if (command == 22036) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "HandleConfs(): ERROR: CMD_GET_CHANNEL_CONFERENCES_FAILED");
    Endpoint().OnReceiveChannelConference(m_token, 22036, -1, 0, FCString(), 0);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown Channel CONFERENCES LIST Cmd(" << command << ")");
  }
}
