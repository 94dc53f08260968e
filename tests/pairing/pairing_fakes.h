// Fakes of what the pairing side drives: the station's configuration and
// OXP communication, the voice clients, DNS-SD browsing, the remote
// disconnect, the network settings, twhcp, a recording command runner and a
// log of the events posted. Each records calls in one shared journal, so a
// test can check the order across them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pairing/dualinterfaces.h"
#include "pairing/pairingmonitor.h"
#include "pairing/pairingstation.h"
#include "platform/runner.h"
#include "twfc/fcevent.h"
#include "ui/display/viewevents.h"

namespace pairing_test {

// Stands in for what the pairing code drives: many of the calls that act append a short text line
// to one Journal held by reference, while getters answer from plain fields that a test sets
// beforehand. Fakes sharing a Journal leave their lines in call order, so one comparison checks
// the sequence across them. The Journal must be built before the fakes and outlive them. Posted
// events go a separate way: EventLog hands out a poster function, owns what arrives and filters it
// by id. Locks guard the journal, the event log and the voice connection flag; the other fields
// are unguarded.
class Journal {
 public:
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
  }
  // Returns a copy made under the lock, so a test can walk the lines while another thread still
  // adds some.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
  }
  // Works on the copy from Lines(), which locks by itself; holding m_mutex here as well would
  // deadlock, as std::mutex is not recursive. Whole lines are compared, so "connect" does not
  // count "connect bp-user".
  size_t Count(const std::string& line) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += l == line ? 1 : 0;
    return n;
  }
  bool Has(const std::string& line) const { return Count(line) > 0; }
  // Index of the first line equal to text, or -1.
  int IndexOf(const std::string& text) const {
    const auto lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == text) return static_cast<int>(i);
    }
    // -1 is smaller than any real index, so an order check like IndexOf(a) < IndexOf(b) also needs
    // a check that a is present.
    return -1;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lines;
};

class FakeStation : public IPairingStation {
 public:
  explicit FakeStation(Journal& journal) : m_journal(journal) {}
  std::string GetMasterStationName() override { return name; }
  void SetMasterStationName(const std::string& n) override { name = n; }
  std::string GetMasterEthernetIpAddr() override { return ethIp; }
  void SetMasterEthernetIpAddr(const std::string& a) override { ethIp = a; }
  uint64_t GetMasterStationId() override { return id; }
  // The parameter has 32 bits and the field 64, so no id stored here can equal the initial
  // all-ones value: 0xffffffff is kept as 4294967295.
  void SetMasterStationId(uint32_t i) override { id = i; }
  std::string ResolveMasterIpAddr() override {
    if (connectionMode == 0) return "10.0.0.2";
    if (name.empty()) return ethIp;
    return resolvedName;
  }
  std::string GetMasterIpAddr() override { return connectionMode == 0 ? "10.0.0.1" : ResolveMasterIpAddr(); }
  int32_t GetConnectionMode() override { return connectionMode; }
  void SetConnectionMode(int32_t mode) override { connectionMode = mode; }
  std::string GetUserName() override { return "bp-user"; }
  uint32_t GetUserId() override { return 0x12345678; }
  // As a signed 32-bit number this is -2, which is how the remote disconnect's JSON shows it.
  uint32_t GetProgramId() override { return 0xfffffffe; }
  uint32_t GetStageAnncId() override { return 7; }
  std::string GetMediaServer() override { return mediaServer; }
  // Journaled, unlike the name and address setters, so a test sees where the media server changes
  // between disconnect and connect.
  void SetMediaServer(const std::string& s) override {
    mediaServer = s;
    m_journal.Add("media " + s);
  }
  void SetMediaServerName(const std::string& n) override { mediaServerName = n; }
  int32_t GetOxpBaseListenPort() override { return 6001; }
  int32_t GetKeepAliveTime() override { return 4; }
  void SetNetworkInterface(const std::string& n) override { networkInterface = n; }
  void StopCommunication() override { m_journal.Add("stop communication"); }
  void StartCommunication() override { m_journal.Add("start communication"); }
  bool CheckTransmitError() override {
    // Reading uses the flag up: one true is reported, then false until a test sets it again.
    const bool e = transmitError;
    transmitError = false;
    return e;
  }
  void ResetPresenceModel() override { m_journal.Add("reset presence"); }

  std::string name;
  std::string ethIp = "0.0.0.0";
  uint64_t id = ~uint64_t(0);
  std::string resolvedName;  // what DNS-SD finds for the name ("" not yet)
  int32_t connectionMode = 1;
  // A text other than "", so that a value cleared to empty differs from one never written.
  std::string mediaServer = "unset";
  std::string mediaServerName = "unset";
  std::string networkInterface;
  bool transmitError = false;

 private:
  Journal& m_journal;
};

class FakeVoiceClients : public IPairingVoiceClients {
 public:
  explicit FakeVoiceClients(Journal& journal) : m_journal(journal) {}
  bool HasMain() override { return true; }
  void ConnectMain(const std::string& user) override {
    // Journaled before m_mutex is taken, so the journal's lock and this one are never held
    // together.
    m_journal.Add("connect " + user);
    std::lock_guard<std::mutex> lock(m_mutex);
    connected = true;
  }
  void DisconnectAll() override {
    m_journal.Add("disconnect");
    std::lock_guard<std::mutex> lock(m_mutex);
    // With hangs set the call is still journaled but AreConnected() keeps its value, which plays a
    // connection that does not go down. A test writes hangs without the lock, so set it before
    // another thread can get here.
    if (!hangs) connected = false;
  }
  bool AreConnected() override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return connected;
  }
  void SetConnected(bool c) {
    std::lock_guard<std::mutex> lock(m_mutex);
    connected = c;
  }
  // The connections never drop.
  bool hangs = false;

 private:
  Journal& m_journal;
  std::mutex m_mutex;
  bool connected = false;
};

class FakeBrowser : public IMasterStationBrowser {
 public:
  explicit FakeBrowser(Journal& journal) : m_journal(journal) {}
  bool IsDaemonRunning() override { return daemon; }
  void StartDaemon() override {
    m_journal.Add("daemon start");
    daemon = true;
  }
  bool IsBrowsing() override { return browsing; }
  void StartBrowsing(const std::string& interfaceName) override {
    // Written on every call, even when already browsing, so a repeated start shows up as a second
    // line.
    m_journal.Add("browse " + interfaceName);
    browsing = true;
  }
  void StopBrowsing() override {
    // A stop without browsing leaves no line; the daemon flag is untouched either way.
    if (browsing) m_journal.Add("browse stop");
    browsing = false;
  }
  void Refresh() override { m_journal.Add("browse refresh"); }
  bool daemon = false;
  bool browsing = false;

 private:
  Journal& m_journal;
};

class FakeRemoteDisconnect : public IRemoteStationDisconnect {
 public:
  explicit FakeRemoteDisconnect(Journal& journal) : m_journal(journal) {}
  void Send(COxrHttpClient&, const std::string& host, const std::string& uri, const std::string& b) override {
    m_journal.Add("POST " + host + uri);
    // The body stays out of the journal and only the last one is kept.
    body = b;
  }
  std::string body;

 private:
  Journal& m_journal;
};

class FakeLinkSettings : public ILinkSettings {
 public:
  explicit FakeLinkSettings(Journal& journal) : m_journal(journal) {}
  void SetSSHEnabled(bool e) override { m_journal.Add(e ? "ssh on" : "ssh off"); }
  bool IsDHCPEnabled() override { return dhcp; }
  void StartDHCPClientIfNotRunning() override { m_journal.Add("dhcp client"); }
  void ApplyStaticSettings(const std::string& n) override { m_journal.Add("static " + n); }
  void ResetInterfaceToDefaults(const std::string& n) override { m_journal.Add("reset " + n); }
  void AddInterface(const std::string& n) override { m_journal.Add("add interface " + n); }
  void SetDefaultGateway(const std::string& g) override { m_journal.Add("gateway " + g); }
  bool dhcp = true;

 private:
  Journal& m_journal;
};

class FakeTwhcp : public ITwhcpLink {
 public:
  explicit FakeTwhcp(Journal& journal) : m_journal(journal) {}
  void Clear() override { m_journal.Add("twhcp clear"); }
  std::string GetOxpRouterAddress() override { return "10.0.0.1"; }
  void RenewIP() override { m_journal.Add("twhcp renew"); }

 private:
  Journal& m_journal;
};

// Records the rendered commands; every command succeeds.
class RecordingRunner : public platform::CommandRunner {
 public:
  // The runner is installed for the whole process, and the destructor puts back nullptr rather
  // than an earlier runner. Keep one alive at a time, and let it outlive the code that runs
  // commands.
  explicit RecordingRunner(Journal& journal) : m_journal(journal) { platform::SetRunnerForTests(this); }
  ~RecordingRunner() override { platform::SetRunnerForTests(nullptr); }
  platform::CommandResult Run(const platform::Command& command, int, bool) override {
    // An invalid command is journaled as "$ refused " plus its error, so a test can see it was
    // built but turned down; others appear as "$ " plus the rendered text.
    m_journal.Add("$ " + (command.kind == platform::CommandKind::kInvalid ? "refused " + command.error
                                                                          : platform::RenderCommand(command)));
    platform::CommandResult r;
    // Nothing is executed: the status is -1 for an invalid command and 0 for the rest.
    r.status = command.kind == platform::CommandKind::kInvalid ? -1 : 0;
    return r;
  }

 private:
  Journal& m_journal;
};

// The events posted, in order (owned here).
class EventLog {
 public:
  std::function<void(fcEvent*)> Poster() {
    // The function captures this, so the log must outlive whoever holds it. It takes ownership of
    // the raw pointer: the poster must not delete the event or post it twice.
    return [this](fcEvent* e) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.emplace_back(e);
    };
  }
  // The data words of the UI events of that id.
  std::vector<int> Values(int id) const {
    std::vector<int> values;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& e : m_events) {
      if (e->getKey() == id) values.push_back(e->GetData());
    }
    return values;
  }
  std::vector<int> PairStatuses() const { return Values(fcEventUI::uiPairStatusUpdate); }
  template <class T>
  std::vector<const T*> Of(int id) const {
    std::vector<const T*> found;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& e : m_events) {
      // An event with the id but of another type gives a null entry, so the size still counts it.
      // The pointers belong to the log and dangle after Clear().
      if (e->getKey() == id) found.push_back(dynamic_cast<const T*>(e.get()));
    }
    return found;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<fcEvent>> m_events;
};

}  // namespace pairing_test
