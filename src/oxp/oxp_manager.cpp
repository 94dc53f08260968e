#include "oxp/oxp_manager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "oxp/oxp_processor_action.h"
#include "oxp/oxp_rxtx.h"
#include "platform/system.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"

namespace {

constexpr const char* kManagerCategory = "OXPManager";
constexpr unsigned kStartIntervalMs = 8;

// "oxr.<n>..." names a voice-router connection filed under n; 0 otherwise.
bool RouterNumber(const std::string& name, uint32_t* number) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos || name.compare(0, dot, "oxr") != 0) return false;
  const size_t end = name.find('.', dot + 1);
  const std::string part = name.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1);
  if (part.empty() || part.size() > 9 || !std::all_of(part.begin(), part.end(), ::isdigit)) return false;
  *number = static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10));
  return true;
}

// Hangs the calls up in the given order on the scheduler thread. The calls
// stay the manager's: an action still queued when the manager ends (the
// scheduler stopped before it ran) is destroyed with the scheduler, after
// the manager, and must not hold a connection whose end reaches back into
// that manager. A call already gone needs no hang-up.
class HangUpAllAction : public FCAction {
 public:
  HangUpAllAction(const std::vector<std::shared_ptr<OXPConnection>>& connections, std::string reason)
      : FCAction("HangUp", kLowPriority, -1, true),
        m_connections(connections.begin(), connections.end()),
        m_reason(std::move(reason)) {}
  bool Run() override {
    for (const auto& weak : m_connections) {
      if (auto c = weak.lock()) c->HangUpNow(m_reason);
    }
    m_connections.clear();
    return false;
  }

 private:
  std::vector<std::weak_ptr<OXPConnection>> m_connections;
  std::string m_reason;
};

// The thread inside RunThread, process-wide like the scheduler it runs.
// Never destroyed: a disconnect action may outlive every manager.
struct SchedulerThread {
  std::mutex mutex;
  std::condition_variable changed;  // a disconnect carried out, or the loop ended
  std::thread::id id;
  bool running = false;
};

SchedulerThread& TheSchedulerThread() {
  static SchedulerThread* thread = new SchedulerThread;
  return *thread;
}

// Work handed to the scheduler thread. Whoever claims it first carries it
// out: the action, or the caller once the loop has ended without coming to
// it. Guarded by the scheduler thread's mutex.
struct SchedulerWork {
  std::function<void()> work;  // taken by the claimer
  bool claimed = false;
  bool done = false;
};

class SchedulerWorkAction : public FCAction {
 public:
  SchedulerWorkAction(const char* name, std::shared_ptr<SchedulerWork> work)
      : FCAction(name, kLowPriority, -1, true), m_work(std::move(work)) {}
  bool Run() override {
    SchedulerThread& thread = TheSchedulerThread();
    std::function<void()> work;
    {
      std::lock_guard<std::mutex> lock(thread.mutex);
      if (m_work->claimed) return false;
      m_work->claimed = true;
      work = std::move(m_work->work);
    }
    work();
    // What the work holds (usually the last reference to a connection, and
    // with it the call and its audio path) is released here too, not on the
    // caller's thread.
    work = nullptr;
    {
      std::lock_guard<std::mutex> lock(thread.mutex);
      m_work->done = true;
    }
    thread.changed.notify_all();
    return false;
  }

 private:
  std::shared_ptr<SchedulerWork> m_work;
};

// Carries the work out on the scheduler thread and waits for it: inline on
// that thread itself or with no loop running, else through an action, or
// here once the loop has ended without coming to it. The caller must hold
// nothing the scheduler thread's work may wait for. False when the scheduler
// took no action (the work did not run).
bool OnSchedulerThread(const char* name, std::function<void()> work) {
  SchedulerThread& thread = TheSchedulerThread();
  bool handOver;
  {
    std::lock_guard<std::mutex> lock(thread.mutex);
    handOver = thread.running && thread.id != std::this_thread::get_id();
  }
  if (!handOver) {
    work();
    return true;
  }
  auto request = std::make_shared<SchedulerWork>();
  request->work = std::move(work);
  auto* action = new SchedulerWorkAction(name, request);
  if (!action->RegisterToScheduler(true)) {
    delete action;
    return false;
  }
  std::unique_lock<std::mutex> lock(thread.mutex);
  thread.changed.wait(lock, [&] { return request->done || !thread.running; });
  if (request->done) return true;
  // The loop ended before it came to the request: nothing runs the calls
  // any more, so the caller carries it out.
  request->claimed = true;
  std::function<void()> own = std::move(request->work);
  lock.unlock();
  own();
  return true;
}

}  // namespace

OXPManager::OXPManager() : m_engine(oxp_engine_create(nullptr)) {
  oxp_engine_set_new_call_handler(m_engine, &OXPProcessorAction::CreateForIncomingCall, this);
}

OXPManager::~OXPManager() {
  // The scheduler stops with the endpoint, and the endpoint's actions and
  // calls end where they run: on the scheduler thread, or here once its loop
  // has ended.
  FCScheduler::Instance().Stop();
  const bool ended = OnSchedulerThread("OXPManagerEnd", [this] {
    // A call still listed is hung up here, newest first, while the socket
    // can still carry its HANGUP: a connection may only end disconnected,
    // and it reports to this manager, which is going.
    std::vector<std::shared_ptr<OXPConnection>> listed;
    {
      std::shared_lock<std::shared_mutex> lock(m_connectionsMutex);
      listed.assign(m_connections.rbegin(), m_connections.rend());
    }
    for (const auto& c : listed) {
      if (c->GetState() == OXPConnection::kDisconnected) continue;
      FC_TRACE(FC_TRACE_LIFE, kManagerCategory, "OXPManager::~OXPManager: hanging up " << *c);
      c->HangUpNow("Local Disconnect");
      c->OnDisconnected();  // when the call was already ending
    }
    listed.clear();
    // The receiver and transmitter actions are deleted in a later cycle,
    // after the engine: they let go of it now.
    if (m_receiver != nullptr) {
      oxp_receiver_set_socket(m_receiver->GetRecord(), -1);
      m_receiver->GetRecord()->engine = nullptr;
      m_receiver->Finish();
    }
    if (m_transmitter != nullptr) {
      oxp_transmitter_set_socket(m_transmitter->GetRecord(), -1);
      oxp_processor_set_transmitter(m_engine, nullptr);
      m_transmitter->GetRecord()->engine = nullptr;
      m_transmitter->Finish();
    }
    CloseSocket();
    {
      std::unique_lock<std::shared_mutex> lock(m_routerMutex);
      m_routerConnections.clear();
    }
    {
      std::unique_lock<std::shared_mutex> lock(m_connectionsMutex);
      m_connections.clear();
    }
    oxp_engine_destroy(m_engine);
    m_engine = nullptr;
  });
  if (!ended) {
    // The scheduler took no action: its loop is still running the calls,
    // which must outlive it.
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory,
             "OXPManager::~OXPManager: the scheduler took no action, calls left behind");
  }
}

bool OXPManager::Start(IOXPAudioDriverManager* audioDriverManager) {
  m_audioDriverManager = audioDriverManager;
  FCScheduler::Instance().SetSchedulerIntervalInMs(kStartIntervalMs);
  FCTimerThread::Instance().Resume();
  if (!Listen()) return false;
  oxp_engine_set_callback(m_engine, OXP_EV_INCOMING_CALL, &EvIncomingCall, this);
  oxp_engine_set_callback(m_engine, OXP_EV_ACCEPTED_KEYS, &EvAcceptedKeys, this);
  oxp_engine_set_callback(m_engine, OXP_EV_KEY_VALIDATION_NEEDED, &EvKeyValidationNeeded, this);
  oxp_engine_set_callback(m_engine, OXP_EV_KEY_ACCEPTED, &EvKeyAccepted, this);
  oxp_processor_set_default_capability(m_engine, m_settings.capability);
  // The socket Listen bound stays: giving it up to bind again would let
  // another program take the port in between.
  GiveSocketToActions();
  return true;
}

bool OXPManager::Listen() {
  CloseSocket();
  m_socket = OpenSocket(m_listenPort, true);
  if (!m_socket) return false;
  GiveSocketToActions();
  return true;
}

std::unique_ptr<FCSock> OXPManager::OpenSocket(uint16_t port, bool logCreateFailure) {
  auto sock = std::make_unique<FCSock>();
  if (!sock->Create(true)) {
    if (logCreateFailure)
      FC_TRACE(FC_TRACE_ERROR, kManagerCategory, "OXPManager: Failed to create socket. errno = " << errno);
    return nullptr;
  }
  if (!sock->SetReuseAddr() || !sock->SetLinger(1)) {
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory, "OXPManager: Failed to set socket options. errno = " << errno);
    return nullptr;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!m_listenInterfaces.empty() && inet_pton(AF_INET, m_listenInterfaces.front().c_str(), &addr.sin_addr) != 1) {
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory,
             "OXPManager: not an IPv4 address to listen on: " << m_listenInterfaces.front());
    return nullptr;
  }
  const int fd = sock->GetDescriptor();
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory,
             "OXPManager: Failed to listen for incoming connections on " << port << " errno = " << errno);
    return nullptr;
  }
  FC_TRACE(FC_TRACE_LIFE, kManagerCategory,
           "OXPManager: Listening for incoming connections on " << port << " socket=" << fd);
  const int tos = kTypeOfService;
  if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) == 0) {
    FC_TRACE(FC_TRACE_PROTOCOL, kManagerCategory,
             "OXPManager Set socket TOS byte to 0x" << std::hex << tos << std::dec);
  } else {
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory, "setsockopt setting TOS error");
  }
  const int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    // A blocking socket would stall the scheduler thread on every read.
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory,
             "OXPManager: fcntl F_SETFL ERROR: Failed to set socket in NON-blocking mode");
    return nullptr;
  }
  return sock;
}

void OXPManager::CloseSocket() {
  if (!m_socket) return;
  if (m_receiver != nullptr) oxp_receiver_set_socket(m_receiver->GetRecord(), -1);
  if (m_transmitter != nullptr) oxp_transmitter_set_socket(m_transmitter->GetRecord(), -1);
  m_socket->Close();
  m_socket.reset();
}

void OXPManager::GiveSocketToActions() {
  const int fd = GetSocketDescriptor();
  if (m_transmitter == nullptr) {
    oxp_transmitter* tx = oxp_transmitter_create(m_engine, fd);
    m_transmitter = new OXPTransmitterAction(this, tx);
    m_transmitter->RegisterToScheduler(true);
  } else {
    oxp_transmitter_set_socket(m_transmitter->GetRecord(), fd);
    m_transmitter->SetSuspended(false);
  }
  if (m_receiver == nullptr) {
    oxp_receiver* rx = oxp_receiver_create(m_engine, fd);
    m_receiver = new OXPReceiverAction(this, rx);
    m_receiver->RegisterToScheduler(true);
  } else {
    oxp_receiver_set_socket(m_receiver->GetRecord(), fd);
    m_receiver->SetSuspended(false);
  }
}

bool OXPManager::StartSocketCommunication() {
  CloseSocket();
  for (int i = 0; i < kMaxPortTries; ++i) {
    m_socket = OpenSocket(m_listenPort, false);
    if (m_socket) {
      GiveSocketToActions();
      return true;
    }
    if (m_listenPort == 65535) break;  // port 0 would bind a port of the system's choosing
    m_listenPort = static_cast<uint16_t>(m_listenPort + 1);
  }
  FC_TRACE(FC_TRACE_ERROR, kManagerCategory, "OXPManager: no free port to listen on, last tried " << m_listenPort);
  return false;
}

bool OXPManager::StopSocketCommunication() {
  if (!m_socket) return true;
  StopActions();
  FC_TRACE(FC_TRACE_LIFE, kManagerCategory, "StopSocketCommunication: socket:" << m_socket->GetDescriptor());
  CloseSocket();
  return true;
}

void OXPManager::StopActions() {
  if (m_receiver != nullptr) m_receiver->SetSuspended(true);
  if (m_transmitter != nullptr) m_transmitter->SetSuspended(true);
}

void OXPManager::RunThread() {
  platform::SetRealtimePolicy(pthread_self(), SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) - 1);
  SchedulerThread& thread = TheSchedulerThread();
  {
    std::lock_guard<std::mutex> lock(thread.mutex);
    thread.id = std::this_thread::get_id();
    thread.running = true;
  }
  FCScheduler::Instance().Run();
  {
    std::lock_guard<std::mutex> lock(thread.mutex);
    thread.running = false;
    thread.id = std::thread::id();
  }
  // Callers waiting for a disconnect the loop never came to carry it out
  // themselves now.
  thread.changed.notify_all();
}

bool OXPManager::ClearTransmitError() {
  if (!m_socket || m_transmitter == nullptr) return false;
  return oxp_transmitter_clear_transmit_error(m_transmitter->GetRecord());
}

std::shared_ptr<OXPConnection> OXPManager::CreateConnection(OXPProcessorAction* action) {
  auto connection = std::make_shared<OXPConnection>(*this, action);
  RegisterConnection(connection);
  return connection;
}

std::shared_ptr<OXPConnection> OXPManager::ContactRemoteOXP(const OXPConnectionParams& params, uint16_t callno) {
  oxp_processor* call = m_transmitter != nullptr ? new_oxp_processor(m_engine, callno) : nullptr;
  if (call == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory, "ContactRemoteOXP failed " << callno << " " << params.username);
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory,
             "ContactRemoteOXP failed " << params.userid << " " << params.media_server << " " << params.calling_name);
    return nullptr;
  }
  // The action joins the scheduler only once the call is set up: the owner
  // calls from its own thread, and the call must not run half made.
  auto* action = new OXPProcessorAction("OXPProc_" + params.username, call);
  std::shared_ptr<OXPConnection> connection = CreateConnection(action);
  const bool matrix = params.connection_kind == 1;
  oxp_processor_set_connection_kind(call, matrix ? 1 : 0);
  oxp_processor_set_nq(call, matrix ? 0 : params.nq);
  connection->SetConnectionKind(matrix ? 1 : 0);
  const bool started = connection->Connect(params);
  if (!started) {
    // The call never started: it ends in its first run, and the connection
    // leaves the list without a call to report.
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory, "ContactRemoteOXP failed to start the call to " << params.username);
    connection->OnDisconnected();
    connection->ReleaseCall();
  }
  action->RegisterToScheduler(true);
  return started ? connection : nullptr;
}

int OXPManager::OnIncomingCall(oxp_processor* /*call*/, OXPProcessorAction* action) {
  std::shared_ptr<OXPConnection> connection = CreateConnection(action);
  const int result = OnAnswerCall(connection);
  if (result != 0) FileRouterConnection(connection);
  return result;
}

int OXPManager::OnAnswerCall(const std::shared_ptr<OXPConnection>&) { return 0; }

bool OXPManager::RunOnSchedulerThread(const char* name, std::function<void()> work) {
  return OnSchedulerThread(name, std::move(work));
}

void OXPManager::HangUpAllNow(const std::string& reason) {
  std::vector<std::shared_ptr<OXPConnection>> newestFirst;
  {
    std::shared_lock<std::shared_mutex> lock(m_connectionsMutex);
    newestFirst.assign(m_connections.rbegin(), m_connections.rend());
  }
  for (const auto& c : newestFirst) {
    RemoveRouterConnection(*c);
    if (c->GetState() == OXPConnection::kDisconnected) continue;
    c->HangUpNow(reason);
    c->OnDisconnected();  // when the call was already ending
  }
}

void OXPManager::DisconnectAll() {
  std::vector<std::shared_ptr<OXPConnection>> newestFirst;
  {
    std::unique_lock<std::shared_mutex> lock(m_connectionsMutex);
    newestFirst.assign(m_connections.rbegin(), m_connections.rend());
  }
  if (newestFirst.empty()) return;
  for (const auto& c : newestFirst) RemoveRouterConnection(*c);
  // One action for all: separate hang-up actions would run in the
  // scheduler's order, not newest first.
  auto* action = new HangUpAllAction(newestFirst, "Local Disconnect");
  action->RegisterToScheduler(true);
}

bool OXPManager::Disconnect(uint64_t peerKey, const std::string& userName) {
  if (peerKey != 0) {
    std::shared_ptr<OXPConnection> c = FindConnectionByPeerKey(peerKey);
    return c && c->HangUp("Local Disconnect");
  }
  if (userName.empty()) return false;
  std::shared_ptr<OXPConnection> c = FindConnectionByUserName(userName);
  if (!c) return false;
  // The scheduler thread reads the call's events and calls into the
  // connection while it delivers frames: the disconnect runs there, and this
  // caller keeps no reference that would end the call on its own thread.
  if (!OnSchedulerThread("Disconnect", [c = std::move(c)] { c->OnDisconnected(); })) {
    FC_TRACE(FC_TRACE_ERROR, kManagerCategory,
             "OXPManager::Disconnect: the scheduler took no action, " << userName << " stays connected");
    return false;
  }
  return true;
}

void OXPManager::OnConnected(const std::shared_ptr<OXPConnection>& connection) {
  FC_TRACE(FC_TRACE_DETAIL, kManagerCategory, "OXPManager::OnConnected: Connection " << *connection);
}

void OXPManager::OnDisconnected(const std::shared_ptr<OXPConnection>& connection) {
  FC_TRACE(FC_TRACE_DETAIL, kManagerCategory, "OXPManager::OnDisconnected: Connection " << *connection);
  {
    std::unique_lock<std::shared_mutex> lock(m_connectionsMutex);
    auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (it != m_connections.end()) m_connections.erase(it);
  }
  RemoveRouterConnection(*connection);
}

void OXPManager::OnVoiceDetected(const std::shared_ptr<OXPConnection>&, bool) {}
void OXPManager::OnSilenceDetected(const std::shared_ptr<OXPConnection>&, bool) {}

std::vector<std::string> OXPManager::GetDefaultAcceptedKeys() { return {m_settings.accepted_key}; }
bool OXPManager::OnKeyValidationNeeded(uint64_t, uint16_t) { return false; }
bool OXPManager::OnKeyAccepted(const std::string&, uint16_t) { return false; }

bool OXPManager::ValidateKey(uint64_t peerKey, const std::string& key) {
  oxp_key_list keys{};
  keys.count = 1;
  std::strncpy(keys.keys[0], key.c_str(), OXP_TEXT_SIZE - 1);
  oxp_processor_process_decryption_validation(m_engine, peerKey, &keys);
  return true;
}

bool OXPManager::RejectKey(uint64_t peerKey) {
  oxp_processor_reject_key(m_engine, peerKey);
  return true;
}

uint16_t OXPManager::AllocateCallNumber() { return oxp_processor_allocate_callno(m_engine); }

void OXPManager::RegisterConnection(const std::shared_ptr<OXPConnection>& connection) {
  std::unique_lock<std::shared_mutex> lock(m_connectionsMutex);
  m_connections.push_back(connection);
}

std::shared_ptr<OXPConnection> OXPManager::FindConnectionByPeerKey(uint64_t peerKey) {
  if (peerKey == 0) return nullptr;
  std::shared_lock<std::shared_mutex> lock(m_connectionsMutex);
  for (const auto& c : m_connections) {
    if (c->GetRemoteOXPAddress() == peerKey) return c;
  }
  return nullptr;
}

std::shared_ptr<OXPConnection> OXPManager::GetConnectionByRemoteAddress(uint64_t remoteOxpAddress) {
  return FindConnectionByPeerKey(remoteOxpAddress);
}

std::shared_ptr<OXPConnection> OXPManager::FindConnectionByUserName(const std::string& name) {
  std::shared_lock<std::shared_mutex> lock(m_connectionsMutex);
  for (const auto& c : m_connections) {
    if (c->GetUserName() == name) return c;
  }
  return nullptr;
}

std::shared_ptr<OXPConnection> OXPManager::FindConnectionWithSameUsername(const std::shared_ptr<OXPConnection>& other) {
  const std::string name = other->GetUserName();
  const uint64_t key = other->GetRemoteOXPAddress();
  FC_TRACE(
      FC_TRACE_PROTOCOL, kManagerCategory,
      "OXPManager::FindConnectionWithSameUsername() look for username " << name << " and token different of  " << key);
  std::shared_lock<std::shared_mutex> lock(m_connectionsMutex);
  for (const auto& c : m_connections) {
    if (c == other || c->GetUserName() != name || c->GetRemoteOXPAddress() == key) continue;
    FC_TRACE(FC_TRACE_VERBOSE, kManagerCategory,
             "OXPManager::FindConnectionWithSameUsername() found connection with username "
                 << name << " and token: " << c->GetRemoteOXPAddress());
    return c;
  }
  return nullptr;
}

size_t OXPManager::GetConnectionCount() const {
  std::shared_lock<std::shared_mutex> lock(m_connectionsMutex);
  return m_connections.size();
}

bool OXPManager::IsUsableIPv4Address(const std::string& dotted) {
  in_addr addr{};
  if (inet_pton(AF_INET, dotted.c_str(), &addr) != 1) return false;
  const uint32_t first = ntohl(addr.s_addr) >> 24;
  return first >= 1 && first <= 254 && first != 127 && !(first >= 224 && first <= 239);
}

void OXPManager::FileRouterConnection(const std::shared_ptr<OXPConnection>& connection) {
  uint32_t number = 0;
  if (!RouterNumber(connection->GetUserName(), &number)) return;
  std::unique_lock<std::shared_mutex> lock(m_routerMutex);
  m_routerConnections[number] = connection;
}

void OXPManager::RemoveRouterConnection(const OXPConnection& connection) {
  uint32_t number = 0;
  if (!RouterNumber(connection.GetUserName(), &number)) return;
  std::unique_lock<std::shared_mutex> lock(m_routerMutex);
  auto it = m_routerConnections.find(number);
  if (it != m_routerConnections.end() && it->second.get() == &connection) m_routerConnections.erase(it);
}

std::shared_ptr<OXPConnection> OXPManager::FindRouterConnection(uint32_t number) const {
  std::shared_lock<std::shared_mutex> lock(m_routerMutex);
  auto it = m_routerConnections.find(number);
  return it != m_routerConnections.end() ? it->second : nullptr;
}

int OXPManager::EvIncomingCall(oxp_processor* call, void* ctx, intptr_t value, intptr_t) {
  oxp_processor_set_connection_kind(call, 0);
  // The driver of an incoming call is always this manager's action.
  auto* action = static_cast<OXPProcessorAction*>(reinterpret_cast<IOXPCallDriver*>(value));
  return static_cast<OXPManager*>(ctx)->OnIncomingCall(call, action);
}

int OXPManager::EvAcceptedKeys(oxp_processor*, void* ctx, intptr_t value, intptr_t) {
  auto* keys = reinterpret_cast<oxp_key_list*>(value);
  const std::vector<std::string> list = static_cast<OXPManager*>(ctx)->GetDefaultAcceptedKeys();
  keys->count = 0;
  for (const std::string& key : list) {
    if (keys->count >= OXP_MAX_KEYS) break;
    std::strncpy(keys->keys[keys->count], key.c_str(), OXP_TEXT_SIZE - 1);
    keys->keys[keys->count][OXP_TEXT_SIZE - 1] = '\0';
    ++keys->count;
  }
  return 0;
}

int OXPManager::EvKeyValidationNeeded(oxp_processor* call, void* ctx, intptr_t, intptr_t) {
  return static_cast<OXPManager*>(ctx)->OnKeyValidationNeeded(call->peer_key, call->remote_callno) ? 0 : -1;
}

int OXPManager::EvKeyAccepted(oxp_processor* call, void* ctx, intptr_t, intptr_t) {
  return static_cast<OXPManager*>(ctx)->OnKeyAccepted(call->key_token, call->remote_callno) ? 1 : 0;
}
