// The operations of the client manager that the application calls: create
// and destroy host connections, request conference and call changes, read
// status, and change the connection settings. Connection ids are the ids of
// the client tasks (from 1); -1 means no connection, and every command
// returns false (or its error value) for it at once. No command throws or
// talks to the network itself.
//
// The station calls these: CreateConnection (station form), DestroyConnection,
// DestroyAllConnections, ReConnect, ReconnectAllConnections,
// GetConnectionStatus, UpdateConference, SetConferenceVolume, SetDimLevel,
// MuteConference, UnMuteConference, CallConferenceParticipants,
// RMKConferenceParticipants, GetConferenceStatus, SetParticipantKey,
// SetConnectionParameters, SetAudioProcessingParameters,
// SetMasterUserCredentials, GetStatistics, SetAudioGains, ShutDownApplication,
// OnAudioDeviceDisconnect. The SIP, matrix panel ("Slv"), chat, contact,
// invite and partition commands only queue their requests for the client OXP
// side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/hostlink/clientoxpservices.h"
#include "core/hostlink/clienttask.h"

class IClientEvent;
class IClientEventListener;

class IClientCommandIF {
 public:
  struct AudioSystemStatus {
    bool flag1 = false;
    bool flag2 = false;
    int32_t number = 0;
  };
  struct AudioDeviceInfo {
    int32_t index = -1;
    std::string name;
    std::string driver;
    int32_t inputs = 0;
    int32_t outputs = 0;
  };
  typedef IClientTask::AudioRouteRecord AudioRouteRecord;

  virtual ~IClientCommandIF() = default;

  // Text of the client version; the caller releases it with free.
  virtual char* GetVersion() = 0;
  virtual bool IsOxpSupported() = 0;
  virtual bool IsSipSupported() = 0;
  virtual bool IsVideoSupported() = 0;
  virtual bool IsPresenceSupported() = 0;

  // The station's own form: no login, login and media server the same.
  virtual bool CreateConnection(int32_t& connectionId, const std::string& userName, const std::string& displayName,
                                const uint32_t& participantKey, const std::string& serverAddress, uint16_t serverPort,
                                const std::string& playbackDevice, const std::string& recordDevice) = 0;
  virtual bool CreateConnection(int32_t& connectionId, const std::string& userName, const std::string& password,
                                const std::string& loginAddress, uint16_t loginPort, const uint32_t& participantKey,
                                const std::string& mediaAddress, uint16_t mediaPort, int32_t connectionType,
                                int32_t maxReconnectTries, int32_t reconnectIntervalMs,
                                const std::string& playbackDevice, const std::string& recordDevice) = 0;
  virtual bool ReConnect(int32_t connectionId) = 0;
  // 0: all connections.
  virtual bool DestroyConnection(int32_t connectionId) = 0;
  virtual bool DestroyAllConnections() = 0;
  virtual bool ReconnectAllConnections(bool onlyIfRequiredBySettingChange) = 0;
  virtual std::string GetConnectionLastActionError(int32_t connectionId) = 0;
  // 0 to 11; 12 for any other stored value; 13 when there is no such task.
  virtual int32_t GetConnectionStatus(int32_t connectionId) = 0;
  virtual AudioSystemStatus GetAudioSystemStatus() = 0;
  virtual bool IsAudioRoutingSupported() = 0;
  virtual bool IsAudioMixingSupported() = 0;
  virtual AudioDeviceInfo GetAudioDeviceInformation(int32_t transaction, int32_t deviceIndex) = 0;
  virtual AudioDeviceInfo GetDefaultPlaybackDevice() = 0;
  virtual AudioDeviceInfo GetDefaultRecordDevice() = 0;
  virtual bool AttachConnectionToAudioDevice(int32_t transaction, int32_t connectionId, int32_t deviceIndex,
                                             int32_t portIndex, int32_t direction) = 0;
  virtual bool DetachConnectionFromAudioDevice(int32_t transaction, int32_t connectionId, int32_t deviceIndex,
                                               int32_t portIndex, int32_t direction) = 0;
  virtual bool GetConnectionAudioRouteList(int32_t transaction, int32_t connectionId,
                                           std::vector<AudioRouteRecord>& routes) = 0;
  virtual bool IdentifyAudioDevicePort(int32_t deviceIndex, int32_t portIndex, int32_t direction, int32_t option) = 0;
  virtual bool RequestPublicConfList(int32_t connectionId, int32_t value) = 0;
  virtual bool SendConfConfLink(int32_t connectionId, const Presence::ConferenceConfLinkKey& key, int32_t value,
                                uint8_t flag) = 0;
  virtual bool RequestConference(int32_t connectionId, int32_t argument) = 0;
  virtual bool RequestContacts(int32_t connectionId) = 0;
  virtual bool SelectPartition(int32_t connectionId, int32_t partition) = 0;
  virtual bool SelectRole(int32_t connectionId, int32_t role) = 0;
  virtual bool RequestContactGroups(int32_t connectionId) = 0;
  virtual bool RequestChannels(int32_t connectionId) = 0;
  virtual bool SetStatus(int32_t connectionId, int32_t clientType, int32_t status, int32_t inputs, int32_t outputs) = 0;
  virtual bool SetICMode(int32_t connectionId, int32_t mode) = 0;
  virtual bool SendInvite(int32_t connectionId, int32_t invitationCode, const std::string& sourceUser,
                          const uint32_t& conferenceKey, uint64_t destination) = 0;
  virtual bool SendChatMsg(int32_t connectionId, const uint32_t& participantKey, const std::string& userName,
                           const std::string& message, uint64_t destination) = 0;
  virtual bool SlvUpdatekey(int32_t connectionId, int32_t key, int32_t region, int32_t value) = 0;
  virtual bool SlvProcessingAudio(int32_t connectionId, bool enabled) = 0;
  virtual bool SlvDspSilenceDetection(int32_t connectionId, bool enabled) = 0;
  // Permission: 0 leave, 1 listen, 2 talk-listen, 3 talk.
  virtual bool UpdateConference(int32_t connectionId, uint32_t conferenceKey, uint32_t permission) = 0;
  virtual bool SetConferenceVolume(int32_t connectionId, uint32_t conferenceKey, uint16_t volume, bool flag) = 0;
  virtual bool MuteConference(int32_t connectionId, uint32_t conferenceKey) = 0;
  virtual bool UnMuteConference(int32_t connectionId, uint32_t conferenceKey) = 0;
  // -10 no task, -2 no call in progress, -1 nothing reported, else the status.
  virtual int32_t GetConferenceStatus(int32_t connectionId, uint32_t conferenceKey) = 0;
  virtual bool CallConferenceParticipants(int32_t connectionId, uint32_t conferenceKey, bool on) = 0;
  virtual bool RMKConferenceParticipants(int32_t connectionId, uint32_t conferenceKey) = 0;
  virtual IClientConnectionStatistics GetStatistics(int32_t connectionId) = 0;
  virtual bool PauseMedia(int32_t connectionId, int32_t value) = 0;
  virtual bool ResumeMedia(int32_t connectionId, int32_t value) = 0;
  virtual void SetLogOption(int32_t value) = 0;
  virtual void SetMasterUserCredentials(const std::string& userName, int32_t userId) = 0;
  virtual void SetConnectionParameters(int32_t encryptMode, int32_t protectMode, int32_t codecType,
                                       int32_t codecSamplingRate, int32_t frameDurationMs) = 0;
  virtual void SetAudioProcessingParameters(uint32_t minimumJitter, uint32_t expectedJitter, uint32_t maximumBuffer,
                                            uint32_t reduceWaitingPeriod, uint32_t deleteOnReduction,
                                            int32_t silenceMode, int32_t voiceActivityDetection,
                                            int32_t autoGainControl, int32_t noiseFilter,
                                            int32_t acousticEchoCancel) = 0;
  virtual void SetSilenceDetectParameters(int32_t connectionId, int32_t a, int32_t b, int32_t c, int32_t d,
                                          bool detection, bool suppression, bool codecSuppression) = 0;
  virtual void SetAudioGains(int32_t connectionId, int32_t inputGain, int32_t outputGain) = 0;
  virtual void SetAudioGainOffsets(int32_t connectionId, int32_t inputOffset, int32_t outputOffset) = 0;
  virtual void ResetEchoCancel(int32_t connectionId, int32_t value) = 0;
  virtual void UpdateEchoCancel(int32_t connectionId, const int32_t values[8]) = 0;
  virtual void SetFFTDetectionParameters(int32_t connectionId, int32_t value) = 0;
  virtual bool SetRouterAudioDetectionEnabled(int32_t connectionId, bool enable) = 0;
  // Passes of the manager loop before it stops.
  virtual bool ShutDownApplication(int32_t shutdownPeriod) = 0;
  virtual void SetParticipantKey(int32_t connectionId, uint32_t participantKey) = 0;
  virtual void DispatchEvent(const IClientEvent& event) = 0;
  virtual int32_t GetAudioManagerType() = 0;
  virtual int32_t GetAudioManagerParameter() = 0;
  virtual int32_t GetInitOption() = 0;
  // The manager owns a listener while it is added.
  virtual void AddEventListener(IClientEventListener* listener) = 0;
  virtual void RemoveEventListener(IClientEventListener* listener) = 0;
  virtual bool AttachConnectionToAudioDeviceFileIO(int32_t transaction, int32_t connectionId, int32_t direction,
                                                   const std::string& fileName) = 0;
  virtual bool SlvResetPanelAction(int32_t connectionId) = 0;
  virtual bool DialOutSipMessageReply(int32_t connectionId, uint32_t success, uint32_t reason) = 0;
  virtual bool DisconnectSipCallMessageReply(int32_t connectionId, uint32_t success, uint32_t reason) = 0;
  virtual bool NotifyIncomingSipCall(int32_t connectionId, const std::string& caller) = 0;
  virtual bool NotifyDisconnectedSipCall(int32_t connectionId, uint32_t reason) = 0;
  virtual bool NotifyIncomingSipDialInfo(int32_t connectionId, const std::string& text) = 0;
  virtual bool NotifyIncomingSipCliInfo(int32_t connectionId, const std::string& text) = 0;
  virtual bool SetDimLevel(int32_t connectionId, uint32_t conferenceKey, uint16_t level) = 0;
  virtual void OnAudioDeviceDisconnect(const uint64_t* addresses, int32_t count) = 0;
};
