/*
 * Keeps the live data connections in a map keyed by token and passes application requests on to
 * them. Requests go through Forward, which takes a counted reference under the mutex and makes the
 * call after unlocking it. OxpDataEndpoint adds an entry when a call is established and removes it
 * when the call is released. The map holds a wrapper reference, and when its last copy goes,
 * DropOnScheduler passes the reference inside it to a CConnectionRelease action. SIP replies and
 * notices are built here as short byte messages whose first byte tells the kinds apart.
 */
#include "interface/dataendpoint.h"

#include <algorithm>
#include <boost/assert.hpp>
#include <cstring>
#include <utility>

#include "interface/datachannel.h"
#include "interface/dataconnection.h"
#include "interface/oxpdatacall.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kCategory = "Collections";

// Drops one connection reference on the scheduler thread. The link's framer
// and processor are scheduler actions; only between two actions, on that
// thread, is it safe to delete them together with the packetizer they write
// to.
class CConnectionRelease : public FCAction {
 public:
  // Takes over the reference by move, so the caller keeps no count of its own that could end on
  // the wrong thread.
  explicit CConnectionRelease(FCSharedPtr<CDataConnection> connection)
      : FCAction("DataConnRelease", kHighPriority), m_connection(std::move(connection)) {}
  bool Run() override {
    // Reset here rather than left to the destructor, so the drop happens inside the action's run
    // on the scheduler thread. The connection is destroyed at this point only if nobody else still
    // holds the original reference.
    m_connection.reset();
    return false;
  }

 private:
  FCSharedPtr<CDataConnection> m_connection;
};

// Calls op on the token's connection, holding a reference (not the lock)
// for the length of the call.
template <class Op>
void Forward(const CDataEndPoint& endpoint, WORD token, Op op) {
  // The local copy keeps the connection alive even if RemoveConnection takes it out of the map
  // during the call. An unknown token gives an empty pointer and the request is dropped without
  // any sign to the caller. Since op runs before Forward returns, the forwarders' lambdas can
  // capture their arguments by reference.
  FCSharedPtr<CDataConnection> connection = endpoint.LookupConnection(token);
  if (connection) op(*connection);
}

// Copies at most limit bytes of text into out; returns how many.
size_t CopyLimited(uint8_t* out, const FCString& text, size_t limit) {
  // No terminator is added, and out must have room for limit bytes. With a limit of 80, a text of
  // 100 bytes copies 80 and one of 5 copies 5, leaving the rest of out as it was.
  const size_t n = std::min(text.size(), limit);
  std::memcpy(out, text.data(), n);
  return n;
}
}  // namespace

CDataEndPoint::~CDataEndPoint() {
  std::map<WORD, FCSharedPtr<CDataConnection>> connections;
  {
    // The map is emptied under the lock but the connections are released after it, because Release
    // may lead back into methods that take the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    connections.swap(m_connections);
  }
  // A forwarder or the scheduler may still hold a connection after this loop, so each one is
  // detached from the endpoint that is about to vanish. A hook called from here runs the version
  // in CDataEndPoint, as the derived part is already destroyed. The references themselves go when
  // the local map does.
  for (auto& entry : connections) {
    entry.second->Release();
    entry.second->DetachEndpoint();
  }
}

// Where BOOST_ASSERT is compiled out, the default answers false and leaves both texts and reply
// untouched.
bool CDataEndPoint::OnPanelTypeRequest(const WORD&, FCStringArray&, Datacom::pan_type_var_reply_t&) {
  BOOST_ASSERT(false);
  return false;
}
bool CDataEndPoint::OnPanelTypeRequest(const WORD&, FCStringArray&, Datacom::pan_type_reply_t&) {
  BOOST_ASSERT(false);
  return false;
}
// These SIP defaults also stop at the assertion in a checking build; with assertions compiled out
// they ignore the message.
void CDataEndPoint::OnReceiveSipDialOut(const FCString&, const WORD&) { BOOST_ASSERT(false); }
void CDataEndPoint::OnReceiveSipDisconnectOutboundCall(const WORD&) { BOOST_ASSERT(false); }
void CDataEndPoint::OnReceiveSipDialInfoOutboundCall(const FCString&, const WORD&) { BOOST_ASSERT(false); }
void CDataEndPoint::OnReceiveSipIncomingCallReply(bool, const WORD&) { BOOST_ASSERT(false); }
void CDataEndPoint::OnReceiveSipDisconnectInboundCallReply(bool, const WORD&) { BOOST_ASSERT(false); }

void CDataEndPoint::SendInvite(const WORD& token, int code, const FCString& sourceUser,
                               const Presence::ConferenceKey& key, OXPAddress dest) {
  // std::hex stays in force on a stream until changed, so std::dec follows the address to bring
  // later numbers back to decimal.
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CDataEndPoint::SendInvite( token:" << token << ", cmd:" << code << ", sourceUser:'" << sourceUser
                                               << "', confId:" << key.GetId() << ", destOXP:" << std::hex
                                               << dest.GetValue() << std::dec << " )");
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "SendInvite(): LookupConnection(" << token << ")");
  Forward(*this, token, [&](CDataConnection& c) { c.OnSendInvite(code, sourceUser, key, dest); });
}

void CDataEndPoint::SendChatMsg(const WORD& token, const Presence::ParticipantKey& key, const FCString& user,
                                const FCString& text, OXPAddress dest) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory,
           "CDataEndPoint::SendChatMsg(): userName:" << user << ", Message:" << text << ",Dest:" << std::hex
                                                     << dest.GetValue() << std::dec);
  Forward(*this, token, [&](CDataConnection& c) { c.OnSendChatMsg(key, user, text, dest); });
}

void CDataEndPoint::SetFieldUpdate(const WORD& token, int key, int region, int value, const FCString& parameters) {
  // The lambda refers to this local copy, which lives until Forward has returned, and not to the
  // caller's string.
  const FCString copy = parameters;
  Forward(*this, token, [&](CDataConnection& c) { c.SetFieldUpdate(key, region, value, copy); });
}
void CDataEndPoint::SetProcessingAudio(const WORD& token, bool enabled) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetProcessingAudio(enabled); });
}
void CDataEndPoint::SetDspSilenceDetection(const WORD& token, bool enabled) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetDspSilenceDetection(enabled); });
}
void CDataEndPoint::SetConfUpdate(const WORD& token, const Presence::ConferenceKey& key, uint32_t status) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnSetConfUpdate(key, status); });
}
void CDataEndPoint::StartDial(const WORD& token) {
  Forward(*this, token, [&](CDataConnection& c) { c.StartDial(); });
}
void CDataEndPoint::SetStopDial(const WORD& token) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetStopDial(); });
}
void CDataEndPoint::Dial(const WORD& token, int digit) {
  Forward(*this, token, [&](CDataConnection& c) { c.Dial(digit); });
}
void CDataEndPoint::RequestVolume(const WORD& token, int volume) {
  Forward(*this, token, [&](CDataConnection& c) { c.RequestVolume(volume); });
}
void CDataEndPoint::SetVolumeChanged(const WORD& token, int conference, int volume) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetVolumeChanged(conference, volume); });
}
void CDataEndPoint::SetPanelReset(const WORD& token, int code) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetPanelReset(code); });
}
void CDataEndPoint::RequestPartition(const WORD& token, uint32_t id) {
  Forward(*this, token, [&](CDataConnection& c) { c.RequestPartition(id); });
}
void CDataEndPoint::RequestRole(const WORD& token, uint32_t id) {
  Forward(*this, token, [&](CDataConnection& c) { c.RequestRole(id); });
}
void CDataEndPoint::SendConfLink(const WORD& token, const Presence::ConferenceConfLinkKey& key, uint32_t ifbDimLevel,
                                 uint8_t confRequest) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnSendConfLink(key, ifbDimLevel, confRequest); });
}
void CDataEndPoint::GetContactGroups(const WORD& token) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnGetContactGroups(); });
}
void CDataEndPoint::GetContacts(const WORD& token) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnGetContacts(); });
}
void CDataEndPoint::ModifyContact(const WORD& token, uint32_t userId, uint32_t groupId, int action) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnModifyContact(userId, groupId, action); });
}
void CDataEndPoint::SetDisplayName(const WORD& token, const FCString& name) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnSetDisplayName(name); });
}
void CDataEndPoint::SetStatus(const WORD& token, uint32_t clientType, uint32_t status, uint32_t inputs,
                              uint32_t outputs) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnSetStatus(clientType, status, inputs, outputs); });
}
void CDataEndPoint::SetClientMaster(const WORD& token, uint32_t masterId, const FCString& parameters) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnSetClientMaster(masterId, parameters); });
}
void CDataEndPoint::SetICMode(const WORD& token, uint32_t mode) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "SetICMode(): LookupConnection(" << token << ")");
  Forward(*this, token, [&](CDataConnection& c) { c.OnSetICMode(mode); });
  // Forward has already given up its reference here. The line is traced for an unknown token too,
  // so it does not prove that a call was made.
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "SetICMode(): Unlocking connection(" << token << ")");
}
void CDataEndPoint::SetPTT(const WORD& token, int state) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetPTT(state); });
}
void CDataEndPoint::GetPreferences(const WORD& token) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnGetPreferences(); });
}
void CDataEndPoint::SetNetworkTimeout(const WORD& token, unsigned seconds) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetNetworkTimeout(seconds); });
}
void CDataEndPoint::SetKeepAliveTime(const WORD& token, unsigned seconds) {
  Forward(*this, token, [&](CDataConnection& c) { c.SetKeepAliveTime(seconds); });
}
void CDataEndPoint::GetAltCredentials(const WORD& token) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "GetAltCredentials(): LookupConnection(" << token << ")");
  Forward(*this, token, [&](CDataConnection& c) { c.OnGetAltCredentials(); });
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "GetAltCredentials(): Unlocking connection(" << token << ")");
}
void CDataEndPoint::RequestConfList(const WORD& token, bool flag) {
  Forward(*this, token, [&](CDataConnection& c) { c.OnRequestConfList(flag); });
}
void CDataEndPoint::GetChannelContacts(const WORD& token) {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "GetChannelContacts(): LookupConnection(" << token << ")");
  Forward(*this, token, [&](CDataConnection& c) { c.OnGetChannelContacts(); });
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "GetObservedChannels(): Unlocking connection(" << token << ")");
}

// Builds a three-byte message: the code, 1 or 0 for success, and the reason. The length of 2 given
// to SendDumbPanelMessage matches the bytes filled after the code; the other messages count the
// same way.
void CDataEndPoint::SendReceiveSipDialOutReply(const WORD& token, bool success, int reason) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "CDataEndPoint::SendReceiveSipDialOutReply success " << success << " reason " << reason);
  Datacom::port_msg_t msg{};
  msg.bytes[0] = 0xF1;
  msg.bytes[1] = success ? 1 : 0;
  // Only the low eight bits of the reason survive the cast: 300 would go out as 44.
  msg.bytes[2] = static_cast<uint8_t>(reason);
  Forward(*this, token, [&](CDataConnection& c) { c.SendDumbPanelMessage(msg, 2); });
}
// Same layout as the dial-out reply; the first byte alone distinguishes the two.
void CDataEndPoint::SendDisconnectSipCallReply(const WORD& token, bool success, int reason) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "CDataEndPoint::SendReceiveSipDialOutReply success " << success << " reason " << reason);
  Datacom::port_msg_t msg{};
  msg.bytes[0] = 0xF4;
  msg.bytes[1] = success ? 1 : 0;
  msg.bytes[2] = static_cast<uint8_t>(reason);
  Forward(*this, token, [&](CDataConnection& c) { c.SendDumbPanelMessage(msg, 2); });
}
void CDataEndPoint::NotifyIncomingSipCall(const WORD& token, const FCString& callerInfo) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CDataEndPoint::NotifyIncomingSipCall callerInfo " << callerInfo);
  // The braces zero the whole message, so a short text is followed by zeros. The length passed
  // below is 80 whatever the text: 5 bytes of caller information go out with 75 zeros after them,
  // while 80 or more fill the field and leave no terminating zero.
  Datacom::port_msg_t msg{};
  msg.bytes[0] = 0xF2;
  CopyLimited(msg.bytes + 1, callerInfo, 80);
  Forward(*this, token, [&](CDataConnection& c) { c.SendDumbPanelMessage(msg, 80); });
}
void CDataEndPoint::NotifyDisconnectedSipCall(const WORD& token, int reason) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CDataEndPoint::NotifyDisconnectedSipCall reason " << reason);
  Datacom::port_msg_t msg{};
  msg.bytes[0] = 0xF3;
  msg.bytes[1] = static_cast<uint8_t>(reason);
  // Length 1 covers the reason, the single byte after the code.
  Forward(*this, token, [&](CDataConnection& c) { c.SendDumbPanelMessage(msg, 1); });
}
// Unlike the caller and CLI notices, this one carries a length byte before the text, which
// therefore starts at bytes[2]. The fixed length of 81 is that byte plus the 80-byte text field. A
// text of 100 bytes gives a length byte of 80, one of 5 gives 5 with zeros behind it.
void CDataEndPoint::NotifyIncomingSipDialInfo(const WORD& token, const FCString& dialInfo) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CDataEndPoint::NotifyIncomingSipDialInfo callerInfo " << dialInfo);
  Datacom::port_msg_t msg{};
  msg.bytes[0] = 0xF5;
  // The length byte tells the matrix how much text follows, so it names what
  // was copied, not the (possibly longer) text it was cut from.
  msg.bytes[1] = static_cast<uint8_t>(CopyLimited(msg.bytes + 2, dialInfo, 80));
  Forward(*this, token, [&](CDataConnection& c) { c.SendDumbPanelMessage(msg, 81); });
}
void CDataEndPoint::NotifyIncomingSipCliInfo(const WORD& token, const FCString& cliInfo) {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CDataEndPoint::NotifyIncomingSipCliInfo callerInfo " << cliInfo);
  Datacom::port_msg_t msg{};
  msg.bytes[0] = 0xF6;
  // Cut at 80 bytes and zero-filled when shorter, as in NotifyIncomingSipCall.
  CopyLimited(msg.bytes + 1, cliInfo, 80);
  Forward(*this, token, [&](CDataConnection& c) { c.SendDumbPanelMessage(msg, 80); });
}

void CDataEndPoint::AddConnection(const FCSharedPtr<CDataConnection>& connection) {
  // The token is read before the null check so that the trace can report an empty pointer too, as
  // token 0.
  const WORD token = connection ? connection->GetToken() : 0;
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "CDataEndPoint::AddConnection( '" << token << "' )");
  if (!connection) return;
  // The entry already in the map wins; the newcomer is neither released nor kept here and stays
  // the caller's concern. HasConnection locks the mutex itself, so it has to be called before the
  // lock below is taken.
  if (HasConnection(token)) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "CDataEndPoint::AddConnection(): Duplicate connection");
    return;
  }
  // The map's reference and every copy handed out share one count whose end
  // sends the connection to the scheduler thread, whichever thread lets go
  // last.
  FCSharedPtr<CDataConnection> held(
      connection.get(), [original = connection](CDataConnection*) mutable { DropOnScheduler(std::move(original)); });
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connections.emplace(token, std::move(held));
}

FCSharedPtr<CDataConnection> CDataEndPoint::LookupConnection(WORD token) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_connections.find(token);
  // The pointer is copied while the lock is held, so the entry cannot be erased between finding it
  // and counting the new reference.
  return it == m_connections.end() ? FCSharedPtr<CDataConnection>() : it->second;
}

bool CDataEndPoint::HasConnection(WORD token) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.count(token) != 0;
}

// A snapshot: another thread may add or remove a connection as soon as the lock is released.
size_t CDataEndPoint::GetConnectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

void CDataEndPoint::RemoveConnection(WORD token) {
  // Declared outside the locked block so that this reference ends after the mutex is free. The
  // entry leaves the map before Release runs, so later lookups miss it, and a second removal of
  // the same token returns early without a second Release.
  FCSharedPtr<CDataConnection> connection;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connections.find(token);
    if (it == m_connections.end()) return;
    connection = std::move(it->second);
    m_connections.erase(it);
  }
  // Outside the lock: Release reaches the OXP call, and the last reference
  // may be this one.
  connection->Release();
}

void CDataEndPoint::DropOnScheduler(FCSharedPtr<CDataConnection> connection) {
  if (!connection) return;
  // The action now owns the reference. Once registration succeeds it belongs to the scheduler and
  // must not be touched here.
  auto* action = new CConnectionRelease(std::move(connection));
  // On refusal the action is still ours to delete, and its destructor then drops the reference on
  // the calling thread.
  if (!action->RegisterToScheduler(true)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CDataEndPoint::DropOnScheduler() scheduler refused the release; connection dropped here");
    delete action;
  }
}

// Traced before the base destructor runs, so connections still in the map are released after this
// line.
OxpDataEndpoint::~OxpDataEndpoint() { FC_TRACE(FC_TRACE_LIFE, kCategory, "OxpDataEndpoint: Destroyed"); }

void OxpDataEndpoint::OnEstablished(const FCSharedPtr<IOxpDataCall>& call) {
  if (!call) return;
  const WORD token = call->GetLocalCallNumber();
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "OxpDataEndpoint::OnEstablished(): token('" << token << "')");
  // Checked before CreateConnection so that a repeated report for a live call does not build a
  // second connection on it.
  if (HasConnection(token)) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "OxpDataEndpoint::OnEstablished(): connection already established.");
    return;
  }
  FCSharedPtr<CDataConnection> connection = CreateConnection(token, call);
  if (!connection) {
    FC_TRACE(FC_TRACE_LIFE, kCategory, "OxpDataEndpoint::OnEstablished(): Failed to instantiate new CDataConnection");
    return;
  }
  // The order matters: connection and channel are initialised before Open, and the connection is
  // added last, so forwarders cannot find a half-prepared one. Until AddConnection, requests for
  // this token do nothing.
  connection->Initialise();
  // A connection may have no channel, in which case there is nothing more to initialise.
  if (CDataChannel* channel = connection->GetChannel()) channel->Initialise();
  connection->Open(call->GetUserName(), FCStringFromInt(call->GetRemoteCallNumber()));
  AddConnection(connection);
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "OxpDataEndpoint::OnEstablished(): connection established.");
}

void OxpDataEndpoint::OnReleased(const FCSharedPtr<IOxpDataCall>& call) {
  if (!call) return;
  const WORD token = call->GetLocalCallNumber();
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "OxpDataEndpoint: OnReleased, token: " << token);
  // The entry is found by number, so the call must still report the local number it had in
  // OnEstablished; with any other number this entry stays in the map.
  RemoveConnection(token);
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "OxpDataEndpoint: OnReleased Completed");
}
