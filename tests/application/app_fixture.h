// The station around the application levels under test: a board root, the
// real configuration, presence model and voice clients, a recording client
// manager, a recording event sink and a fake pairing registration.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/appclient.h"
#include "application/bootoverlay.h"
#include "clientpresence/zelclientpresence.h"
#include "core/voiceclient_fixture.h"
#include "http/engine/server.h"
#include "presence/conference.h"

namespace app_test {

using Presence::ConferenceConfLinkKey;
using Presence::ConferenceKey;

// Drops what the presence model posts, so tests see only the model's own state. The one exception
// is RunOnUiThread, which still has to do its work.
class NoStationEvents : public IStationEvents {
 public:
  void PostConferenceAudio(const ConferenceKey&, bool) override {}
  void PostStationPresence(int32_t, const FCSharedPtr<Presence::Server>&) override {}
  void PostConferenceConfig(ConferenceConfigType, const FCSharedPtr<Presence::Conference>&,
                            const ConferenceKey&) override {}
  void PostConferenceAddUpdate(const ConferenceKey&, bool) override {}
  // Runs the work at once on the calling thread, so its effects are there when the call returns.
  void RunOnUiThread(std::function<void()> work) override { work(); }
  void SubscribeGroup(const FCSharedPtr<CZELConfGroup>&) override {}
  void UnsubscribeGroup(const CZELConfGroup*) override {}
};

// Appends to a list owned by the fixture, so the items can still be checked after the registration
// object is gone. The list must outlive this object, which holds a reference to it.
class FakeRegistration : public discovery::IPairingRegistration {
 public:
  explicit FakeRegistration(std::vector<discovery::PairingInfoItem>& items) : m_items(items) {}
  bool Register(const discovery::PairingInfoItem& item, int, const std::string&) override {
    m_items.push_back(item);
    return true;
  }
  bool IsRegistered() const override { return true; }

 private:
  std::vector<discovery::PairingInfoItem>& m_items;
};

class AppFixture : public testing::Test {
 protected:
  AppFixture() {
    m_root.Write("/sys/class/net/eth0/address", "00:11:22:33:44:55\n");
    // Reset after the address file is written, so that an identity kept from an earlier test is
    // not used with this root.
    BoardIdentity::ResetForTests();
    // Without ZEL_SOURCE_DIR the roles are looked for under the current directory. If the file
    // cannot be opened, an empty one is written to the root.
    const char* source = std::getenv("ZEL_SOURCE_DIR");
    std::ifstream roles(std::string(source ? source : ".") + "/src/core/default_roles.json");
    std::stringstream text;
    text << roles.rdbuf();
    m_root.Write("/etc/default_roles.json", text.str());
    // The ids are decimal here: 4660 is 0x1234 and 4661 is 0x1235, so OtherName() ends in
    // "00001235".
    m_root.Write("/mnt/flash/zel.ini",
                 "[General]\nuserId=4660\notherUserId=4661\nuserName=bp-main\nstationName=Belt\n");
    // The order matters from here on: the store goes into the client configuration, which the
    // recording manager is built on, and the presence model is set up last from the ZEL
    // configuration.
    m_store.reset(new FCConfig("", "Settings"));
    m_clientConfig.reset(new LocalSingleton<IClientConfig>());
    (*m_clientConfig)->SetConfig(m_store.get(), nullptr);
    m_commands.reset(new voicetest::RecordingClientManager(m_clientConfig->get()));
    // The poster owns the event it is given, so dropping an event means deleting it.
    m_commands->SetPoster([](fcEvent* e) { delete e; });
    m_zel.reset(new LocalSingleton<ZELConfig>());
    (*m_zel)->SetupConfigsJSON();
    CZELClientPresence::Init(*m_presence, &m_holder, &m_events, StationPresenceSettings::FromConfig(**m_zel), nullptr);
  }
  // The derived fixture's application (a member) is gone by now.
  ~AppFixture() override {
    // This flag belongs to the whole process, and destroying the recording manager can change it.
    // Its earlier value is put back so that the next test starts as this one did.
    const bool managerGone = Singleton<IClientManager>::is_destructed;
    m_commands.reset();
    Singleton<IClientManager>::is_destructed = managerGone;
    // Goes before the configurations, and while m_holder and m_events, whose addresses it was
    // given, are still alive. The store is released after this body, once the client configuration
    // that points to it is gone.
    m_presence.Reset();
    m_zel.reset();
    m_clientConfig.reset();
    BoardIdentity::ResetForTests();
  }

  // Services over the fixture's objects, nothing subscribed.
  CAppClient::Services MakeServices() {
    OverlayZELDisplays::ResetForTests([](int, const std::string&) {}, 1);
    CAppClient::Services services;
    services.config = m_zel->get();
    services.presence = m_presence.get();
    services.clientManager = m_commands.get();
    // Takes ownership of the event. Both lists grow together, so postedUrgent[i] belongs to
    // posted[i].
    services.post = [this](fcEvent* event, bool urgent) {
      posted.emplace_back(event);
      postedUrgent.push_back(urgent);
    };
    // The port asked for is ignored: port 0 on the loopback address lets the system pick a free
    // one, so tests do not collide.
    services.serverFactory = [](int) { return http::engine::CreateServer("127.0.0.1", 0); };
    services.pairing.makeRegistration = [this](const std::string&) {
      ++registrationsMade;
      return std::make_unique<FakeRegistration>(registered);
    };
    services.pairing.deviceName = [] { return std::string("TB-330_000012"); };
    services.pairing.softwareVersion = [] { return std::string("1.0"); };
    services.pairing.primaryInterface = [] { return std::string("eth0"); };
    services.pairing.boardType = 3;
    services.pairing.run = [](std::function<void()> work) { work(); };
    services.voiceClients.clientManager = m_commands.get();
    services.voiceClients.clientConfig = m_clientConfig->get();
    // Events of the voice clients are deleted here and do not show up in posted.
    services.voiceClients.post = [](fcEvent* e) { delete e; };
    services.voiceClients.boardType = 3;
    services.voiceClients.subscribe = false;
    services.subscribe = false;
    return services;
  }
  ZELConfig& Config() { return **m_zel; }
  // "client_oxr.bpv2." and the other user id as 8 hexadecimal digits.
  std::string OtherName() {
    // Eight digits and the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08x", Config().GetOtherUserId());
    return std::string("client_oxr.bpv2.") + hex;
  }
  FCSharedPtr<Presence::Conference> AddConference(uint32_t key) {
    // The qualified name calls the base manager's version directly, past any override in the
    // derived manager.
    return m_presence->Presence::Manager::AddConference(ConferenceKey(key), "C" + std::to_string(key));
  }
  std::vector<uint32_t> Assignments() {
    Config::ConnectionList keys;
    Config().GetProgramAssignments(keys);
    std::vector<uint32_t> ids;
    for (const auto& k : keys) ids.push_back(k.GetId());
    return ids;
  }
  // Runs the executable events posted so far.
  void RunPostedUiWork() {
    // Events of other kinds are passed over. Nothing is removed from posted, so a second call runs
    // the same work again.
    for (const auto& event : posted) {
      if (auto* executable = dynamic_cast<const fcExecutableUIEvent*>(event.get())) executable->Execute();
    }
  }

  // Declared first and so destroyed last: the files stay in place until the other members are
  // gone.
  testsupport::SimRoot m_root;
  std::unique_ptr<FCConfig> m_store;
  std::unique_ptr<LocalSingleton<IClientConfig>> m_clientConfig;
  std::unique_ptr<voicetest::RecordingClientManager> m_commands;
  std::unique_ptr<LocalSingleton<ZELConfig>> m_zel;
  LocalSingleton<IClient::Manager> m_presence;
  CZELClientPresence::VoiceClientHolder m_holder;
  NoStationEvents m_events;
  voicetest::RecordingDelegate m_primary;
  voicetest::RecordingDelegate m_secondary;
  std::vector<std::unique_ptr<fcEvent>> posted;
  std::vector<bool> postedUrgent;
  std::vector<discovery::PairingInfoItem> registered;
  int registrationsMade = 0;
};

}  // namespace app_test
