// The execution of the requests queued on a host task, on the scheduler
// thread: each is taken out of its queue under that queue's own lock and
// carried out with no lock held.
#include "base/clientpresencemanager.h"
#include "core/hostlink/clientoxpcallsetup.h"
#include "core/hostlink/clientoxpdataendpoint.h"
#include "core/hostlink/clientoxpmanager.h"
#include "core/hostlink/clienttask.h"
#include "runtime/threadrole.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kOxpRequestsCategory = "Collections";
}

// Sends the task's state at once instead of queueing a request for RunOtherCallAction. The figures
// come from the current audio routes: two capture routes and one playback route are reported as
// inputs 2 and outputs 1.
void IClientOxpManager::UpdateOnlineStatus(IClientTask& task) {
  int32_t inputs = 0, outputs = 0;
  task.CountCurrentAudioRoutes(inputs, outputs);
  FC_TRACE(FC_TRACE_DETAIL, kOxpRequestsCategory,
           "UpdateOnlineStatus() taskId=" << task.GetTaskId() << " inputs=" << inputs << " Outputs=" << outputs);
  // A negative result means that the connection type has no client type. It must be caught before
  // the cast below, which would turn -1 into 4294967295 and send that to the host.
  const int32_t clientType = OxpClientTypeOf(task.GetConnectionTypeValue());
  if (clientType < 0) {
    FC_TRACE(FC_TRACE_LIFE, kOxpRequestsCategory,
             "UpdateOnlineStatus() ILLEGAL connection type, type=" << task.GetConnectionTypeValue());
    return;
  }
  if (m_endpoint) {
    m_endpoint->SetStatus(task.GetLocalCallNumber(), static_cast<uint32_t>(clientType), 4,
                          static_cast<uint32_t>(inputs), static_cast<uint32_t>(outputs));
  }
}

// Drains the conference queue in the order of queueing. Status changes and list requests go out
// over the call's data link, the other supported kinds go to the presence manager, and each action
// is then handed back to the task for its record of wanted conferences.
void IClientOxpManager::RunConferenceAction(IClientTask& task) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  FC_TRACE(FC_TRACE_VERBOSE, kOxpRequestsCategory, "RunConferenceAction() taskID=" << task.GetTaskId());
  // Read once ahead of the loop, so the whole batch goes out under one token even if the task is
  // given a new call number meanwhile.
  const WORD token = task.GetLocalCallNumber();
  const Presence::ParticipantKey participant(task.GetParticipantKey());
  IClient::Manager& presence = IClient::Manager::Instance();
  // The queue's lock is released again before the action runs, so other threads may queue more
  // while this loop works. Those are picked up too, and a null action ends the loop.
  while (std::unique_ptr<IClientTask::ConferenceAction> action = task.DequeueConferenceAction()) {
    const Presence::ConferenceKey conference(action->m_conferenceKey);
    const Presence::ParticipantConfLinkKey link(participant, conference);
    const int32_t value = action->m_value;
    switch (action->m_kind) {
      case IClientTask::kConfStatusChange:
        FC_TRACE(FC_TRACE_VERBOSE, kOxpRequestsCategory,
                 "RunConferenceAction(CHANGE_STATUS) taskID=" << task.GetTaskId() << " newStatus=" << value);
        // Without an endpoint nothing is sent, but the action still reaches
        // UpdateRequestedConferences below, so a later rejoin can queue it again.
        if (m_endpoint) m_endpoint->SetConfUpdate(token, conference, static_cast<uint32_t>(value));
        break;
      case IClientTask::kConfVolume:
        // Both volume kinds make the same call and differ in the last argument alone. The cast
        // keeps the low 16 bits, so a value must lie in 0 to 65535: 70000 would arrive as 4464.
        presence.SetConferenceVolume(link, static_cast<uint16_t>(value), false);
        break;
      case IClientTask::kConfVolume2:
        presence.SetConferenceVolume(link, static_cast<uint16_t>(value), true);
        break;
      case IClientTask::kConfMute:
        // Exactly 1 mutes; 0 and other numbers, such as 2, unmute. The list request below differs:
        // there a nonzero value counts as true.
        if (value == 1) {
          presence.MuteConference(link);
        } else {
          presence.UnMuteConference(link);
        }
        break;
      case IClientTask::kConfCallParticipants:
        presence.CallConferenceParticipants(participant, conference, value == 1);
        break;
      case IClientTask::kConfRemoteMicKill:
        presence.RMKConferenceParticipants(participant, conference);
        break;
      case IClientTask::kConfPublicList:
        if (m_endpoint) m_endpoint->RequestConfList(token, value != 0);
        break;
      case IClientTask::kConfDimLevel:
        FC_TRACE(FC_TRACE_PROTOCOL, kOxpRequestsCategory,
                 "RunConferenceAction(SET_DIM_LEVEL) taskID=" << task.GetTaskId() << " level=" << value);
        presence.SetDimProgramVolume(link, static_cast<uint16_t>(value));
        break;
      default:
        FC_TRACE(FC_TRACE_VERBOSE, kOxpRequestsCategory,
                 "RunConferenceAction() taskID=" << task.GetTaskId() << " key=" << action->m_conferenceKey
                                                 << " action=" << action->m_kind << " value=" << value
                                                 << " Conference Action NOT supported !!");
        break;
    }
    // Must stay the last use of the action, since the move empties the pointer. All kinds pass
    // through here, and the task keeps just the status changes.
    task.UpdateRequestedConferences(std::move(action));
  }
}

// Drains the queue of the remaining requests. The kind alone decides to which derived type an
// action is cast, with no check at run time, so a kind must be queued with the type that its case
// expects.
void IClientOxpManager::RunOtherCallAction(IClientTask& task) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  FC_TRACE(FC_TRACE_VERBOSE, kOxpRequestsCategory, "RunOtherCallAction() taskID=" << task.GetTaskId());
  using T = IClientTask;
  const WORD token = task.GetLocalCallNumber();
  while (std::unique_ptr<IClientTask::OtherCallAction> action = task.DequeueOtherCallAction()) {
    const int32_t value = action->m_value;
    IClientOxpDataEndpoint* e = m_endpoint.get();
    // With no endpoint the action is dropped, not put back, which lets the loop drain the queue.
    // Router audio detection is exempt because it does not use the endpoint. This test is also
    // what allows the cases below to use e without a check.
    if (e == nullptr && action->m_kind != T::kRouterAudioDetection) continue;
    switch (action->m_kind) {
      case T::kRequestContacts:
        e->GetContacts(token);
        break;
      case T::kRequestConference:
        e->RequestConfList(token, value != 0);
        break;
      case T::kRequestContactGroups:
        e->GetContactGroups(token);
        break;
      case T::kRequestChannels:
        e->GetChannelContacts(token);
        break;
      case T::kSelectPartition:
        e->RequestPartition(token, static_cast<uint32_t>(value));
        break;
      case T::kSelectRole:
        e->RequestRole(token, static_cast<uint32_t>(value));
        break;
      case T::kSetStatus: {
        const auto& s = static_cast<const IClientTask::SetStatusAction&>(*action);
        e->SetStatus(token, static_cast<uint32_t>(s.m_clientType), static_cast<uint32_t>(s.m_value),
                     static_cast<uint32_t>(s.m_inputs), static_cast<uint32_t>(s.m_outputs));
        break;
      }
      case T::kSendInvite: {
        const auto& s = static_cast<const IClientTask::SendInviteAction&>(*action);
        // Commands 0 to 8 pass unchanged and everything else becomes 4: 8 stays 8, while 9 and -1
        // both turn into 4.
        const int command = (value >= 0 && value <= 8) ? value : 4;
        e->SendInvite(token, command, s.m_sourceUser, Presence::ConferenceKey(s.m_conferenceKey),
                      OXPAddress(s.m_destination));
        break;
      }
      case T::kSendChat: {
        const auto& s = static_cast<const IClientTask::SendChatAction&>(*action);
        e->SendChatMsg(token, Presence::ParticipantKey(s.m_participantKey), s.m_userName, s.m_message,
                       OXPAddress(s.m_destination));
        break;
      }
      case T::kSetICMode:
        e->SetICMode(token, static_cast<uint32_t>(value));
        break;
      case T::kSlvResetPanel:
        e->SetPanelReset(token, 3);
        break;
      case T::kSlvUpdateKey: {
        const auto& s = static_cast<const IClientTask::SlvUpdateKeyAction&>(*action);
        e->SetFieldUpdate(token, s.m_key, s.m_region, s.m_keyValue, FCString());
        break;
      }
      case T::kSlvProcessingAudio:
        e->SetProcessingAudio(token, static_cast<const IClientTask::SlvProcessingAudioAction&>(*action).m_enable);
        break;
      case T::kSlvDspSilenceDetection:
        e->SetDspSilenceDetection(token,
                                  static_cast<const IClientTask::SlvDspSilenceDetectionAction&>(*action).m_enable);
        break;
      case T::kDialOutSipMessageReply:
      case T::kDisconnectSipCallMessageReply: {
        // Both replies carry the same data, so they share one cast, and the kind is tested again
        // to choose the call. A nonzero success number counts as true.
        const auto& s = static_cast<const IClientTask::SipReplyAction&>(*action);
        if (action->m_kind == T::kDialOutSipMessageReply) {
          e->SendReceiveSipDialOutReply(token, s.m_success != 0, static_cast<int>(s.m_reason));
        } else {
          e->SendDisconnectSipCallReply(token, s.m_success != 0, static_cast<int>(s.m_reason));
        }
        break;
      }
      case T::kNotifyIncomingSipCall:
        e->NotifyIncomingSipCall(token, static_cast<const IClientTask::SipTextAction&>(*action).m_text);
        break;
      case T::kNotifyDisconnectedSipCall:
        e->NotifyDisconnectedSipCall(
            token,
            static_cast<int>(static_cast<const IClientTask::NotifyDisconnectedSipCallAction&>(*action).m_reason));
        break;
      case T::kNotifyIncomingSipDialInfo:
        e->NotifyIncomingSipDialInfo(token, static_cast<const IClientTask::SipTextAction&>(*action).m_text);
        break;
      case T::kNotifyIncomingSipCliInfo:
        e->NotifyIncomingSipCliInfo(token, static_cast<const IClientTask::SipTextAction&>(*action).m_text);
        break;
      case T::kRouterAudioDetection:
        // Applied at the presence manager under the participant key, not the call's token, so it
        // works without a data endpoint.
        IClient::Manager::Instance().SetRouterAudioDetectionEnabled(Presence::ParticipantKey(task.GetParticipantKey()),
                                                                    value != 0);
        break;
      default:
        FC_TRACE(FC_TRACE_ERROR, kOxpRequestsCategory, "RunOtherCallAction: Unrecognized Action");
        break;
    }
  }
}

// Drains the separate queue of links between conferences. Unlike RunConferenceAction it hands
// nothing back to the task, so a rejoin does not repeat these.
void IClientOxpManager::RunConfConferenceActions(IClientTask& task) {
  ZEL_ASSERT_THREAD_ROLE(ThreadRole::kOxpProcessing);
  const WORD token = task.GetLocalCallNumber();
  while (std::unique_ptr<IClientTask::ConfConferenceAction> action = task.DequeueConfConferenceAction()) {
    if (action->m_kind != IClientTask::kConfConfLink || !m_endpoint) continue;
    // The conference comes first and the program second. Both have the same type, so exchanged
    // keys would still compile.
    const Presence::ConferenceConfLinkKey key{Presence::ConferenceKey(action->m_conferenceKey),
                                              Presence::ConferenceKey(action->m_programKey)};
    m_endpoint->SendConfLink(token, key, static_cast<uint32_t>(action->m_value), action->m_flag);
  }
}
