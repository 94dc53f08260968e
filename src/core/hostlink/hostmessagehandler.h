// What the hosts send, applied: one handler per session or matrix panel
// message kind that the data endpoint's hooks deliver. A handler finds the
// token's task first (an unknown token is logged and changes nothing), brings
// the station's presence model up to date, changes the task where the message
// concerns the connection itself, and posts the connection events.
//
// The handler works over the presence model, the tasks and an event poster;
// what it needs of the calls themselves (the task of a token, the data link of
// a token, ending a call) it asks through IHostMessageCalls, which the client
// OXP manager implements and tests fake, so that no OXP engine is needed to
// test what a message does.
//
// Thread rules: every handler runs on the "OxpProcessing" thread, one at a
// time. None holds a lock of its own while it calls into presence: the
// presence operations take their collection locks themselves, so a handler
// never calls into a collection whose lock it holds. The calls' side may take
// its task-list lock inside GetTaskByDataConnectionToken; it is released
// before the handler goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/dataendpoint.h"

class fcEvent;
class IClientConfig;
class IClientTask;
namespace IClient {
class IDataConnection;
}

// What the handlers need of the host calls.
class IHostMessageCalls {
 public:
  virtual ~IHostMessageCalls() = default;
  // The task whose data connection has this token, or null.
  virtual IClientTask* GetTaskByDataConnectionToken(uint16_t token) = 0;
  // The data connection of a token, null when it is gone.
  virtual std::shared_ptr<IClient::IDataConnection> LookupDataConnection(uint16_t token) = 0;
  // Tells the host on the token's link who the station's master is.
  virtual void SetClientMaster(uint16_t token, uint32_t masterId, const std::string& text) = 0;
  // Announces the station online on the task's call.
  virtual void UpdateOnlineStatus(IClientTask& task) = 0;
  // Counts a raw data message of the token's call in its statistics.
  virtual void AddRawData(uint16_t token, size_t bytes) = 0;
  // Ends the task's call; false when the engine could not.
  virtual bool DisconnectTask(const IClientTask& task) = 0;
  // The version text a server announced by a host is registered with.
  virtual std::string GetProgramVersion() const = 0;
};

class CHostMessageHandler {
 public:
  typedef std::function<void(fcEvent*)> Poster;

  CHostMessageHandler(IHostMessageCalls& calls, IClientConfig& config, Poster poster)
      : m_calls(calls), m_config(config), m_post(std::move(poster)) {}

  void OnReceiveAuthentication(uint16_t token, const Presence::ServerKey& server, uint64_t routerAddress);
  void OnReceiveServerUpdate(uint16_t token, const CSxServerItem& server);
  void OnReceiveStatusUpdate(uint16_t token, const Presence::ParticipantKey& participant, uint32_t connectionType,
                             uint32_t status, uint64_t contactAddress, bool potentiallyOffline,
                             const std::string& displayName, uint32_t participantType);
  void OnReceiveConferenceConfigUpdate(uint16_t token, const Presence::ConferenceKey& conference, uint32_t permission,
                                       const std::string& name, const std::string& keyName, uint32_t listIndex,
                                       uint32_t listLength);
  void OnReceiveConferenceConfigRemove(uint16_t token, const Presence::ConferenceKey& conference);
  void OnReceiveConferenceLinkUpdate(uint16_t token, const CSxConferenceLinkItem& item);
  void OnReceiveConferenceStatusUpdate(uint16_t token, const Presence::ConferenceKey& conference, int32_t permission);
  void OnReceiveConfParticipant(uint16_t token, int typeFlag, const Presence::ParticipantConfLinkKey& link,
                                uint32_t status, const std::string& name);
  void OnReceiveConferenceCall(uint16_t token, const Presence::ParticipantConfLinkKey& link, uint32_t callSet);
  void OnReceiveConferenceRMK(uint16_t token, const Presence::ParticipantConfLinkKey& link);
  void OnReceiveConferenceEvents(uint16_t token, const Presence::ParticipantConfLinkKey& link, uint32_t events);
  void OnReceiveParticipantEvents(uint16_t token, const Presence::ParticipantKey& participant, uint32_t events,
                                  uint32_t mask);
  void OnReceiveExternalConnectionStatus(uint16_t token, const Presence::ParticipantKey& participant, uint32_t status);
  void OnReceiveAudioDetection(uint16_t token, const Presence::ParticipantKey& participant, bool audio);
  void OnReceiveSetDisplayName(uint16_t token, const Presence::ParticipantKey& participant, const std::string& name);
  void OnReceiveUpdateConfigRole(uint16_t token);
  void OnReceiveUpdateServerUp(uint16_t token);
  void OnReceiveUnknownMessage(uint16_t token, const CSxMessage& message);
  void OnReceiveRawData(uint16_t token, const std::vector<uint8_t>& data);
  void OnReceiveContactGroup(uint16_t token, int kind, uint32_t groupId, const std::string& name);
  void OnReceiveContact(uint16_t token, int kind, uint32_t userId, uint32_t groupId, const std::string& name);
  void OnReceiveInvite(uint16_t token, int command, const std::string& sourceName,
                       const Presence::ConferenceKey& conference, uint64_t senderAddress);
  void OnReceiveChatMsg(uint16_t token, const Presence::ParticipantKey& sender, const std::string& sourceUserName,
                        const std::string& message, uint64_t senderAddress);
  void OnReceiveSipDialOut(uint16_t token, const std::string& text);
  void OnReceiveSipDialInfoOutboundCall(uint16_t token, const std::string& text);
  void OnReceiveSipDisconnectOutboundCall(uint16_t token);
  void OnReceiveSipDisconnectInboundCallReply(uint16_t token, bool flag);
  void OnReceiveSipIncomingCallReply(uint16_t token, bool reply);
  void OnSlvHandleNetworkConfigurationData(uint16_t token, const Datacom::nwk_config_t& config);
  // chars: count characters in host order, valid during the call.
  void OnSlvHandleTextDataUnicode(uint16_t token, uint32_t fullKey, const uint16_t* chars, uint32_t count);
  void OnSlvHandleIndicationData(uint16_t token, uint32_t key, uint32_t page, uint8_t region, uint8_t flashRateId,
                                 uint8_t indicator, uint8_t value);
  // data: length bytes after the four values.
  void OnSlvHandleMultiPotPos(uint16_t token, uint32_t first, uint32_t second, uint32_t third, uint8_t kind,
                              const uint8_t* data, uint32_t length);
  // Fills the reply and three texts; false for an unknown token.
  bool OnPanelTypeRequest(uint16_t token, FCStringArray& texts, Datacom::pan_type_reply_t& reply);
  void OnPanelConfigured(uint16_t token);

 private:
  void Post(fcEvent* event) { m_post(event); }
  // Posts a client event (code 42) for the task.
  template <class T>
  void PostClientEvent(IClientTask& task, std::unique_ptr<T> payload);
  void LinkConferencesOrQueue(IClientTask& task, const CSxConferenceLinkItem& item);

  IHostMessageCalls& m_calls;
  IClientConfig& m_config;
  Poster m_post;
};
