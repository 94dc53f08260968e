/*
 * Handles login, reset, arrival hooks and the text dump for the client's presence model. A login
 * queues its connection under the participant key before calling the base login, so that a
 * participant created on the way can take it; whatever is still queued afterwards goes to a
 * participant that already existed. The hooks match each new conference or participant against the
 * recorded incomplete links and drop a record once its link is made. Those records share one
 * mutex, which is released before a timer is stopped. Reset and dump walk copies of the
 * collections, so no item is changed or printed under a collection's lock.
 */
#include "base/clientpresencemanager.h"

#include <boost/assert.hpp>
#include <boost/thread/locks.hpp>
#include <chrono>
#include <ostream>
#include <thread>

#include "runtime/threadrole.h"
#include "twfc/fctrace.h"

namespace IClient {

namespace {
constexpr const char* kCategory = "Collections";

// The pending connections have no lock: only the scheduler thread, tagged
// with its role when it starts, may touch them.
bool OnProcessingThread() { return OnThreadOfRole(ThreadRole::kOxpProcessing); }

// The dump's bounded wait for the map lock. Polled with try_lock: the
// library's timed lock goes through a call that the thread checker does not
// follow, which would hide every real race on the maps behind false ones.
bool TryLockFor(std::timed_mutex& mutex, uint32_t timeoutMs) {
  // The steady clock keeps the wait right when the system time is changed. The lock is tried
  // before the deadline is checked, so a time-out of 0 still makes one attempt, and 50 makes about
  // 50 at most, one per millisecond of sleep.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!mutex.try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // On true the caller owns the locked mutex and must release it; PrintOn does so by adopting it
  // into a guard.
  return true;
}

// Copies the shared pointers, so an item stays alive for the caller even if it leaves the
// collection meanwhile. The copy may be out of date as soon as it is returned.
template <class T>
std::vector<FCSharedPtr<T>> Snapshot(const ItemCollection<T>& collection) {
  std::vector<FCSharedPtr<T>> items;
  collection.ForEach([&](const FCSharedPtr<T>& item) {
    items.push_back(item);
    return true;
  });
  return items;
}
}  // namespace

Manager::Manager()
    : m_verifyConfConfLinksTimer(PNotifier(new OnVerifyConfConfLinks_PNotifier(this)), 0),
      m_verifyPartConfLinksTimer(PNotifier(new OnVerifyPartConfLinks_PNotifier(this)), 0) {
  // These entries only say how to make the collections; nothing is created here. An entry replaced
  // before the collections are made takes effect, a later one comes too late.
  m_factory.CreateServerCollection = [](Presence::Manager&) { return new ServerCollection(); };
  // This collection alone needs the manager, because it fetches the connection queued for a
  // participant while creating it. The captured pointer ties the table entry to this manager's
  // lifetime.
  m_factory.CreateParticipantCollection = [this](Presence::Manager&) { return new ParticipantCollection(*this); };
  m_factory.CreateConferenceCollection = [](Presence::Manager&) { return new ConferenceCollection(); };
  m_factory.CreateParticipantConfLinkCollection = [](Presence::Manager&) {
    return new ParticipantConfLinkCollection();
  };
  m_factory.CreateConfConfLinkCollection = [](Presence::Manager&) { return new ConferenceConfLinkCollection(); };
}

// The timers go first, since their callbacks use the maps and collections that are about to be
// emptied. The reset asserts that all five collections exist, so a manager destroyed before they
// were made skips it.
Manager::~Manager() {
  m_verifyPartConfLinksTimer.Stop();
  m_verifyConfConfLinksTimer.Stop();
  // Items hold each other; an emptied model frees them with the manager.
  if (m_ServerCollection && m_ParticipantCollection && m_ConferenceCollection && m_ParticipantConfLinkCollection &&
      m_ConfConfLinkCollection) {
    ResetPresenceModel();
  }
}

// ---- Login -----------------------------------------------------------

bool Manager::LoginParticipant(const OXPAddress& address, const std::shared_ptr<IDataConnection>& connection,
                               const ILoginTask& task) {
  BOOST_ASSERT_MSG(OnProcessingThread(), "LoginParticipant outside the OxpProcessing thread");
  std::string name;
  // The prefix depends on the connection type: for the user name "desk1" a user connection logs in
  // as "client_oxr.desk1", a channel connection as "channel_oxr.desk1", and any other type as
  // plain "desk1". The display name is never prefixed.
  switch (task.GetConnectionType()) {
    case ILoginTask::kUserConnection:
      name = "client_oxr." + task.GetUserName();
      break;
    case ILoginTask::kChannelConnection:
      name = "channel_oxr." + task.GetUserName();
      break;
    default:
      name = task.GetUserName();
      break;
  }
  const Presence::ParticipantKey key = task.GetKey();
  const std::string displayName = task.GetDisplayName();
  FC_TRACE(FC_TRACE_VERBOSE, kCategory,
           "Manager::LoginParticipant() oxpAddress=" << address << " key=" << key << " sPresenceUserName=" << name
                                                     << " displayname=" << displayName);
  // Must come before the base login, which may create the participant and look for its connection
  // during the call. An entry already queued for the same key is replaced.
  m_pendingParticipantConnections[key] = connection;
  if (!Presence::Manager::LoginParticipant(address, key, name, displayName)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "LoginParticipant() Login Participant failed for" << key);
    // Without this, a participant created later under the same key would pick up the connection of
    // a failed login. If the entry has already been taken, the erase does nothing.
    m_pendingParticipantConnections.erase(key);
    return false;
  }
  std::shared_ptr<IDataConnection> queued;
  // An entry that is gone shows that a participant was created during the login and is already
  // local. Finding it also removes it, so the failure path below leaves nothing queued.
  if (!DequeueParticipantConnection(key, queued)) return true;  // the new participant took it
  // The participant existed before the login: it becomes local now.
  auto participant = std::dynamic_pointer_cast<Participant>(GetParticipant(key));
  if (!participant) {
    // Reporting success here would let the caller announce a connection
    // that has no participant to send from.
    FC_TRACE(FC_TRACE_ERROR, kCategory, "Manager::LoginParticipant() participant " << key << " vanished after login.");
    return false;
  }
  // The queued pointer is the one passed to the login, and the participant asserts that it is not
  // empty; a login for an existing participant therefore needs a real connection.
  participant->ResetOXPDataConnection(queued);
  return true;
}

bool Manager::DequeueParticipantConnection(const Presence::ParticipantKey& key,
                                           std::shared_ptr<IDataConnection>& connection) {
  // Both the login and the creation of participants come through here, so the check covers each of
  // them; the map has no lock to fall back on.
  BOOST_ASSERT_MSG(OnProcessingThread(), "pending participant connections touched outside the OxpProcessing thread");
  auto found = m_pendingParticipantConnections.find(key);
  if (found == m_pendingParticipantConnections.end()) return false;
  connection = std::move(found->second);
  // Taking the entry out means a queued connection is handed over once: a second call for the same
  // key returns false and leaves its argument as it was.
  m_pendingParticipantConnections.erase(found);
  return true;
}

// ---- The model -------------------------------------------------------

void Manager::ResetPresenceModel() {
  FC_TRACE(FC_TRACE_DETAIL, kCategory, "Manager::ResetPresenceModel() - reset the whole Presence model");
  BOOST_ASSERT(m_ServerCollection != nullptr && m_ParticipantCollection != nullptr &&
               m_ConferenceCollection != nullptr && m_ParticipantConfLinkCollection != nullptr &&
               m_ConfConfLinkCollection != nullptr);
  // The timers stop before the maps are emptied, outside the map lock (a
  // firing in progress waits for that lock, and a stop waits for the
  // firing). An entry recorded in between re-arms its timer.
  m_verifyPartConfLinksTimer.Stop();
  m_verifyConfConfLinksTimer.Stop();
  {
    // Held just for the two clears and released before any collection is touched, so the removals
    // below never run under it.
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    m_incompletePartConfLinks.clear();
    m_incompleteConfConfLinks.clear();
  }
  // Items are collected first and changed after the walk: their hooks must
  // not run under a collection's lock.
  for (const auto& server : Snapshot(*m_ServerCollection)) server->GetParticipants().RemoveAll(false);
  m_ServerCollection->RemoveAll(false);
  m_ParticipantConfLinkCollection->RemoveAll(false);
  m_ConfConfLinkCollection->RemoveAll(false);
  // Emptying the shared link collections is not enough: each participant and conference also has
  // its own list of links, and items that refer to each other would keep one another alive. The
  // lists are cleared while the items can still be reached through their collection.
  for (const auto& participant : Snapshot(*m_ParticipantCollection)) {
    participant->SetAudioDetection(false);
    participant->GetConferenceLinks().RemoveAll(false);
  }
  m_ParticipantCollection->RemoveAll(false);
  for (const auto& conference : Snapshot(*m_ConferenceCollection)) {
    conference->GetParticipantLinks().RemoveAll(false);
    conference->GetConferenceLinkCollection().RemoveAll(false);
  }
  m_ConferenceCollection->RemoveAll(false);
}

FCSharedPtr<Conference> Manager::AddConference(const Presence::ConferenceGroupKey& key, const std::string& groupName) {
  BOOST_ASSERT(m_ConferenceCollection != nullptr);
  // The result is empty when the stored item is not of this layer's Conference class, as can
  // happen with a replaced factory, so callers should test it.
  return std::dynamic_pointer_cast<Conference>(AppendConference(key, groupName));
}

void Manager::iterateCollection(CollectionIteratorDelegate<Presence::Conference>& visitor) {
  BOOST_ASSERT_MSG(m_ConferenceCollection != nullptr, "m_ConferenceCollection != nullptr");
  m_ConferenceCollection->iterateCollection(visitor);
}

void Manager::iterateCollection(CollectionIteratorDelegate<Presence::Server>& visitor) {
  BOOST_ASSERT_MSG(m_ServerCollection != nullptr, "m_ServerCollection != nullptr");
  m_ServerCollection->iterateCollection(visitor);
}

// ---- Hooks -----------------------------------------------------------

void Manager::DidAddConference(const FCSharedPtr<Presence::Conference>& conference) {
  // A new conference can be the awaited end in either map: the conference of a participant link,
  // or the conference or program of a conference link.
  VerifyIncompleteParticipantConfLinks(conference);
  VerifyIncompleteConferenceConfLinks(conference);
}

void Manager::DidAddParticipant(const FCSharedPtr<Presence::Server>& server,
                                const FCSharedPtr<Presence::Participant>& participant) {
  // Participants reported before their server stay without one.
  if (server) Presence::Manager::DidAddParticipant(server, participant);
  // Runs even without a server, because a recorded link waits for its participant and conference,
  // not for a server.
  VerifyIncompleteParticipantConfLinks(participant);
}

bool Manager::DidAddParticipantConfLink(const FCSharedPtr<Presence::ParticipantConfLink>& link,
                                        const FCSharedPtr<Presence::Participant>& participant,
                                        const FCSharedPtr<Presence::Conference>& conference) {
  const bool result = Presence::Manager::DidAddParticipantConfLink(link, participant, conference);
  bool empty = false;
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    // The record goes whatever the base call returned, and erasing a key that was never recorded
    // is harmless. Whether the map is empty is noted under the lock but acted on after it, as the
    // timer's callback may be waiting for this mutex.
    m_incompletePartConfLinks.erase(link->GetKey());
    empty = m_incompletePartConfLinks.empty();
  }
  if (empty) StopVerifyTimerIfEmpty(true);
  return result;
}

bool Manager::DidAddConfConfLink(const FCSharedPtr<Presence::ConfConfLink>& link,
                                 const FCSharedPtr<Presence::Conference>& conference,
                                 const FCSharedPtr<Presence::Conference>& program) {
  const bool result = Presence::Manager::DidAddConfConfLink(link, conference, program);
  bool empty = false;
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
    // Works as for participant links, but on the other map and its own timer.
    m_incompleteConfConfLinks.erase(link->GetKey());
    empty = m_incompleteConfConfLinks.empty();
  }
  if (empty) StopVerifyTimerIfEmpty(false);
  return result;
}

void Manager::StopVerifyTimerIfEmpty(bool partConfLinks) {
  FCTimer& timer = partConfLinks ? m_verifyPartConfLinksTimer : m_verifyConfConfLinksTimer;
  if (!timer.IsRunning()) return;
  // Another thread may record a link between the caller's emptiness check and this stop, which
  // would then silence the timer that link relies on. Hence the second look: if the map now holds
  // one entry and the timer is idle, it starts again with the full 5000 ms.
  timer.Stop();
  std::lock_guard<std::timed_mutex> lock(m_incompleteMutex);
  const bool empty = partConfLinks ? m_incompletePartConfLinks.empty() : m_incompleteConfConfLinks.empty();
  if (!empty && !timer.IsRunning()) timer.Start(kVerifyIntervalMs);
}

// ---- Dump ------------------------------------------------------------

void Manager::PrintOn(std::ostream& out, bool detail, int format) {
  Presence::Manager::PrintOn(out, detail, format);
  if (format != DUMP_TEXT) return;

  // The timed attempt only probes the lock; the copy takes a lock of its
  // own, so a writer queued in between cannot deadlock the dump.
  bool listed = false;
  {
    boost::shared_lock<boost::shared_mutex> probe(m_ParticipantCollection->GetLock(), boost::defer_lock);
    listed = probe.try_lock_for(boost::chrono::milliseconds(GetDumpLockTimeoutMs()));
  }
  if (listed) {
    out << "\n\nLocal Participants:";
    for (const auto& item : Snapshot(*m_ParticipantCollection)) {
      auto participant = std::dynamic_pointer_cast<Participant>(item);
      if (!participant || !participant->IsLocal()) continue;
      out << "\n\t";
      participant->PrintOn(out);
      out << " LOCAL ";
      // Taking a shared pointer once keeps the connection alive for both calls below. A local
      // participant whose connection has expired is still listed, as "disconnected".
      if (std::shared_ptr<IDataConnection> connection = participant->GetDataConnection()) {
        out << "token=" << connection->GetToken() << (connection->IsOpen() ? " open" : " closed");
      } else {
        out << "disconnected";
      }
    }
  } else {
    out << "\n\nLocal participants not listed because Participants collection probably deadlocked";
  }

  if (!TryLockFor(m_incompleteMutex, GetDumpLockTimeoutMs())) {
    out << "\n\nIncomplete lists probably deadlocked";
  } else {
    // The mutex is already locked by TryLockFor; the guard only takes over releasing it, also if
    // the output throws.
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex, std::adopt_lock);
    out << "\n\nIncomplete Participant-Conf Links (" << m_incompletePartConfLinks.size() << "):";
    for (const auto& entry : m_incompletePartConfLinks) out << "\n\t" << entry.first;
  }
  // Locked afresh, so the two lists may show different moments, and a blocked mutex costs the
  // time-out twice and prints a line for each attempt.
  if (!TryLockFor(m_incompleteMutex, GetDumpLockTimeoutMs())) {
    out << "\n\nIncomplete lists probably deadlocked\n\n";
    return;
  }
  {
    std::lock_guard<std::timed_mutex> lock(m_incompleteMutex, std::adopt_lock);
    out << "\n\nIncomplete Conf-Conference Links (" << m_incompleteConfConfLinks.size() << "):";
    for (const auto& entry : m_incompleteConfConfLinks) out << "\n\t" << entry.first;
  }
  out << "\n\n";
}

}  // namespace IClient
