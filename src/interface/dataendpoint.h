// The application's side of every data link: the live data connections by
// token (the local call number of the OXP call that carries the link), one
// forwarder per request kind, and the hooks through which connections report
// what they received. Hooks do nothing here; the station's endpoint
// overrides the ones it acts on.
//
// Thread rules: the map is guarded by one mutex that is never held while a
// connection operation or a hook runs, so hooks may call back into the
// endpoint. Connections are destroyed on the scheduler thread: the endpoint
// hands its last reference to a one-shot scheduler action, because a
// connection's link actions may still be queued there.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "interface/datacom.h"
#include "message/sxmessage.h"
#include "message/sxmsglists.h"
#include "presence/keys.h"
#include "presence/oxpaddress.h"
#include "twfc/fcsharedptr.h"
#include "twfc/fcstring.h"

typedef uint16_t WORD;
typedef std::vector<FCString> FCStringArray;
typedef CSxMsgConferenceLinkList::CSxConferenceLinkItem CSxConferenceLinkItem;
typedef CSxMsgServerList::CSxServerItem CSxServerItem;

class CDataConnection;
class IOxpDataCall;

class CDataEndPoint {
 public:
  CDataEndPoint() = default;
  CDataEndPoint(const CDataEndPoint&) = delete;
  CDataEndPoint& operator=(const CDataEndPoint&) = delete;
  // Releases every remaining connection.
  virtual ~CDataEndPoint();

  // --- Received-message hooks ---
  virtual void OnMatriceReset() {}
  // An endpoint that serves matrix calls must answer these; the defaults are
  // programming errors.
  virtual bool OnPanelTypeRequest(const WORD& token, FCStringArray& texts, Datacom::pan_type_var_reply_t& reply);
  virtual bool OnPanelTypeRequest(const WORD& token, FCStringArray& texts, Datacom::pan_type_reply_t& reply);
  virtual void OnPanelConfigured(WORD) {}
  virtual void OnPageSelected(WORD) {}
  virtual void OnFirstPageSelected(WORD) {}
  virtual void OnDataConnectionClosed(const FCSharedPtr<CDataConnection>&) {}
  virtual void OnDataConnected(const WORD&) {}
  virtual void OnDataDisconnected(const WORD&) {}
  virtual void OnKeepAliveMissed(const WORD&) {}
  virtual void OnKeepAliveRecovered(const WORD&) {}
  virtual void OnReceivePartition(const WORD&, uint32_t, FCString, FCString) {}
  virtual void OnReceiveRole(const WORD&, uint32_t, FCString, FCString) {}
  virtual void OnReceiveConferenceConfigUpdate(const WORD&, const Presence::ConferenceKey&, uint32_t, const FCString&,
                                               const FCString&, uint32_t, uint32_t) {}
  virtual void OnReceiveConferenceConfigRemove(const WORD&, const Presence::ConferenceKey&) {}
  virtual void OnReceiveConfLink(const WORD&, const CSxConferenceLinkItem&) {}
  virtual void OnReceiveServer(const WORD&, const CSxServerItem&) {}
  virtual void OnReceiveContactGroup(const WORD&, int, uint32_t, const FCString&) {}
  virtual void OnReceiveContactGroupsError(const WORD&, int) {}
  virtual void OnReceiveContact(const WORD&, int, uint32_t, uint32_t, const FCString&) {}
  virtual void OnReceiveContactsError(const WORD&, int) {}
  virtual void OnReceiveConfUpdate(const WORD&, const Presence::ConferenceKey&, int) {}
  virtual void OnReceiveConfCall(const WORD&, const Presence::ParticipantConfLinkKey&, bool) {}
  virtual void OnReceiveConfRMK(const WORD&, const Presence::ParticipantConfLinkKey&) {}
  virtual void OnReceivePartitionsError(const WORD&, int) {}
  virtual void OnReceiveRoleResult(const WORD&, int) {}
  virtual void OnReceiveConfLinksNone(const WORD&, int) {}
  virtual void OnReceiveDialExtensionResult(const WORD&, int) {}
  virtual void OnReceivePTT(const WORD&, int) {}
  virtual void OnReceiveContactInfo(const WORD&, uint32_t, const FCString&, const FCString&) {}
  virtual void OnReceiveRequestResult(const WORD&, int, int) {}
  virtual void OnReceiveStatusUpdate(const WORD&, const Presence::ParticipantKey&, uint32_t, uint64_t, bool,
                                     const FCString&, uint32_t) {}
  virtual void OnReceiveAuthentication(const WORD&, const Presence::ServerKey&, OXPAddress) {}
  virtual void OnReceiveInvite(const WORD&, int, const FCString&, const Presence::ConferenceKey&, OXPAddress) {}
  virtual void OnReceiveChatMsg(const WORD&, const Presence::ParticipantKey&, const FCString&, const FCString&,
                                OXPAddress) {}
  virtual void OnReceivePreferences(const WORD&, const FCString&) {}
  virtual void OnReceiveForceDisconnect(const WORD&, const FCString&, const FCString&) {}
  virtual void OnReceiveConfParticipant(const WORD&, int, const Presence::ParticipantConfLinkKey&, uint32_t,
                                        const FCString&) {}
  virtual void OnReceiveChangePasswordResult(const WORD&, int) {}
  virtual void OnReceiveContactICMode(const WORD&, uint32_t, uint32_t) {}
  virtual void OnReceiveAltCredentials(const WORD&, uint32_t, const FCString&, const FCString&, const FCString&,
                                       const FCString&) {}
  virtual void OnReceiveChannelStatusUpdate(const WORD&, const Presence::ParticipantKey&, uint32_t, uint64_t, bool,
                                            const FCString&) {}
  virtual void OnReceiveAvailableChannel(const WORD&, int, int, const FCString&, int, const FCString&) {}
  virtual void OnReceiveObservedChannel(const WORD&, int, int, const FCString&, const FCString&, int, int, OXPAddress) {
  }
  virtual void OnReceiveChannelConfiguration(const WORD&, int, int, const FCString&, const FCString&, const FCString&,
                                             const FCString&, int, int, int) {}
  virtual void OnReceiveChannelConference(const WORD&, int, int, uint64_t, const FCString&, int) {}
  virtual void OnReceiveParticipantEvents(const WORD&, const Presence::ParticipantKey&, uint32_t, uint32_t) {}
  virtual void OnReceiveExternalConnectionStatus(const WORD&, const Presence::ParticipantKey&, uint32_t) {}
  virtual void OnReceiveConferenceEvents(const WORD&, const Presence::ParticipantConfLinkKey&, uint32_t) {}
  virtual void OnReceiveSetDisplayName(const WORD&, const Presence::ParticipantKey&, const FCString&) {}
  virtual void OnReceiveAudioDetection(const WORD&, const Presence::ParticipantKey&, bool) {}
  virtual void OnReceiveUpdateConfigRole(const WORD&) {}
  virtual void OnReceiveUpdateServerUp(const WORD&) {}
  virtual void OnReceiveUnknownMessage(const WORD&, const CSxMessage&) {}
  virtual void OnReceiveRawData(const WORD&, const std::vector<uint8_t>&) {}
  virtual void OnReceiveNetworkConfigurationData(const WORD&, const Datacom::nwk_config_t&) {}
  // chars: count values in host order, valid during the call.
  virtual void OnReceiveTextDataUnicode(const WORD&, uint32_t, const uint16_t*, uint32_t) {}
  virtual void OnReceiveIndicationData(const WORD&, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
  // further: the bytes after the four positions, and how many were received.
  virtual void OnReceiveMultiPotPos(const WORD&, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t*, uint32_t) {}
  virtual void OnReceiveSipDialOut(const FCString& text, const WORD& token);
  virtual void OnReceiveSipDisconnectOutboundCall(const WORD& token);
  virtual void OnReceiveSipDialInfoOutboundCall(const FCString& text, const WORD& token);
  virtual void OnReceiveSipIncomingCallReply(bool flag, const WORD& token);
  virtual void OnReceiveSipDisconnectInboundCallReply(bool flag, const WORD& token);

  // --- Forwarders: find the token's connection and call it; nothing for an
  // unknown token. ---
  virtual void SendInvite(const WORD& token, int code, const FCString& sourceUser, const Presence::ConferenceKey& key,
                          OXPAddress dest);
  virtual void SendChatMsg(const WORD& token, const Presence::ParticipantKey& key, const FCString& user,
                           const FCString& text, OXPAddress dest);
  virtual void SetFieldUpdate(const WORD& token, int key, int region, int value, const FCString& parameters);
  virtual void SetProcessingAudio(const WORD& token, bool enabled);
  virtual void SetDspSilenceDetection(const WORD& token, bool enabled);
  virtual void SetConfUpdate(const WORD& token, const Presence::ConferenceKey& key, uint32_t status);
  virtual void StartDial(const WORD& token);
  virtual void SetStopDial(const WORD& token);
  virtual void Dial(const WORD& token, int digit);
  virtual void RequestVolume(const WORD& token, int volume);
  virtual void SetVolumeChanged(const WORD& token, int conference, int volume);
  virtual void SetPanelReset(const WORD& token, int code);
  virtual void RequestPartition(const WORD& token, uint32_t id);
  virtual void RequestRole(const WORD& token, uint32_t id);
  virtual void SendConfLink(const WORD& token, const Presence::ConferenceConfLinkKey& key, uint32_t ifbDimLevel,
                            uint8_t confRequest);
  virtual void GetContactGroups(const WORD& token);
  virtual void GetContacts(const WORD& token);
  virtual void ModifyContact(const WORD& token, uint32_t userId, uint32_t groupId, int action);
  virtual void SetDisplayName(const WORD& token, const FCString& name);
  virtual void SetStatus(const WORD& token, uint32_t clientType, uint32_t status, uint32_t inputs, uint32_t outputs);
  virtual void SetClientMaster(const WORD& token, uint32_t masterId, const FCString& parameters);
  virtual void SetICMode(const WORD& token, uint32_t mode);
  virtual void SetPTT(const WORD& token, int state);
  virtual void GetPreferences(const WORD& token);
  virtual void SetNetworkTimeout(const WORD& token, unsigned seconds);
  virtual void SetKeepAliveTime(const WORD& token, unsigned seconds);
  virtual void GetAltCredentials(const WORD& token);
  virtual void SendReceiveSipDialOutReply(const WORD& token, bool success, int reason);
  virtual void SendDisconnectSipCallReply(const WORD& token, bool success, int reason);
  virtual void NotifyIncomingSipCall(const WORD& token, const FCString& callerInfo);
  virtual void NotifyDisconnectedSipCall(const WORD& token, int reason);
  virtual void NotifyIncomingSipDialInfo(const WORD& token, const FCString& dialInfo);
  virtual void NotifyIncomingSipCliInfo(const WORD& token, const FCString& cliInfo);
  void RequestConfList(const WORD& token, bool flag);
  void GetChannelContacts(const WORD& token);

  // --- The map ---
  // Refused (kept as it was) when the token is already present.
  void AddConnection(const FCSharedPtr<CDataConnection>& connection);
  FCSharedPtr<CDataConnection> LookupConnection(WORD token) const;
  bool HasConnection(WORD token) const;
  // Releases the connection and drops the map's reference; nothing for an
  // unknown token.
  void RemoveConnection(WORD token);
  size_t GetConnectionCount() const;

 protected:
  // Hands the reference to the scheduler thread, which drops it there.
  static void DropOnScheduler(FCSharedPtr<CDataConnection> connection);

 private:
  std::map<WORD, FCSharedPtr<CDataConnection>> m_connections;
  mutable std::mutex m_mutex;  // guards m_connections only
};

// Adds one data connection per established OXP call; the concrete endpoint
// chooses its class.
class OxpDataEndpoint : public CDataEndPoint {
 public:
  ~OxpDataEndpoint() override;
  // Creates, initialises (the call's data processor is attached here, before
  // the link's first frame), opens and adds the connection of the call.
  void OnEstablished(const FCSharedPtr<IOxpDataCall>& call);
  void OnReleased(const FCSharedPtr<IOxpDataCall>& call);
  // Empty when none could be made.
  virtual FCSharedPtr<CDataConnection> CreateConnection(WORD token, const FCSharedPtr<IOxpDataCall>& call) = 0;
};
