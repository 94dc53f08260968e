// The presence manager used from several threads at once, as the station
// does (host handlers, UI requests, REST dumps): no deadlock, no torn model.
// Most useful under ThreadSanitizer (./test.sh --tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>
#include <vector>

#include "manager_fixture.h"
#include "presence/manager.h"

namespace manager_test {
namespace {

TEST_F(ManagerTest, HostUpdatesUiRequestsAndDumpsRunTogether) {
  Online(1, 0xa);
  for (uint32_t c = 1; c <= 4; ++c) Conf(c);
  Conf(0x9001);
  Conf(0x10000);
  constexpr uint32_t kRounds = 60;
  std::atomic<bool> hostsDone{false};

  // Two host threads, each with its own participants, logging in, joining,
  // leaving and going offline.
  auto host = [&](uint32_t first) {
    for (uint32_t round = 0; round < kRounds; ++round) {
      const uint32_t id = first + round % 8;
      const ParticipantKey key(id);
      manager.LoginParticipant(Addr(0xa, 1, 7, static_cast<uint16_t>(id)), key, "client_oxr.bp.1", "P");
      manager.JoinConference(LinkKey(id, 1 + round % 4), Presence::CONF_REQUEST_TALK);
      manager.JoinConference(LinkKey(id, 0x10000), Presence::CONF_REQUEST_LISTEN);
      manager.JoinConference(LinkKey(id, 0x9001), Presence::CONF_REQUEST_TALK_LISTEN);
      manager.IncomingCallFromParticipant(LinkKey(id, 1 + round % 4), round % 2 == 0);
      manager.SetParticipantAudioDetection(key, round % 3 == 0);
      if (round % 5 == 4) manager.LeaveConference(LinkKey(id, 0x9001));
      if (round % 7 == 6) manager.ModifyParticipantStatus(key, Presence::PRESENCE_STATUS_OFFLINE);
      if (round % 11 == 10) {
        manager.AddConference(ConferenceKey(0x9001), "private");
        manager.LinkConferences(ConfLinkKey(1, 0x10000), round % 2);
      }
    }
  };
  // The UI thread changing volumes and mutes of the same links.
  auto ui = [&] {
    for (uint32_t round = 0; round < kRounds || !hostsDone.load(); ++round) {
      const uint32_t id = 0x10 + round % 16;
      manager.SetConferenceVolume(LinkKey(id, 0x10000), static_cast<uint16_t>(round), true);
      manager.MuteConference(LinkKey(id, 1 + round % 4));
      manager.UnMuteConference(LinkKey(id, 1 + round % 4));
    }
  };
  // The REST route and the debug dump.
  auto dumps = [&] {
    for (uint32_t round = 0; round < 4 || !hostsDone.load(); ++round) {
      std::ostringstream out;
      manager.PrintOn(out, true, round % 2 == 0 ? Presence::Manager::DUMP_JSON : Presence::Manager::DUMP_TEXT);
      EXPECT_EQ(out.str().find("probably deadlocked"), std::string::npos);
    }
  };

  std::thread first(host, 0x10);
  std::thread second(host, 0x18);
  std::thread uiThread(ui);
  std::thread dumpThread(dumps);
  first.join();
  second.join();
  hostsDone.store(true);
  uiThread.join();
  dumpThread.join();

  // Every remaining link has both ends, and each end holds it.
  manager.Participants().ForEach([&](const FCSharedPtr<Presence::Participant>& participant) {
    EXPECT_EQ(participant->GetServer(), manager.GetServerFromId(ServerKey(1)));
    participant->GetConferenceLinks().ForEach([&](const FCSharedPtr<Presence::ParticipantConfLink>& link) {
      EXPECT_EQ(manager.GetParticipantConfLink(link->GetKey()), link);
      EXPECT_TRUE(link->GetConference()->HasParticipantLink(link->GetKey()));
      return true;
    });
    return true;
  });
  // The host goes: nothing of its participants is left.
  EXPECT_TRUE(manager.ServerOffline("10.0.0.10"));
  EXPECT_EQ(manager.ParticipantCount(), 0u);
  EXPECT_EQ(manager.ParticipantLinkCount(), 0u);
}

}  // namespace
}  // namespace manager_test
