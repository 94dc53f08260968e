/*
 * Turns requests for one data connection into addressed binary messages, and received frames into
 * endpoint callbacks. Outgoing calls build a message and hand it to SendTo, which serialises it
 * for the session, conference or status service or for a given peer address. Incoming bytes enter
 * at OnReceive, become a message object, and pass through Dispatch and Route to the handler for
 * their command; handlers check the message class, parse its fields or text, and report to the
 * endpoint under m_token. Requests do not wait for answers. One piece of state links the two
 * directions: SetPTT saves m_pttState, and HandlePTT reads it.
 */
#include "sess/sessdataconnection.h"

#include <boost/assert.hpp>
#include <functional>
#include <iterator>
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

// The message as the class the command table gives command C; null (logged)
// when a handler is given another one, so no handler reads fields its message
// lacks.
template <SxCommand C>
const SxMessageOf<C>* As(const CSxMessage& message, const char* handler) {
  // A pointer cast yields null on a mismatch instead of throwing, so callers need just a null
  // test. Some handlers serve several commands but name a single one here, such as
  // HandleInvitation with CMD_CONF_INVITE. That works as long as the command table gives those
  // commands the same class; otherwise the message is logged and dropped.
  const auto* typed = dynamic_cast<const SxMessageOf<C>*>(&message);
  if (typed == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CSessDataConnection::" << handler << "() message " << message.GetCommand()
                                     << " is not of the expected class, dropped");
  }
  return typed;
}

// Pieces of "key=value;key=value": a piece without '=' is key and value.
std::vector<std::pair<FCString, FCString>> KeyValuePieces(const FCString& text) {
  // The split is at the first '=' of a piece, so a value may itself contain '='.
  // "id=5;uname=a=b;x" gives (id, 5), (uname, a=b) and (x, x). Order and duplicates are kept;
  // callers that assign while looping therefore end up with the last value of a repeated key.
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
  // Both separators are split at once, so the walk sees a flat token list and a value cannot
  // contain '=' or ';'. "displayName=Ops;foo=1;status=2" becomes six tokens: displayName takes
  // Ops, foo and 1 are skipped one at a time, and status takes 2. "extraParam=a=b" passes on a and
  // skips b.
  const std::vector<FCString> tokens = FCStringSplit(text, "=;");
  for (size_t i = 0; i < tokens.size();) {
    // Tested before isKey, but just at positions the walk stops on. In "displayName=remove" the
    // word is consumed as a value and does not end the walk. Values found before a real "remove"
    // have already gone to take, so a caller that must ignore removed records has to check the
    // result.
    if (tokens[i] == "remove") return false;
    if (isKey(tokens[i])) {
      // A recognised key that is the last token has no value; take is not called, and the caller's
      // default stays in place.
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
  // Groups are printed without leading zeros, so a group of 0x00AB appears as "ab". The separator
  // is written before groups 1 to 3, which leaves no dot at either end.
  for (unsigned i = 0; i < 4; ++i) out << (i ? "." : "") << address.GetGroup(i);
  return out.str();
}

// Tells whether type lies in one of the ranges. Both ends are inclusive, so {9, 18} accepts 9 and
// 18, and a single value is written as a pair of equal numbers such as {33, 33}. An empty list
// gives false.
bool InSet(uint32_t type, std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  for (const auto& r : ranges) {
    if (type >= r.first && type <= r.second) return true;
  }
  return false;
}

// Device types of the participant lists.
bool IsListDeviceType(uint32_t type) {
  // This set is close to the one in HandleStatusUpdate but not interchangeable with it: 30 is
  // accepted here and not there, while 8 and 26 to 28 are accepted there and not here.
  return InSet(type, {{9, 18}, {22, 25}, {29, 30}, {33, 33}, {40, 40}, {99, 99}});
}

// The invitation codes of the endpoint's hooks and forwarders, by code; code
// 4 (unknown) is sent as a rejection and never received.
constexpr SxCommand kInviteCommands[] = {CMD_CONF_INVITE,         CMD_CONF_CANCEL_INVITE,  CMD_CONF_ACCEPT,
                                         CMD_CONF_REJECT,         CMD_CONF_REJECT,         CMD_CONF_TIMED_OUT,
                                         CMD_CONF_ABORT_INCOMING, CMD_CONF_ABORT_OUTGOING, CMD_CONF_INVITE_FORCED};
constexpr int kInviteUnknown = 4;

// Indexes the table with no range check, so the code must be 0 to 8. OnSendInvite tests the range
// first, and HandleInvitation passes codes that InviteCode found in the table.
const char* InviteName(int code) { return SxCommandName(kInviteCommands[code]); }

// The code of a received invitation command; -1 for none.
int InviteCode(CSxMessage::Command command) {
  for (int code = 0; code < static_cast<int>(std::size(kInviteCommands)); ++code) {
    // CMD_CONF_REJECT stands in the table at 3 and at 4. Leaving out 4 makes a received rejection
    // map to 3, whatever the order in which the table is searched.
    if (code != kInviteUnknown && kInviteCommands[code] == command) return code;
  }
  return -1;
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
  // Common exit for the outgoing messages of this class. The source address is the fixed kStation,
  // whichever client is connected; just the destination varies. The message is serialised before
  // this returns, so callers can pass a temporary.
  const std::vector<uint8_t> bytes = SerializeSxMessage(OXPAddress(SxAddress::kStation), OXPAddress(to), message);
  // An empty buffer means there is nothing to put on the wire. The call then ends without a trace
  // or a result, so a caller cannot tell that its request was not sent.
  if (bytes.empty()) return;
  Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void CSessDataConnection::SendCommand(CSxMessage::Command command, uint32_t value) {
  // Shortcut for session service commands with one 32-bit value. Requests that have no argument of
  // their own pass 0. Commands for the conference and status services must call SendTo directly,
  // because the destination is fixed here.
  SendTo(SxAddress::kSessionService, CSxMsg1x4(command, value));
}

void CSessDataConnection::SendCommand2(CSxMessage::Command command, uint32_t value1, uint32_t value2) {
  SendTo(SxAddress::kSessionService, CSxMsg2x4(command, value1, value2));
}

void CSessDataConnection::SendCommandString(CSxMessage::Command command, const FCString& text) {
  // The complete request text goes to the trace, so whatever a caller puts into the string can be
  // read there at verbose level.
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Request:" << text);
  SendTo(SxAddress::kSessionService, CSxMsgStr(command, text));
}

// Like the other OnGet requests below, this returns as soon as the message is handed over. The
// answer arrives later through OnReceive as a command of its own, here in HandlePreferences, and
// there may be several answer messages for one request.
void CSessDataConnection::OnGetPreferences() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetPreferences()");
  SendCommand(SXCMD_GET_PREFERENCES, 0);
}

void CSessDataConnection::OnGetContactGroups() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetContactGroups():");
  SendCommand(SXCMD_GET_CONTACT_GROUPS, 0);
}

void CSessDataConnection::OnGetContacts() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CSessDataConnection::OnGetContacts(): Sending request(CMD_GET_CONTACT_LIST) to QSM...");
  SendCommand(CMD_GET_CONTACT_LIST, 0);
}

void CSessDataConnection::OnGetAltCredentials() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetAltCredentials()");
  SendCommand(SXCMD_GET_ALTCREDENTIALS, 0);
}

void CSessDataConnection::OnGetChannelContacts() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetChannelContacts()");
  SendCommand(SXCMD_GET_CHANNEL_CONTACTS, 0);
}

void CSessDataConnection::OnGetChannelsConfiguration() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetChannelsConfiguration()");
  SendCommand(SXCMD_GET_CHANNEL_CONFIGURATIONS, 0);
}

// Unlike the other channel requests, this one needs an argument: the channel id travels as the
// command's value. HandleChannelConfs receives the answers, and its callback carries a channel id
// again so they can be matched.
void CSessDataConnection::OnGetChannelConferences(uint32_t channelId) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetChannelsConfiguration()");
  SendCommand(SXCMD_GET_CHANNEL_CONFERENCES, channelId);
}

void CSessDataConnection::OnGetAvailableChannels() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::OnGetAvailableChannels()");
  SendCommand(SXCMD_GET_AVAILABLE_CHANNELS, 0);
}

void CSessDataConnection::SetPTT(int state) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, Request SetPTT, PTT:" << state);
  // Saved before the request is sent, because HandlePTT has nothing else to tell it which state an
  // OK or FAILED answer refers to. If this were set after sending, a quick answer could be read
  // against the previous state.
  m_pttState = state;
  SendCommand(SXCMD_SET_PTT, static_cast<uint32_t>(state));
}

// First step of a chain. When the join succeeds, HandleJoinPartition asks for the roles by itself,
// and these reach the endpoint through HandleRole; RequestRole can then join one of them.
void CSessDataConnection::RequestPartition(uint32_t id) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, Request Partition:" << id);
  SendCommand(SXCMD_JOIN_PARTITION, id);
}

void CSessDataConnection::RequestRole(uint32_t id) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, Request Role:" << id);
  SendCommand(SXCMD_JOIN_ROLE, id);
}

void CSessDataConnection::OnModifyContact(uint32_t userId, uint32_t groupId, int action) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CSessDataConnection::OnModifyContact( userId:" << userId << ", groupId:" << groupId << " )");
  // Action 0 adds the user to the group and needs both ids. Action 1 deletes by user id alone, so
  // groupId plays no part. Action 2 is traced and sends nothing, and other values are ignored
  // without a trace.
  switch (action) {
    case 0:
      SendCommand2(SXCMD_ADD_CONTACT, userId, groupId);
      break;
    case 1:
      SendCommand(SXCMD_DELETE_CONTACT, userId);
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
  SendCommand(SXCMD_SET_IC_MODE, mode);
}

void CSessDataConnection::OnAddChannel2Configuration(int channelId, int portIndex, int direction, int autoConnect,
                                                     const FCString& extraParam) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, OnAddChannel2Configuration");
  // With channel 7, port index 0, direction 1 and autoConnect 1 the text is
  // "channelid=7;portIndex=0;direction=1;autoConnect=1;extraParam=" followed by extraParam. That
  // parameter is added exactly as given and stands last, so its content cannot come between the
  // numeric fields.
  SendCommandString(SXCMD_ADD_CHANNEL_TO_CONFIGURATION,
                    "channelid=" + FCStringFromInt(channelId) + ";portIndex=" + FCStringFromInt(portIndex) +
                        ";direction=" + FCStringFromInt(direction) + ";autoConnect=" + FCStringFromInt(autoConnect) +
                        ";extraParam=" + extraParam);
}

void CSessDataConnection::OnSendChannelPortRequest(int channelId, int port, int direction, const FCString& extraParam) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, OnAddChannel2Configuration");
  // Close to the text of OnAddChannel2Configuration, but the key here is "port" instead of
  // "portIndex" and there is no autoConnect. The key names are part of the message, so the two
  // strings cannot be merged without changing one request.
  SendCommandString(SXCMD_CHANNEL_PORT_REQUEST,
                    "channelid=" + FCStringFromInt(channelId) + ";port=" + FCStringFromInt(port) +
                        ";direction=" + FCStringFromInt(direction) + ";extraParam=" + extraParam);
}

void CSessDataConnection::OnRequestConfList(bool flag) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection, Request Conferences");
  // Conference requests go to their own service address, which is why SendCommand is not used. The
  // flag is sent as 1 or 0, and the list comes back in HandleConfs.
  SendTo(SxAddress::kConferenceService, CSxMsg1x4(CMD_GET_CONFS, flag ? 1 : 0));
}

void CSessDataConnection::OnSendConfLink(const Presence::ConferenceConfLinkKey& key, uint32_t ifbDimLevel,
                                         uint8_t confRequest) {
  CSxConferenceLinkItem item;
  item.confId = key.GetConferenceKey().GetId();
  item.progId = Presence::ProgramKey(key.GetProgramKey());
  item.ifbDimLevel = ifbDimLevel;
  // Optional item fields travel with a has-flag, as the receiving handlers in this class also
  // expect. The flag marks confRequest as present even when its value is 0.
  item.hasConfRequest = true;
  item.confRequest = confRequest;
  // The conference id decides the message class. 0xFFFFFFFF, the largest 32-bit value, selects the
  // IFB list; other ids, 0 included, go out as a conference link list. Both carry the same item to
  // the same service.
  if (item.confId == 0xFFFFFFFFu) {
    SendTo(SxAddress::kConferenceService, CSxMsgConferenceIFBList(item));
  } else {
    SendTo(SxAddress::kConferenceService, CSxMsgConferenceLinkList(CMD_CONF_LINKS_LIST, item));
  }
}

void CSessDataConnection::OnSetConfUpdate(const ConferenceKey& key, uint32_t status) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
           "CSessDataConnection::OnSetConfUpdate() CMD_UPDATE_CONF_STATUS" << key.GetId() << ", " << status << " )");
  // HandleConfUpdate handles the two answers: CMD_UPDATE_CONF_STATUS_OK comes back with a
  // conference id and status, and CMD_UPDATE_CONF_STATUS_FAILED is reported as status -1.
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
  // Sent to the session service, while the client status and display name above go to the status
  // service.
  SendTo(SxAddress::kSessionService, CSxMsgComponent(CMD_FC_UPDATE_CLIENT_MASTER, masterId, parameters, "cu"));
}

void CSessDataConnection::OnSendInvite(int code, const FCString& sourceUser, const ConferenceKey& key,
                                       OXPAddress dest) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::OnSendInvite()");
  // Starting value for codes outside the table. Code 9 or -1 therefore still sends a message, a
  // rejection, but skips the detail trace below. Code 2 sends CMD_CONF_ACCEPT, and code 4 sends
  // CMD_CONF_REJECT through its table entry.
  CSxMessage::Command command = CMD_CONF_REJECT;
  // The table size is cast to int so that the comparison stays signed. Compared with an unsigned
  // size, a negative code would turn into a very large number.
  if (code >= 0 && code < static_cast<int>(std::size(kInviteCommands))) {
    command = kInviteCommands[code];
    if (code == kInviteUnknown) {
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
  // Invitations go straight to the address given by the caller instead of one of the fixed
  // services. HandleInvitation hands the endpoint the sender's address in the same type, so it can
  // be used as dest for a reply.
  SendTo(dest.GetValue(), CSxMsgInvite(command, key.GetId(), sourceUser));
}

void CSessDataConnection::OnSendChatMsg(const ParticipantKey& key, const FCString& user, const FCString& text,
                                        OXPAddress dest) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection, OnSendChatMsg");
  // As with invitations, the destination is the caller's address. The id, user and text sent here
  // are the three fields that HandleChatMsg reads on the receiving side.
  SendTo(dest.GetValue(), CSxMsgChat(key.GetId(), user, text));
}

// ----------------------------------------------------------------- receive

void CSessDataConnection::OnReceive(const uint8_t* data, uint32_t size) {
  FC_TRACE(FC_TRACE_LINK, kCategory, "CSessDataConnection::OnReceive(): size=" << size);
  // Checked before the data is touched, whatever the size says. A null buffer ends here, without
  // the trace that a malformed frame gets below.
  if (data == nullptr) return;
  // The frame begins with two 8-byte addresses, the sender's at offset 0 and the receiver's at
  // offset 8. The size test must come before both reads, or a short frame would be read past its
  // end.
  if (size >= kSxAddressHeaderBytes) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
             "CSessDataConnection::OnReceive() from " << Dotted(OXPAddress::FromBytes(8, data)) << " to "
                                                      << Dotted(OXPAddress::FromBytes(8, data + 8)));
  }
  OXPAddress from;
  // A frame too short for the address header is treated like one that cannot be decoded: message
  // stays null and the frame is dropped below. On success from holds the sender's address, which
  // Dispatch needs for invitations and chat.
  CSxMessage* message =
      size >= kSxAddressHeaderBytes ? sxMsgCreator::CreateFromFrame(data, size, &from, nullptr) : nullptr;
  if (message == nullptr) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "SXMXOxpCall: Invalid message supplied by Sender");
    return;
  }
  // The message belongs to this method and is deleted as soon as Dispatch returns. Handlers, and
  // the endpoint callbacks they make, run inside that call and must copy what they want to keep; a
  // stored reference or pointer to the message would dangle.
  Dispatch(*message, from);
  delete message;
}

void CSessDataConnection::Dispatch(const CSxMessage& message, OXPAddress from) {
  // The handler group comes from the command number, not from the class of the object. That is why
  // handlers check the class again with As before they read fields.
  switch (SxHandlerOf(message.GetCommand())) {
    case SxHandler::Ignored:
      return;
// Makes one case per group name and pastes the name onto Handle, so a group called Confs calls
// HandleConfs. A group added to SX_HANDLER_GROUPS needs a member function of that name here,
// otherwise the build fails.
#define SX_ROUTE(group)  \
  case SxHandler::group: \
    return Route(&CSessDataConnection::Handle##group, message, from);
      SX_HANDLER_GROUPS(SX_ROUTE)
#undef SX_ROUTE
  }
}

// Overload for handlers that do not use the sender. The compiler picks between the two Route
// functions by the handler's signature, so the macro in Dispatch can write the same call for both
// kinds; the address is simply dropped here.
void CSessDataConnection::Route(void (CSessDataConnection::*handler)(const CSxMessage&), const CSxMessage& message,
                                OXPAddress) {
  (this->*handler)(message);
}

// Overload for handlers that take the sender's address, which are HandleInvitation and
// HandleChatMsg. Adding an OXPAddress parameter to a handler is enough to move it to this path,
// with no change to Dispatch.
void CSessDataConnection::Route(void (CSessDataConnection::*handler)(const CSxMessage&, OXPAddress),
                                const CSxMessage& message, OXPAddress from) {
  (this->*handler)(message, from);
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
  if (const auto* m = As<SXCMD_RAW_DATA>(message, "HandleRawData")) Endpoint().OnReceiveRawData(m_token, m->GetBytes());
}

void CSessDataConnection::HandleUnknownMessage(const CSxMessage& message) {
  // Passes the message on by reference, undecoded. It stays valid just for the length of this
  // callback, because OnReceive deletes it afterwards.
  Endpoint().OnReceiveUnknownMessage(m_token, message);
}

// ------------------------------------------- presence and conference answers

void CSessDataConnection::HandleConfs(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CSessDataConnection::HandleConfs()");
  const auto* m = As<CMD_CONF_LIST>(message, "HandleConfs");
  if (m == nullptr) return;
  const auto& items = m->GetConferences();
  const uint32_t n = static_cast<uint32_t>(items.size());
  for (uint32_t i = 0; i < n; ++i) {
    const CSxConferenceItem& item = items[i];
    // Permissions are optional in an item. When they are absent the endpoint gets 0, the same
    // value as for an explicit 0.
    const uint32_t permissions = item.hasPerms ? item.perms : 0;
    const ConferenceKey key(item.id);
    // Both the flag and the value must be set: an item that carries the remove field with false is
    // an ordinary update.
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
    // i and n are the item's place and the item count of this message, with removals counted in.
    // For three items of which the second is a removal, the updates arrive with (0, 3) and (2, 3),
    // so a receiver cannot expect consecutive positions, nor that the last position comes as an
    // update.
    Endpoint().OnReceiveConferenceConfigUpdate(m_token, key, permissions, item.name, item.keyname, i, n);
  }
}

void CSessDataConnection::HandleConfLinks(const CSxMessage& message) {
  const auto* m = As<CMD_CONF_LINKS_LIST>(message, "HandleConfLinks");
  if (m == nullptr) return;
  const auto& items = m->GetConferenceLinks();
  // An empty list is an answer too, and the endpoint is told so by a separate callback with -1.
  // Without this branch the loop below would run zero times and the endpoint would hear nothing.
  if (items.empty()) {
    Endpoint().OnReceiveConfLinksNone(m_token, -1);
    return;
  }
  if (message.GetCommand() != CMD_CONF_LINKS_LIST) return;
  // One callback per link, in message order, with the decoded item passed as it is.
  for (const auto& item : items) Endpoint().OnReceiveConfLink(m_token, item);
}

void CSessDataConnection::HandleServerList(const CSxMessage& message) {
  if (message.GetCommand() == CMD_DELETE_SERVER) return;
  const auto* m = As<CMD_SERVER_LIST>(message, "HandleServerList");
  if (m == nullptr) return;
  for (const auto& item : m->GetServers()) Endpoint().OnReceiveServer(m_token, item);
}

void CSessDataConnection::HandleConfUpdate(const CSxMessage& message) {
  const CSxMessage::Command command = message.GetCommand();
  if (command == CMD_UPDATE_CONF_STATUS_OK || command == CMD_UPDATE_CONF_STATUS_FAILED) {
    // The OK and FAILED answers are read through one class, named by the OK command. The id and
    // the status are its two values.
    const auto* m = As<CMD_UPDATE_CONF_STATUS_OK>(message, "HandleConfUpdate");
    if (m == nullptr) return;
    const ConferenceKey key(static_cast<uint32_t>(m->GetValue1()));
    if (command == CMD_UPDATE_CONF_STATUS_OK) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdate(): CMD_UPDATE_CONF_STATUS_OK");
      Endpoint().OnReceiveConfUpdate(m_token, key, static_cast<int>(m->GetValue2()));
    } else {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "HandleConfUpdate(): CMD_UPDATE_CONF_STATUS_FAILED");
      // A failed update reports -1 in place of the status; the conference key is still filled in
      // from the message, so the endpoint can tell which request failed.
      Endpoint().OnReceiveConfUpdate(m_token, key, -1);
    }
    return;
  }
  if (command != CMD_CONF_PARTICIPANT_LIST && command != CMD_UPDATE_CONF_PARTICIPANT) return;
  const auto* m = As<CMD_CONF_PARTICIPANT_LIST>(message, "HandleConfUpdate");
  if (m == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdate(): CMD_CONF_PARTICIPANT_LIST/CMD_UPDATE_CONF_PARTICIPANT");
  for (const CVParticipantItem& item : m->GetParticipants()) {
    // A participant's state belongs to the pair of participant and conference, so the same
    // participant can be reported separately for several conferences.
    const ParticipantConfLinkKey key{ParticipantKey(item.id), ConferenceKey(item.confId)};
    // Listed device types are reported with 0 as the second argument, and they can also yield call
    // and event callbacks. The remaining types take the else branch, where type 1 gives 0 and the
    // others give 1, with no call or event report.
    if (IsListDeviceType(item.type)) {
      Endpoint().OnReceiveConfParticipant(m_token, 0, key, item.status, item.displayname);
      // Call and events are reported after the participant itself and just for a non-zero status.
      // Here a call is passed on when it is true and events when they are non-zero; the cleared
      // states come through HandleConfUpdateCall and HandleConfUpdateEvents.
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
  if (message.GetCommand() != CMD_CONF_CALL_FROM_PARTICIPANT) return;
  const auto* m = As<CMD_CONF_CALL_FROM_PARTICIPANT>(message, "HandleConfUpdateCall");
  if (m == nullptr) return;
  for (const CVParticipantItem& item : m->GetParticipants()) {
    // A missing call field is not the same as a call value of false. Items without the field are
    // skipped, so the endpoint does not take silence for the end of a call.
    if (!item.hasCall) {
      FC_TRACE(
          FC_TRACE_VERBOSE, kCategory,
          "CSessDataConnection::HandleConfUpdateCall(): no call was given='" << ParticipantKey(item.id).ToString());
      continue;
    }
    // The value is passed on as received, so false reaches the endpoint here, unlike in
    // HandleConfUpdate, which reports just active calls.
    Endpoint().OnReceiveConfCall(m_token, ParticipantConfLinkKey{ParticipantKey(item.id), ConferenceKey(item.confId)},
                                 item.call);
  }
}

void CSessDataConnection::HandleConfUpdateRMK(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdateRMK()");
  if (message.GetCommand() != SXCMD_REMOTE_MIC_KILL_LIST) return;
  const auto* m = As<SXCMD_REMOTE_MIC_KILL_LIST>(message, "HandleConfUpdateRMK");
  if (m == nullptr) return;
  // Being in the list is the whole signal: the item's other fields are not read, and the callback
  // has no state argument.
  for (const CVParticipantItem& item : m->GetParticipants()) {
    Endpoint().OnReceiveConfRMK(m_token, ParticipantConfLinkKey{ParticipantKey(item.id), ConferenceKey(item.confId)});
  }
}

void CSessDataConnection::HandleConfUpdateEvents(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "HandleConfUpdateEvents()");
  // With Boost's default settings the assertion disappears in builds that define NDEBUG. The class
  // check on the next line remains there and drops a message of another class.
  BOOST_ASSERT(message.GetCommand() == CMD_CONF_EVENTS_FROM_PARTICIPANT);
  const auto* m = As<CMD_CONF_EVENTS_FROM_PARTICIPANT>(message, "HandleConfUpdateEvents");
  if (m == nullptr) return;
  for (const CVParticipantItem& item : m->GetParticipants()) {
    if (!item.hasConferenceEvents) {
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "CSessDataConnection::HandleConfUpdateEvents(): no events were given='"
                   << ParticipantKey(item.id).ToString());
      continue;
    }
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CSessDataConnection::HandleConfUpdateEvents " << item.conferenceEvents);
    // Zero is reported as well, which lets the endpoint clear earlier events. The participant list
    // in HandleConfUpdate passes on non-zero events alone.
    Endpoint().OnReceiveConferenceEvents(
        m_token, ParticipantConfLinkKey{ParticipantKey(item.id), ConferenceKey(item.confId)}, item.conferenceEvents);
  }
}

void CSessDataConnection::HandleStatusUpdate(const CSxMessage& message) {
  const auto* m = As<CMD_TC_UPDATE_CLIENT_STATUS>(message, "HandleStatusUpdate");
  if (m == nullptr) return;
  const ParticipantKey key(static_cast<uint32_t>(m->GetId()));
  // One message class carries several independent updates. Status needs type, status and address
  // together; events, external connection and audio have their own flags further down. A message
  // may therefore cause no callback, one, or several, with status first.
  if (m->HasType() && m->HasStatus() && m->HasOxpId()) {
    const uint32_t type = m->GetType();
    const bool offline = m->IsPotentiallyOffline();
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleStatusUpdate()"
                 << " contactID=" << key.GetId() << ", cType=" << type << ", contactAddr= " << m->GetOxpId()
                 << ", nStatus=" << m->GetStatus() << ", potentiallyOffline=" << offline
                 << ", displayName=" << m->GetDisplayname());
    // The last argument of the callback separates the client kinds: types 1, 40 and 99 are
    // reported with 0, while the device types in the next branch are reported with their own
    // number, so type 24 arrives as 24.
    if (type == 40 || type == 99 || type == 1) {
      Endpoint().OnReceiveStatusUpdate(m_token, key, m->GetStatus(), m->GetOxpId(), offline, m->GetDisplayname(), 0);
    } else if (InSet(type, {{8, 18}, {22, 29}, {33, 33}})) {
      Endpoint().OnReceiveStatusUpdate(m_token, key, m->GetStatus(), m->GetOxpId(), offline, m->GetDisplayname(), type);
    } else if (type == 2) {
      // Type 2 has a callback of its own without the type argument, because its key is to be
      // treated as a channel.
      Endpoint().OnReceiveChannelStatusUpdate(m_token, key, m->GetStatus(), m->GetOxpId(), offline,
                                              m->GetDisplayname());
    } else {
      // An unknown type loses just its status. The method goes on, and events, external connection
      // state or audio in the same message are still reported.
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: unsupported Client Type:" << type);
    }
  }
  // Outside the status block on purpose of the flags: a message with events but no type or address
  // still gets here. The mask goes along with the event bits.
  if (m->HasEvents()) Endpoint().OnReceiveParticipantEvents(m_token, key, m->GetEvents(), m->GetMask());
  if (m->HasExtConnectionStatus())
    Endpoint().OnReceiveExternalConnectionStatus(m_token, key, m->GetExtConnectionStatus());
  if (m->HasAudio()) Endpoint().OnReceiveAudioDetection(m_token, key, m->GetAudio());
}

void CSessDataConnection::HandleSetDisplayName(const CSxMessage& message) {
  const auto* m = As<CMD_TC_SET_CLIENT_DISPLAY_NAME>(message, "HandleSetDisplayName");
  if (m == nullptr) return;
  Endpoint().OnReceiveSetDisplayName(m_token, ParticipantKey(static_cast<uint32_t>(m->GetId())), m->GetDisplayname());
}

// ------------------------------------------------ user and directory answers

void CSessDataConnection::HandleAuthenticated(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleAuthenticated()");
  const auto* m = As<CMD_AUTHENTICATED>(message, "HandleAuthenticated");
  if (m == nullptr) return;
  // The first value holds the server id and is narrowed to 32 bits; the second is used at full
  // width as an address. Neither is stored in this object, so the endpoint has to keep what it
  // needs.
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
  // The code is looked up before the class is checked. A command outside the invitation table is
  // dropped without a trace, and InviteName below is sure to get a valid index.
  const int code = InviteCode(message.GetCommand());
  if (code < 0) return;
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleInvitation(" << InviteName(code) << ")");
  // Accept, reject, cancel, timeout and abort messages are read through the class of
  // CMD_CONF_INVITE. The code, not the class, tells the endpoint which of them arrived.
  const auto* m = As<CMD_CONF_INVITE>(message, "HandleInvitation");
  if (m == nullptr) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleInvitation()");
  Endpoint().OnReceiveInvite(m_token, code, m->GetUname(), ConferenceKey(static_cast<uint32_t>(m->GetId())), from);
}

void CSessDataConnection::HandleChatMsg(const CSxMessage& message, OXPAddress from) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleChatMsg()");
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleChatMsg()");
  const auto* m = As<SXCMD_CHAT>(message, "HandleChatMsg");
  if (m == nullptr) return;
  // The sender's frame address is passed next to the id and user name from the message body. It is
  // the address that a reply through OnSendChatMsg takes as dest.
  Endpoint().OnReceiveChatMsg(m_token, ParticipantKey(static_cast<uint32_t>(m->GetId())), m->GetUname(),
                              m->GetMessage(), from);
}

void CSessDataConnection::HandlePreferences(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandlePreferences");
  if (message.GetCommand() == SXCMD_PREFERENCES) {
    if (const auto* m = As<SXCMD_PREFERENCES>(message, "HandlePreferences"))
      Endpoint().OnReceivePreferences(m_token, m->GetText());
  } else if (message.GetCommand() == CMD_GET_PREFERENCES_FAILED) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "ERROR: CMD_GET_PREFERENCES_FAILED");
    // A failed request uses the same callback with an empty text, so the endpoint gets an answer
    // in both cases. A preferences message of the wrong class gives no callback, just the trace
    // from As.
    Endpoint().OnReceivePreferences(m_token, FCString());
  }
}

void CSessDataConnection::HandleContactICMode(const CSxMessage& message) {
  // SXCMD_CONTACT_IC_MODE arrives as a one-value message without the attribute text; there
  // is nothing to report from it.
  const auto* m = dynamic_cast<const SxMessageOf<SXCMD_CONTACT_IC_MODE_TEXT>*>(&message);
  if (m == nullptr) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        "CSessDataConnection::HandleContactICMode(): message " << message.GetCommand() << " carries no text, ignored");
    return;
  }
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleContactICMode(): response='" << m->GetText() << "'");
  // Both numbers start at 0 and are reported even when their key is missing. "cid=12;mid=3" gives
  // 12 and 3; "cid=12" alone gives 12 and 0.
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
    case CMD_CONTACT_GROUP_LIST: {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "HandleReceiveContactGroup(CMD_CONTACT_GROUP_LIST)");
      const auto* m = As<CMD_CONTACT_GROUP_LIST>(message, "HandleReceiveContactGroup");
      if (m == nullptr) return;
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "  Group List -- cgid(" << m->GetId() << "), cgname('" << m->GetName() << "'), desc('" << m->GetDesc()
                                       << "')");
      // The second argument tells the two uses of this callback apart: 0 for a group from the
      // list, 1 for a deleted group. A list message holds one group, so a full list takes several
      // messages and callbacks.
      Endpoint().OnReceiveContactGroup(m_token, 0, m->GetId(), m->GetName());
      return;
    }
    case CMD_GET_CONTACT_GROUPS_NONE:
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "HandleReceiveContactGroup(CMD_GET_CONTACT_GROUPS_NONE): WARNING: No other user on network!");
      // An empty result is -1 and a failed request is -2. Contacts, partitions and roles use the
      // same pair for their lists.
      Endpoint().OnReceiveContactGroupsError(m_token, -1);
      return;
    case CMD_GET_CONTACT_GROUPS_FAILED:
      FC_TRACE(FC_TRACE_LIFE, kCategory,
               "HandleReceiveContactGroup(CMD_GET_CONTACT_GROUPS_FAILED): Error: Get CGRoup Failed");
      Endpoint().OnReceiveContactGroupsError(m_token, -2);
      return;
    case CMD_ADD_CONTACT_GROUP_FAILED:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "HandleReceiveContactGroup(CMD_ADD_CONTACT_GROUP_FAILED): WARNING!");
      // OnReceiveRequestResult takes a number for the request and then its outcome. In this class
      // 1 is used for adding a group, 4 for adding a contact, 7 for contact info and 8 for user
      // status; the outcome is 2 on failure and 0 on success.
      Endpoint().OnReceiveRequestResult(m_token, 1, 2);
      return;
    case CMD_DEL_CONTACT_GROUP_OK: {
      FC_TRACE(FC_TRACE_LIFE, kCategory, "HandleReceiveContactGroup(CMD_DEL_CONTACT_GROUP_OK)");
      const auto* m = As<CMD_DEL_CONTACT_GROUP_OK>(message, "HandleReceiveContactGroup");
      if (m == nullptr) return;
      // The deletion answer holds nothing but the id, so the name is passed empty.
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
    case SXCMD_CONTACT_LIST: {
      FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleReceiveContact, Contact List");
      const auto* m = As<SXCMD_CONTACT_LIST>(message, "HandleReceiveContact");
      if (m == nullptr) return;
      const FCString& text = m->GetText();
      FC_TRACE(FC_TRACE_VERBOSE, kCategory, "recv Contact:" << text);
      uint32_t id = 0, group = 0;
      FCString user, keyname;
      // Keys may come in any order, and unknown ones are passed over. A missing id or group is
      // reported as 0 and a missing name as empty text.
      for (const auto& p : KeyValuePieces(text)) {
        if (p.first == "id") id = FCStringToUInt(p.second);
        if (p.first == "uname") user = p.second;
        if (p.first == "keyname") keyname = p.second;
        if (p.first == "cgid") group = FCStringToUInt(p.second);
      }
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "Contact List, id:" << id << ",userName:" << user << ",groupId:" << group);
      // A name starting with two underscores marks an interface. Such a contact is reported twice:
      // first as an observed channel with permissions 2, status 0 and a default address, then as
      // an ordinary contact below. A name shorter than two characters does not match.
      if (user.compare(0, 2, "__") == 0) {
        FC_TRACE(FC_TRACE_PROTOCOL, kCategory,
                 "DEMO: it is an Interface (for Demo):" << id << ",InterfaceName:" << user << ",groupId:" << group);
        Endpoint().OnReceiveObservedChannel(m_token, SXCMD_CHANNEL_CONTACT, static_cast<int>(id), user, keyname, 2, 0,
                                            OXPAddress());
      }
      // The raw text goes along with the parsed id and group, so the endpoint can read further
      // keys, the user name among them, from the record itself.
      Endpoint().OnReceiveContact(m_token, 0, id, group, text);
      return;
    }
    case CMD_GET_CONTACTS_NONE:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "Error: CMD_GET_CONTACTS_NONE");
      Endpoint().OnReceiveContactsError(m_token, -1);
      return;
    case CMD_GET_CONTACTS_FAILED:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "WARNING: CMD_GET_CONTACTS_FAILED");
      Endpoint().OnReceiveContactsError(m_token, -2);
      return;
    case SXCMD_DELETE_CONTACT_OK: {
      const auto* m = As<SXCMD_DELETE_CONTACT_OK>(message, "HandleReceiveContact");
      if (m == nullptr) return;
      // Same callback as for a listed contact, with 1 marking the deletion. The answer has just
      // the id, so group 0 and the empty text are fillers here, not data of the contact.
      Endpoint().OnReceiveContact(m_token, 1, static_cast<uint32_t>(m->GetValue()), 0, FCString());
      return;
    }
    case SXCMD_ADD_CONTACT_FAILED:
      Endpoint().OnReceiveRequestResult(m_token, 4, 2);
      return;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: GET USER: Message unknown: " << command);
  }
}

void CSessDataConnection::HandleContactInfo(const CSxMessage& message) {
  const CSxMessage::Command command = message.GetCommand();
  if (command == SXCMD_CONTACT_INFO) {
    const auto* m = As<SXCMD_CONTACT_INFO>(message, "HandleContactInfo");
    if (m == nullptr) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "recv Contact:" << m->GetText());
    uint32_t id = 0;
    FCString user;
    for (const auto& p : KeyValuePieces(m->GetText())) {
      if (p.first == "id") id = FCStringToUInt(p.second);
      if (p.first == "uname") user = p.second;
    }
    // The id and name are picked out for convenience and the complete text is passed as well,
    // since the record may hold more keys than these two.
    Endpoint().OnReceiveContactInfo(m_token, id, user, m->GetText());
  } else if (command == SXCMD_CONTACT_INFO_NONE || command == SXCMD_CONTACT_INFO_FAILED) {
    // No info found and a failed request are reported alike, as request 7 with outcome 2. Neither
    // answer is read for an id, so the endpoint has to remember which contact it asked for.
    Endpoint().OnReceiveRequestResult(m_token, 7, 2);
  }
}

void CSessDataConnection::HandleUserStatusResult(const CSxMessage& message) {
  if (message.GetCommand() == CMD_UPDATE_USER_STATUS_OK) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::CMD_UPDATE_USER_STATUS_OK");
    // The one place in this class where OnReceiveRequestResult reports success, with outcome 0.
    // The adding requests for contacts and groups use that callback just for failures.
    Endpoint().OnReceiveRequestResult(m_token, 8, 0);
  } else if (message.GetCommand() == CMD_UPDATE_USER_STATUS_FAILED) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CSessDataConnection::CMD_UPDATE_USER_STATUS_FAILED");
    Endpoint().OnReceiveRequestResult(m_token, 8, 2);
  }
}

void CSessDataConnection::HandlePartitions(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandlePartitions");
  switch (message.GetCommand()) {
    case SXCMD_PARTITION_LIST: {
      const auto* m = As<SXCMD_PARTITION_LIST>(message, "HandlePartitions");
      if (m == nullptr) return;
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "Partition List, id:" << m->GetId() << ",name:" << m->GetName() << ",desc:" << m->GetDesc());
      // Each list message holds one partition, so the endpoint collects the list over several
      // callbacks. There is no callback here that marks its end.
      Endpoint().OnReceivePartition(m_token, m->GetId(), m->GetName(), m->GetDesc());
      return;
    }
    case CMD_GET_PARTITIONS_NONE:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: CMD_GET_PARTITIONS_NONE");
      Endpoint().OnReceivePartitionsError(m_token, -1);
      return;
    case CMD_GET_PARTITIONS_FAILED:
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
    case SXCMD_ROLE_LIST: {
      const auto* m = As<SXCMD_ROLE_LIST>(message, "HandleRole");
      if (m == nullptr) return;
      FC_TRACE(FC_TRACE_VERBOSE, kCategory,
               "Group List, id:" << m->GetId() << ",name:" << m->GetName() << ",desc:" << m->GetDesc());
      Endpoint().OnReceiveRole(m_token, m->GetId(), m->GetName(), m->GetDesc());
      return;
    }
    case CMD_GET_ROLES_NONE:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: CMD_GET_ROLES_NONE");
      // List errors share OnReceiveRoleResult with the join answers in HandleJoinRole, where -1
      // and -2 are used as well. The endpoint has to know whether it was listing or joining to
      // read the number.
      Endpoint().OnReceiveRoleResult(m_token, -1);
      return;
    case CMD_GET_ROLES_FAILED:
      FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: CMD_GET_ROLES_FAILED");
      Endpoint().OnReceiveRoleResult(m_token, -2);
      return;
    default:
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown ROLE LIST Cmd");
  }
}

void CSessDataConnection::HandleJoinPartition(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleJoinPartition");
  if (message.GetCommand() == SXCMD_JOIN_PARTITION_OK) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Join Partition OK");
    // The success is not reported to the endpoint; instead the next request goes out directly from
    // the receive path. The endpoint notices the joined partition when the roles arrive in
    // HandleRole. Without this call nothing in this class would ask for the roles.
    SendCommand(SXCMD_GET_ROLES, 0);
  } else if (message.GetCommand() == SXCMD_JOIN_PARTITION_FAILED) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR:JOIN Partition FAILED");
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: JOIN Partition: Message unknown");
  }
}

void CSessDataConnection::HandleJoinRole(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleJoinRole");
  if (message.GetCommand() == SXCMD_JOIN_ROLE_OK) {
    FC_TRACE(FC_TRACE_DETAIL, kCategory, "Join Role OK");
    // 1 is success, -1 a refused join and -2 a command this handler does not know. Unlike in
    // HandleJoinPartition, the unknown case is reported to the endpoint as well as traced.
    Endpoint().OnReceiveRoleResult(m_token, 1);
  } else if (message.GetCommand() == SXCMD_JOIN_ROLE_FAILED) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR:JOIN ROLES FAILED");
    Endpoint().OnReceiveRoleResult(m_token, -1);
  } else {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "WARNING: JOIN ROLES: Message unknown");
    Endpoint().OnReceiveRoleResult(m_token, -2);
  }
}

void CSessDataConnection::HandleDialExtension(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleDialExtension");
  if (message.GetCommand() == SXCMD_DIAL_EXTENSION_OK) {
    // Results are 1 for success and -1 for failure. An unknown command is traced and gives no
    // callback.
    Endpoint().OnReceiveDialExtensionResult(m_token, 1);
  } else if (message.GetCommand() == SXCMD_DIAL_EXTENSION_FAILED) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "ERROR: Dial extension FAILED");
    Endpoint().OnReceiveDialExtensionResult(m_token, -1);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: HandleDialExtension, unknown command");
  }
}

void CSessDataConnection::HandlePTT(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CSessDataConnection::HandlePTT");
  // The answer's own content is not read, so the result is worked out from the state SetPTT
  // requested last. A non-zero state counts as pressed.
  const bool pressed = m_pttState != 0;
  if (message.GetCommand() == SXCMD_PTT_OK) {
    Endpoint().OnReceivePTT(m_token, pressed ? 1 : 0);
  } else if (message.GetCommand() == SXCMD_PTT_FAILED) {
    // A failure means the state did not change, so the opposite of the request is reported. After
    // SetPTT(1), OK gives 1 and FAILED gives 0; after SetPTT(0), OK gives 0 and FAILED gives 1.
    Endpoint().OnReceivePTT(m_token, pressed ? 0 : 1);
  }
}

void CSessDataConnection::HandleChangePassword(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleChangePassword");
  // Uses the outcome numbers of OnReceiveRequestResult, 0 for success and 2 for failure, but
  // through a callback of its own. The two commands exclude each other, so at most one of these
  // lines acts.
  if (message.GetCommand() == SXCMD_CHANGE_PASSWORD_OK) Endpoint().OnReceiveChangePasswordResult(m_token, 0);
  if (message.GetCommand() == SXCMD_CHANGE_PASSWORD_FAILED) Endpoint().OnReceiveChangePasswordResult(m_token, 2);
}

void CSessDataConnection::HandleAltCredential(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleAltCredential()");
  // The four texts stay empty for the refused and failed answers and for a message of the wrong
  // class. The callback at the end is made in those cases too, so the endpoint must look at the
  // command before it uses the texts.
  FCString host, user, password, extra;
  const CSxMessage::Command command = message.GetCommand();
  if (command == CMD_GET_ALTCREDENTIALS_NO_AUTH) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CMD_GET_ALTCREDENTIALS_NO_AUTH");
  } else if (command == CMD_GET_ALTCREDENTIALS_FAILED) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CMD_GET_ALTCREDENTIALS_FAILED");
  } else if (command == CMD_GET_ALTCREDENTIALS_OK) {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CMD_GET_ALTCREDENTIALS_OK");
    if (const auto* m = As<CMD_GET_ALTCREDENTIALS_OK>(message, "HandleAltCredential")) {
      // Split by hand instead of with KeyValuePieces, because unrecognised pieces are kept whole,
      // key included, in extra. A value may contain '=': "passwd=a=b" gives a=b. The text holds a
      // password, and the traces in this method leave it out.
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
  const auto* m = As<SXCMD_FORCE_DISCONNECT>(message, "HandleForceDisconnect");
  if (m == nullptr) return;
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleForceDisconnect(): reason:'" << m->GetText() << "'");
  FCString reason, codec;
  // Both parts are optional and stay empty when their key is missing. Text without '=' is its own
  // key, so a bare "timeout" matches neither name and the endpoint gets an empty reason.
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
  if (command == SXCMD_AVAILABLE_CHANNEL) {
    const auto* m = As<SXCMD_AVAILABLE_CHANNEL>(message, "HandleAvailableChannel");
    if (m == nullptr) return;
    FCString name, extra;
    // -1 stands for a value the record did not give, so a missing status can be told from a status
    // of 0. The direction is traced but has no place in the callback.
    int direction = -1, status = -1;
    // The name field of the message carries the whole token record, not a plain name; the display
    // name is one entry in it. The id comes from the message's own field.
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
    Endpoint().OnReceiveAvailableChannel(m_token, SXCMD_AVAILABLE_CHANNEL, static_cast<int>(m->GetId()), name, status,
                                         extra);
  } else if (command == CMD_GET_AVAILABLE_CHANNELS_NONE || command == CMD_GET_AVAILABLE_CHANNELS_FAILED) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             (command == CMD_GET_AVAILABLE_CHANNELS_NONE ? "HandleChannelConfList(): CMD_GET_AVAILABLE_CHANNELS_NONE"
                                                         : "HandleConfs(): ERROR: CMD_GET_AVAILABLE_CHANNELS_FAILED"));
    // Both error answers use the normal callback. The command in the second argument tells them
    // apart from a channel, and the id and status are -1 with empty texts, so the endpoint must
    // test the command first.
    Endpoint().OnReceiveAvailableChannel(m_token, static_cast<int>(command), -1, FCString(), -1, FCString());
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown Available Channels Cmd(" << command << ")");
  }
}

void CSessDataConnection::HandleObservedChannels(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleObservedChannels()");
  const CSxMessage::Command command = message.GetCommand();
  if (command == SXCMD_CHANNEL_CONTACT) {
    const auto* m = As<SXCMD_CHANNEL_CONTACT>(message, "HandleObservedChannels");
    if (m == nullptr) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleChannelContact(): '" << m->GetName() << "'");
    FCString name, keyname;
    // Defaults for keys the record leaves out: no permissions, status -1 and a default address.
    // Permissions are therefore 0 and not -1 when unknown.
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
    // The lambda may already have filled some variables when "remove" was met, so the result is
    // checked before they are used. A removal record is not reported as an observed channel.
    if (!kept) {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING: Recv Cmd to REMOVE channelContact, not yet implemented.");
      return;
    }
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleObservedChannels(): Received Observed Channel("
                 << std::hex << m->GetId() << "), channelDisplayName('" << name << "'), permissions('" << permissions
                 << "'), desc('" << m->GetDesc() << "ChannelAddress:" << address.GetValue() << std::dec << ")");
    Endpoint().OnReceiveObservedChannel(m_token, SXCMD_CHANNEL_CONTACT, static_cast<int>(m->GetId()), name, keyname,
                                        permissions, status, address);
  } else if (command == CMD_GET_CHANNEL_CONTACTS_NONE || command == CMD_GET_CHANNEL_CONTACTS_FAILED) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        (command == CMD_GET_CHANNEL_CONTACTS_NONE ? "HandleChannelContact(): CMD_GET_CHANNEL_CONTACTS_NONE"
                                                  : "HandleChannelContact(): ERROR: CMD_GET_CHANNEL_CONTACTS_FAILED"));
    // As for available channels, the command in the second argument marks the error and the id is
    // -1. Permissions and status are 0 here, so a status of 0 means something just when the
    // command is SXCMD_CHANNEL_CONTACT.
    Endpoint().OnReceiveObservedChannel(m_token, static_cast<int>(command), -1, FCString(), FCString(), 0, 0,
                                        OXPAddress());
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown HandleChannelContacts Cmd(" << command << ")");
  }
}

void CSessDataConnection::HandleChannelConfigurations(const CSxMessage& message) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CSessDataConnection::HandleChannelConfigurations()");
  const CSxMessage::Command command = message.GetCommand();
  if (command == SXCMD_CHANNEL_CONFIGURATION) {
    const auto* m = As<SXCMD_CHANNEL_CONFIGURATION>(message, "HandleChannelConfigurations");
    if (m == nullptr) return;
    FCString login, password, name, keyname, config, extra;
    // A missing direction or port index is reported as -1, but a missing autoConnect as 0, which
    // makes no automatic connection the default. In the error callback below all three are 0 and
    // the id is -1.
    int direction = -1, portIndex = -1, autoConnect = 0;
    WalkChannelTokens(
        m->GetName(),
        [](const FCString& k) {
          return k == "loginName" || k == "loginPassword" || k == "displayName" || k == "keyname" || k == "direction" ||
                 k == "portIndex" || k == "autoConnect" || k == "configParams" || k == "extraParam";
        },
        [&](const FCString& k, const FCString& v) {
          // The walk hands over one recognised key at a time, so one of these tests matches per
          // call. A key added here must also be named in the predicate above, or the walk would
          // skip it and its value.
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
    // Login and password go to the endpoint although the trace above leaves them out.
    Endpoint().OnReceiveChannelConfiguration(m_token, SXCMD_CHANNEL_CONFIGURATION, static_cast<int>(m->GetId()), login,
                                             password, name, keyname, direction, portIndex, autoConnect);
  } else if (command == CMD_GET_CHANNEL_CONFIGURATIONS_NONE || command == CMD_CHANNEL_CONFIGURATIONS_FAILED) {
    FC_TRACE(
        FC_TRACE_ERROR, kCategory,
        (command == CMD_GET_CHANNEL_CONFIGURATIONS_NONE ? "HandleChannelConfList(): CMD_GET_CHANNEL_CONFIGURATIONS_NONE"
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
  if (command == SXCMD_CHANNEL_CONFERENCE) {
    const auto* m = As<SXCMD_CHANNEL_CONFERENCE>(message, "HandleChannelConfs");
    if (m == nullptr) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CSessDataConnection::HandleChannelConfs(): '" << m->GetName() << "'");
    uint64_t confId = 0;
    FCString name;
    int permissions = 0;
    const bool kept = WalkChannelTokens(
        m->GetName(), [](const FCString& k) { return k == "confId" || k == "displayName" || k == "permissions"; },
        [&](const FCString& k, const FCString& v) {
          // The conference id is hexadecimal, unlike the permissions: "confId=1F" gives 31. It is
          // kept at 64 bits here, while the conference handlers above narrow their ids to 32 bits.
          if (k == "confId") confId = FCStringToUInt64(v, 16);
          if (k == "displayName") name = v;
          if (k == "permissions") permissions = FCStringToInt(v);
        });
    // A removal record ends here, before values collected ahead of "remove" could be reported as a
    // conference of the channel.
    if (!kept) return;
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "HandleChannelConfs(): Received conf for channelid("
                 << m->GetId() << "), confid(" << std::hex << confId << std::dec << "), displayName('" << name
                 << "'), permissions('" << permissions << "'), desc('" << m->GetDesc() << ")");
    // The id is the channel's, taken from the message field, and confId comes from the record. One
    // message links one conference to one channel, so a channel with three conferences takes three
    // callbacks.
    Endpoint().OnReceiveChannelConference(m_token, SXCMD_CHANNEL_CONFERENCE, static_cast<int>(m->GetId()), confId, name,
                                          permissions);
  } else if (command == CMD_GET_CHANNEL_CONFERENCES_NONE) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "HandleChannelConfList(): CMD_GET_CHANNEL_CONFERENCES_NONE");
    Endpoint().OnReceiveChannelConference(m_token, -static_cast<int>(CMD_GET_CHANNEL_CONFERENCES_NONE), -1, 0,
                                          FCString(), 0);
  } else if (command == CMD_GET_CHANNEL_CONFERENCES_FAILED) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "HandleConfs(): ERROR: CMD_GET_CHANNEL_CONFERENCES_FAILED");
    Endpoint().OnReceiveChannelConference(m_token, CMD_GET_CHANNEL_CONFERENCES_FAILED, -1, 0, FCString(), 0);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "WARNING:Unknown Channel CONFERENCES LIST Cmd(" << command << ")");
  }
}
