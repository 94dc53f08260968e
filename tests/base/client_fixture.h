// A client presence manager on a fake clock, with recording data
// connections and a recording event sink, on a test thread named like the
// scheduler thread. Time is driven with At(ms since the start), which fires
// the due timers as the scheduler would.
// Thread rules: the recorders have their own mutex; the rest follows the
// manager's rules.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clientpresencemanager.h"
#include "platform/clock.h"
#include "runtime/threadrole.h"
#include "support/local_singleton.h"
#include "twfc/fctimer.h"

namespace client_test {

using IClient::RequestMessage;
using Presence::ConferenceConfLinkKey;
using Presence::ConferenceKey;
using Presence::ParticipantConfLinkKey;
using Presence::ParticipantKey;

inline OXPAddress Addr(uint16_t d) { return OXPAddress::FromGroups(0xa, 1, 7, d); }
inline const OXPAddress kServerAddress = OXPAddress::FromGroups(0xa, 1, 7, 0);

// A data connection that keeps every request and volume it is given.
class RecordingConnection : public IClient::IDataConnection {
 public:
  struct Sent {
    OXPAddress from, to;
    RequestMessage message;
  };
  struct Volume {
    uint32_t user, source;
    int volume;
    bool operator==(const Volume& o) const { return user == o.user && source == o.source && volume == o.volume; }
  };

  explicit RecordingConnection(uint16_t token = 7) : m_token(token) {}
  uint16_t GetToken() const override { return m_token; }
  bool IsOpen() const override { return true; }
  int SendRequest(const OXPAddress& from, const OXPAddress& to, const RequestMessage& message) override {
    std::function<void()> then;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_sent.push_back({from, to, message});
      then = onSend;
    }
    if (then) then();
    return result;
  }
  void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) override {
    std::function<void()> then;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_volumes.push_back({user, source, volume});
      then.swap(onVolume);
    }
    if (then) then();
  }

  std::vector<Sent> TakeSent() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Sent> sent;
    sent.swap(m_sent);
    return sent;
  }
  std::vector<Volume> TakeVolumes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Volume> volumes;
    volumes.swap(m_volumes);
    return volumes;
  }
  // The (command, first value, second value) of each request sent so far.
  std::vector<std::vector<uint64_t>> TakeCommands() {
    std::vector<std::vector<uint64_t>> commands;
    for (const auto& s : TakeSent()) commands.push_back({s.message.command, s.message.value1, s.message.value2});
    return commands;
  }

  int result = 1;
  // Runs once, after the next volume was recorded.
  std::function<void()> onVolume;
  // Runs after each request was recorded, as a slow send would.
  std::function<void()> onSend;

 private:
  uint16_t m_token;
  std::mutex m_mutex;
  std::vector<Sent> m_sent;
  std::vector<Volume> m_volumes;
};

inline std::ostream& operator<<(std::ostream& out, const RecordingConnection::Volume& v) {
  return out << "{" << v.user << "," << v.source << "," << v.volume << "}";
}

class RecordingEvents : public IClient::IConnectionEvents {
 public:
  void PostConferenceConnectionEvent(uint32_t connectionId, uint32_t code, const ParticipantConfLinkKey& key) override {
    Add(connectionId, code, key.ToString());
  }
  void PostConferenceConnectionEvent(uint32_t connectionId, uint32_t code, const ConferenceConfLinkKey& key) override {
    Add(connectionId, code, key.ToString());
  }
  // "<connection> <code> <key>" of each event, in order.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> events;
    events.swap(m_events);
    return events;
  }

 private:
  void Add(uint32_t connectionId, uint32_t code, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::to_string(connectionId) + " " + std::to_string(code) + " " + key);
  }
  std::mutex m_mutex;
  std::vector<std::string> m_events;
};

class Task : public IClient::ILoginTask {
 public:
  Task(uint32_t key, uint32_t type, const std::string& user) : m_key(key), m_type(type), m_user(user) {}
  ParticipantKey GetKey() const override { return ParticipantKey(m_key); }
  uint32_t GetConnectionType() const override { return m_type; }
  std::string GetUserName() const override { return m_user; }
  std::string GetDisplayName() const override { return "Station " + std::to_string(m_key); }

 private:
  uint32_t m_key, m_type;
  std::string m_user;
};

// Tags the calling thread as the scheduler thread for its life.
class ProcessingThreadRole : public ScopedThreadRole {
 public:
  ProcessingThreadRole() : ScopedThreadRole(ThreadRole::kOxpProcessing) {}
};

class ClientTest : public ::testing::Test {
 protected:
  ClientTest() {
    manager->CreateCollections();
    manager->SetConnectionEvents(&events);
    manager->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", kServerAddress, "1.0");
  }
  ~ClientTest() override { manager.Reset(); }

  // Logs a station participant in over a new recording connection; the
  // user name picks its type ("pg" is a program, "bp" a beltpack).
  std::shared_ptr<RecordingConnection> LoginLocal(uint32_t id, const std::string& user = "bp") {
    auto connection = std::make_shared<RecordingConnection>(static_cast<uint16_t>(id));
    connections.push_back(connection);
    EXPECT_TRUE(manager->LoginParticipant(Addr(static_cast<uint16_t>(id)), connection, Task(id, 1, user)));
    return connection;
  }
  // A participant that the host reported.
  void AddRemote(uint32_t id, const std::string& user = "bp") {
    EXPECT_TRUE(manager->LoginParticipantWithServerBypass(Addr(static_cast<uint16_t>(id)), ParticipantKey(id),
                                                          "client_oxr." + user, "Remote " + std::to_string(id)));
  }
  FCSharedPtr<Presence::Conference> AddConference(uint32_t id) {
    return manager->AddConference(ConferenceKey(id), "C" + std::to_string(id));
  }
  FCSharedPtr<Presence::ParticipantConfLink> Join(
      uint32_t participant, uint32_t conference, Presence::confrequest_t request = Presence::CONF_REQUEST_TALK_LISTEN) {
    return manager->JoinConference(LinkKey(participant, conference), request);
  }
  static ParticipantConfLinkKey LinkKey(uint32_t participant, uint32_t conference) {
    return ParticipantConfLinkKey(ParticipantKey(participant), ConferenceKey(conference));
  }
  FCSharedPtr<IClient::Participant> Client(uint32_t id) {
    return std::dynamic_pointer_cast<IClient::Participant>(manager->GetParticipant(ParticipantKey(id)));
  }

  int64_t NowMs() { return m_clock.clock().NowMicros() / 1000 - 1000; }
  // Moves the fake clock to ms after the start and fires the due timers.
  void At(int64_t ms) {
    m_clock.clock().Advance((ms - NowMs()) * 1000);
    // One pass fires at most one periodic timer; the clock stands still, so
    // repeated passes fire only what is due now.
    for (int pass = 0; pass < 8; ++pass) FCTimerList::Instance().ProcessDue();
  }

  ProcessingThreadRole m_threadRole;
  platform::ScopedFakeClock m_clock{1000000};
  RecordingEvents events;
  LocalSingleton<IClient::Manager> manager;
  std::vector<std::shared_ptr<RecordingConnection>> connections;
};

}  // namespace client_test
