// The relays' conference links made through the client manager and the
// presence client layer, for the participant of the relays' connection.
#include "core/hostlink/relaylinkservices.h"

#include <gtest/gtest.h>

#include "base/clientpresencemanager.h"
#include "clientmanager_fixture.h"
#include "support/trace_capture.h"

namespace {

class RelayLinkServicesTest : public clienttest::ClientManagerTest {
 protected:
  void SetUp() override {
    ClientManagerTest::SetUp();
    m_presence->CreateCollections();
  }
  void TearDown() override {
    m_presence.Reset();
    ClientManagerTest::TearDown();
  }
  LocalSingleton<IClient::Manager> m_presence;
  std::atomic<uint32_t> m_connection{0};
};

TEST_F(RelayLinkServicesTest, LinksBelongToTheParticipantOfTheRelaysConnection) {
  ClientRelayConferenceLinkServices services(Manager(), *m_presence, [this] { return m_connection.load(); });
  // No connection yet: nothing to look up or join.
  EXPECT_FALSE(services.GetParticipantConfLink(6));
  {
    test_support::TraceCapture trace;
    EXPECT_FALSE(services.JoinConferenceAndTrackIncomplete(6));
    EXPECT_TRUE(trace.Contains("not joined"));
  }
  const int32_t id = Create();
  m_connection = static_cast<uint32_t>(id);
  TakePosted();
  // The request goes to the host through the connection's task.
  services.UpdateConference(static_cast<uint32_t>(id), 6, 1);
  const auto* command = dynamic_cast<const CConferenceCommandEvent*>(LastPostedEvent());
  ASSERT_NE(nullptr, command);
  EXPECT_EQ(8u, command->GetCode());
  EXPECT_EQ(0x21u, command->GetParticipantKey());
  With(id, [](IClientTask& t) {
    auto action = t.DequeueConferenceAction();
    ASSERT_TRUE(action);
    EXPECT_EQ(6u, action->m_conferenceKey);
    EXPECT_EQ(1, action->m_value);
  });
  // The link is made for the task's participant and followed until the
  // missing participant arrives.
  m_presence->AddConference(Presence::ConferenceKey(6), "C6");
  auto link = services.JoinConferenceAndTrackIncomplete(6);
  ASSERT_TRUE(link);
  EXPECT_EQ(Presence::ParticipantConfLinkKey(Presence::ParticipantKey(0x21), Presence::ConferenceKey(6)),
            link->GetKey());
  EXPECT_EQ(1u, m_presence->GetIncompletePartConfLinkCount());
}

}  // namespace
