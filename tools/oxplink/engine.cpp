/*
 * Carries the parts the tools need around the engine: output lines, signals, data links, a private
 * board directory and simulated audio. A link that the engine asks LinkEndpoint to create passes
 * received messages to the endpoint's receive hook, and Send goes the other way by looking the
 * link up by its token. PrivateRoot::Create has to succeed before SetSimAudio, which writes its
 * capture file into that directory. The output lock is the one piece of state shared between
 * threads here, besides the flag of a scheduler barrier.
 */
#include "oxplink/engine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>

#include "interface/dataconnection.h"
#include "oxp/oxp_connection.h"
#include "platform/paths.h"
#include "platform/pcm.h"
#include "twfc/fcscheduler.h"

namespace oxplink {
namespace {

// Holds a reference to the hook, not a copy, so the endpoint must not go away before its links.
// The token tells the owner which call a message belongs to.
class Link : public OxpDataConnection {
 public:
  Link(CDataEndPoint& endpoint, WORD token, const FCSharedPtr<IOxpDataCall>& call,
       const LinkEndpoint::ReceiveHook& hook)
      : OxpDataConnection(endpoint, token, call), m_hook(hook) {}
  void OnReceive(const uint8_t* data, uint32_t size) override {
    if (m_hook) m_hook(GetToken(), data, size);
  }

 private:
  const LinkEndpoint::ReceiveHook& m_hook;  // the endpoint's, which outlives its links
};

// Marks when the scheduler thread has come round to it. The scheduler
// deletes the action; the waiter keeps only the shared flag.
struct BarrierFlag {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

// An action that does nothing but report that its turn has come. The flag is shared because a
// waiter may time out and leave before Run is called; the flag must then still exist.
class Barrier : public FCAction {
 public:
  explicit Barrier(std::shared_ptr<BarrierFlag> flag) : FCAction("OxplinkBarrier"), m_flag(std::move(flag)) {}
  bool Run() override {
    std::lock_guard<std::mutex> lock(m_flag->mutex);
    m_flag->done = true;
    m_flag->cv.notify_all();
    return false;
  }

 private:
  std::shared_ptr<BarrierFlag> m_flag;
};

}  // namespace

namespace {
// Guards both streams, so that a line from Out and one from Err cannot mix when threads print at
// the same time.
std::mutex g_outMutex;
std::string g_toolName = "tool";  // set once at start, before any thread
}  // namespace

void SetToolName(const std::string& name) { g_toolName = name; }

void Out(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_outMutex);
  std::cout << line << std::endl;
}

void Err(const std::string& line) {
  const std::string text = g_toolName + ": " + line + "\n";
  std::lock_guard<std::mutex> lock(g_outMutex);
  std::cerr << text << std::flush;
}

int BadCommandLine(const std::string& error) {
  Err(error + "\n(" + g_toolName + " --help for the options)");
  return 2;
}

void CatchStopSignals(void (*handler)(int)) {
  // Zeroed flags mean no SA_RESTART, so a blocking read on standard input can return with EINTR
  // when a stop signal comes.
  struct sigaction action {};
  action.sa_handler = handler;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

size_t EndStrayCalls(std::vector<std::weak_ptr<OXPConnection>>* calls) {
  size_t ended = 0;
  for (const auto& weak : *calls) {
    // The strong reference keeps the connection alive during OnDisconnected and is dropped at the
    // end of each round. Calls already released or disconnected are skipped and not counted.
    std::shared_ptr<OXPConnection> c = weak.lock();
    if (!c || c->GetState() == OXPConnection::kDisconnected) continue;
    c->OnDisconnected();
    ++ended;
  }
  calls->clear();
  return ended;
}

LinkEndpoint::LinkEndpoint(ReceiveHook onReceive, UpHook onUp)
    : m_onReceive(std::move(onReceive)), m_onUp(std::move(onUp)) {}

FCSharedPtr<CDataConnection> LinkEndpoint::CreateConnection(WORD token, const FCSharedPtr<IOxpDataCall>& call) {
  return std::make_shared<Link>(*this, token, call, m_onReceive);
}

void LinkEndpoint::OnDataConnected(const WORD& token) {
  if (m_onUp) m_onUp(token);
}

bool LinkEndpoint::Send(WORD token, const std::vector<uint8_t>& payload) {
  // The token may outlive its link, so a failed lookup is a normal result and gives false, as does
  // a link whose own Send does not return more than 0.
  FCSharedPtr<CDataConnection> link = LookupConnection(token);
  return link && link->Send(payload.data(), static_cast<uint32_t>(payload.size())) > 0;
}

void DrainScheduler() {
  // Two rounds, the second queued after the first has run; each waits up to 2 seconds, so the
  // whole takes about 4 at most. A refused registration or a time-out ends the wait early without
  // an error.
  for (int i = 0; i < 2; ++i) {
    auto flag = std::make_shared<BarrierFlag>();
    if (!(new Barrier(flag))->RegisterToScheduler(true)) return;
    std::unique_lock<std::mutex> lock(flag->mutex);
    if (!flag->cv.wait_for(lock, std::chrono::seconds(2), [&] { return flag->done; })) return;
  }
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again, so the port is not reserved for the caller.
uint16_t FreePort(const std::string& host) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  uint16_t port = 0;
  socklen_t length = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool PrivateRoot::Create(std::string* error) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + m_tool + "-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with its own terminating
  // zero.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    *error = "cannot create a working directory in " + pattern;
    return false;
  }
  // Set as soon as the directory exists, so that the destructor also cleans up when a later step
  // fails.
  m_path = buffer.data();
  std::ofstream(m_path + "/" + platform::kSimRootMarker).put('\n');
  if (mkdir((m_path + "/run").c_str(), 0700) != 0) {
    *error = "cannot create " + m_path + "/run";
    return false;
  }
  // Changes the environment of the whole process, so this belongs before the start of threads that
  // may read it.
  setenv("ZEL_ROOT", m_path.c_str(), 1);
  return platform::InitBoardRoot(error);
}

// Removes files by name, and rmdir takes only empty directories: one that holds something else
// stays. A new file of the simulated devices has to be added to the list.
PrivateRoot::~PrivateRoot() {
  if (m_path.empty()) return;
  for (const char* f : {"/run/pcm-playback.raw", "/run/pcm-playback-ext.raw", "/capture.raw"}) {
    unlink((m_path + f).c_str());
  }
  rmdir((m_path + "/run").c_str());
  unlink((m_path + "/" + platform::kSimRootMarker).c_str());
  rmdir(m_path.c_str());
}

bool SetSimAudio(const PrivateRoot& root, const std::vector<int16_t>& samples, double toneHz, double toneAmplitude,
                 bool record, std::string* error) {
#if ZEL_PLATFORM_SIM
  (void)record;
  (void)error;
  // Samples win over a tone, and with neither the source keeps its default kind. The capture file
  // is closed at the end of its block, before the source that names it is handed over.
  platform::SimPcmCapture source;
  if (!samples.empty()) {
    std::ofstream raw(root.Path() + "/capture.raw", std::ios::binary);
    raw.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    source.kind = platform::SimPcmCapture::kFile;
    source.file = "/capture.raw";
  } else if (toneHz > 0) {
    source.kind = platform::SimPcmCapture::kTone;
    source.toneHz = toneHz;
    source.toneAmplitude = toneAmplitude;
  }
  platform::SetSimPcmCapture(source);
  return true;
#else
  (void)root;
  (void)toneAmplitude;
  if (!samples.empty() || toneHz > 0 || record) {
    *error = "audio files and tones need the simulated headset devices of a sim build";
    return false;
  }
  return true;
#endif
}

std::vector<int16_t> ReadSimPlayback() {
  std::ifstream in(platform::SimPcmPlaybackPath(), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A missing file gives an empty result, and an odd last byte, from a sample only half written,
  // is left out.
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

}  // namespace oxplink
