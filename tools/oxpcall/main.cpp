// oxpcall: places or answers one OXP call with the station's own engine
// (OXP manager and connection, the call's media path on the simulated
// headset devices, the HDLC data link and the session message factory) and
// reports how the call went. A maintainer's tool; it is not part of the
// station.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "directaudio/direct_audio_path_factory.h"
#include "interface/dataconnection.h"
#include "interface/dataendpoint.h"
#include "interface/oxpconnectiondatacall.h"
#include "message/sxmessage.h"
#include "oxp/oxp_connection.h"
#include "oxp/oxp_manager.h"
#include "oxp/oxp_processor.h"
#include "oxp/oxp_settings.h"
#include "oxpcall/options.h"
#include "oxplink/audiofile.h"
#include "oxplink/engine.h"
#include "oxplink/messagetext.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/pcm.h"
#include "runtime/threadstart.h"
#include "twfc/fcscheduler.h"

using namespace oxpcall;
using namespace oxplink;

namespace {

std::atomic<bool> g_interrupted{false};
void OnSignal(int) { g_interrupted = true; }

// Time-outs of minutes are tested at a faster pace: the engine sees a clock
// running `scale` times faster than the real one, and its sleeps shrink to
// match.
class ScaledClock : public platform::Clock {
 public:
  ScaledClock(platform::Clock& real, double scale) : m_real(real), m_scale(scale), m_start(real.NowMicros()) {}
  int64_t NowMicros() const override {
    return m_start + static_cast<int64_t>(static_cast<double>(m_real.NowMicros() - m_start) * m_scale);
  }
  void SleepMicros(int64_t micros) override { m_real.SleepMicros(static_cast<int64_t>(micros / m_scale)); }

 private:
  platform::Clock& m_real;
  double m_scale;
  int64_t m_start;
};

// Shared between the scheduler thread (call and link events) and the main
// thread (the call's course).
struct CallState {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<OXPConnection> connection;  // the tool's one call
  bool connected = false;
  bool ended = false;
  bool linkUp = false;
  // The call's codec as negotiated (the caller chooses it).
  uint16_t codecFamily = 0;
  uint32_t codecRate = 0;
  uint16_t framesPerPacket = 0;
  int frameMs = 0;  // the audio of one packet
  int reason = -1;
  std::string reasonText;
  bool haveStatistics = false;
  OXPMediaStatistics statistics;
  std::atomic<uint32_t> messagesSent{0};
  std::atomic<uint32_t> messagesReceived{0};

  void Notify() { changed.notify_all(); }
};

class ToolManager : public OXPManager {
 public:
  ToolManager(CallState& state, bool data)
      : m_state(state),
        m_endpoint(
            [&state](WORD, const uint8_t* data, uint32_t size) {
              ++state.messagesReceived;
              Out("rx " + FormatMessageLine(data, size));
            },
            [&state](WORD) {
              std::lock_guard<std::mutex> lock(state.mutex);
              state.linkUp = true;
              state.Notify();
            }),
        m_data(data) {}
  ~ToolManager() override {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.connection.reset();
  }

  std::shared_ptr<OXPConnection> CreateConnection(OXPProcessorAction* action) override {
    auto c = OXPManager::CreateConnection(action);
    std::lock_guard<std::mutex> lock(m_state.mutex);
    if (!m_state.connection) m_state.connection = c;
    m_all.push_back(c);
    return c;
  }
  // One call at a time: once the tool has its call, every further caller is
  // denied.
  int OnAnswerCall(const std::shared_ptr<OXPConnection>& c) override { return Ours(c) ? 0 : 1; }
  void OnConnected(const std::shared_ptr<OXPConnection>& c) override {
    OXPManager::OnConnected(c);
    if (!Ours(c)) {
      c->HangUp("Busy");
      return;
    }
    // A talker stays silent until its volume is set; the peer's media carry
    // the call's user id.
    c->SetVolumeForIncomingUser(c->GetUserId(), kTalkerSource, kUnityVolume);
    if (m_data) {
      m_dataCall = std::make_shared<OxpConnectionDataCall>(c);
      m_endpoint.OnEstablished(m_dataCall);
    }
    std::lock_guard<std::mutex> lock(m_state.mutex);
    m_state.connected = true;
    m_state.codecFamily = c->GetCodecFamily();
    m_state.codecRate = c->GetSamplingRate();
    m_state.framesPerPacket = c->GetFramesPerPacket();
    m_state.frameMs = c->GetFrameDurationMs();
    m_state.Notify();
  }
  void OnDisconnected(const std::shared_ptr<OXPConnection>& c) override {
    if (Ours(c)) {
      OXPMediaStatistics statistics;
      const bool have = c->GetMediaStatistics(&statistics, false);
      if (m_dataCall) {
        m_endpoint.OnReleased(m_dataCall);
        m_dataCall.reset();
      }
      std::lock_guard<std::mutex> lock(m_state.mutex);
      m_state.ended = true;
      m_state.reason = c->GetReasonCode();
      m_state.reasonText = c->GetReasonText();
      m_state.haveStatistics = have;
      if (have) m_state.statistics = statistics;
      m_state.Notify();
    }
    OXPManager::OnDisconnected(c);
  }
  oxplink::LinkEndpoint& GetEndpoint() { return m_endpoint; }
  // With the scheduler stopped: ends the calls that were still ending.
  size_t EndStrayCalls() { return oxplink::EndStrayCalls(&m_all); }
  WORD GetToken() {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    return m_state.connection ? m_state.connection->GetLocalCallNumber() : 0;
  }

 private:
  bool Ours(const std::shared_ptr<OXPConnection>& c) {
    std::lock_guard<std::mutex> lock(m_state.mutex);
    return m_state.connection == c;
  }

  CallState& m_state;
  oxplink::LinkEndpoint m_endpoint;
  bool m_data;
  std::shared_ptr<OxpConnectionDataCall> m_dataCall;
  std::vector<std::weak_ptr<OXPConnection>> m_all;  // scheduler thread, and the main thread once it stopped
};

// Reads lines from standard input once the link is up and sends each as a
// session message; stops at the end of input or when told.
void StdinSender(ToolManager& manager, CallState& state, const Options& options, std::atomic<bool>& stop) {
  {
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.linkUp && !state.ended && !stop) state.changed.wait_for(lock, std::chrono::milliseconds(100));
    if (!state.linkUp || state.ended) return;
  }
  std::string pending;
  char buffer[4096];
  bool eof = false;
  while (!stop && !eof) {
    pollfd p{0, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready <= 0) continue;
    const ssize_t n = read(0, buffer, sizeof(buffer));
    if (n <= 0) {
      eof = true;
    } else {
      pending.append(buffer, static_cast<size_t>(n));
    }
    size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos || (eof && !pending.empty())) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline == std::string::npos ? std::string::npos : newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      std::vector<uint8_t> payload;
      std::string error;
      if (!ParseMessageLine(line, options.oxpAddress, SxAddress::kSessionService, &payload, &error)) {
        Err("not sent: " + error + ": " + line);
        continue;
      }
      if (!manager.GetEndpoint().Send(manager.GetToken(), payload)) {
        Err("not sent: the data link is gone: " + line);
        continue;
      }
      ++state.messagesSent;
      Out("tx " + FormatMessageLine(payload.data(), payload.size()));
    }
  }
}

uint16_t FrameTime(const Options& o) {
  // Samples of one codec frame: 20 ms for Speex and Opus, 1 ms per frame
  // for the sample codecs (their packet is frames-per-packet ms).
  if (o.codecFamily == OXP_CODEC_SPEEX || o.codecFamily == OXP_CODEC_OPUS)
    return static_cast<uint16_t>(o.codecRate / 50);
  return static_cast<uint16_t>(o.codecRate / 1000 * o.framesPerPacket);
}

int Run(const Options& o) {
  // Inputs are checked before anything touches the network.
  std::vector<int16_t> capture;
  std::string error;
  if (!o.playFile.empty() && !ReadMonoPcm16(o.playFile, kDeviceRate, &capture, &error)) {
    Err(error);
    return 2;
  }
  if (!o.recordFile.empty()) {
    std::ofstream probe(o.recordFile, std::ios::binary | std::ios::app);
    if (!probe) {
      Err("cannot write '" + o.recordFile + "'");
      return 2;
    }
  }

  std::unique_ptr<ScaledClock> clock;
  if (o.timeScale > 1) {
    clock = std::make_unique<ScaledClock>(platform::GetClock(), o.timeScale);
    platform::SetClockForTests(clock.get());
  }
  PrivateRoot root("oxpcall");
  if (!root.Create(&error)) {
    Err(error);
    return 1;
  }
  const bool sending = !capture.empty() || o.toneHz > 0;
  if (!SetSimAudio(root, capture, o.toneHz, o.toneAmplitude, !o.recordFile.empty(), &error)) {
    Err(error);
    return 2;
  }
  // A side that sends nothing records from no device: listen only.
  DirectAudioPathFactory factory(OXPDirectAudioSettings{}, 0,
                                 OXPDirectAudioDevices{"/dev/pcmrnwout", sending ? "/dev/pcmpnwin" : "/dev/null"});

  CallState state;
  std::unique_ptr<ToolManager> manager = std::make_unique<ToolManager>(state, o.data);
  const std::string host = o.listen ? o.remoteHost : o.bindHost;
  const uint16_t port = o.listen ? o.remotePort : (o.bindPort != 0 ? o.bindPort : FreePort(o.bindHost));
  manager->SetListenInterfaces({host});
  manager->SetListenPort(port);
  manager->SetAudioPathFactory(&factory);
  if (!o.key.empty()) {
    oxp_processor_settings settings;
    settings.accepted_key = o.key;
    manager->SetSettings(settings);
  }
  if (!manager->Start(nullptr) || manager->GetListenPort() != port) {
    // The engine moves on to the next free port; a tool must be where it
    // was told to be.
    Err("cannot use " + host + ":" + std::to_string(port));
    return 1;
  }
  // As the station: the engine starts at 8 ms, its owner runs the audio
  // cycle (and the data link's one I-frame per cycle) at 3 ms.
  FCScheduler::Instance().SetSchedulerIntervalInMs(3);
  pruntime::Thread scheduler =
      pruntime::StartThread(pruntime::ThreadOptions("Scheduler"), [] { FCScheduler::Instance().Run(); });
  const auto started = std::chrono::steady_clock::now();
  int exitCode = 1;
  std::string outcome;
  bool localHangUp = false;
  std::atomic<bool> stopSender{false};
  pruntime::Thread sender;
  std::chrono::steady_clock::time_point connectedAt;

  if (!o.listen) {
    OXPConnectionParams p;
    p.userid = static_cast<uint32_t>(o.oxpAddress);
    p.username = o.user;
    p.display_name = o.user;
    p.calling_name = o.user;
    p.media_server = o.remoteHost;
    p.media_port = o.remotePort;
    p.key_token = o.key.empty() ? kOxpDefaultCallKey : o.key;
    p.codec_family = o.codecFamily;
    p.sampling_rate = static_cast<uint16_t>(o.codecRate > 65535 ? 0 : o.codecRate);
    p.frame_size = FrameTime(o);
    p.frame_time = FrameTime(o);
    p.frames_per_packet = o.framesPerPacket;
    // Codec parameter words (bit rate in kbit/s, VBR, in-band FEC, DTX).
    const uint32_t words[4] = {64, 0, 0, 0};
    std::memcpy(p.media_description, words, sizeof(words));
    if (!manager->ContactRemoteOXP(p, 0)) {
      Err("the call could not be started");
      outcome = "not-started";
    }
  } else {
    Err("listening on " + host + ":" + std::to_string(port));
  }

  if (outcome.empty()) {
    std::unique_lock<std::mutex> lock(state.mutex);
    // Until the call is up (or over).
    while (!state.connected && !state.ended && !g_interrupted) {
      if (o.listen && o.waitSeconds > 0 &&
          std::chrono::steady_clock::now() - started > std::chrono::duration<double>(o.waitSeconds)) {
        outcome = "no-call";
        break;
      }
      state.changed.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (state.connected) {
      connectedAt = std::chrono::steady_clock::now();
      Err(std::string("call established: ") + CodecName(state.codecFamily) + "/" + std::to_string(state.codecRate) +
          " with " + state.connection->GetUserName() + " at " + state.connection->GetRemoteIP() + ":" +
          std::to_string(state.connection->GetRemotePort()));
      if (o.data) {
        lock.unlock();
        sender = pruntime::StartThread(pruntime::ThreadOptions("StdinSender"), [&manager, &state, &o, &stopSender] {
          StdinSender(*manager, state, o, stopSender);
        });
        lock.lock();
      }
      const auto limit = std::chrono::duration<double>(o.durationSeconds);
      while (!state.ended && !g_interrupted &&
             (o.durationSeconds == 0 || std::chrono::steady_clock::now() - connectedAt < limit)) {
        state.changed.wait_for(lock, std::chrono::milliseconds(20));
      }
    }
    if (!state.ended && state.connection) {
      localHangUp = true;
      std::shared_ptr<OXPConnection> c = state.connection;
      lock.unlock();
      c->HangUp(g_interrupted ? "Interrupted" : "Bye");
      lock.lock();
      state.changed.wait_for(lock, std::chrono::seconds(5), [&] { return state.ended; });
    }
    const bool established = state.connected;
    if (outcome.empty()) {
      if (!state.connection) {
        outcome = "no-call";
      } else if (!state.ended) {
        outcome = "no-end";
      } else if (!established) {
        outcome = "not-established";
      } else if (localHangUp || state.reason == OXP_REASON_REMOTE_HANGUP) {
        outcome = localHangUp ? "ended-local" : "ended-remote";
        exitCode = 0;
      } else {
        outcome = "lost";
      }
    }
  }
  stopSender = true;
  if (sender.joinable()) sender.join();
  // Calls turned away may still be ending: they hang up now, and whatever
  // has not ended once the scheduler stopped is ended here.
  manager->DisconnectAll();
  DrainScheduler();
  FCScheduler::Instance().Stop();
  scheduler.join();
  if (const size_t stray = manager->EndStrayCalls()) {
    Err(std::to_string(stray) + " call(s) still ending at exit were released");
  }

  // What arrived is the far side's audio as the device played it.
  if (!o.recordFile.empty()) {
#if ZEL_PLATFORM_SIM
    if (!WriteWav(o.recordFile, ReadSimPlayback(), kDeviceRate, &error)) {
      Err(error);
      exitCode = 1;
    }
#endif
  }

  std::ostringstream summary;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    const double seconds =
        state.connected ? std::chrono::duration<double>(std::chrono::steady_clock::now() - connectedAt).count() : 0;
    const OXPMediaStatistics& s = state.statistics;
    summary.setf(std::ios::fixed);
    summary.precision(2);
    summary << "oxpcall: " << outcome << " reason=" << state.reason << " \"" << state.reasonText << "\""
            << " role=" << (o.listen ? "listener" : "caller");
    if (state.connected) {
      summary << " codec=" << CodecName(state.codecFamily) << "/" << state.codecRate << " fpp=" << state.framesPerPacket
              << " frame-ms=" << state.frameMs;
    } else {
      summary << " codec=" << CodecName(o.codecFamily) << "/" << o.codecRate << " fpp=" << o.framesPerPacket;
    }
    summary << " in-call=" << seconds << "s";
    if (state.haveStatistics) {
      summary << " frames-sent=" << s.counters[1] << " frames-received=" << s.counters[0] << " lost=" << s.counters[4]
              << " late=" << s.counters[3] << " media=[";
      for (int i = 0; i < 13; ++i) summary << (i > 0 ? " " : "") << s.counters[i];
      summary << "]";
    } else {
      summary << " frames-sent=0 frames-received=0 lost=0 late=0 media=[]";
    }
    summary << " messages-sent=" << state.messagesSent << " messages-received=" << state.messagesReceived;
  }
  Out(summary.str());
  manager.reset();
  if (clock) platform::SetClockForTests(nullptr);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  oxplink::SetToolName("oxpcall");
  Options options;
  std::string error;
  switch (ParseOptions(argc, argv, &options, &error)) {
    case ParseResult::kHelp:
      std::cout << Usage();
      return 0;
    case ParseResult::kError:
      return oxplink::BadCommandLine(error);
    case ParseResult::kOk:
      break;
  }
  oxplink::CatchStopSignals(OnSignal);
  return Run(options);
}
