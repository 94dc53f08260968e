// hostsim: plays the host side of a station's OXP calls with the station's
// own engine: answers every call that presents the accepted key, brings up
// the data link, authenticates the station, sends the scenario's presence
// burst and answers the station's requests as a host does. A tool for tests
// and for trying the station on a PC; it is not part of the station.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "directaudio/direct_audio_path_factory.h"
#include "directaudio/oxp_direct_audio_driver.h"
#include "discovery/registration.h"
#include "hostsim/input.h"
#include "hostsim/roles.h"
#include "interface/oxpconnectiondatacall.h"
#include "message/sxmessage.h"
#include "message/sxmsglists.h"
#include "oxapisim/oxapiloopbackserver.h"
#include "oxp/oxp_connection.h"
#include "oxp/oxp_manager.h"
#include "oxp/oxp_processor.h"
#include "oxp/oxp_settings.h"
#include "oxplink/audiofile.h"
#include "oxplink/engine.h"
#include "oxplink/messagetext.h"
#include "oxpmedia/oxp_audio_processor_action.h"
#include "platform/paths.h"
#include "platform/pcm.h"
#include "platform/system.h"
#include "presence/oxpaddress.h"
#include "protobufc/sxMessage.pb-c.h"
#include "runtime/threadstart.h"
#include "twfc/fcscheduler.h"
#include "twfc/fcstring.h"

using namespace hostsim;
using oxplink::Err;
using oxplink::kDeviceRate;
using oxplink::kTalkerSource;
using oxplink::kUnityVolume;
using oxplink::Out;

namespace {

std::atomic<bool> g_interrupted{false};
void OnSignal(int) { g_interrupted = true; }

// What the engine's threads report; the main thread answers, so that no
// reply is sent from inside the data link's own hooks.
struct LinkEvent {
  bool up = false;  // else a received message
  WORD token = 0;
  std::vector<uint8_t> payload;
};

class EventQueue {
 public:
  void Push(LinkEvent event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(event));
    m_cv.notify_all();
  }
  bool Pop(LinkEvent* event, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cv.wait_for(lock, wait, [this] { return !m_events.empty(); })) return false;
    *event = std::move(m_events.front());
    m_events.pop_front();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<LinkEvent> m_events;
};

// Runs a function once on the scheduler thread, which owns the calls' media
// paths.
class OnScheduler : public FCAction {
 public:
  explicit OnScheduler(std::function<void()> fn) : FCAction("HostsimMedia"), m_fn(std::move(fn)) {}
  bool Run() override {
    m_fn();
    return false;
  }

 private:
  std::function<void()> m_fn;
};

// The outgoing half of a call's media path; null without one.
OXPAudioProcessorAction* MediaOf(OXPConnection& c) { return dynamic_cast<OXPAudioProcessorAction*>(c.GetAudioPath()); }
constexpr int kOutgoing = 1;
// A participant's client type where the scenario gives none (a user), and
// the presence status hostsim gives them all (online).
constexpr uint32_t kUserType = 1;
constexpr uint32_t kOnline = 4;

// The calls' recordings. Each call being recorded plays into one of the two
// simulated playback devices (whose blocking writes pace its audio path);
// two calls at a time stay apart, and the calls one after another on one
// device are cut apart by where each began. Scheduler thread, then the main
// thread once the scheduler stopped.
class Recordings {
 public:
  struct Call {
    int slot;
    uint64_t start;  // bytes of the device's file before the call
  };
  static const char* Device(int slot) { return slot == 1 ? "/dev/pcmrnwoutext" : "/dev/pcmrnwout"; }

  // The device of a call that starts playing now.
  const char* Start(const OXPConnection* c) {
    int slot = m_busy[0] == nullptr ? 0 : (m_busy[1] == nullptr ? 1 : -1);
    if (slot < 0) {
      Err("a third call at once shares the first device: its recording holds both calls");
      slot = 0;
    } else {
      m_busy[slot] = c;
    }
    m_calls.push_back(Call{slot, Size(slot)});
    return Device(slot);
  }
  void End(const OXPConnection* c) {
    for (const OXPConnection*& busy : m_busy) {
      if (busy == c) busy = nullptr;
    }
  }
  // The samples of the n-th call (from 0).
  std::vector<int16_t> Samples(size_t n) const {
    const Call& call = m_calls[n];
    uint64_t end = Size(call.slot);
    for (size_t later = n + 1; later < m_calls.size(); ++later) {
      if (m_calls[later].slot == call.slot) {
        end = m_calls[later].start;
        break;
      }
    }
    std::vector<int16_t> samples;
    std::ifstream in(File(call.slot), std::ios::binary);
    if (end <= call.start || !in.seekg(static_cast<std::streamoff>(call.start))) return samples;
    samples.resize((end - call.start) / 2);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
    samples.resize(static_cast<size_t>(in.gcount()) / 2);
    return samples;
  }
  size_t Count() const { return m_calls.size(); }

 private:
  // Where the simulated device writes (recording needs a sim build).
  static std::string File(int slot) {
#if ZEL_PLATFORM_SIM
    return platform::SimPcmPlaybackPath(Device(slot));
#else
    (void)slot;
    return "";
#endif
  }
  static uint64_t Size(int slot) {
    struct stat st {};
    return ::stat(File(slot).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  const OXPConnection* m_busy[2] = {nullptr, nullptr};
  std::vector<Call> m_calls;
};

// A call that plays into the playback device its recording picks.
class HostConnection : public OXPConnection {
 public:
  // recordings null: nothing recorded.
  HostConnection(IOXPConnectionOwner& manager, OXPProcessorAction* action, Recordings* recordings)
      : OXPConnection(manager, action), m_recordings(recordings) {}
  void OnOpeningAudioDriver(OXPMediaAudioDriver* driver) override {
    auto* direct = dynamic_cast<OXPDirectAudioDriver*>(driver);
    if (m_recordings == nullptr || direct == nullptr) return;
    direct->SetPlaybackDevice(m_recordings->Start(this), true);
  }

 private:
  Recordings* m_recordings;
};

class HostManager : public OXPManager {
 public:
  // sending: the host has audio for its stations; it goes out only under
  // the user id of a talker the station can hear (SetTalker). echo: that
  // audio is what the station itself says. recording: each call's incoming
  // audio goes to a file of its own.
  HostManager(EventQueue& queue, bool sending, bool echo, bool recording)
      : m_sending(sending),
        m_echo(echo),
        m_recording(recording),
        m_endpoint(
            [&queue](WORD token, const uint8_t* data, uint32_t size) {
              queue.Push(LinkEvent{false, token, std::vector<uint8_t>(data, data + size)});
            },
            [&queue](WORD token) {
              queue.Push(LinkEvent{true, token, {}});
            }) {}

  std::shared_ptr<OXPConnection> CreateConnection(OXPProcessorAction* action) override {
    auto c = std::make_shared<HostConnection>(*this, action, m_recording ? &m_recordings : nullptr);
    RegisterConnection(c);
    m_all.push_back(c);
    return c;
  }
  // After the scheduler stopped: the calls recorded.
  const Recordings& GetRecordings() const { return m_recordings; }
  // Every caller that presented the key is a station of this host.
  int OnAnswerCall(const std::shared_ptr<OXPConnection>&) override { return 0; }
  void OnConnected(const std::shared_ptr<OXPConnection>& c) override {
    OXPManager::OnConnected(c);
    // A station's media carry the call's user id; its talker stays silent
    // until a volume is set.
    c->SetVolumeForIncomingUser(c->GetUserId(), kTalkerSource, kUnityVolume);
    // Silent until the station joins a conference with a talker in it (or
    // for good when the host has nothing to send).
    if (OXPAudioProcessorAction* media = MediaOf(*c)) media->PauseMedia(kOutgoing);
    // The engine's loop-back: each block mixed from the call's incoming
    // audio goes out on the same call (mode 3: the devices still run, so
    // they keep pacing the call's audio path).
    if (m_echo) c->SetTestMode(3);
    auto dataCall = std::make_shared<OxpConnectionDataCall>(c);
    m_dataCalls[c.get()] = dataCall;
    {
      std::lock_guard<std::mutex> lock(m_byTokenMutex);
      m_byToken[c->GetLocalCallNumber()] = c;
    }
    Err("call " + std::to_string(c->GetLocalCallNumber()) + " from " + c->GetUserName() + " at " + c->GetRemoteIP() +
        ":" + std::to_string(c->GetRemotePort()));
    m_endpoint.OnEstablished(dataCall);
  }
  void OnDisconnected(const std::shared_ptr<OXPConnection>& c) override {
    m_recordings.End(c.get());
    auto it = m_dataCalls.find(c.get());
    if (it != m_dataCalls.end()) {
      {
        std::lock_guard<std::mutex> lock(m_byTokenMutex);
        m_byToken.erase(c->GetLocalCallNumber());
      }
      m_endpoint.OnReleased(it->second);
      m_dataCalls.erase(it);
      Err("call " + std::to_string(c->GetLocalCallNumber()) + " ended: " + c->GetReasonText());
    }
    OXPManager::OnDisconnected(c);
  }
  oxplink::LinkEndpoint& GetEndpoint() { return m_endpoint; }
  // Any thread but the scheduler's own hooks.
  void HangUp(WORD token) {
    if (std::shared_ptr<OXPConnection> c = Find(token)) c->HangUp("Bye");
  }
  // Any thread: the audio sent on the call goes out as spoken by this
  // participant (its key as the talker id, its type), or pauses (null).
  void SetTalker(WORD token, const CVParticipantItem* talker) {
    if (!m_sending) return;
    const uint32_t id = talker != nullptr ? talker->id : 0;
    const int type = talker != nullptr ? static_cast<int>(talker->type) : 0;
    (new OnScheduler([this, token, id, type] {
      std::shared_ptr<OXPConnection> c = Find(token);
      OXPAudioProcessorAction* media = c ? MediaOf(*c) : nullptr;
      if (media == nullptr || c->GetState() != OXPConnection::kConnected) return;
      if (id == 0) {
        media->PauseMedia(kOutgoing);
        return;
      }
      OXPTransmissionConfig tc;
      tc.remote_ip = c->GetRemoteAddress();
      tc.remote_port = c->GetRemotePort();
      tc.local_callno = c->GetLocalCallNumber();
      tc.userid = id;
      tc.nq = c->GetNq();
      tc.participant_type = type;
      tc.energy_default = c->GetMediaConfiguration().energy_default;
      media->ConfigTransmission(tc);
      media->ResumeMedia(kOutgoing);
    }))->RegisterToScheduler(true);
  }
  // With the scheduler stopped: ends the calls that were still ending.
  size_t EndStrayCalls() { return oxplink::EndStrayCalls(&m_all); }

 private:
  std::shared_ptr<OXPConnection> Find(WORD token) {
    std::lock_guard<std::mutex> lock(m_byTokenMutex);
    auto it = m_byToken.find(token);
    return it != m_byToken.end() ? it->second.lock() : nullptr;
  }

  const bool m_sending;
  const bool m_echo;
  const bool m_recording;
  Recordings m_recordings;
  oxplink::LinkEndpoint m_endpoint;
  // Scheduler thread, and the main thread once it stopped.
  std::map<OXPConnection*, std::shared_ptr<OxpConnectionDataCall>> m_dataCalls;
  std::vector<std::weak_ptr<OXPConnection>> m_all;
  std::mutex m_byTokenMutex;
  std::map<WORD, std::weak_ptr<OXPConnection>> m_byToken;
};

// The host's side of the session: authentication, the burst, the answers.
class Host {
 public:
  Host(const Scenario& scenario, HostManager& manager, bool sending)
      : m_scenario(scenario), m_manager(manager), m_endpoint(manager.GetEndpoint()), m_sending(sending) {}

  // Runs the timed steps that came due.
  void Tick(std::chrono::steady_clock::time_point now) {
    for (auto it = m_courses.begin(); it != m_courses.end();) {
      Course& course = it->second;
      while (course.next < m_scenario.steps.size()) {
        const TimedStep& step = m_scenario.steps[course.next];
        if (now - course.linkUp < std::chrono::duration<double>(step.seconds)) break;
        ++course.next;
        Run(it->first, step);
      }
      it = course.next < m_scenario.steps.size() ? std::next(it) : m_courses.erase(it);
    }
  }

  void Handle(const LinkEvent& event) {
    if (event.up) {
      OnLinkUp(event.token);
    } else {
      OnMessage(event.token, event.payload);
    }
  }

 private:
  void Send(WORD token, const std::vector<uint8_t>& payload) {
    if (!m_endpoint.Send(token, payload)) {
      Err("call " + std::to_string(token) + ": not sent, the data link is gone");
      return;
    }
    Out("tx " + oxplink::FormatMessageLine(payload.data(), payload.size()));
  }
  void SendLine(WORD token, const std::string& line, uint64_t from, uint64_t to) {
    std::vector<uint8_t> payload;
    std::string error;
    if (!oxplink::ParseMessageLine(line, from, to, &payload, &error)) {
      Err("not sent: " + error + ": " + line);
      return;
    }
    Send(token, payload);
  }
  void SendMessage(WORD token, uint64_t from, uint64_t to, const CSxMessage& message) {
    const std::vector<uint8_t> payload = SerializeSxMessage(OXPAddress(from), OXPAddress(to), message);
    if (payload.empty()) {
      Err("not sent: message " + std::to_string(message.GetCommand()) + " is too large for one link frame");
      return;
    }
    Send(token, payload);
  }
  // A participant's presence (10002), as a host announces it before the
  // participant shows in a conference: the station links a participant to
  // a conference only once it knows the participant, and it mixes only the
  // talkers it has linked.
  void SendParticipantStatus(WORD token, uint64_t from, uint64_t to, const CVParticipantItem& participant) {
    SxMessage__CSxMessage header = SX_MESSAGE__CSX_MESSAGE__INIT;
    header.command = 10002;
    SxMessage__CSxMsgClientStatus status = SX_MESSAGE__CSX_MSG_CLIENT_STATUS__INIT;
    status.id = participant.id;
    status.has_type = true;
    status.type = participant.type != 0 ? participant.type : kUserType;
    status.has_status = true;
    status.status = kOnline;
    status.has_oxpid = true;
    // Behind the host's router, each at its own last address group.
    status.oxpid = (m_scenario.routerAddress & OXPAddress::kServerMask) | (participant.id & 0xFFFF);
    status.displayname = const_cast<char*>(participant.displayname.c_str());
    std::vector<uint8_t> payload(kSxAddressHeaderBytes);
    OXPAddress(from).ToBytes(&payload[0]);
    OXPAddress(to).ToBytes(&payload[8]);
    for (const ProtobufCMessage* part : {&header.base, &status.base}) {
      const size_t at = payload.size();
      payload.resize(at + protobuf_c_message_get_packed_size(part));
      protobuf_c_message_pack(part, payload.data() + at);
    }
    Send(token, payload);
  }
  void SendParticipants(WORD token, uint64_t from, uint64_t to, const std::vector<uint32_t>* only) {
    std::set<uint32_t> sent;
    for (const CVParticipantItem& p : m_scenario.participants) {
      if (only != nullptr && std::find(only->begin(), only->end(), p.id) == only->end()) continue;
      if (sent.insert(p.id).second) SendParticipantStatus(token, from, to, p);
    }
  }
  void SendConferences(WORD token, uint64_t from, uint64_t to) {
    SendMessage(token, from, to, CSxMsgConferenceList(m_scenario.conferences, static_cast<CSxMessage::Command>(9002)));
  }
  void SendLinks(WORD token, uint64_t from, uint64_t to) {
    for (const auto& link : m_scenario.links) SendMessage(token, from, to, CSxMsgConferenceLinkList(link));
  }

  struct Course {
    std::chrono::steady_clock::time_point linkUp;
    size_t next = 0;
  };

  void Run(WORD token, const TimedStep& step) {
    switch (step.kind) {
      case TimedStep::kSend:
        SendLine(token, step.line, SxAddress::kSessionService, SxAddress::kStation);
        break;
      case TimedStep::kHangUp:
        Err("call " + std::to_string(token) + ": hanging up");
        m_manager.HangUp(token);
        break;
      case TimedStep::kSilence:
        if (!m_silent) {
          Err("falling silent");
          // The receiver and transmitter use the socket on the scheduler
          // thread: it is taken from them there, between their runs.
          HostManager& manager = m_manager;
          (new OnScheduler([&manager] { manager.StopSocketCommunication(); }))->RegisterToScheduler(true);
          m_silent = true;
        }
        break;
    }
  }

  // A station without a login (the station form) is accepted as soon as its
  // link is up; its presence follows.
  // The talker of a call: the first participant of the scenario that talks
  // (link status 2 talk-listen or 3 talk) in a conference the station
  // joined; none: the host's audio pauses.
  void UpdateTalker(WORD token) {
    const std::set<uint32_t>& joined = m_joined[token];
    const CVParticipantItem* talker = nullptr;
    for (const CVParticipantItem& p : m_scenario.participants) {
      if ((p.status == 2 || p.status == 3) && joined.count(p.confId) != 0) {
        talker = &p;
        break;
      }
    }
    const uint32_t id = talker != nullptr ? talker->id : 0;
    auto current = m_talkers.find(token);
    if ((current == m_talkers.end() ? 0 : current->second) == id) return;
    m_talkers[token] = id;
    m_manager.SetTalker(token, talker);
    if (m_sending) {
      Err("call " + std::to_string(token) + ": " +
          (talker != nullptr ? "audio sent as participant " + std::to_string(id) + " (" + talker->displayname + ")"
                             : "audio paused: no talker in a joined conference"));
    }
  }

  void OnLinkUp(WORD token) {
    Err("call " + std::to_string(token) + ": data link up");
    m_joined.erase(token);
    m_talkers.erase(token);
    if (!m_scenario.steps.empty()) m_courses[token] = Course{std::chrono::steady_clock::now(), 0};
    SendLine(
        token,
        "11000 CSxMsg2x8 " + std::to_string(m_scenario.serverKey) + ", " + std::to_string(m_scenario.routerAddress),
        SxAddress::kSessionService, SxAddress::kStation);
    if (!m_scenario.conferences.empty()) SendConferences(token, SxAddress::kConferenceService, SxAddress::kStation);
    if (!m_scenario.participants.empty()) {
      SendParticipants(token, SxAddress::kConferenceService, SxAddress::kStation, nullptr);
      SendMessage(token, SxAddress::kConferenceService, SxAddress::kStation,
                  CSxMsgParticipantList(m_scenario.participants, static_cast<CSxMessage::Command>(9625)));
    }
    SendLinks(token, SxAddress::kConferenceService, SxAddress::kStation);
    for (const std::string& line : m_scenario.burst)
      SendLine(token, line, SxAddress::kSessionService, SxAddress::kStation);
  }

  void OnMessage(WORD token, const std::vector<uint8_t>& payload) {
    const std::string line = oxplink::FormatMessageLine(payload.data(), payload.size());
    Out("rx " + line);
    if (payload.size() < 16 || line[0] == '?') return;
    // Answers go back from the service the request was sent to.
    const uint64_t to = OXPAddress::FromBytes(8, payload.data()).GetValue();
    const uint64_t from = OXPAddress::FromBytes(8, payload.data() + 8).GetValue();
    const size_t space1 = line.find(' ');
    const size_t space2 = line.find(' ', space1 + 1);
    const uint32_t command = static_cast<uint32_t>(std::strtoul(line.c_str(), nullptr, 10));
    const std::vector<std::string> fields =
        SplitFields(space2 == std::string::npos ? std::string() : line.substr(space2 + 1));
    const auto& ignored = m_scenario.ignored;
    if (std::find(ignored.begin(), ignored.end(), command) != ignored.end()) return;
    if (command == 9500 && fields.size() >= 2) {  // a join (status 1 to 3) or a leave (0)
      const uint32_t conference = static_cast<uint32_t>(std::strtoul(fields[0].c_str(), nullptr, 0));
      if (std::strtoul(fields[1].c_str(), nullptr, 0) != 0) {
        m_joined[token].insert(conference);
      } else {
        m_joined[token].erase(conference);
      }
      UpdateTalker(token);
    }
    auto rule = m_scenario.answers.find(command);
    if (rule != m_scenario.answers.end()) {
      for (const std::string& answer : rule->second) {
        std::string filled;
        if (!FillAnswer(answer, fields, &filled)) {
          Err("not answered: the request has too few fields for: " + answer);
          continue;
        }
        SendLine(token, filled, from, to);
      }
      return;
    }
    switch (command) {
      case 9000:  // the public conference list
        SendConferences(token, from, to);
        break;
      case 9624: {  // the presence of the participants asked for
        // Items "ID CONF TYPE STATUS 'NAME'" apart by "; ".
        std::vector<uint32_t> ids;
        std::istringstream items(space2 == std::string::npos ? std::string() : line.substr(space2 + 1));
        for (std::string item; std::getline(items, item, ';');) {
          ids.push_back(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 0)));
        }
        SendParticipants(token, from, to, &ids);
        break;
      }
      case 9700:  // the conference links
        SendLinks(token, from, to);
        break;
      case 9500:  // talk and listen requests are granted as asked
        SendLine(token, "9505 CSxMsg8_4 " + fields[0] + ", " + fields.at(1 % fields.size()), from, to);
        break;
      case 21000:  // conference volume
        SendLine(token, "21005 CSxMsg8_4 " + fields[0] + ", " + fields.at(1 % fields.size()), from, to);
        break;
      case 21010:  // a call to a conference
        SendLine(token, "21015 CSxMsg8_4 " + fields[0] + ", " + fields.at(1 % fields.size()), from, to);
        break;
      case 21020:  // remote mic kill
        SendLine(token, "21025 CSxMsg1x8 " + fields[0], from, to);
        break;
      case 9702:
      case 9703: {  // conference links are confirmed by sending them back
        std::vector<uint8_t> echo(payload);
        std::copy(payload.begin() + 8, payload.begin() + 16, echo.begin());
        std::copy(payload.begin(), payload.begin() + 8, echo.begin() + 8);
        Send(token, echo);
        break;
      }
      default:
        break;
    }
  }

  const Scenario& m_scenario;
  HostManager& m_manager;
  oxplink::LinkEndpoint& m_endpoint;
  std::map<WORD, Course> m_courses;  // calls with steps still to come
  bool m_silent = false;
  const bool m_sending;
  std::map<WORD, std::set<uint32_t>> m_joined;  // the conferences each call's station joined
  std::map<WORD, uint32_t> m_talkers;           // the talker of each call's audio, 0: none
};

// The SOAP requests that came in since the last look, one line each; the
// password is a secret and never shown.
void RecordSoap(const OxapiLoopbackServer& soap, size_t* recorded) {
  const std::vector<OxapiLoopbackServer::Request> requests = soap.Requests();
  for (; *recorded < requests.size(); ++*recorded) {
    const OxapiLoopbackServer::Request& r = requests[*recorded];
    if (r.operation == "setUpdateStatus") {
      Out("soap setUpdateStatus user=" + r.userName + " status=" + std::to_string(r.status));
    } else {
      Out("soap " + r.operation + " user=" + r.userName + " version=" + r.version + " ip=" + r.ipAddress);
    }
  }
}

bool LoadInputs(Options* o, Scenario* scenario) {
  std::string error;
  if (!o->root.empty() && !ReadRootCallKey(o->root, &o->key, &error)) {
    Err(error);
    return false;
  }
  // The engine compares keys as the station file writes them: upper case.
  for (char& c : o->key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (o->scenario.empty()) return true;
  std::ifstream in(o->scenario, std::ios::binary);
  if (!in) {
    Err("cannot read scenario '" + o->scenario + "'");
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!ParseScenario(text, scenario, &error)) {
    Err(o->scenario + ": " + error);
    return false;
  }
  return true;
}

int Run(Options o) {
  Scenario scenario;
  if (!LoadInputs(&o, &scenario)) return 2;
  oxplink::PrivateRoot root("hostsim");
  std::string error;
  if (!root.Create(&error)) {
    Err(error);
    return 1;
  }
  std::vector<int16_t> play;
  if (!o.playFile.empty() && !oxplink::ReadMonoPcm16(o.playFile, kDeviceRate, &play, &error)) {
    Err(error);
    return 2;
  }
  if (!o.recordFile.empty() && !std::ofstream(o.recordFile, std::ios::binary | std::ios::app)) {
    Err("cannot write '" + o.recordFile + "'");
    return 2;
  }
  if ((!o.playFile.empty() || o.toneHz > 0 || o.echo) &&
      std::none_of(scenario.participants.begin(), scenario.participants.end(),
                   [](const CVParticipantItem& p) { return p.status == 2 || p.status == 3; })) {
    // A station hears only participants it knows talking in its conferences.
    Err("--tone, --play and --echo need a scenario participant that talks (status 2 or 3): the audio goes out "
        "as spoken by it");
    return 2;
  }
  if (!oxplink::SetSimAudio(root, play, o.toneHz, o.toneAmplitude, !o.recordFile.empty(), &error)) {
    Err(error);
    return 2;
  }
  // The capture device paces every call's audio path (silence when the
  // host sends nothing: its outgoing audio stays paused then).
  const bool sending = !play.empty() || o.toneHz > 0 || o.echo;
  DirectAudioPathFactory factory(OXPDirectAudioSettings{}, 0, OXPDirectAudioDevices{"/dev/pcmrnwout", "/dev/pcmpnwin"});
  EventQueue queue;
  auto manager = std::make_unique<HostManager>(queue, sending, o.echo, !o.recordFile.empty());
  manager->SetListenInterfaces({o.host});
  manager->SetListenPort(o.port);
  manager->SetAudioPathFactory(&factory);
  oxp_processor_settings settings;
  settings.accepted_key = o.key;
  manager->SetSettings(settings);
  if (!manager->Start(nullptr) || manager->GetListenPort() != o.port) {
    // The engine moves on to the next free port; a host must be where its
    // stations look for it.
    Err("cannot use " + o.host + ":" + std::to_string(o.port));
    return 1;
  }
  RoleServer roles(o.rolesDir, o.httpCredential, Out);
  OxapiSoftwareFile offer;
  if (!o.offerFile.empty()) {
    if (!ReadOfferVersion(o.offerFile, &offer.version, &error)) {
      Err(error);
      return 2;
    }
    const size_t slash = o.offerFile.rfind('/');
    offer.filename = slash == std::string::npos ? o.offerFile : o.offerFile.substr(slash + 1);
    // A station that does not run it yet takes it; one that does keeps it.
    offer.isCompatible = OxapiLoopbackServer::kCompatibleWhenRunning;
    roles.SetOffer(o.offerFile);
  }
  if (!o.httpHost.empty()) {
    if (!roles.Start(o.httpHost, o.httpPort, &error)) {
      Err(error);
      return 1;
    }
    Err("serving roles on " + o.httpHost + ":" + std::to_string(o.httpPort));
  }
  std::unique_ptr<OxapiLoopbackServer> soap;
  if (!o.soapHost.empty()) {
    OxapiLoopbackServer::Options soapOptions;
    soapOptions.address = o.soapHost;
    soapOptions.port = o.soapPort;
    soapOptions.ownNetworkNamespace = o.ownNetworkNamespace;
    soap = std::make_unique<OxapiLoopbackServer>(soapOptions);
    OxapiLoopbackServer::Script script;
    script.userAuth.userStatus = scenario.loginStatus;
    script.userAuth.userId = scenario.loginUserId;
    script.userAuth.routerOxpAddress = scenario.loginRouterAddress;
    script.updateStatusResult = scenario.updateStatusResult;
    if (!o.offerFile.empty()) script.software.push_back(offer);
    soap->SetScript(script);
    if (!soap->Start(&error)) {
      Err("cannot serve SOAP on " + o.soapHost + ":" + std::to_string(o.soapPort) + ": " + error);
      return 1;
    }
    Err("serving SOAP on " + o.soapHost + ":" + std::to_string(o.soapPort));
  }
  size_t soapRecorded = 0;
  pruntime::Thread scheduler =
      pruntime::StartThread(pruntime::ThreadOptions("Scheduler"), [] { FCScheduler::Instance().Run(); });
  Err("listening on " + o.host + ":" + std::to_string(o.port));
  // Found by stations as a main station: its name, its server key as the id.
  std::unique_ptr<discovery::Registration<discovery::ServerItem>> announcement;
  if (!o.announceName.empty()) {
    announcement = std::make_unique<discovery::Registration<discovery::ServerItem>>("_tw-kv-oxr._udp");
    discovery::ServerItem item;
    item.name = o.announceName;
    item.id = scenario.serverKey;
    item.version = o.announceVersion;
    if (announcement->Register(item, o.port, std::string())) {
      Err("announced " + o.announceName + " (_tw-kv-oxr._udp, id " + FCStringFromUInt64(item.id, 16) + ", " +
          item.version + ")");
    } else {
      Err("cannot announce " + o.announceName + ": no mDNS daemon of this namespace's own, or it refused");
    }
  }

  Host host(scenario, *manager, sending);
  const auto started = std::chrono::steady_clock::now();
  const auto limit = std::chrono::duration<double>(o.durationSeconds);
  while (!g_interrupted && (o.durationSeconds == 0 || std::chrono::steady_clock::now() - started < limit)) {
    LinkEvent event;
    if (queue.Pop(&event, std::chrono::milliseconds(20))) host.Handle(event);
    host.Tick(std::chrono::steady_clock::now());
    if (!o.hangupFile.empty() && std::remove(o.hangupFile.c_str()) == 0) {
      Err("asked to hang up (" + o.hangupFile + "): hanging up every call");
      manager->DisconnectAll();
    }
    if (soap) RecordSoap(*soap, &soapRecorded);
  }
  Err(g_interrupted ? "interrupted: hanging up" : "time is up: hanging up");
  manager->DisconnectAll();
  oxplink::DrainScheduler();
  FCScheduler::Instance().Stop();
  scheduler.join();
  if (const size_t stray = manager->EndStrayCalls()) {
    Err(std::to_string(stray) + " call(s) still ending at exit were released");
  }
  int exitCode = 0;
  const Recordings& recordings = manager->GetRecordings();
  for (size_t n = 0; n < recordings.Count(); ++n) {
    const std::string name = RecordingName(o.recordFile, static_cast<unsigned>(n + 1));
    if (!oxplink::WriteWav(name, recordings.Samples(n), kDeviceRate, &error)) {
      Err(error);
      exitCode = 1;
      continue;
    }
    Err("call " + std::to_string(n + 1) + " recorded in " + name);
  }
  if (!o.recordFile.empty() && recordings.Count() == 0 && !oxplink::WriteWav(o.recordFile, {}, kDeviceRate, &error)) {
    Err(error);
    exitCode = 1;
  }
  announcement.reset();
  manager.reset();
  roles.Stop();
  if (soap) {
    soap->Stop();
    RecordSoap(*soap, &soapRecorded);
  }
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  oxplink::SetToolName("hostsim");
  Options options;
  options.ownNetworkNamespace = platform::NetworkChangesAllowed();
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
