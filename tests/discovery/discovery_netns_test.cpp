// Browsing, resolving and registering against real avahi daemons: the
// station's side in this process's namespaces, a peer across a veth pair
// publishing and browsing with avahi's own tools.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/browser.h"
#include "discovery/daemon.h"
#include "discovery/items.h"
#include "discovery/registration.h"
#include "discovery/resolve.h"
#include "mdns_namespace.h"
#include "platform/clock.h"
#include "support/sim_root.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/fctimer.h"
#include "twfc/fctrace.h"

namespace {

using discovery::ServerItem;
using mdns_test::Peer;

const char* const kServerType = "_tw-kv-oxr._udp";

// Runs the body beside the daemons; skips where namespaces or the daemons
// are not available.
#define RUN_WITH_PEER(body)                               \
  do {                                                    \
    std::string message;                                  \
    switch (mdns_test::RunWithMdnsPeer(body, &message)) { \
      case NetNamespaceResult::kUnavailable:              \
        GTEST_SKIP() << message;                          \
      case NetNamespaceResult::kFailed:                   \
        FAIL() << message;                                \
      case NetNamespaceResult::kPassed:                   \
        break;                                            \
    }                                                     \
  } while (0)

#define CHECK_OR_RETURN(condition, text)        \
  do {                                          \
    if (!(condition)) return std::string(text); \
  } while (0)

class Recorder : public discovery::BrowserDelegate<ServerItem> {
 public:
  void OnItemAdded(std::shared_ptr<ServerItem> item) override { Note("added", *item); }
  void OnItemUpdated(std::shared_ptr<ServerItem> item) override { Note("updated", *item); }
  void OnItemRemoved(std::shared_ptr<ServerItem> item) override { Note("removed", *item); }

  bool Has(const std::string& line) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& l : m_log) {
      if (l == line) return true;
    }
    return false;
  }
  bool WaitFor(const std::string& line) const {
    return ::WaitFor([&] { return Has(line); }, std::chrono::seconds(20));
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const auto& l : m_log) text += l + "; ";
    return text;
  }

 private:
  void Note(const char* what, const ServerItem& item) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.push_back(std::string(what) + " " + item.name + " id=" + std::to_string(item.id) + " " + item.version);
  }
  mutable std::mutex m_mutex;
  std::vector<std::string> m_log;
};

pid_t Publish(const Peer& peer, const std::string& name, const std::string& id) {
  return peer.Start({"avahi-publish", "-s", name, kServerType, "6001", "id=" + id, "version=zel-3.2.0.1"});
}

TEST(DiscoveryNetnsTest, BrowserReportsAServerItsUpdateUnderANewNameAndItsRemoval) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    Recorder recorder;
    discovery::Browser<ServerItem> browser(kServerType, &recorder);
    CHECK_OR_RETURN(browser.Start("eth0"), "Start failed");
    CHECK_OR_RETURN(browser.IsRunning(), "not running after Start");
    const pid_t first = Publish(peer, "Main One", "1f");
    CHECK_OR_RETURN(recorder.WaitFor("added Main One id=31 zel-3.2.0.1"), "no add: " + recorder.Text());
    // The same station under a new name: the stored item is replaced.
    const pid_t second = Publish(peer, "Main Two", "1f");
    CHECK_OR_RETURN(recorder.WaitFor("updated Main Two id=31 zel-3.2.0.1"), "no update: " + recorder.Text());
    CHECK_OR_RETURN(browser.GetItems().size() == 1u, "two items for one id: " + recorder.Text());
    mdns_test::Stop(second);
    CHECK_OR_RETURN(recorder.WaitFor("removed Main Two id=31 zel-3.2.0.1"), "no removal: " + recorder.Text());
    CHECK_OR_RETURN(browser.GetItems().empty(), "item left after removal");
    // The old name's own removal finds no item any more: nothing reported.
    mdns_test::Stop(first);
    CHECK_OR_RETURN(browser.Stop(), "Stop failed");
    CHECK_OR_RETURN(!browser.IsRunning(), "running after Stop");
    CHECK_OR_RETURN(!recorder.Has("removed Main One id=31 zel-3.2.0.1"), "a second removal: " + recorder.Text());
    return std::string();
  });
}

TEST(DiscoveryNetnsTest, StopReportsEveryKnownServerLostAndARestartFindsThemAgain) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    Recorder recorder;
    discovery::Browser<ServerItem> browser(kServerType, &recorder);
    const pid_t publisher = Publish(peer, "Main", "a");
    CHECK_OR_RETURN(browser.Start("eth0"), "Start failed");
    CHECK_OR_RETURN(recorder.WaitFor("added Main id=10 zel-3.2.0.1"), "no add: " + recorder.Text());
    CHECK_OR_RETURN(browser.Stop(), "Stop failed");
    CHECK_OR_RETURN(recorder.Has("removed Main id=10 zel-3.2.0.1"), "Stop reported nothing: " + recorder.Text());
    CHECK_OR_RETURN(browser.Start("eth0"), "second Start failed");
    CHECK_OR_RETURN(::WaitFor([&] { return browser.GetItems().size() == 1u; }, std::chrono::seconds(20)),
                    "not found again: " + recorder.Text());
    mdns_test::Stop(publisher);
    return std::string();
  });
}

// Refresh asks the daemon to re-check (which avahi's library cannot: logged)
// and browses again; a second request within 10 s only arms the timer.
TEST(DiscoveryNetnsTest, RefreshBrowsesAgainAndPostponesASecondRequest) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    Recorder recorder;
    discovery::Browser<ServerItem> browser(kServerType, &recorder);
    const pid_t publisher = Publish(peer, "Main", "1f");
    CHECK_OR_RETURN(browser.Start("eth0"), "Start failed");
    CHECK_OR_RETURN(recorder.WaitFor("added Main id=31 zel-3.2.0.1"), "no add: " + recorder.Text());
    platform::ScopedFakeClock clock;
    test_support::TraceCapture traces;
    CHECK_OR_RETURN(browser.Refresh(), "Refresh failed");
    // avahi's library answers every re-check "unsupported": logged, and the
    // new browse goes on.
    CHECK_OR_RETURN(traces.Contains("discovery: Reconfirm of Main not done error=-65544, browsing again"),
                    "no reconfirm line");
    CHECK_OR_RETURN(browser.IsRunning(), "not browsing after the refresh");
    CHECK_OR_RETURN(browser.PendingRefreshMs() == 0, "the first refresh was postponed");
    // The new browse reports the known server again: an update.
    CHECK_OR_RETURN(recorder.WaitFor("updated Main id=31 zel-3.2.0.1"), "not re-browsed: " + recorder.Text());
    clock.AdvanceMs(3000);
    CHECK_OR_RETURN(browser.Refresh(), "second Refresh failed");
    const int64_t pending = browser.PendingRefreshMs();
    CHECK_OR_RETURN(pending == 3500, "timer armed with " + std::to_string(pending));
    CHECK_OR_RETURN(browser.Stop(), "Stop failed");
    CHECK_OR_RETURN(browser.PendingRefreshMs() == 0, "timer left armed after Stop");
    mdns_test::Stop(publisher);
    return std::string();
  });
}

// Holds the response thread in the add of one named server until opened, so
// that whatever waits for that thread waits for the test.
class GatedRecorder : public Recorder {
 public:
  explicit GatedRecorder(std::string gated) : m_gated(std::move(gated)) {}
  void OnItemAdded(std::shared_ptr<ServerItem> item) override {
    Recorder::OnItemAdded(item);
    if (item->name != m_gated) return;
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_held = true;
    m_gate.notify_all();
    m_gate.wait(lock, [this] { return m_open; });
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(m_gateMutex);
    return m_gate.wait_for(lock, std::chrono::seconds(20), [this] { return m_held; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_open = true;
    m_gate.notify_all();
  }

 private:
  const std::string m_gated;
  std::mutex m_gateMutex;
  std::condition_variable m_gate;
  bool m_held = false;
  bool m_open = false;
};

// The refresh timer fires on the scheduler thread, which carries audio: its
// firing must not wait for the response thread or the daemon, even while the
// response thread is busy. The refresh runs on the worker, and destroying the
// browser meanwhile waits for that refresh instead of leaving it to run on a
// browser that is gone.
TEST(DiscoveryNetnsTest, APostponedRefreshRunsOnTheWorkerAndTheBrowsersEndWaitsForIt) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    GatedRecorder recorder("Held");
    auto browser = std::make_unique<discovery::Browser<ServerItem>>(kServerType, &recorder);
    const pid_t main = Publish(peer, "Main", "1f");
    CHECK_OR_RETURN(browser->Start("eth0"), "Start failed");
    CHECK_OR_RETURN(recorder.WaitFor("added Main id=31 zel-3.2.0.1"), "no add: " + recorder.Text());
    platform::ScopedFakeClock clock;
    CHECK_OR_RETURN(browser->Refresh(), "Refresh failed");
    clock.AdvanceMs(3000);
    CHECK_OR_RETURN(browser->Refresh(), "second Refresh failed");
    CHECK_OR_RETURN(browser->PendingRefreshMs() == 3500, "the second refresh was not postponed");
    const pid_t held = Publish(peer, "Held", "2f");
    CHECK_OR_RETURN(recorder.WaitHeld(), "the response thread was never held: " + recorder.Text());

    test_support::TraceCapture traces;
    clock.AdvanceMs(10000);
    std::atomic<bool> fired{false};
    std::thread scheduler([&fired] {
      FCTimerList::Instance().ProcessDue();
      fired = true;
    });
    const bool firedAtOnce = ::WaitFor([&fired] { return fired.load(); }, std::chrono::seconds(5));
    if (!firedAtOnce) recorder.Open();
    scheduler.join();
    CHECK_OR_RETURN(firedAtOnce, "the timer's firing waited for the response thread");
    CHECK_OR_RETURN(browser->PendingRefreshMs() == 0, "the timer did not fire");
    // The worker's refresh has withdrawn the browse and waits for the
    // response thread to release it.
    CHECK_OR_RETURN(::WaitFor([&browser] { return !browser->IsRunning(); }, std::chrono::seconds(20)),
                    "no refresh started on the worker");

    std::atomic<bool> destroyed{false};
    std::thread owner([&browser, &destroyed] {
      browser.reset();
      destroyed = true;
    });
    recorder.Open();
    const bool ended = ::WaitFor([&destroyed] { return destroyed.load(); }, std::chrono::seconds(20));
    owner.join();
    CHECK_OR_RETURN(ended, "the browser's destruction did not end");
    // The refresh finished before the browser went: it asked for the re-check
    // and the destruction then reported what it knew lost.
    CHECK_OR_RETURN(traces.Contains("discovery: Reconfirm of Main not done error=-65544, browsing again"),
                    "the worker's refresh did not finish");
    CHECK_OR_RETURN(recorder.Has("removed Main id=31 zel-3.2.0.1"), "nothing reported lost: " + recorder.Text());
    mdns_test::Stop(held);
    mdns_test::Stop(main);
    return std::string();
  });
}

// A delegate that stops its browser from a callback would wait for the very
// thread it runs on: the browser refuses instead of hanging.
TEST(DiscoveryNetnsTest, StopFromTheResponseThreadIsRefusedNotADeadlock) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    class StoppingDelegate : public Recorder {
     public:
      void OnItemAdded(std::shared_ptr<ServerItem> item) override {
        stopResult = browser->Stop() ? 1 : 0;
        refreshResult = browser->Refresh() ? 1 : 0;
        Recorder::OnItemAdded(item);
      }
      discovery::Browser<ServerItem>* browser = nullptr;
      std::atomic<int> stopResult{-1};
      std::atomic<int> refreshResult{-1};
    } delegate;
    discovery::Browser<ServerItem> browser(kServerType, &delegate);
    delegate.browser = &browser;
    const pid_t publisher = Publish(peer, "Main", "1f");
    CHECK_OR_RETURN(browser.Start("eth0"), "Start failed");
    CHECK_OR_RETURN(delegate.WaitFor("added Main id=31 zel-3.2.0.1"), "no add: " + delegate.Text());
    CHECK_OR_RETURN(delegate.stopResult == 0 && delegate.refreshResult == 0, "not refused on the response thread");
    CHECK_OR_RETURN(browser.IsRunning(), "the refused Stop stopped the browser");
    CHECK_OR_RETURN(browser.Stop(), "Stop from the test thread failed");
    mdns_test::Stop(publisher);
    return std::string();
  });
}

TEST(DiscoveryNetnsTest, ResolveAddressFindsThePeerAndTimesOutOnAnUnknownName) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    const pid_t publisher = Publish(peer, "Main", "1f");
    // Known once avahi-browse on the station's side sees it.
    CHECK_OR_RETURN(::WaitFor(
                        [] {
                          std::string out;
                          mdns_test::RunProgram({"avahi-browse", "-tp", kServerType}, &out);
                          return out.find("Main") != std::string::npos;
                        },
                        std::chrono::seconds(20)),
                    "the peer's service never showed");
    const discovery::ResolvedAddress found = discovery::ResolveAddress("Main", kServerType, 200, "eth0");
    CHECK_OR_RETURN(found.address == "10.77.0.2" && found.port == 6001,
                    "resolved " + found.address + ":" + std::to_string(found.port));

    const auto start = std::chrono::steady_clock::now();
    const discovery::ResolvedAddress none = discovery::ResolveAddress("Nobody", kServerType, 200, "eth0");
    const auto waited = std::chrono::steady_clock::now() - start;
    CHECK_OR_RETURN(none.address.empty() && none.port == 0, "an unknown name resolved to " + none.address);
    CHECK_OR_RETURN(waited >= std::chrono::milliseconds(200), "returned before the time-out");
    mdns_test::Stop(publisher);
    return std::string();
  });
}

TEST(DiscoveryNetnsTest, RegistrationShowsOnThePeerWithItsThreeStringsAndEndsWithTheObject) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    auto browseDevices = [&peer] {
      std::string out;
      peer.Run({"avahi-browse", "-rtp", "_tw-kv_device._tcp"}, &out);
      return out;
    };
    std::string seen;
    {
      discovery::Registration<discovery::PairingInfoItem> registration("_tw-kv_device._tcp");
      discovery::PairingInfoItem item;
      item.name = "zel-1000";
      item.endpointType = 18;
      item.softwareVersion = "zel-3.2.0.1";
      item.powerlineAdapter = false;
      CHECK_OR_RETURN(registration.Register(item, 80, "eth0"), "Register failed");
      CHECK_OR_RETURN(registration.IsRegistered(), "not registered");
      const bool shown = ::WaitFor(
          [&] {
            seen = browseDevices();
            return seen.find("=;host0;IPv4;zel-1000;_tw-kv_device._tcp;local;station.local;10.77.0.1;80;") !=
                   std::string::npos;
          },
          std::chrono::seconds(20));
      CHECK_OR_RETURN(shown, "not on the peer: " + seen);
      for (const char* txt : {"\"endpointType=12\"", "\"softwareVersion=zel-3.2.0.1\"", "\"powerlineAdapter=no\""}) {
        CHECK_OR_RETURN(seen.find(txt) != std::string::npos, std::string("missing ") + txt + ": " + seen);
      }
      // A new registration replaces the old one (the adapter flag changed).
      item.powerlineAdapter = true;
      CHECK_OR_RETURN(registration.Register(item, 80, "eth0"), "second Register failed");
      CHECK_OR_RETURN(::WaitFor(
                          [&] {
                            seen = browseDevices();
                            return seen.find("\"powerlineAdapter=yes\"") != std::string::npos &&
                                   seen.find("\"powerlineAdapter=no\"") == std::string::npos;
                          },
                          std::chrono::seconds(20)),
                      "not replaced: " + seen);
    }
    CHECK_OR_RETURN(
        ::WaitFor([&] { return browseDevices().find("zel-1000") == std::string::npos; }, std::chrono::seconds(20)),
        "still shown after the registration went");
    return std::string();
  });
}

// Registration asks for no automatic renaming: a name the peer already holds
// must end in a failure that IsRegistered shows, not in a renamed service.
TEST(DiscoveryNetnsTest, ATakenNameIsNotRenamed) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    const pid_t holder = peer.Start({"avahi-publish", "-s", "zel-1000", "_tw-kv_device._tcp", "80"});
    CHECK_OR_RETURN(::WaitFor(
                        [] {
                          std::string out;
                          mdns_test::RunProgram({"avahi-browse", "-tp", "_tw-kv_device._tcp"}, &out);
                          return out.find("zel-1000") != std::string::npos;
                        },
                        std::chrono::seconds(20)),
                    "the peer's service never showed");
    discovery::Registration<discovery::PairingInfoItem> registration("_tw-kv_device._tcp");
    discovery::PairingInfoItem item;
    item.name = "zel-1000";
    item.endpointType = 18;
    CHECK_OR_RETURN(registration.Register(item, 80, "eth0"), "Register refused at once");
    const bool failed = ::WaitFor([&] { return !registration.IsRegistered(); }, std::chrono::seconds(20));
    std::string out;
    peer.Run({"avahi-browse", "-tp", "_tw-kv_device._tcp"}, &out);
    CHECK_OR_RETURN(out.find("zel-1000 #2") == std::string::npos, "renamed: " + out);
    CHECK_OR_RETURN(failed, "the collision was never reported: " + out);
    mdns_test::Stop(holder);
    return std::string();
  });
}

#ifdef ZEL_HOSTSIM
// hostsim --announce is a main station to the station's browser: its name,
// its scenario's server key (1 without a scenario) as the id, its version.
TEST(DiscoveryNetnsTest, HostsimAnnouncesItselfAsAMainStation) {
  RUN_WITH_PEER([](const Peer& peer) -> std::string {
    Recorder recorder;
    discovery::Browser<ServerItem> browser(kServerType, &recorder);
    CHECK_OR_RETURN(browser.Start("eth0"), "Start failed");
    const pid_t hostsim = peer.Start({ZEL_HOSTSIM, "--key", "00112233445566778899aabbccddeeff", "--announce",
                                      "Main Station", "--announce-version", "zel-3.2.0.1"});
    const bool found = recorder.WaitFor("added Main Station id=1 zel-3.2.0.1");
    mdns_test::Stop(hostsim);
    CHECK_OR_RETURN(found, "not found: " + recorder.Text());
    CHECK_OR_RETURN(recorder.WaitFor("removed Main Station id=1 zel-3.2.0.1"),
                    "not withdrawn when hostsim stopped: " + recorder.Text());
    return std::string();
  });
}
#endif

// In a namespace with its own daemon the station's daemon commands act on
// that daemon: pidof finds it, killall ends it, a start brings it back with
// the same configuration, and each command is recorded as the board's.
TEST(DiscoveryNetnsTest, DaemonControlActsOnTheNamespacesOwnDaemon) {
  RUN_WITH_PEER([](const Peer&) -> std::string {
    testsupport::SimRoot root;
    discovery::Daemon daemon;
    CHECK_OR_RETURN(daemon.IsRunning(), "the namespace's daemon is not seen");
    daemon.Stop();
    CHECK_OR_RETURN(!daemon.IsRunning(), "still running after the stop");
    std::string out;
    CHECK_OR_RETURN(!mdns_test::RunProgram({"avahi-browse", "-at"}, &out), "avahi answers after the stop: " + out);
    daemon.Start();
    CHECK_OR_RETURN(daemon.IsRunning(), "not running after the start");
    discovery::Registration<discovery::PairingInfoItem> registration("_tw-kv_device._tcp");
    discovery::PairingInfoItem item;
    item.name = "zel-1000";
    CHECK_OR_RETURN(registration.Register(item, 80, "eth0"), "the restarted daemon refuses a registration");
    const std::string commands = root.Read("/var/log/commands.log");
    CHECK_OR_RETURN(commands.find("pidof mdnsd\npidof mdnsd\nkillall -9 mdnsd\n") != std::string::npos &&
                        commands.find("/usr/bin/mdnsd\n") != std::string::npos,
                    "recorded: " + commands);
    return std::string();
  });
}

}  // namespace
