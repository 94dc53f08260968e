/*
 * Fills a presence manager with one server, one logged-in station and three conferences, then
 * reads and changes it through ClientPresenceKeysetModel. The station has joined conference 5
 * only, so the other conferences show the answers for a missing link. Control events are set
 * through the model and checked on the manager's own link object.
 */
#include <gtest/gtest.h>

#include "base/clientpresencemanager.h"
#include "runtime/threadrole.h"
#include "support/local_singleton.h"
#include "ui/keysets/keysetadapters.h"

namespace {

using Presence::ConferenceKey;
using Presence::ParticipantKey;

class ClientPresenceAdapter : public testing::Test {
 protected:
  // The join comes last because it names both the station and conference 5.
  ClientPresenceAdapter() {
    manager->CreateCollections();
    manager->AddServer(Presence::ServerKey(1), "host", "10.0.0.1", OXPAddress::FromGroups(0xa, 1, 7, 0), "1.0");
    EXPECT_TRUE(manager->LoginParticipantWithServerBypass(OXPAddress::FromGroups(0xa, 1, 7, 1),
                                                          ParticipantKey(kStation), "client_oxr.bp", "Station"));
    for (uint32_t id : {3u, 5u, 0x9000u}) manager->AddConference(ConferenceKey(id), "C" + std::to_string(id));
    manager->JoinConference(Presence::ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(5)),
                            Presence::CONF_REQUEST_LISTEN);
  }
  // The body runs before the members are destroyed, so the manager is reset while m_role still
  // holds.
  ~ClientPresenceAdapter() override { manager.Reset(); }

  static constexpr uint32_t kStation = 0x1a2b;
  // Logins belong to the scheduler thread; this thread stands in for it.
  ScopedThreadRole m_role{ThreadRole::kOxpProcessing};
  LocalSingleton<IClient::Manager> manager;
  ClientPresenceKeysetModel model{*manager};
};

TEST_F(ClientPresenceAdapter, ListsTheConferencesAndTheStationsLinks) {
  std::vector<ConferenceKey> keys;
  model.ListConferences(keys);
  EXPECT_EQ(keys, (std::vector<ConferenceKey>{ConferenceKey(3), ConferenceKey(5), ConferenceKey(0x9000)}));
  // The same vector is reused on purpose: each call must replace the old content, not add to it.
  model.ListLinkedConferences(ParticipantKey(kStation), keys);
  EXPECT_EQ(keys, std::vector<ConferenceKey>{ConferenceKey(5)});
  model.ListLinkedConferences(ParticipantKey(0x77), keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(model.HasParticipantConfLink(ParticipantKey(kStation), ConferenceKey(5)));
  EXPECT_FALSE(model.HasParticipantConfLink(ParticipantKey(kStation), ConferenceKey(3)));
}

TEST_F(ClientPresenceAdapter, SetsTheLinksTalkAndControlEventBits) {
  const auto link =
      manager->GetParticipantConfLink(Presence::ParticipantConfLinkKey(ParticipantKey(kStation), ConferenceKey(5)));
  ASSERT_TRUE(link);
  EXPECT_TRUE(model.SetLinkControlEvent(0, ParticipantKey(kStation), ConferenceKey(5), true));
  // Event 0 is bit value 2 and event 1 is bit value 1, so both give 3, and clearing event 0 leaves
  // 1.
  EXPECT_EQ(link->GetEvents(), 2u);
  EXPECT_TRUE(model.SetLinkControlEvent(1, ParticipantKey(kStation), ConferenceKey(5), true));
  EXPECT_EQ(link->GetEvents(), 3u);
  EXPECT_TRUE(model.SetLinkControlEvent(0, ParticipantKey(kStation), ConferenceKey(5), false));
  EXPECT_EQ(link->GetEvents(), 1u);
  // Without a link there is nothing to set, and the call reports false.
  EXPECT_FALSE(model.SetLinkControlEvent(0, ParticipantKey(kStation), ConferenceKey(3), true));
}

}  // namespace
