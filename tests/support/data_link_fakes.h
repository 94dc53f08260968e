// Fakes for data-link tests: an OXP call that records the data frames it is
// given and hands received frames to whatever receiver is attached, and an
// endpoint that records every hook as one line of text, in order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "hdlc/hdlcframe.h"
#include "interface/dataconnection.h"
#include "interface/dataendpoint.h"
#include "interface/oxpdatacall.h"

namespace datalink_test {

using Bytes = std::vector<uint8_t>;

// Sending and receiving are independent here: SendData looks only at hasProcessor, Deliver only at
// receiver, and SetDataProcessor changes only the latter. A frame can thus be sent with no
// receiver attached, and what is sent never comes back by itself; a test plays the far side by
// passing frames to Deliver. Apart from established, the members are plain fields without a lock.
class FakeOxpCall : public IOxpDataCall {
 public:
  explicit FakeOxpCall(uint16_t local = 7, uint16_t remote = 42) : m_local(local), m_remote(remote) {}
  uint16_t GetLocalCallNumber() const override { return m_local; }
  uint16_t GetRemoteCallNumber() const override { return m_remote; }
  std::string GetUserName() const override { return "station"; }
  // A refused send returns false, records nothing and leaves count as the caller set it. An
  // accepted one is always taken whole, so count equals length; partial sends do not occur.
  bool SendData(const uint8_t* data, uint32_t length, uint32_t& count) override {
    if (!hasProcessor) return false;
    sent.emplace_back(data, data + length);
    // Pushed together with the frame, so attachedAtSend[i] belongs to sent[i]. With it a test can
    // tell whether a frame went out before or after the receiver was detached.
    attachedAtSend.push_back(receiver != nullptr);
    count = length;
    return true;
  }
  // Keeps the bare pointer without owning it; the receiver must detach with null before it is
  // destroyed, or the next Deliver calls into a dead object. Each call is logged, repeats
  // included: attaching and then detaching gives {true, false}.
  void SetDataProcessor(IOxpDataReceiver* r) override {
    receiver = r;
    processorChanges.push_back(r != nullptr);
  }
  void OnNetworkTimeout() override { ++networkTimeouts; }
  bool IsCallEstablished() const override { return established; }
  void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) override {
    volumes.push_back({user, source, volume});
  }

  // Hands a packet to the attached receiver, as the call would.
  bool Deliver(const Bytes& packet) {
    if (receiver == nullptr) return false;
    // Runs the receiver on the caller's thread, so its effects, including replies recorded in
    // sent, are visible once Deliver returns, unless the receiver defers work itself. Nothing here
    // touches the receiver after the call, so it may detach from inside it.
    receiver->OnReceiveData(packet.data(), packet.size());
    return true;
  }

  // Cleared by a test to make SendData fail; attaching or detaching a receiver does not change it.
  bool hasProcessor = true;
  std::vector<Bytes> sent;
  IOxpDataReceiver* receiver = nullptr;
  std::vector<bool> processorChanges;
  std::vector<bool> attachedAtSend;
  int networkTimeouts = 0;
  // Atomic so that a test can change it while another thread polls IsCallEstablished.
  std::atomic<bool> established{true};
  struct Volume {
    uint32_t user, source;
    int volume;
    // Compares all three fields, so an expected list can be checked against volumes as a whole.
    bool operator==(const Volume& o) const { return user == o.user && source == o.source && volume == o.volume; }
  };
  std::vector<Volume> volumes;

 private:
  uint16_t m_local, m_remote;
};

// Copies the bytes out, because GetStuffed returns a pointer and the frames built in UaFrame and
// IFrame are locals that end with the call.
inline Bytes Stuffed(CHdlcFrame& frame) {
  int length = 0;
  const uint8_t* bytes = frame.GetStuffed(length);
  return Bytes(bytes, bytes + length);
}

// The answer to a connect or disconnect command: an unnumbered acknowledgement with the response
// address. The final bit is set because HDLC wants it in the reply to a command that carried the
// poll bit.
inline Bytes UaFrame() {
  CHdlcFrame f(hdlc::kTypeU, hdlc::kAddressResponse, hdlc::kUUa);
  f.SetPollFinal(true);
  return Stuffed(f);
}

// An information frame sent as a command, without the poll bit being set here. In HDLC the
// acknowledgement number is the next frame expected, so IFrame(2, 5, p) is frame 2 and confirms
// the peer's frames up to 4. The numbers are passed on unchecked, which lets a test send a frame
// out of sequence.
inline Bytes IFrame(uint8_t send, uint8_t ack, const Bytes& payload) {
  CHdlcFrame f(hdlc::kAddressCommand, payload.data(), static_cast<int>(payload.size()));
  f.SetSendSequence(send);
  f.SetAckSequence(ack);
  return Stuffed(f);
}

// Each On... hook passes its arguments to Note, which appends one line to hooks, so a test
// compares calls, arguments and order as plain text. CreateConnection is the exception: it leaves
// no line. The vector has no lock, so read it on the thread that runs the hooks or after that
// thread is done.
class RecordingEndpoint : public OxpDataEndpoint {
 public:
  // Supplies the connection for CreateConnection; while it is empty, every request gets a null
  // pointer.
  std::function<FCSharedPtr<CDataConnection>(WORD, const FCSharedPtr<IOxpDataCall>&)> create;
  std::vector<std::string> hooks;
  // The panel description handed out for a panel type request.
  Datacom::pan_type_reply_t panelReply{};
  // Copied out together with panelReply when a panel type request is accepted.
  FCStringArray panelTexts;
  bool acceptPanelRequest = true;

  FCSharedPtr<CDataConnection> CreateConnection(WORD token, const FCSharedPtr<IOxpDataCall>& call) override {
    return create ? create(token, call) : FCSharedPtr<CDataConnection>();
  }

  // Builds the name and the arguments, separated by commas without spaces: Note("Role", 5, 2, "n",
  // "d") stores Role(5,2,n,d), and no arguments give MatriceReset(). Texts are neither quoted nor
  // escaped, so a comma inside a text looks like a separator.
  template <class... A>
  void Note(const char* name, const A&... args) {
    std::ostringstream out;
    out << name << "(";
    // Empty for the first argument and a comma afterwards. The braced list below is evaluated left
    // to right, which keeps the arguments in order; its leading 0 keeps the array from being empty
    // when there are no arguments.
    const char* sep = "";
    using expand = int[];
    (void)expand{0, ((out << sep << Show(args)), sep = ",", 0)...};
    (void)sep;
    out << ")";
    hooks.push_back(out.str());
  }

  void OnMatriceReset() override { Note("MatriceReset"); }
  bool OnPanelTypeRequest(const WORD& t, FCStringArray& texts, Datacom::pan_type_reply_t& reply) override {
    // Noted before the decision, so a refused request leaves its line too. On refusal texts and
    // reply stay untouched.
    Note("PanelTypeRequest", t);
    if (!acceptPanelRequest) return false;
    reply = panelReply;
    texts = panelTexts;
    return true;
  }
  void OnPanelConfigured(WORD t) override { Note("PanelConfigured", t); }
  void OnPageSelected(WORD t) override { Note("PageSelected", t); }
  void OnFirstPageSelected(WORD t) override { Note("FirstPageSelected", t); }
  // Reads the token from the connection itself, so c must not be null.
  void OnDataConnectionClosed(const FCSharedPtr<CDataConnection>& c) override { Note("Closed", c->GetToken()); }
  void OnDataConnected(const WORD& t) override { Note("DataConnected", t); }
  void OnDataDisconnected(const WORD& t) override { Note("DataDisconnected", t); }
  void OnKeepAliveMissed(const WORD& t) override { Note("KeepAliveMissed", t); }
  void OnKeepAliveRecovered(const WORD& t) override { Note("KeepAliveRecovered", t); }
  void OnReceivePartition(const WORD& t, uint32_t id, FCString n, FCString d) override {
    Note("Partition", t, id, n, d);
  }
  void OnReceiveRole(const WORD& t, uint32_t id, FCString n, FCString d) override { Note("Role", t, id, n, d); }
  void OnReceiveConferenceConfigUpdate(const WORD& t, const Presence::ConferenceKey& k, uint32_t p, const FCString& n,
                                       const FCString& kn, uint32_t i, uint32_t c) override {
    Note("ConfConfigUpdate", t, k.GetId(), p, n, kn, i, c);
  }
  void OnReceiveConferenceConfigRemove(const WORD& t, const Presence::ConferenceKey& k) override {
    Note("ConfConfigRemove", t, k.GetId());
  }
  // Only these three fields of the item reach the line; a difference in another field goes
  // unnoticed by a test that compares hooks.
  void OnReceiveConfLink(const WORD& t, const CSxConferenceLinkItem& i) override {
    Note("ConfLink", t, i.confId, i.progId.GetId(), i.ifbDimLevel);
  }
  void OnReceiveServer(const WORD& t, const CSxServerItem& i) override { Note("Server", t, i.id, i.name); }
  void OnReceiveContactGroup(const WORD& t, int op, uint32_t id, const FCString& n) override {
    Note("ContactGroup", t, op, id, n);
  }
  void OnReceiveContactGroupsError(const WORD& t, int c) override { Note("ContactGroupsError", t, c); }
  void OnReceiveContact(const WORD& t, int op, uint32_t id, uint32_t g, const FCString& text) override {
    Note("Contact", t, op, id, g, text);
  }
  void OnReceiveContactsError(const WORD& t, int c) override { Note("ContactsError", t, c); }
  void OnReceiveConfUpdate(const WORD& t, const Presence::ConferenceKey& k, int s) override {
    Note("ConfUpdate", t, k.GetId(), s);
  }
  void OnReceiveConfCall(const WORD& t, const Presence::ParticipantConfLinkKey& k, bool c) override {
    Note("ConfCall", t, Link(k), c);
  }
  void OnReceiveConfRMK(const WORD& t, const Presence::ParticipantConfLinkKey& k) override {
    Note("ConfRMK", t, Link(k));
  }
  void OnReceivePartitionsError(const WORD& t, int c) override { Note("PartitionsError", t, c); }
  void OnReceiveRoleResult(const WORD& t, int c) override { Note("RoleResult", t, c); }
  void OnReceiveConfLinksNone(const WORD& t, int c) override { Note("ConfLinksNone", t, c); }
  void OnReceiveDialExtensionResult(const WORD& t, int c) override { Note("DialExtension", t, c); }
  void OnReceivePTT(const WORD& t, int c) override { Note("PTT", t, c); }
  void OnReceiveContactInfo(const WORD& t, uint32_t id, const FCString& u, const FCString& text) override {
    Note("ContactInfo", t, id, u, text);
  }
  void OnReceiveRequestResult(const WORD& t, int k, int r) override { Note("RequestResult", t, k, r); }
  void OnReceiveStatusUpdate(const WORD& t, const Presence::ParticipantKey& k, uint32_t s, uint64_t a, bool o,
                             const FCString& n, uint32_t type) override {
    Note("StatusUpdate", t, k.GetId(), s, a, o, n, type);
  }
  // Keys and addresses are written as the values of GetId() and GetValue(), so the expected text
  // needs those numbers.
  void OnReceiveAuthentication(const WORD& t, const Presence::ServerKey& k, OXPAddress a) override {
    Note("Authentication", t, k.GetId(), a.GetValue());
  }
  void OnReceiveInvite(const WORD& t, int c, const FCString& u, const Presence::ConferenceKey& k,
                       OXPAddress a) override {
    Note("Invite", t, c, u, k.GetId(), a.GetValue());
  }
  void OnReceiveChatMsg(const WORD& t, const Presence::ParticipantKey& k, const FCString& u, const FCString& m,
                        OXPAddress a) override {
    Note("Chat", t, k.GetId(), u, m, a.GetValue());
  }
  void OnReceivePreferences(const WORD& t, const FCString& p) override { Note("Preferences", t, p); }
  void OnReceiveForceDisconnect(const WORD& t, const FCString& r, const FCString& c) override {
    Note("ForceDisconnect", t, r, c);
  }
  void OnReceiveConfParticipant(const WORD& t, int f, const Presence::ParticipantConfLinkKey& k, uint32_t s,
                                const FCString& n) override {
    Note("ConfParticipant", t, f, Link(k), s, n);
  }
  void OnReceiveChangePasswordResult(const WORD& t, int r) override { Note("ChangePassword", t, r); }
  void OnReceiveContactICMode(const WORD& t, uint32_t c, uint32_t m) override { Note("ICMode", t, c, m); }
  void OnReceiveAltCredentials(const WORD& t, uint32_t c, const FCString& h, const FCString& u, const FCString& p,
                               const FCString& e) override {
    Note("AltCredentials", t, c, h, u, p, e);
  }
  void OnReceiveChannelStatusUpdate(const WORD& t, const Presence::ParticipantKey& k, uint32_t s, uint64_t a, bool o,
                                    const FCString& n) override {
    Note("ChannelStatusUpdate", t, k.GetId(), s, a, o, n);
  }
  void OnReceiveAvailableChannel(const WORD& t, int c, int id, const FCString& n, int s, const FCString& e) override {
    Note("AvailableChannel", t, c, id, n, s, e);
  }
  void OnReceiveObservedChannel(const WORD& t, int c, int id, const FCString& n, const FCString& k, int p, int s,
                                OXPAddress a) override {
    Note("ObservedChannel", t, c, id, n, k, p, s, a.GetValue());
  }
  void OnReceiveChannelConfiguration(const WORD& t, int c, int id, const FCString& l, const FCString& pw,
                                     const FCString& n, const FCString& k, int d, int pi, int ac) override {
    Note("ChannelConfiguration", t, c, id, l, pw, n, k, d, pi, ac);
  }
  void OnReceiveChannelConference(const WORD& t, int c, int id, uint64_t conf, const FCString& n, int p) override {
    Note("ChannelConference", t, c, id, conf, n, p);
  }
  void OnReceiveParticipantEvents(const WORD& t, const Presence::ParticipantKey& k, uint32_t e, uint32_t m) override {
    Note("ParticipantEvents", t, k.GetId(), e, m);
  }
  void OnReceiveExternalConnectionStatus(const WORD& t, const Presence::ParticipantKey& k, uint32_t s) override {
    Note("ExternalConnection", t, k.GetId(), s);
  }
  void OnReceiveConferenceEvents(const WORD& t, const Presence::ParticipantConfLinkKey& k, uint32_t e) override {
    Note("ConferenceEvents", t, Link(k), e);
  }
  void OnReceiveSetDisplayName(const WORD& t, const Presence::ParticipantKey& k, const FCString& n) override {
    Note("SetDisplayName", t, k.GetId(), n);
  }
  void OnReceiveAudioDetection(const WORD& t, const Presence::ParticipantKey& k, bool a) override {
    Note("AudioDetection", t, k.GetId(), a);
  }
  void OnReceiveUpdateConfigRole(const WORD& t) override { Note("UpdateConfigRole", t); }
  void OnReceiveUpdateServerUp(const WORD& t) override { Note("UpdateServerUp", t); }
  void OnReceiveUnknownMessage(const WORD& t, const CSxMessage& m) override { Note("Unknown", t, m.GetCommand()); }
  // Only the number of bytes is kept: three bytes on token 5 give RawData(5,3), whatever they
  // contain.
  void OnReceiveRawData(const WORD& t, const std::vector<uint8_t>& b) override { Note("RawData", t, b.size()); }
  void OnReceiveNetworkConfigurationData(const WORD& t, const Datacom::nwk_config_t& c) override {
    // The unsigned{} conversions make these fields print as numbers; a uint8_t put into a stream
    // comes out as a character.
    Note("NetworkConfig", t, c.channel, c.min_jb, c.max_jb, unsigned{c.codec}, unsigned{c.fec_level},
         unsigned{c.silencesuppr}, unsigned{c.noisefilter}, unsigned{c.echocancel});
  }
  void OnReceiveTextDataUnicode(const WORD& t, uint32_t k, const uint16_t* chars, uint32_t n) override {
    std::ostringstream text;
    // Writes each 16-bit unit in hex without padding, separated by spaces: 0x0041 and 0x20ac
    // become "41 20ac". The hex setting stays in this local stream, so the count n in the note is
    // decimal.
    for (uint32_t i = 0; i < n; ++i) text << (i ? " " : "") << std::hex << chars[i];
    Note("TextUnicode", t, k, text.str(), n);
  }
  void OnReceiveIndicationData(const WORD& t, uint32_t k, uint32_t p, uint32_t r, uint32_t rate, uint32_t ind,
                               uint32_t v) override {
    Note("Indication", t, k, p, r, rate, ind, v);
  }
  // The data pointer is left unnamed because its bytes are not recorded, only their count n.
  void OnReceiveMultiPotPos(const WORD& t, uint32_t a, uint32_t b, uint32_t c, uint32_t d, const uint8_t*,
                            uint32_t n) override {
    Note("MultiPotPos", t, a, b, c, d, n);
  }
  // The SIP hooks that carry a value take the token last, and their lines keep that order:
  // SipDialOut(text,5), not SipDialOut(5,text).
  void OnReceiveSipDialOut(const FCString& text, const WORD& t) override { Note("SipDialOut", text, t); }
  void OnReceiveSipDisconnectOutboundCall(const WORD& t) override { Note("SipDisconnectOutbound", t); }
  void OnReceiveSipDialInfoOutboundCall(const FCString& text, const WORD& t) override { Note("SipDialInfo", text, t); }
  void OnReceiveSipIncomingCallReply(bool f, const WORD& t) override { Note("SipIncomingReply", f, t); }
  void OnReceiveSipDisconnectInboundCallReply(bool f, const WORD& t) override { Note("SipDisconnectInbound", f, t); }

 private:
  // Joins the two halves of the key as participant/conference: participant 12 in conference 3
  // gives 12/3. The slash keeps the key a single argument in the line.
  static std::string Link(const Presence::ParticipantConfLinkKey& k) {
    return std::to_string(k.GetParticipantKey().GetId()) + "/" + std::to_string(k.GetConferenceKey().GetId());
  }
  template <class T>
  static std::string Show(const T& v) {
    // A fresh stream for each value, so formatting flags cannot carry over from one argument to
    // the next.
    std::ostringstream out;
    out << v;
    return out.str();
  }
  // Chosen over the template for a bool, since a non-template overload wins an equal match; flags
  // therefore read 1 or 0.
  static std::string Show(const bool& v) { return v ? "1" : "0"; }
};

}  // namespace datalink_test
