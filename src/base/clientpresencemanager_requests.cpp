/*
 * Turns requests made on behalf of a participant into session commands sent through that
 * participant. Each method looks the participant up by key, packs its arguments into a
 * RequestMessage and sends it. The role and display name changes also update the local object,
 * before sending; the other requests leave the model untouched here.
 */
#include "base/clientpresencemanager.h"
#include "base/sxcommandtable.h"
#include "twfc/fctrace.h"

namespace IClient {

namespace {
constexpr const char* kRequestsCategory = "Collections";
}

// Returns null when the key is unknown or the object is not a sending Participant. The operation
// name goes into the trace, so callers just skip the send.
FCSharedPtr<Participant> Manager::RequestSender(const Presence::ParticipantKey& key, const char* operation) {
  auto participant = std::dynamic_pointer_cast<Participant>(GetParticipant(key));
  if (!participant) FC_TRACE(FC_TRACE_ERROR, kRequestsCategory, operation << " dropped, Presence is incomplete");
  return participant;
}

// An unknown participant ends the call without a trace, unlike the methods that use RequestSender.
void Manager::ChangeRole(const Presence::ParticipantKey& key, uint32_t role) {
  auto participant = std::dynamic_pointer_cast<Participant>(GetParticipant(key));
  if (!participant) return;
  const uint32_t current = participant->GetRole();
  FC_TRACE(FC_TRACE_DETAIL, kRequestsCategory, "ChangeRole role=" << current << "->" << role);
  if (current != role) participant->SetRole(role);
  // Sent also for an unchanged role: the host may not have it yet.
  participant->SendRawDataTo(RequestMessage::OneValue(SXCMD_SET_PARTICIPANT_ROLE, role));
}

void Manager::ChangeDisplayName(const Presence::ParticipantKey& key, const std::string& name) {
  auto participant = std::dynamic_pointer_cast<Participant>(GetParticipant(key));
  // An unchanged name sends nothing, whereas ChangeRole sends even an unchanged role.
  if (!participant || participant->GetDisplayName() == name) return;
  participant->SetDisplayName(name);
  participant->SendRawDataTo(RequestMessage::Text(CMD_FC_SET_CLIENT_DISPLAY_NAME, name));
}

void Manager::CallConferenceParticipants(const Presence::ParticipantKey& key, const Presence::ConferenceKey& conference,
                                         bool on) {
  if (auto participant = RequestSender(key, "CallConferenceParticipants")) {
    // The conference id goes first and the switch second, as 1 for on and 0 for off.
    participant->SendRawDataTo(RequestMessage::TwoValues(CMD_UPDATE_CONF_CALL, conference.GetId(), on ? 1 : 0));
  }
}

void Manager::TalkEventOnConferenceParticipants(const Presence::ParticipantKey& key,
                                                const Presence::ConferenceKey& conference, bool on) {
  if (auto participant = RequestSender(key, "TalkEventOnConferenceParticipants")) {
    // Uses the same pair of values as the call request; only the command tells them apart.
    participant->SendRawDataTo(RequestMessage::TwoValues(SXCMD_TALK_EVENT, conference.GetId(), on ? 1 : 0));
  }
}

void Manager::ControlEventOnConferenceParticipants(const Presence::ParticipantKey& key,
                                                   const Presence::ConferenceKey& conference, bool on) {
  if (auto participant = RequestSender(key, "ControlEventOnConferenceParticipants")) {
    participant->SendRawDataTo(RequestMessage::TwoValues(SXCMD_CONTROL_EVENT, conference.GetId(), on ? 1 : 0));
  }
}

void Manager::RMKConferenceParticipants(const Presence::ParticipantKey& key,
                                        const Presence::ConferenceKey& conference) {
  FC_TRACE(FC_TRACE_PROTOCOL, kRequestsCategory, "RMKConferenceParticipants");
  if (auto participant = RequestSender(key, "RMKConferenceParticipants")) {
    // Carries the conference id alone: there is no on or off state to send.
    participant->SendRawDataTo(RequestMessage::OneValue(SXCMD_REMOTE_MIC_KILL, conference.GetId()));
  }
}

void Manager::SetRouterAudioDetectionEnabled(const Presence::ParticipantKey& key, bool enable) {
  if (auto participant = RequestSender(key, "SetRouterAudioDetectionEnabled")) {
    // The switch is the whole payload; no conference is named, so the request is not tied to one.
    participant->SendRawDataTo(RequestMessage::OneValue(SXCMD_ROUTER_AUDIO_DETECTION, enable ? 1 : 0));
  }
}

}  // namespace IClient
