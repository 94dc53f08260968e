// The station's one presence manager: the presence model extended for a
// client that talks to hosts over data connections. It makes every presence
// item one of this layer's items, binds the station's own participants to
// the data connection of their host connection, sends the station's requests
// to the host through them, keeps the participant and conference links that
// arrived before one of their ends (completing them when the end arrives and
// asking the host for ends that stay missing), resets the model when the
// station loses its hosts, and dumps its state.
//
// Thread rules:
// - The pending participant connections belong to the "OxpProcessing"
//   thread: LoginParticipant, DequeueParticipantConnection and the creation
//   of participants run there; a call from another thread is a fatal
//   assertion.
// - m_incompleteMutex guards the two incomplete-link maps and the arming of
//   their timers. It is taken before any collection lock, never while a hook
//   of this manager's own collections runs. Nothing sends, completes a link
//   or stops a timer while holding it: a timer callback waits for it, and
//   stopping a timer waits for any callback in progress.
// - ResetPresenceModel and the request operations may be called from any
//   thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/clientconnection.h"
#include "base/clientitems.h"
#include "presence/manager.h"
#include "runtime/pnotifier.h"
#include "twfc/fctimer.h"
#include "twfc/singleton.h"

namespace IClient {

class Manager : public Presence::Manager, public ThreadSafeSingleton<Manager> {
 public:
  // A participant-conference link waiting for an end.
  struct PartConfLinkPayload {
    uint32_t m_connectionId = 0;
    uint32_t m_evt_subclass = 0;  // event to post once made: 7 talk, 8 listen, 9 talk-listen
    uint32_t m_request = 0;       // join request to apply
    Presence::ParticipantConfLinkKey m_key;
    bool m_participantMissing = false;
    bool m_conferenceMissing = false;
    uint64_t m_deadlineMs = 0;  // monotonic; the missing ends are asked for after it
  };
  // A conference-conference link waiting for an end.
  struct ConfConfLinkPayload {
    uint32_t m_connectionId = 0;
    uint32_t m_evt_subclass = 0;
    Presence::ConferenceConfLinkKey m_key;
    int32_t m_ifb = 0;
    bool m_conferenceMissing = false;
    bool m_programMissing = false;
    uint64_t m_deadlineMs = 0;
  };

  static constexpr size_t kDefaultIncompleteLinkLimit = 4096;
  static constexpr int64_t kVerifyIntervalMs = 5000;
  // Connection event posted for a completed conference-conference link.
  static constexpr uint32_t kConfConfLinkEvent = 17;

  // Installs the factories of this layer's collections; the collections are
  // made later by CreateCollections, after the station may have put its own
  // factories into the table (a participant factory of its own must give a
  // new participant the connection DequeueParticipantConnection returns).
  Manager();
  ~Manager() override;

  // ---- Login and the model ----------------------------------------------

  // Registers the station's own participant of one host connection and
  // binds the connection to it: a new participant is local from its
  // creation, an existing one is up-converted. False (nothing queued left)
  // when the login fails or the participant is gone afterwards.
  // REQUIRES: the "OxpProcessing" thread.
  bool LoginParticipant(const OXPAddress& address, const std::shared_ptr<IDataConnection>& connection,
                        const ILoginTask& task);
  using Presence::Manager::LoginParticipant;
  // Moves the connection queued for key into connection; false (connection
  // untouched) when none is queued.
  // REQUIRES: the "OxpProcessing" thread.
  bool DequeueParticipantConnection(const Presence::ParticipantKey& key, std::shared_ptr<IDataConnection>& connection);
  // Empties the whole model and both incomplete-link maps, leaving every
  // collection open. Any thread.
  void ResetPresenceModel();
  // Adds or reuses a stacked conference group.
  // REQUIRES: the conference collection exists and is open.
  FCSharedPtr<Conference> AddConference(const Presence::ConferenceGroupKey& key, const std::string& groupName);
  using Presence::Manager::AddConference;
  // REQUIRES: the collection exists.
  void iterateCollection(CollectionIteratorDelegate<Presence::Conference>& visitor);
  void iterateCollection(CollectionIteratorDelegate<Presence::Server>& visitor);

  // ---- Requests to the host ----------------------------------------------
  // Each names the station's own participant of one host connection; a
  // participant that is not in the model drops the request.

  void ChangeRole(const Presence::ParticipantKey& participant, uint32_t role);
  void ChangeDisplayName(const Presence::ParticipantKey& participant, const std::string& name);
  void CallConferenceParticipants(const Presence::ParticipantKey& participant,
                                  const Presence::ConferenceKey& conference, bool on);
  void TalkEventOnConferenceParticipants(const Presence::ParticipantKey& participant,
                                         const Presence::ConferenceKey& conference, bool on);
  void ControlEventOnConferenceParticipants(const Presence::ParticipantKey& participant,
                                            const Presence::ConferenceKey& conference, bool on);
  void RMKConferenceParticipants(const Presence::ParticipantKey& participant,
                                 const Presence::ConferenceKey& conference);
  void SetRouterAudioDetectionEnabled(const Presence::ParticipantKey& participant, bool enable);

  // ---- Incomplete links ------------------------------------------------

  // Record a link one of whose ends is missing; false (logged) when both
  // ends exist or the map is full and the link is new to it.
  bool AddToIncompletePartConfLink(uint32_t connectionId, uint32_t eventCode, uint32_t request,
                                   const Presence::ParticipantConfLinkKey& key);
  bool AddToIncompleteConfConfLink(uint32_t connectionId, uint32_t eventCode,
                                   const Presence::ConferenceConfLinkKey& key, int32_t ifb);
  // Joins, keeping a link without ends when one is missing, and records it
  // (event 8) until the missing end arrives.
  FCSharedPtr<Presence::ParticipantConfLink> JoinConferenceAndTrackIncomplete(
      uint32_t connectionId, const Presence::ParticipantConfLinkKey& key, Presence::confrequest_t request);
  // Complete the recorded links whose other end is now in the model.
  void VerifyIncompleteParticipantConfLinks(const FCSharedPtr<Presence::Conference>& conference);
  void VerifyIncompleteParticipantConfLinks(const FCSharedPtr<Presence::Participant>& participant);
  void VerifyIncompleteConferenceConfLinks(const FCSharedPtr<Presence::Conference>& conference);
  // Make the links and post their events.
  void Process(const std::vector<PartConfLinkPayload>& payloads);
  void Process(const std::vector<ConfConfLinkPayload>& payloads);
  // Ask the host, over the principal participant, for the given entities:
  // conferences first, each in messages of at most 13 (conferences) or 18
  // (participants) ids.
  void RequestMissingEntities(const std::set<Presence::ParticipantKey>& participants,
                              const std::set<Presence::ConferenceKey>& conferences,
                              const Presence::ParticipantKey& principal);

  // The most entries each incomplete-link map takes (a setting of the
  // station, default 4096).
  void SetIncompleteLinkLimit(size_t limit) { m_incompleteLinkLimit.store(limit); }
  size_t GetIncompleteLinkLimit() const { return m_incompleteLinkLimit.load(); }
  size_t GetIncompletePartConfLinkCount() const;
  size_t GetIncompleteConfConfLinkCount() const;
  bool IsVerifyPartConfLinksTimerRunning() const { return m_verifyPartConfLinksTimer.IsRunning(); }
  bool IsVerifyConfConfLinksTimerRunning() const { return m_verifyConfConfLinksTimer.IsRunning(); }

  // Where completed links' connection events go (not owned; null drops
  // them with a log line). Set by the host connection manager at start-up.
  void SetConnectionEvents(IConnectionEvents* events) { m_connectionEvents.store(events); }

  // ---- Dumps and hooks -----------------------------------------------

  // The text format adds the local participants and both incomplete maps;
  // each lock is tried for the dump time-out only.
  void PrintOn(std::ostream& out, bool detail, int format) override;
  void DidAddConference(const FCSharedPtr<Presence::Conference>& conference) override;
  void DidAddParticipant(const FCSharedPtr<Presence::Server>& server,
                         const FCSharedPtr<Presence::Participant>& participant) override;
  bool DidAddParticipantConfLink(const FCSharedPtr<Presence::ParticipantConfLink>& link,
                                 const FCSharedPtr<Presence::Participant>& participant,
                                 const FCSharedPtr<Presence::Conference>& conference) override;
  bool DidAddConfConfLink(const FCSharedPtr<Presence::ConfConfLink>& link,
                          const FCSharedPtr<Presence::Conference>& conference,
                          const FCSharedPtr<Presence::Conference>& program) override;
  // The verification timers' callbacks (scheduler thread).
  virtual void OnVerifyConfConfLinks();
  virtual void OnVerifyPartConfLinks();

  // The station's own principal connection; 0 until the station application
  // sets it at start-up, before other threads use the manager.
  Presence::ParticipantKey m_principalConnectionKey;

  class OnVerifyConfConfLinks_PNotifier : public PNotifierFunction {
   public:
    explicit OnVerifyConfConfLinks_PNotifier(Manager* manager) : PNotifierFunction(manager) {}
    void Call(PObject&, intptr_t) const override { static_cast<Manager*>(m_target)->OnVerifyConfConfLinks(); }
  };
  class OnVerifyPartConfLinks_PNotifier : public PNotifierFunction {
   public:
    explicit OnVerifyPartConfLinks_PNotifier(Manager* manager) : PNotifierFunction(manager) {}
    void Call(PObject&, intptr_t) const override { static_cast<Manager*>(m_target)->OnVerifyPartConfLinks(); }
  };

 private:
  // The local participant of key, or empty (dropped with the operation's
  // log line).
  FCSharedPtr<Participant> RequestSender(const Presence::ParticipantKey& key, const char* operation);
  // Stops a verification timer whose map has become empty. The stop runs
  // outside m_incompleteMutex; an entry added meanwhile re-arms the timer.
  void StopVerifyTimerIfEmpty(bool partConfLinks);
  void PostEvent(uint32_t connectionId, uint32_t code, const Presence::ParticipantConfLinkKey& key);
  void PostEvent(uint32_t connectionId, uint32_t code, const Presence::ConferenceConfLinkKey& key);

  std::map<Presence::ParticipantKey, std::shared_ptr<IDataConnection>> m_pendingParticipantConnections;
  mutable std::timed_mutex m_incompleteMutex;
  std::map<Presence::ConferenceConfLinkKey, ConfConfLinkPayload> m_incompleteConfConfLinks;  // m_incompleteMutex
  FCTimer m_verifyConfConfLinksTimer;
  std::map<Presence::ParticipantConfLinkKey, PartConfLinkPayload> m_incompletePartConfLinks;  // m_incompleteMutex
  FCTimer m_verifyPartConfLinksTimer;
  std::atomic<size_t> m_incompleteLinkLimit{kDefaultIncompleteLinkLimit};
  std::atomic<IConnectionEvents*> m_connectionEvents{nullptr};
};

}  // namespace IClient
