// The hook table of the station's data endpoint: every received-message
// hook that the station acts on, handed to the host-message handler of that
// message (hostmessagehandler.h). The station's endpoint derives from it and
// adds the choice of link per call.
//
// Thread rules: hooks are raised by the data connections on the scheduler
// thread and run the manager's handlers there; nothing here holds a lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/dataendpoint.h"

class CHostMessageHandler;

class IClientHostMessageEndpoint : public OxpDataEndpoint {
 public:
  explicit IClientHostMessageEndpoint(CHostMessageHandler& handlers) : m_handlers(handlers) {}

  bool OnPanelTypeRequest(const WORD& token, FCStringArray& texts, Datacom::pan_type_reply_t& reply) override;
  using OxpDataEndpoint::OnPanelTypeRequest;
  void OnPanelConfigured(WORD token) override;
  void OnReceiveConferenceConfigUpdate(const WORD& token, const Presence::ConferenceKey& conference,
                                       uint32_t permission, const FCString& name, const FCString& keyName,
                                       uint32_t listIndex, uint32_t listLength) override;
  void OnReceiveConferenceConfigRemove(const WORD& token, const Presence::ConferenceKey& conference) override;
  void OnReceiveConfLink(const WORD& token, const CSxConferenceLinkItem& item) override;
  void OnReceiveServer(const WORD& token, const CSxServerItem& server) override;
  void OnReceiveContactGroup(const WORD& token, int kind, uint32_t groupId, const FCString& name) override;
  void OnReceiveContact(const WORD& token, int kind, uint32_t userId, uint32_t groupId, const FCString& name) override;
  void OnReceiveConfUpdate(const WORD& token, const Presence::ConferenceKey& conference, int value) override;
  void OnReceiveConfCall(const WORD& token, const Presence::ParticipantConfLinkKey& link, bool value) override;
  void OnReceiveConfRMK(const WORD& token, const Presence::ParticipantConfLinkKey& link) override;
  // A user connection's status: connection type 1 with the message's
  // participant type.
  void OnReceiveStatusUpdate(const WORD& token, const Presence::ParticipantKey& participant, uint32_t status,
                             uint64_t contactAddress, bool potentiallyOffline, const FCString& displayName,
                             uint32_t participantType) override;
  // A channel's status: connection type 2, participant type 0.
  void OnReceiveChannelStatusUpdate(const WORD& token, const Presence::ParticipantKey& participant, uint32_t status,
                                    uint64_t contactAddress, bool potentiallyOffline,
                                    const FCString& displayName) override;
  void OnReceiveAuthentication(const WORD& token, const Presence::ServerKey& server, OXPAddress address) override;
  void OnReceiveInvite(const WORD& token, int command, const FCString& sourceName,
                       const Presence::ConferenceKey& conference, OXPAddress sender) override;
  void OnReceiveChatMsg(const WORD& token, const Presence::ParticipantKey& sender, const FCString& sourceUserName,
                        const FCString& message, OXPAddress senderAddress) override;
  void OnReceiveConfParticipant(const WORD& token, int typeFlag, const Presence::ParticipantConfLinkKey& link,
                                uint32_t status, const FCString& name) override;
  void OnReceiveParticipantEvents(const WORD& token, const Presence::ParticipantKey& participant, uint32_t events,
                                  uint32_t mask) override;
  void OnReceiveExternalConnectionStatus(const WORD& token, const Presence::ParticipantKey& participant,
                                         uint32_t status) override;
  void OnReceiveConferenceEvents(const WORD& token, const Presence::ParticipantConfLinkKey& link,
                                 uint32_t events) override;
  void OnReceiveSetDisplayName(const WORD& token, const Presence::ParticipantKey& participant,
                               const FCString& name) override;
  void OnReceiveAudioDetection(const WORD& token, const Presence::ParticipantKey& participant, bool audio) override;
  void OnReceiveUpdateConfigRole(const WORD& token) override;
  void OnReceiveUpdateServerUp(const WORD& token) override;
  void OnReceiveUnknownMessage(const WORD& token, const CSxMessage& message) override;
  void OnReceiveRawData(const WORD& token, const std::vector<uint8_t>& data) override;
  void OnReceiveNetworkConfigurationData(const WORD& token, const Datacom::nwk_config_t& config) override;
  void OnReceiveTextDataUnicode(const WORD& token, uint32_t fullKey, const uint16_t* chars, uint32_t count) override;
  void OnReceiveIndicationData(const WORD& token, uint32_t key, uint32_t page, uint32_t region, uint32_t flashRateId,
                               uint32_t indicator, uint32_t value) override;
  void OnReceiveMultiPotPos(const WORD& token, uint32_t first, uint32_t second, uint32_t third, uint32_t kind,
                            const uint8_t* data, uint32_t length) override;
  void OnReceiveSipDialOut(const FCString& text, const WORD& token) override;
  void OnReceiveSipDisconnectOutboundCall(const WORD& token) override;
  void OnReceiveSipDialInfoOutboundCall(const FCString& text, const WORD& token) override;
  void OnReceiveSipIncomingCallReply(bool flag, const WORD& token) override;
  void OnReceiveSipDisconnectInboundCallReply(bool flag, const WORD& token) override;

 private:
  CHostMessageHandler& m_handlers;
};

// The prefix of a remote participant's client name: by participant type on
// a user connection (connection type 1) where the type has one, otherwise by
// connection type.
const char* ClientNamePrefix(uint32_t connectionType, uint32_t participantType);
