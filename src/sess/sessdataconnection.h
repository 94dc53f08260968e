// The data connection of a host session: requests become session messages
// behind the 16-byte address header on the connection's link, and every
// received message is decoded, dispatched by command and turned into
// endpoint hooks, all within one call.
// Thread rules: the scheduler thread, like the rest of the data link.
#pragma once

#include <cstdint>
#include <string>

#include "interface/dataconnection.h"
#include "message/sxmessage.h"

class CSxMsgComponentExt;

class CSessDataConnection : public OxpDataConnection {
 public:
  CSessDataConnection(CDataEndPoint& endpoint, WORD token, const FCSharedPtr<IOxpDataCall>& call);
  ~CSessDataConnection() override;

  void OnReceive(const uint8_t* data, uint32_t size) override;

  // Requests.
  virtual void SendCommand(CSxMessage::Command command, uint32_t value);
  virtual void SendCommand2(CSxMessage::Command command, uint32_t value1, uint32_t value2);
  virtual void SendCommandString(CSxMessage::Command command, const FCString& text);
  void SetPTT(int state) override;
  void RequestPartition(uint32_t id) override;
  void RequestRole(uint32_t id) override;
  void OnRequestConfList(bool flag) override;
  void OnSendConfLink(const Presence::ConferenceConfLinkKey& key, uint32_t ifbDimLevel, uint8_t confRequest) override;
  void OnSendInvite(int code, const FCString& sourceUser, const Presence::ConferenceKey& key, OXPAddress dest) override;
  void OnSendChatMsg(const Presence::ParticipantKey& key, const FCString& user, const FCString& text,
                     OXPAddress dest) override;
  void OnSetConfUpdate(const Presence::ConferenceKey& key, uint32_t status) override;
  void OnGetContactGroups() override;
  void OnGetContacts() override;
  void OnModifyContact(uint32_t userId, uint32_t groupId, int action) override;
  void OnSetDisplayName(const FCString& name) override;
  void OnSetStatus(uint32_t clientType, uint32_t status, uint32_t inputs, uint32_t outputs) override;
  void OnSetClientMaster(uint32_t masterId, const FCString& parameters) override;
  void OnSetICMode(uint32_t mode) override;
  void OnGetPreferences() override;
  void OnGetAltCredentials() override;
  void OnGetChannelContacts() override;
  void OnGetChannelsConfiguration();
  void OnGetChannelConferences(uint32_t channelId);
  void OnGetAvailableChannels();
  void OnAddChannel2Configuration(int channelId, int portIndex, int direction, int autoConnect,
                                  const FCString& extraParam);
  void OnSendChannelPortRequest(int channelId, int port, int direction, const FCString& extraParam);

  int GetPTTState() const { return m_pttState; }

 protected:
  // Hands the message to the handler of its command's group in the command
  // table (base/sxcommandtable.h).
  void Dispatch(const CSxMessage& message, OXPAddress from);
  // Answers of the host; each raises endpoint hooks with the token.
  void HandleError(const CSxMessage& message);
  void HandleUpdateClientMaster(const CSxMessage& message);
  void HandleUseEncryptionKey(const CSxMessage& message);
  void HandleUpdateConfigRole(const CSxMessage& message);
  void HandleUpdateServerUp(const CSxMessage& message);
  void HandleRawData(const CSxMessage& message);
  void HandleUnknownMessage(const CSxMessage& message);
  void HandleConfs(const CSxMessage& message);
  void HandleConfLinks(const CSxMessage& message);
  void HandleServerList(const CSxMessage& message);
  void HandleConfUpdate(const CSxMessage& message);
  void HandleConfUpdateCall(const CSxMessage& message);
  void HandleConfUpdateRMK(const CSxMessage& message);
  void HandleConfUpdateEvents(const CSxMessage& message);
  void HandleStatusUpdate(const CSxMessage& message);
  void HandleSetDisplayName(const CSxMessage& message);
  void HandleAuthenticated(const CSxMessage& message);
  void HandleInvitation(const CSxMessage& message, OXPAddress from);
  void HandleChatMsg(const CSxMessage& message, OXPAddress from);
  void HandlePreferences(const CSxMessage& message);
  void HandleContactICMode(const CSxMessage& message);
  void HandleReceiveContactGroup(const CSxMessage& message);
  void HandleReceiveContact(const CSxMessage& message);
  void HandleContactInfo(const CSxMessage& message);
  void HandleUserStatusResult(const CSxMessage& message);
  void HandlePartitions(const CSxMessage& message);
  void HandleRole(const CSxMessage& message);
  void HandleJoinPartition(const CSxMessage& message);
  void HandleJoinRole(const CSxMessage& message);
  void HandleDialExtension(const CSxMessage& message);
  void HandlePTT(const CSxMessage& message);
  void HandleChangePassword(const CSxMessage& message);
  void HandleAltCredential(const CSxMessage& message);
  void HandleForceDisconnect(const CSxMessage& message);
  void HandleAvailableChannel(const CSxMessage& message);
  void HandleObservedChannels(const CSxMessage& message);
  void HandleChannelConfigurations(const CSxMessage& message);
  void HandleChannelConfs(const CSxMessage& message);

 private:
  // Packs the message behind the address header and queues it on the link;
  // a message the packer refuses (too large for one frame) is not sent.
  void SendTo(uint64_t to, const CSxMessage& message);
  // A handler called with what it takes: the message, and the sender where
  // it wants it.
  void Route(void (CSessDataConnection::*handler)(const CSxMessage&), const CSxMessage& message, OXPAddress from);
  void Route(void (CSessDataConnection::*handler)(const CSxMessage&, OXPAddress), const CSxMessage& message,
             OXPAddress from);

  int m_pttState = 0;
};
