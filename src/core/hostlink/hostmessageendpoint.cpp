/*
 * Hands incoming host messages, already split into typed arguments, to the matching method of
 * m_handlers. Each call runs straight through on the caller's thread, and the connection token
 * goes along so that the handlers know which connection the message came from. On the way some
 * calls are traced, address objects are reduced to plain numbers, a few values are narrowed or
 * converted, and the SIP arguments are reordered. The methods here keep no state of their own and
 * need no order among themselves.
 */
#include "core/hostlink/hostmessagehandler.h"
#include "core/hostlink/hostmessages.h"
#include "twfc/fctrace.h"

namespace {
// Shared by the traces below, so they can be found under one category.
constexpr const char* kHostEndpointCategory = "Collections";
}

// The one method here with a result. The handler gets texts and reply by mutable reference, so
// what it writes reaches the caller directly, and its bool is returned unchanged.
bool IClientHostMessageEndpoint::OnPanelTypeRequest(const WORD& token, FCStringArray& texts,
                                                    Datacom::pan_type_reply_t& reply) {
  return m_handlers.OnPanelTypeRequest(token, texts, reply);
}

void IClientHostMessageEndpoint::OnPanelConfigured(WORD token) { m_handlers.OnPanelConfigured(token); }

// The permission is passed on as received, without a range check. listIndex and listLength are
// neighbours of the same type, so the compiler would not notice if they were swapped.
void IClientHostMessageEndpoint::OnReceiveConferenceConfigUpdate(const WORD& token,
                                                                 const Presence::ConferenceKey& conference,
                                                                 uint32_t permission, const FCString& name,
                                                                 const FCString& keyName, uint32_t listIndex,
                                                                 uint32_t listLength) {
  m_handlers.OnReceiveConferenceConfigUpdate(token, conference, permission, name, keyName, listIndex, listLength);
}

// The conference key is enough to identify what to remove, so no permission, name or list position
// comes with it.
void IClientHostMessageEndpoint::OnReceiveConferenceConfigRemove(const WORD& token,
                                                                 const Presence::ConferenceKey& conference) {
  m_handlers.OnReceiveConferenceConfigRemove(token, conference);
}

// The handler's name differs from this one: a conference link item arrives there as an update. The
// trace shows just two of its fields, but the whole item is passed on.
void IClientHostMessageEndpoint::OnReceiveConfLink(const WORD& token, const CSxConferenceLinkItem& item) {
  FC_TRACE(FC_TRACE_PROTOCOL, kHostEndpointCategory,
           "OnReceiveConfLink() conToken=" << token << " confId=" << item.confId << " progId=" << item.progId.GetId());
  m_handlers.OnReceiveConferenceLinkUpdate(token, item);
}

// GetValue() unwraps the OXP address for the trace text only; the handler receives the server item
// as it came.
void IClientHostMessageEndpoint::OnReceiveServer(const WORD& token, const CSxServerItem& server) {
  FC_TRACE(FC_TRACE_PROTOCOL, kHostEndpointCategory,
           "OnReceiveServer() conToken=" << token << server.id << " IP:" << server.ip
                                         << " OXP:" << server.oxp.GetValue() << " name:" << server.name);
  m_handlers.OnReceiveServerUpdate(token, server);
}

// kind and groupId are not interpreted here, so an unfamiliar kind still reaches the handler.
void IClientHostMessageEndpoint::OnReceiveContactGroup(const WORD& token, int kind, uint32_t groupId,
                                                       const FCString& name) {
  FC_TRACE(FC_TRACE_LINK, kHostEndpointCategory,
           "[PDataEP]OnReceiveContactGroup( " << token << ", " << kind << ", " << groupId << ", " << name << " )");
  m_handlers.OnReceiveContactGroup(token, kind, groupId, name);
}

// Two ids of the same type follow each other, user first and then group. Keep that order in the
// call, since a swap would compile.
void IClientHostMessageEndpoint::OnReceiveContact(const WORD& token, int kind, uint32_t userId, uint32_t groupId,
                                                  const FCString& name) {
  FC_TRACE(FC_TRACE_LINK, kHostEndpointCategory,
           "[PDataEP]OnReceiveContact( " << token << ", " << kind << ", " << userId << ", " << groupId << ", " << name
                                         << " )");
  m_handlers.OnReceiveContact(token, kind, userId, groupId, name);
}

// The conference status travels as a signed int and is passed on unchanged, negative values
// included.
void IClientHostMessageEndpoint::OnReceiveConfUpdate(const WORD& token, const Presence::ConferenceKey& conference,
                                                     int value) {
  FC_TRACE(FC_TRACE_LINK, kHostEndpointCategory,
           "OnReceiveConfUpdate() conToken=" << token << conference << ", nValue=" << value);
  m_handlers.OnReceiveConferenceStatusUpdate(token, conference, value);
}

void IClientHostMessageEndpoint::OnReceiveConfCall(const WORD& token, const Presence::ParticipantConfLinkKey& link,
                                                   bool value) {
  FC_TRACE(FC_TRACE_LINK, kHostEndpointCategory,
           "OnReceiveConfCall() conToken=" << token << link << ", nValue=" << value);
  // The handler gets the flag as a number: true becomes 1 and false becomes 0.
  m_handlers.OnReceiveConferenceCall(token, link, value ? 1 : 0);
}

// The link key is the whole content of this message. There is no on or off value, so arrival
// itself is the signal.
void IClientHostMessageEndpoint::OnReceiveConfRMK(const WORD& token, const Presence::ParticipantConfLinkKey& link) {
  FC_TRACE(FC_TRACE_LINK, kHostEndpointCategory, "OnReceiveConfRMK() conToken=" << token << link);
  m_handlers.OnReceiveConferenceRMK(token, link);
}

void IClientHostMessageEndpoint::OnReceiveStatusUpdate(const WORD& token, const Presence::ParticipantKey& participant,
                                                       uint32_t status, uint64_t contactAddress,
                                                       bool potentiallyOffline, const FCString& displayName,
                                                       uint32_t participantType) {
  FC_TRACE(
      FC_TRACE_VERBOSE, kHostEndpointCategory,
      "OnReceiveStatusUpdate() connectionToken=" << token << participant << ", contactOXPAddress=" << contactAddress);
  // The literal 1 marks this path. OnReceiveChannelStatusUpdate calls the same handler with 2, so
  // the handler can tell the two sources apart; the numbers must stay different.
  m_handlers.OnReceiveStatusUpdate(token, participant, 1, status, contactAddress, potentiallyOffline, displayName,
                                   participantType);
}

void IClientHostMessageEndpoint::OnReceiveChannelStatusUpdate(const WORD& token,
                                                              const Presence::ParticipantKey& participant,
                                                              uint32_t status, uint64_t contactAddress,
                                                              bool potentiallyOffline, const FCString& displayName) {
  FC_TRACE(FC_TRACE_VERBOSE, kHostEndpointCategory, "OnReceiveChannelStatusUpdate() conToken=" << token);
  // Shares the handler of OnReceiveStatusUpdate but passes 2 as the source. This message has no
  // participant type, so the last argument is fixed at 0.
  m_handlers.OnReceiveStatusUpdate(token, participant, 2, status, contactAddress, potentiallyOffline, displayName, 0);
}

// The handler takes the address as a plain number, so the OXPAddress is unwrapped here.
// OnReceiveInvite and OnReceiveChatMsg do the same with the sender's address.
void IClientHostMessageEndpoint::OnReceiveAuthentication(const WORD& token, const Presence::ServerKey& server,
                                                         OXPAddress address) {
  FC_TRACE(FC_TRACE_PROTOCOL, kHostEndpointCategory,
           "OnReceiveAuthentication() conToken=" << token << server << ", uOXPAddress=" << address.GetValue());
  m_handlers.OnReceiveAuthentication(token, server, address.GetValue());
}

// The command is passed on as received, so telling the kinds of invite apart is left to the
// handler.
void IClientHostMessageEndpoint::OnReceiveInvite(const WORD& token, int command, const FCString& sourceName,
                                                 const Presence::ConferenceKey& conference, OXPAddress sender) {
  m_handlers.OnReceiveInvite(token, command, sourceName, conference, sender.GetValue());
}

// Nothing is traced in this method, so neither the message text nor the sender's name enters the
// log at this step.
void IClientHostMessageEndpoint::OnReceiveChatMsg(const WORD& token, const Presence::ParticipantKey& sender,
                                                  const FCString& sourceUserName, const FCString& message,
                                                  OXPAddress senderAddress) {
  m_handlers.OnReceiveChatMsg(token, sender, sourceUserName, message, senderAddress.GetValue());
}

// The trace leaves out the token, typeFlag and status, so a log line from here does not show which
// connection it belongs to.
void IClientHostMessageEndpoint::OnReceiveConfParticipant(const WORD& token, int typeFlag,
                                                          const Presence::ParticipantConfLinkKey& link, uint32_t status,
                                                          const FCString& name) {
  FC_TRACE(FC_TRACE_VERBOSE, kHostEndpointCategory, "OnReceiveConfParticipant()" << link << " " << name);
  m_handlers.OnReceiveConfParticipant(token, typeFlag, link, status, name);
}

// events and mask have the same type and must keep this order. They are not combined here; the
// handler gets both in full.
void IClientHostMessageEndpoint::OnReceiveParticipantEvents(const WORD& token,
                                                            const Presence::ParticipantKey& participant,
                                                            uint32_t events, uint32_t mask) {
  m_handlers.OnReceiveParticipantEvents(token, participant, events, mask);
}

// Separate from OnReceiveStatusUpdate: this status has its own handler and carries no source
// number, address or name.
void IClientHostMessageEndpoint::OnReceiveExternalConnectionStatus(const WORD& token,
                                                                   const Presence::ParticipantKey& participant,
                                                                   uint32_t status) {
  m_handlers.OnReceiveExternalConnectionStatus(token, participant, status);
}

// Keyed by a participant-conference link, not by a participant alone as in
// OnReceiveParticipantEvents, and without a mask.
void IClientHostMessageEndpoint::OnReceiveConferenceEvents(const WORD& token,
                                                           const Presence::ParticipantConfLinkKey& link,
                                                           uint32_t events) {
  m_handlers.OnReceiveConferenceEvents(token, link, events);
}

// Carries a name without a status, so a rename does not have to pass through the status handler,
// which also takes a display name.
void IClientHostMessageEndpoint::OnReceiveSetDisplayName(const WORD& token, const Presence::ParticipantKey& participant,
                                                         const FCString& name) {
  m_handlers.OnReceiveSetDisplayName(token, participant, name);
}

// The flag stays a bool here, unlike in OnReceiveConfCall, where the handler expects a number.
void IClientHostMessageEndpoint::OnReceiveAudioDetection(const WORD& token, const Presence::ParticipantKey& participant,
                                                         bool audio) {
  m_handlers.OnReceiveAudioDetection(token, participant, audio);
}

// The token is the only content, so the handler learns which connection sent the notice and
// nothing more.
void IClientHostMessageEndpoint::OnReceiveUpdateConfigRole(const WORD& token) {
  m_handlers.OnReceiveUpdateConfigRole(token);
}

void IClientHostMessageEndpoint::OnReceiveUpdateServerUp(const WORD& token) {
  m_handlers.OnReceiveUpdateServerUp(token);
}

// The message is passed on whole and is not dropped here, which leaves the decision about it to
// the handler.
void IClientHostMessageEndpoint::OnReceiveUnknownMessage(const WORD& token, const CSxMessage& message) {
  m_handlers.OnReceiveUnknownMessage(token, message);
}

// The bytes are passed by reference without a copy. A handler that needs them after the call must
// make its own.
void IClientHostMessageEndpoint::OnReceiveRawData(const WORD& token, const std::vector<uint8_t>& data) {
  m_handlers.OnReceiveRawData(token, data);
}

// From here to OnReceiveMultiPotPos the handler methods carry the OnSlvHandle prefix, so a search
// for the endpoint's name will not find them.
void IClientHostMessageEndpoint::OnReceiveNetworkConfigurationData(const WORD& token,
                                                                   const Datacom::nwk_config_t& config) {
  m_handlers.OnSlvHandleNetworkConfigurationData(token, config);
}

// chars is a borrowed buffer and count its only length information. Neither is checked here, and
// the buffer has to stay valid until the handler returns.
void IClientHostMessageEndpoint::OnReceiveTextDataUnicode(const WORD& token, uint32_t fullKey, const uint16_t* chars,
                                                          uint32_t count) {
  m_handlers.OnSlvHandleTextDataUnicode(token, fullKey, chars, count);
}

// key and page keep their 32 bits. The casts keep the low eight bits of the other four, so 5 stays
// 5 while 261 would also arrive as 5; callers should stay within 0 to 255.
void IClientHostMessageEndpoint::OnReceiveIndicationData(const WORD& token, uint32_t key, uint32_t page,
                                                         uint32_t region, uint32_t flashRateId, uint32_t indicator,
                                                         uint32_t value) {
  // The panel connection reads each of the last four from one byte.
  m_handlers.OnSlvHandleIndicationData(token, key, page, static_cast<uint8_t>(region),
                                       static_cast<uint8_t>(flashRateId), static_cast<uint8_t>(indicator),
                                       static_cast<uint8_t>(value));
}

// Only kind is narrowed to one byte; the three numbers before it keep their full width. data and
// length form a borrowed pair that is passed on unchecked.
void IClientHostMessageEndpoint::OnReceiveMultiPotPos(const WORD& token, uint32_t first, uint32_t second,
                                                      uint32_t third, uint32_t kind, const uint8_t* data,
                                                      uint32_t length) {
  m_handlers.OnSlvHandleMultiPotPos(token, first, second, third, static_cast<uint8_t>(kind), data, length);
}

// The SIP methods with an extra argument receive the token last, while the handlers take it first,
// so the arguments change places in the call.
void IClientHostMessageEndpoint::OnReceiveSipDialOut(const FCString& text, const WORD& token) {
  m_handlers.OnReceiveSipDialOut(token, text);
}

void IClientHostMessageEndpoint::OnReceiveSipDisconnectOutboundCall(const WORD& token) {
  m_handlers.OnReceiveSipDisconnectOutboundCall(token);
}

void IClientHostMessageEndpoint::OnReceiveSipDialInfoOutboundCall(const FCString& text, const WORD& token) {
  m_handlers.OnReceiveSipDialInfoOutboundCall(token, text);
}

// bool and WORD convert into each other implicitly, so a call with the two in the wrong order
// could still compile. Check the order by hand when changing it.
void IClientHostMessageEndpoint::OnReceiveSipIncomingCallReply(bool flag, const WORD& token) {
  m_handlers.OnReceiveSipIncomingCallReply(token, flag);
}

// Answers to ending an inbound call have their own handler, apart from the replies to an incoming
// call above, though both carry just a flag and the token.
void IClientHostMessageEndpoint::OnReceiveSipDisconnectInboundCallReply(bool flag, const WORD& token) {
  m_handlers.OnReceiveSipDisconnectInboundCallReply(token, flag);
}
