// The keysets' services over the station's existing objects: the role's
// keyset settings over ZELConfig, and the presence model over the client
// presence singleton (IClient::Manager).
// Thread rules: as the objects they wrap (both are safe from any thread).
#pragma once

#include "ui/keysets/keysetservices.h"

// Forward declarations are enough here, because the adapters store references and use the full
// types in the source file.
class ZELConfig;
namespace IClient {
class Manager;
}

// Implements the role settings as a thin layer with no state of its own beyond the reference, so a
// change made directly in ZELConfig shows at the next read.
class ZELConfigKeysetSettings : public IKeysetRoleSettings {
 public:
  explicit ZELConfigKeysetSettings(ZELConfig& config) : m_config(config) {}
  Presence::ConferenceKey GetKeysetChannelId(int index) const override;
  std::vector<Presence::ConferenceKey> GetKeysetChannels(int index) const override;
  std::string GetStackedKeyLabel(int index) const override;
  void AssignChannelToKeyset(int index, const Presence::ConferenceKey& key) override;
  ZEL::latching_state GetKeysetTalkBtnMode(int index) const override;
  void SetKeysetTalkBtnMode(int index, ZEL::latching_state mode) override;
  int GetKeysetInterlockGroup(int index) const override;
  // Takes an int for the interface's sake, but the configuration stores one byte.
  void SetKeysetInterlockGroup(int index, int group) override;
  void SetKeysetSecondaryTalkAction(int index, ZEL::secondary_talk_action action) override;
  int32_t GetKeysetLevel(int index) const override;
  int32_t GetRmkBtnMode() const override;
  bool IsAllTalkBtnModeAll() const override;
  void SetAllTalkBtnModeAll(bool all) override;
  uint32_t GetUserId() const override;
  ZEL::secondary_talk_action GetKeysetSecondaryTalkAction(int index) const override;
  void SetKeysetLevel(int index, int32_t level) override;
  bool GetKeysetMute(int index) const override;
  void SetKeysetMute(int index, bool mute) override;
  int32_t GetKeysetMinimumVolume(int index) const override;
  void SetKeysetMinimumVolume(int index, int32_t level) override;
  int32_t GetKeysetMaximumVolume(int index) const override;
  void SetKeysetMaximumVolume(int index, int32_t level) override;
  bool GetKeysetInUseTally(int index) const override;
  bool IsVibrateOnCallEnabled() const override;

 private:
  // Not owned; the configuration must outlive this adapter.
  ZELConfig& m_config;
};

// Answers presence questions with keys and booleans, so callers do not hold the manager's
// conference, participant or link objects.
class ClientPresenceKeysetModel : public IKeysetPresenceModel {
 public:
  explicit ClientPresenceKeysetModel(IClient::Manager& manager) : m_manager(manager) {}
  bool HasParticipantConfLink(const Presence::ParticipantKey& participant,
                              const Presence::ConferenceKey& key) const override;
  // Both list calls replace the contents of out; they do not append.
  void ListConferences(std::vector<Presence::ConferenceKey>& out) const override;
  void ListLinkedConferences(const Presence::ParticipantKey& participant,
                             std::vector<Presence::ConferenceKey>& out) const override;
  // Control 0 is talk and any other value is the control event, here and in SetLinkControlEvent.
  void SendControlEvent(int control, const Presence::ParticipantKey& participant, const Presence::ConferenceKey& key,
                        bool on) override;
  // Returns false when participant and conference have no link, in which case no event was set.
  bool SetLinkControlEvent(int control, const Presence::ParticipantKey& participant, const Presence::ConferenceKey& key,
                           bool on) override;
  // False also for a conference that is not known.
  bool IsConferenceAudioDetected(const Presence::ConferenceKey& key) const override;

 private:
  // Not owned; the manager must outlive this model.
  IClient::Manager& m_manager;
};
