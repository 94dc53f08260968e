/*
 * Keeps the state of one host connection and the queues through which work on it is requested. The
 * Queue methods append an action under that queue's own lock and raise an atomic pending flag; the
 * Dequeue methods hand actions out one by one, to be run unlocked. Names, addresses and status
 * share one lock, the lifecycle changes by compare-and-exchange so that clearing wins over
 * reconnecting, and no method holds two locks at once. Conferences already requested and audio
 * routes already current can be moved back into their queues to be carried out again.
 */
#include "core/hostlink/clienttask.h"

#include <boost/assert.hpp>

#include "access/iclientloginclient.h"
#include "core/hostlink/clientconfig.h"
#include "twfc/fctrace.h"

namespace {
const char* const kTaskCategory = "ICL-MGR";
std::atomic<int32_t> g_nextTaskId{0};

// Indexed by the lifecycle number, so the order must follow the enumeration. LifeCycleName takes
// Clearing as the highest value; a new state behind it needs both a name here and a new bound
// there.
const char* const kLifeCycleNames[] = {
    "LifeCycleActionStatus_StayConnected", "LifeCycleActionStatus_ToBeReconnected",
    "LifeCycleActionStatus_Reconnecting",  "LifeCycleActionStatus_ToBeCleared",
    "LifeCycleActionStatus_Clearing",
};

// Gives a value from base to twice base minus 1: base 50 and a random number of 123 give 50 + 23 =
// 73. The base must be at least 1, since a remainder by 0 is undefined.
int32_t Draw(int32_t base, IClientTask::RandomSource& random) {
  return base + static_cast<int32_t>(random() % static_cast<uint32_t>(base));
}

// The caller holds the queue's mutex.
template <class T>
std::unique_ptr<T> PopFront(std::list<std::unique_ptr<T>>& queue) {
  // An empty queue gives null, which ends the loops that run the actions. Otherwise the caller
  // becomes the owner and can use the action after the lock is gone.
  if (queue.empty()) return nullptr;
  std::unique_ptr<T> item = std::move(queue.front());
  queue.pop_front();
  return item;
}
}  // namespace

// The login client reads and writes the task's own status numbers.
static_assert(int{kLoginTaskToBeAuthenticated} == int{IClientTask::TaskStatus_ToBeAuthenticated} &&
                  int{kLoginTaskAuthenticating} == int{IClientTask::TaskStatus_Authenticating} &&
                  int{kLoginTaskAuthenticated} == int{IClientTask::TaskStatus_Authenticated} &&
                  int{kLoginTaskAuthenticationFailed} == int{IClientTask::TaskStatus_AuthenticationFailed} &&
                  kLoginRunning == IClientTask::kResultAuthenticating &&
                  kLoginAuthenticated == IClientTask::kResultAuthenticated,
              "login status numbers differ from the task's");

// The id is set before ResetTask runs because its trace prints it. Counting up atomically before
// use gives the first task id 1 and keeps tasks created on different threads apart.
IClientTask::IClientTask() : m_taskId(++g_nextTaskId) { ResetTask(); }

IClientTask::~IClientTask() { ResetTask(); }

const char* IClientTask::TaskStatusName(int32_t status) { return LoginTaskStatusName(status); }

const char* IClientTask::LifeCycleName(int32_t lifecycle) {
  return lifecycle >= 0 && lifecycle <= LifeCycleActionStatus_Clearing ? kLifeCycleNames[lifecycle] : "";
}

void IClientTask::SetUserName(const std::string& name) {
  ZelLockGuard lock(m_statusMutex);
  m_userName = name;
}
std::string IClientTask::GetUserName() const {
  ZelLockGuard lock(m_statusMutex);
  return m_userName;
}
void IClientTask::SetDisplayName(const std::string& name) {
  ZelLockGuard lock(m_statusMutex);
  m_displayName = name;
}
std::string IClientTask::GetDisplayName() const {
  ZelLockGuard lock(m_statusMutex);
  return m_displayName;
}
void IClientTask::SetPassword(const std::string& password) {
  ZelLockGuard lock(m_statusMutex);
  m_password = password;
}
std::string IClientTask::GetPassword() const {
  ZelLockGuard lock(m_statusMutex);
  return m_password;
}
void IClientTask::SetLoginServer(const std::string& address, uint16_t port) {
  ZelLockGuard lock(m_statusMutex);
  m_loginAddress = address;
  m_loginPort = port;
}
std::string IClientTask::GetLoginAddress() const {
  ZelLockGuard lock(m_statusMutex);
  return m_loginAddress;
}
uint16_t IClientTask::GetLoginPort() const {
  ZelLockGuard lock(m_statusMutex);
  return m_loginPort;
}
void IClientTask::SetMediaServer(const std::string& address, uint16_t port) {
  ZelLockGuard lock(m_statusMutex);
  m_mediaAddress = address;
  m_mediaPort = port;
}
std::string IClientTask::GetMediaAddress() const {
  ZelLockGuard lock(m_statusMutex);
  return m_mediaAddress;
}
uint16_t IClientTask::GetMediaPort() const {
  ZelLockGuard lock(m_statusMutex);
  return m_mediaPort;
}
void IClientTask::SetDeviceNames(const std::string& playback, const std::string& record) {
  ZelLockGuard lock(m_statusMutex);
  // An empty name leaves the stored one as it is, so a caller can change one device alone: an
  // empty playback name with a record name replaces just the record device.
  if (!playback.empty()) m_playbackDevice = playback;
  if (!record.empty()) m_recordDevice = record;
}
std::string IClientTask::GetPlaybackDeviceName() const {
  ZelLockGuard lock(m_statusMutex);
  return m_playbackDevice;
}
std::string IClientTask::GetRecordDeviceName() const {
  ZelLockGuard lock(m_statusMutex);
  return m_recordDevice;
}
void IClientTask::SetCallKey(const std::string& key) {
  ZelLockGuard lock(m_statusMutex);
  m_callKey = key;
}
std::string IClientTask::GetCallKey() const {
  ZelLockGuard lock(m_statusMutex);
  return m_callKey;
}

bool IClientTask::SetTaskStatus(int32_t status, int32_t result) {
  if (status < 0 || status > TaskStatus_ToBeReconnected) return false;
  int32_t old = 0;
  {
    ZelLockGuard lock(m_statusMutex);
    old = m_status.load();
    // The result goes in before the status, so a reader that loads both without the lock, status
    // first, and sees the new status does not get the old result with it.
    m_result.store(result);
    m_status.store(status);
  }
  FC_TRACE(FC_TRACE_DETAIL, kTaskCategory,
           "IClientTask::SetTaskStatus() taskId=" << m_taskId << ", old: " << TaskStatusName(old) << "[" << old << "]"
                                                  << ", new: " << TaskStatusName(status) << "[" << status << "]");
  return true;
}

// Asks for a reconnect unless the task is to be cleared or is clearing. A failed exchange loads
// the present value into current and the test runs again: if another thread sets ToBeCleared
// between the load and the exchange, the loop ends and the clear request stands.
void IClientTask::RequestReconnect() {
  int32_t current = m_lifeCycle.load();
  while (current != LifeCycleActionStatus_ToBeCleared && current != LifeCycleActionStatus_Clearing &&
         !m_lifeCycle.compare_exchange_weak(current, LifeCycleActionStatus_ToBeReconnected)) {
  }
}

// Follows the same loop and exceptions as RequestReconnect. It does not require that a reconnect
// was requested: StayConnected becomes Reconnecting too.
void IClientTask::MarkReconnecting() {
  int32_t current = m_lifeCycle.load();
  while (current != LifeCycleActionStatus_ToBeCleared && current != LifeCycleActionStatus_Clearing &&
         !m_lifeCycle.compare_exchange_weak(current, LifeCycleActionStatus_Reconnecting)) {
  }
}

// Overrides each state but Clearing, so a clear that is already under way is not set back to
// merely requested.
void IClientTask::RequestClear() {
  int32_t current = m_lifeCycle.load();
  while (current != LifeCycleActionStatus_Clearing &&
         !m_lifeCycle.compare_exchange_weak(current, LifeCycleActionStatus_ToBeCleared)) {
  }
}

// Tells whether this task already covers the new one. An empty user name or login address on this
// side matches whatever the new task has, so the test is not symmetric: a task with neither covers
// all new tasks, but not the reverse. A task on its way to being cleared does not count, so it
// cannot stand in for a new login.
bool IClientTask::IsDuplicateOf(const IClientTask& newTask) const {
  const int32_t lifecycle = GetLifeCycle();
  if (lifecycle == LifeCycleActionStatus_ToBeCleared || lifecycle == LifeCycleActionStatus_Clearing) return false;
  const std::string user = GetUserName();
  if (!user.empty() && user != newTask.GetUserName()) return false;
  const std::string address = GetLoginAddress();
  if (address.empty()) return true;
  return address == newTask.GetLoginAddress();
}

// Sets the base delays and the number of tries, then draws the first countdowns. The interval is
// counted in steps of 100 ms: 5000 gives base 50 and a countdown of 50 to 99.
void IClientTask::SetReconnectTiming(int32_t intervalMs, int32_t maxTries, RandomSource& random) {
  m_shortBase = kShortRetryBase;
  m_reconnectBase = intervalMs / 100;
  // Intervals below 100 ms, zero and negative ones included, give a base that Draw cannot work
  // with. The smallest usable base is 1, for which the draw is 1 each time.
  if (m_reconnectBase < 1) m_reconnectBase = 1;
  m_maxTries = maxTries;
  m_triesLeft = maxTries;
  RandomizeReconnectDelays(random);
}

void IClientTask::RandomizeReconnectDelays(RandomSource& random) {
  m_shortCountdown = Draw(m_shortBase, random);
  m_reconnectCountdown = Draw(m_reconnectBase, random);
}

bool IClientTask::ConsumeReconnectTry() {
  // A negative maximum means no limit. Otherwise the count goes down first: with a maximum of 2
  // the first two calls leave 1 and 0 and return true, the third leaves -1 and returns false.
  if (m_maxTries < 0) return true;
  return --m_triesLeft >= 0;
}

// Made at first use and returned again afterwards; ResetTask does not discard it. The task owns
// it, and no lock is taken here, so first calls must not overlap.
IClientLoginClient& IClientTask::LoginClient() {
  if (!m_loginClient) m_loginClient.reset(new IClientLoginClient(IClientConfig::GetVersionText(".")));
  return *m_loginClient;
}

// Lowers the count and deletes nothing, even when it reaches zero. The subtraction returns the
// value before it, so 0 there means one release more than there were references.
void IClientTask::RemoveRef() {
  const uint32_t oldValue = m_refs.fetch_sub(1);
  BOOST_ASSERT_MSG(oldValue != 0, "oldValue != 0");
  (void)oldValue;
}

void IClientTask::AppendOtherCall(OtherCallAction* item) {
  std::unique_ptr<OtherCallAction> owned(item);
  {
    ZelLockGuard lock(m_otherMutex);
    m_otherCalls.push_back(std::move(owned));
  }
  // Raised after the append, so a thread that sees the flag set by this call finds the item
  // already in the queue.
  m_actionsPending.store(true);
}

void IClientTask::AppendConferenceAction(ConferenceAction* item) {
  std::unique_ptr<ConferenceAction> owned(item);
  {
    ZelLockGuard lock(m_confActionMutex);
    m_confActions.push_back(std::move(owned));
  }
  m_actionsPending.store(true);
}

// For kinds that need no data beyond the value. RunOtherCallAction casts kinds such as kSetStatus
// or kSendChat to derived types with more fields, and a plain action queued under such a kind
// would be read past its end.
void IClientTask::QueueOtherCallAction(int32_t kind, int32_t value) {
  AppendOtherCall(new OtherCallAction(kind, value));
}
void IClientTask::QueueSetStatusAction(int32_t status, int32_t clientType, int32_t inputs, int32_t outputs) {
  AppendOtherCall(new SetStatusAction(status, clientType, inputs, outputs));
}
void IClientTask::QueueSendInviteAction(int32_t code, const std::string& sourceUser, uint32_t conference,
                                        uint64_t destination) {
  AppendOtherCall(new SendInviteAction(code, sourceUser, conference, destination));
}
void IClientTask::QueueSendChatAction(uint32_t participant, const std::string& user, const std::string& message,
                                      uint64_t destination) {
  AppendOtherCall(new SendChatAction(user, message, participant, destination));
}
void IClientTask::QueueSlvResetPanelAction() { AppendOtherCall(new SlvResetPanelAction()); }
void IClientTask::QueueSlvUpdateKeyAction(int32_t key, int32_t region, int32_t value) {
  AppendOtherCall(new SlvUpdateKeyAction(key, region, value));
}
void IClientTask::QueueSlvProcessingAudioAction(bool enable) { AppendOtherCall(new SlvProcessingAudioAction(enable)); }
void IClientTask::QueueSlvDspSilenceDetectionAction(bool enable) {
  AppendOtherCall(new SlvDspSilenceDetectionAction(enable));
}
void IClientTask::QueueDialOutSipMessageReply(uint32_t success, uint32_t reason) {
  FC_TRACE(FC_TRACE_BANNER, kTaskCategory, "QueueDialOutSipMessageReply()");
  AppendOtherCall(new DialOutSipMessageReplyAction(success, reason));
}
void IClientTask::QueueDisconnectSipCallMessageReply(uint32_t success, uint32_t reason) {
  AppendOtherCall(new DisconnectSipCallMessageReplyAction(success, reason));
}
void IClientTask::QueueNotifyIncomingSipCall(const std::string& caller) {
  FC_TRACE(FC_TRACE_BANNER, kTaskCategory, "QueueNotifyIncomingSipCall()");
  AppendOtherCall(new NotifyIncomingSipCallAction(caller));
}
void IClientTask::QueueNotifyDisconnectedSipCall(uint32_t reason) {
  FC_TRACE(FC_TRACE_BANNER, kTaskCategory, "QueueNotifyDisconnectedSipCall()");
  AppendOtherCall(new NotifyDisconnectedSipCallAction(reason));
}
void IClientTask::QueueNotifyIncomingSipDialInfo(const std::string& text) {
  FC_TRACE(FC_TRACE_BANNER, kTaskCategory, "QueueNotifyIncomingSipDialInfo()");
  AppendOtherCall(new NotifyIncomingSipDialInfoAction(text));
}
void IClientTask::QueueNotifyIncomingSipCliInfo(const std::string& text) {
  FC_TRACE(FC_TRACE_BANNER, kTaskCategory, "QueueNotifyIncomingSipCliInfo()");
  AppendOtherCall(new NotifyIncomingSipCliInfoAction(text));
}

std::unique_ptr<IClientTask::OtherCallAction> IClientTask::DequeueOtherCallAction() {
  ZelLockGuard lock(m_otherMutex);
  return PopFront(m_otherCalls);
}
bool IClientTask::HasOtherCallActions() const {
  ZelLockGuard lock(m_otherMutex);
  return !m_otherCalls.empty();
}

void IClientTask::QueueConferenceAction(uint32_t conference, int32_t kind, int32_t value) {
  AppendConferenceAction(new ConferenceAction(conference, kind, value));
}
std::unique_ptr<IClientTask::ConferenceAction> IClientTask::DequeueConferenceAction() {
  ZelLockGuard lock(m_confActionMutex);
  return PopFront(m_confActions);
}
bool IClientTask::HasConferenceActions() const {
  ZelLockGuard lock(m_confActionMutex);
  return !m_confActions.empty();
}

// Raises a flag of its own, separate from the one the other queues share, because conference links
// are scheduled and drained apart from them.
void IClientTask::QueueConfConferenceAction(int32_t kind, uint32_t conference, uint32_t program, int32_t value,
                                            uint8_t flag) {
  {
    ZelLockGuard lock(m_confLinkMutex);
    m_confLinks.emplace_back(new ConfConferenceAction(kind, conference, program, value, flag));
  }
  m_confLinksPending.store(true);
}
std::unique_ptr<IClientTask::ConfConferenceAction> IClientTask::DequeueConfConferenceAction() {
  ZelLockGuard lock(m_confLinkMutex);
  return PopFront(m_confLinks);
}
bool IClientTask::HasConfConferenceActions() const {
  ZelLockGuard lock(m_confLinkMutex);
  return !m_confLinks.empty();
}

// Keeps at most one entry per conference, holding the last requested status. For conference 7 a
// value of 2 adds an entry, 3 changes it, 0 removes it, and another 0 does nothing. Other kinds
// are not recorded. The action is owned here and is freed on return unless it is stored.
void IClientTask::UpdateRequestedConferences(std::unique_ptr<ConferenceAction> action) {
  if (!action || action->m_kind != kConfStatusChange) return;
  ZelLockGuard lock(m_requestedMutex);
  for (auto it = m_requested.begin(); it != m_requested.end(); ++it) {
    if ((*it)->m_conferenceKey != action->m_conferenceKey) continue;
    if (action->m_value == 0) {
      m_requested.erase(it);
    } else {
      (*it)->m_value = action->m_value;
    }
    return;
  }
  if (action->m_value != 0) m_requested.push_back(std::move(action));
}

std::vector<std::pair<uint32_t, int32_t>> IClientTask::GetRequestedConferences() const {
  ZelLockGuard lock(m_requestedMutex);
  std::vector<std::pair<uint32_t, int32_t>> out;
  for (const auto& a : m_requested) out.emplace_back(a->m_conferenceKey, a->m_value);
  return out;
}

// Adds, changes and removes by the same rules as for requested conferences, but in a list of its
// own, so the two can differ.
void IClientTask::UpdateConferenceStatus(uint32_t conference, int32_t status) {
  ZelLockGuard lock(m_confStatusMutex);
  for (auto it = m_confStatus.begin(); it != m_confStatus.end(); ++it) {
    if ((*it)->m_conferenceKey != conference) continue;
    if (status == 0) {
      m_confStatus.erase(it);
    } else {
      (*it)->m_value = status;
    }
    return;
  }
  if (status != 0) m_confStatus.emplace_back(new ConferenceAction(conference, kConfStatusChange, status));
}

int32_t IClientTask::GetConferenceStatus(uint32_t conference) const {
  ZelLockGuard lock(m_confStatusMutex);
  for (const auto& a : m_confStatus) {
    if (a->m_conferenceKey == conference) return a->m_value;
  }
  // There is no entry. A status of 0 removes the entry instead of being stored, so afterwards this
  // gives -1, not 0.
  return -1;
}

void IClientTask::ClearConferenceStatus() {
  ZelLockGuard lock(m_confStatusMutex);
  m_confStatus.clear();
}

// Turns the record of wanted conferences back into queued actions. The record is left empty and
// fills again as RunConferenceAction carries them out and hands each back to
// UpdateRequestedConferences. Swapping into a local list lets the first lock go before the second
// is taken.
void IClientTask::RejoinRequestedConferences() {
  std::list<std::unique_ptr<ConferenceAction>> moved;
  {
    ZelLockGuard lock(m_requestedMutex);
    moved.swap(m_requested);
  }
  FC_TRACE(FC_TRACE_VERBOSE, kTaskCategory,
           "IClientTask::RejoinRequestedConferences id=" << m_taskId << ",size=" << moved.size());
  ZelLockGuard lock(m_confActionMutex);
  if (!moved.empty()) m_confActions.splice(m_confActions.end(), moved);
  // Tests the whole queue, not just what was moved, so actions that were already waiting raise the
  // flag too.
  if (!m_confActions.empty()) m_actionsPending.store(true);
}

void IClientTask::QueueAudioRouteAction(const AudioRouteRecord& record) {
  size_t size = 0;
  {
    ZelLockGuard lock(m_routeQueueMutex);
    m_routeQueue.push_back(record);
    size = m_routeQueue.size();
  }
  m_actionsPending.store(true);
  FC_TRACE(FC_TRACE_VERBOSE, kTaskCategory, "IClientTask::QueueAudioRouteAction id=" << m_taskId << " size=" << size);
}

bool IClientTask::DequeueAudioRouteAction(AudioRouteRecord& record) {
  ZelLockGuard lock(m_routeQueueMutex);
  if (m_routeQueue.empty()) return false;
  record = m_routeQueue.front();
  m_routeQueue.erase(m_routeQueue.begin());
  return true;
}

bool IClientTask::HasAudioRouteActions() const {
  ZelLockGuard lock(m_routeQueueMutex);
  return !m_routeQueue.empty();
}

bool IClientTask::GetCurrentAudioRoutes(std::vector<AudioRouteRecord>& routes) const {
  ZelLockGuard lock(m_currentRoutesMutex);
  routes = m_currentRoutes;
  return !routes.empty();
}

void IClientTask::CountCurrentAudioRoutes(int32_t& captures, int32_t& playbacks) const {
  ZelLockGuard lock(m_currentRoutesMutex);
  captures = 0;
  playbacks = 0;
  // The conditional picks the counter to raise: three routes of which two are playback give
  // captures 1 and playbacks 2.
  for (const AudioRouteRecord& r : m_currentRoutes) ++(r.playback ? playbacks : captures);
}

void IClientTask::ClearCurrentAudioRoutes() {
  ZelLockGuard lock(m_currentRoutesMutex);
  m_currentRoutes.clear();
}

// Queues the current routes to be set up again and empties the current list, so they are not
// counted as current while they wait. Two current routes and one waiting give three queued, the
// waiting one first.
void IClientTask::ReactivateCurrentAudioRoutes() {
  std::vector<AudioRouteRecord> current;
  {
    ZelLockGuard lock(m_currentRoutesMutex);
    current.swap(m_currentRoutes);
  }
  ZelLockGuard lock(m_routeQueueMutex);
  FC_TRACE(FC_TRACE_VERBOSE, kTaskCategory,
           "IClientTask::ReactivateCurrentAudioRoutes id=" << m_taskId << ",StatusSize=" << current.size()
                                                           << ",ActionSize=" << m_routeQueue.size());
  m_routeQueue.insert(m_routeQueue.end(), current.begin(), current.end());
  if (!m_routeQueue.empty()) m_actionsPending.store(true);
}

void IClientTask::AddActionResult(int32_t result) {
  ZelLockGuard lock(m_resultsMutex);
  m_actionResults.push_back(result);
}

// Returns all results added since the previous call, not just the last, and forgets them: 0, 5 and
// -1 give "0,5,-1", and a second call right after gives an empty text.
std::string IClientTask::GetLastActionResultAsString() {
  std::list<int32_t> results;
  {
    ZelLockGuard lock(m_resultsMutex);
    results.swap(m_actionResults);
  }
  std::string text;
  for (int32_t r : results) {
    if (!text.empty()) text += ",";
    text += std::to_string(r);
  }
  FC_TRACE(FC_TRACE_DETAIL, kTaskCategory, "GetLastActionResultAsString taskId=" << m_taskId << " result=" << text);
  return text;
}

// Gives the fields their starting values, for the constructor as well as for a later reset, and
// leaves the task id and the reference count alone. The locks are taken one after another and not
// nested, so no lock order arises between them.
void IClientTask::ResetTask() {
  FC_TRACE(FC_TRACE_DETAIL, kTaskCategory, "ResetTask() --> TaskId=" << m_taskId);
  {
    ZelLockGuard lock(m_statusMutex);
    m_lifeCycle.store(LifeCycleActionStatus_StayConnected);
    m_shortBase = kShortRetryBase;
    // Together with the base below this equals 20 tries at an interval of 5000 ms, until
    // SetReconnectTiming replaces them. The countdowns start at the plain bases, with no random
    // part.
    m_maxTries = 20;
    m_reconnectBase = 50;
    m_triesLeft = 20;
    m_shortCountdown = kShortRetryBase;
    m_reconnectCountdown = m_reconnectBase;
    m_status.store(TaskStatus_Idle);
    m_result.store(kResultNone);
    m_actionsPending.store(false);
    m_confLinksPending.store(false);
    m_dataLinkUp.store(false);
    m_userName.clear();
    m_displayName.clear();
    m_password.clear();
    m_loginAddress.clear();
    m_mediaAddress.clear();
    m_callKey.clear();
    m_loginPort = 0;
    m_mediaPort = 0;
    m_callNumber.store(0);
    m_remoteOxpAddress.store(0);
    m_localCallNumber.store(0);
  }
  {
    ZelLockGuard lock(m_resultsMutex);
    m_actionResults.clear();
  }
  {
    ZelLockGuard lock(m_otherMutex);
    m_otherCalls.clear();
  }
  {
    ZelLockGuard lock(m_confActionMutex);
    m_confActions.clear();
  }
  {
    ZelLockGuard lock(m_confLinkMutex);
    m_confLinks.clear();
  }
  {
    ZelLockGuard lock(m_requestedMutex);
    m_requested.clear();
  }
  {
    ZelLockGuard lock(m_confStatusMutex);
    m_confStatus.clear();
  }
  {
    ZelLockGuard lock(m_routeQueueMutex);
    m_routeQueue.clear();
  }
  ClearCurrentAudioRoutes();
}
