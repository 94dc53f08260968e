/*
 * Lets the keyset code work against its service interfaces while the data stays in the station's
 * configuration and client presence objects. The settings half forwards each call to ZELConfig,
 * converting a type where the two sides differ. The presence half looks objects up in the manager
 * by key and turns a failed lookup into false or an empty list. Neither half keeps a copy, so each
 * call asks the wrapped object anew.
 */
#include "ui/keysets/keysetadapters.h"

#include <algorithm>

#include "base/clientpresencemanager.h"
#include "core/config/zelconfig.h"

// ---- ZELConfig -------------------------------------------------------------

Presence::ConferenceKey ZELConfigKeysetSettings::GetKeysetChannelId(int index) const {
  return m_config.GetKeysetChannelId(index);
}

std::vector<Presence::ConferenceKey> ZELConfigKeysetSettings::GetKeysetChannels(int index) const {
  Config::ConnectionList channels;
  m_config.GetKeysetChannels(index, channels);
  // Copies the keys in the order the configuration delivered them; an empty list gives an empty
  // vector.
  return std::vector<Presence::ConferenceKey>(channels.begin(), channels.end());
}

std::string ZELConfigKeysetSettings::GetStackedKeyLabel(int index) const { return m_config.GetStackedKeyLabel(index); }

void ZELConfigKeysetSettings::AssignChannelToKeyset(int index, const Presence::ConferenceKey& key) {
  m_config.AssignChannelToKeyset(index, key);
}

ZEL::latching_state ZELConfigKeysetSettings::GetKeysetTalkBtnMode(int index) const {
  return m_config.GetKeysetTalkBtnMode(index);
}

void ZELConfigKeysetSettings::SetKeysetTalkBtnMode(int index, ZEL::latching_state mode) {
  m_config.SetKeysetTalkBtnMode(index, mode);
}

int ZELConfigKeysetSettings::GetKeysetInterlockGroup(int index) const {
  return m_config.GetKeysetInterlockGroup(index);
}

void ZELConfigKeysetSettings::SetKeysetInterlockGroup(int index, int group) {
  // Only the low byte of the group reaches the configuration: 257 is stored as 1, 256 as 0 and -1
  // as 255. Callers should keep group numbers within 0 to 255.
  m_config.SetKeysetInterlockGroup(index, static_cast<uint8_t>(group & 0xff));
}

void ZELConfigKeysetSettings::SetKeysetSecondaryTalkAction(int index, ZEL::secondary_talk_action action) {
  m_config.SetKeysetSecondaryTalkAction(index, action);
}

int32_t ZELConfigKeysetSettings::GetKeysetLevel(int index) const { return m_config.GetKeysetLevel(index); }
int32_t ZELConfigKeysetSettings::GetRmkBtnMode() const { return m_config.GetRmkBtnMode(); }
bool ZELConfigKeysetSettings::IsAllTalkBtnModeAll() const { return m_config.IsAllTalkBtnModeAll(); }
void ZELConfigKeysetSettings::SetAllTalkBtnModeAll(bool all) { m_config.SetAllTalkBtnModeAll(all); }
uint32_t ZELConfigKeysetSettings::GetUserId() const { return m_config.GetUserId(); }
ZEL::secondary_talk_action ZELConfigKeysetSettings::GetKeysetSecondaryTalkAction(int index) const {
  return m_config.GetKeysetSecondaryTalkAction(index);
}
// The level is passed on without comparing it with the keyset's minimum and maximum. Those limits
// are separate settings, and changing one here does not adjust the level.
void ZELConfigKeysetSettings::SetKeysetLevel(int index, int32_t level) { m_config.SetKeysetLevel(index, level); }
bool ZELConfigKeysetSettings::GetKeysetMute(int index) const { return m_config.GetKeysetMute(index); }
void ZELConfigKeysetSettings::SetKeysetMute(int index, bool mute) { m_config.SetKeysetMute(index, mute); }
int32_t ZELConfigKeysetSettings::GetKeysetMinimumVolume(int index) const {
  return m_config.GetKeysetMinimumVolume(index);
}
void ZELConfigKeysetSettings::SetKeysetMinimumVolume(int index, int32_t level) {
  m_config.SetKeysetMinimumVolume(index, level);
}
int32_t ZELConfigKeysetSettings::GetKeysetMaximumVolume(int index) const {
  return m_config.GetKeysetMaximumVolume(index);
}
void ZELConfigKeysetSettings::SetKeysetMaximumVolume(int index, int32_t level) {
  m_config.SetKeysetMaximumVolume(index, level);
}
bool ZELConfigKeysetSettings::GetKeysetInUseTally(int index) const { return m_config.GetKeysetInUseTally(index); }
bool ZELConfigKeysetSettings::IsVibrateOnCallEnabled() const { return m_config.GetVibrateOnCallEnabled(); }

// ---- Client presence ---------------------------------------------------------

namespace {

// Bridges the manager's visitor interface to a plain vector of keys. It holds a reference to the
// caller's vector, so it must not outlive it; ListConferences keeps it on the stack for one
// iteration.
class ConferenceCollector : public CollectionIteratorDelegate<Presence::Conference> {
 public:
  explicit ConferenceCollector(std::vector<Presence::ConferenceKey>& out) : m_out(out) {}
  bool Visit(FCSharedPtr<Presence::Conference>& item) override {
    m_out.push_back(item->GetKey());
    return true;
  }

 private:
  std::vector<Presence::ConferenceKey>& m_out;
};

}  // namespace

bool ClientPresenceKeysetModel::HasParticipantConfLink(const Presence::ParticipantKey& participant,
                                                       const Presence::ConferenceKey& key) const {
  // The lookup builds a link key from participant and conference, and the result says whether a
  // link object came back. The link's own state is not looked at.
  return static_cast<bool>(m_manager.GetParticipantConfLink(Presence::ParticipantConfLinkKey(participant, key)));
}

bool ClientPresenceKeysetModel::IsConferenceAudioDetected(const Presence::ConferenceKey& key) const {
  const FCSharedPtr<Presence::Conference> conference = m_manager.GetConference(key);
  // A conference the manager does not know counts as having no audio, so an in-use tally created
  // for it starts off.
  return conference && conference->IsAudioDetected();
}

void ClientPresenceKeysetModel::ListConferences(std::vector<Presence::ConferenceKey>& out) const {
  // Earlier contents are dropped, so the result replaces the vector rather than adding to it. The
  // keys keep the order of the manager's iteration, unlike the sorted result of
  // ListLinkedConferences.
  out.clear();
  ConferenceCollector collector(out);
  m_manager.iterateCollection(collector);
}

void ClientPresenceKeysetModel::ListLinkedConferences(const Presence::ParticipantKey& participant,
                                                      std::vector<Presence::ConferenceKey>& out) const {
  out.clear();
  FCSharedPtr<Presence::Participant> item = m_manager.GetParticipant(participant);
  // The vector is already cleared at this point, so an unknown participant yields an empty list
  // and not the caller's old contents.
  if (!item) return;
  item->GetConferenceLinks().ForEach([&out](const FCSharedPtr<Presence::ParticipantConfLink>& link) {
    out.push_back(link->GetKey().GetConferenceKey());
    return true;
  });
  // Sorting makes the result independent of the order in which the links are stored, so two calls
  // over the same links give the same list.
  std::sort(out.begin(), out.end());
}

void ClientPresenceKeysetModel::SendControlEvent(int control, const Presence::ParticipantKey& participant,
                                                 const Presence::ConferenceKey& key, bool on) {
  // Control 0 means talk. Every other number takes the control event path and the number itself is
  // not passed on, so 1 and 2 have the same effect.
  if (control == 0) {
    m_manager.TalkEventOnConferenceParticipants(participant, key, on);
  } else {
    m_manager.ControlEventOnConferenceParticipants(participant, key, on);
  }
}

bool ClientPresenceKeysetModel::SetLinkControlEvent(int control, const Presence::ParticipantKey& participant,
                                                    const Presence::ConferenceKey& key, bool on) {
  FCSharedPtr<Presence::ParticipantConfLink> link =
      m_manager.GetParticipantConfLink(Presence::ParticipantConfLinkKey(participant, key));
  // Without a link nothing is changed, and the false result is how the caller learns of it.
  // SendControlEvent has no such result.
  if (!link) return false;
  // Uses the same split as SendControlEvent, but sets the event directly on the one link found
  // instead of going through the manager.
  if (control == 0) {
    link->SetTalkEvent(on);
  } else {
    link->SetControlEvent(on);
  }
  return true;
}
