// A call as the station sees it: the media set-up its codec settings give,
// the owner's media settings, volumes and pause, the states and the
// manager's bookkeeping of its connections.
#include "../support/trace_capture.h"
#include "manager_harness.h"
#include "oxp/oxp_wire.h"

namespace {

using namespace oxp_mgr_test;
using test_support::TraceCapture;

TEST(OxpFrameDuration, FollowsTheCodecFamilyAndRefusesZero) {
  struct Case {
    uint16_t family, fpp, frameTime;
    uint32_t rate;
    bool matrix;
    int expected;
  };
  const Case cases[] = {
      {OXP_CODEC_PCM, 2, 0, 48000, false, 2},     {OXP_CODEC_WAVPACK, 3, 0, 48000, false, 3},
      {OXP_CODEC_0004, 4, 0, 48000, false, 4},    {OXP_CODEC_G722, 2, 0, 48000, false, 10},
      {OXP_CODEC_G722, 2, 0, 48000, true, 2},     {OXP_CODEC_SPEEX, 2, 0, 48000, false, 40},
      {OXP_CODEC_OPUS, 1, 960, 48000, false, 20}, {OXP_CODEC_OPUS, 2, 480, 24000, false, 40},
      {OXP_CODEC_OPUS, 1, 16, 48000, false, 0},                                            // less than a millisecond
      {OXP_CODEC_OPUS, 1, 960, 0, false, 0},      {OXP_CODEC_PCM, 0, 0, 48000, false, 0},  // no frames per packet
      {OXP_CODEC_OPUS, 0, 960, 48000, false, 0},  {0x1000, 1, 960, 48000, false, 0},       // unknown family
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OXPFrameDurationMs(c.family, c.fpp, c.frameTime, c.rate, c.matrix), c.expected)
        << std::hex << c.family << std::dec << " fpp " << c.fpp << " time " << c.frameTime << " rate " << c.rate;
  }
}

TEST(OxpManagerStatic, UsableIPv4Addresses) {
  const std::pair<const char*, bool> cases[] = {
      {"10.0.0.1", true},   {"1.2.3.4", true},  {"254.1.1.1", true},  {"223.255.0.1", true}, {"240.0.0.1", true},
      {"127.0.0.1", false}, {"0.1.2.3", false}, {"255.1.1.1", false}, {"224.0.0.5", false},  {"239.1.1.1", false},
      {"", false},          {"10.0.0", false},  {"host", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OXPManager::IsUsableIPv4Address(c.first), c.second) << c.first;
}

using ConnectionTest = ManagerTest;

TEST_F(ConnectionTest, ConnectingSetsUpTheMediaPathWithTheOwnersSettings) {
  StartBoth();
  auto near = a->ContactRemoteOXP(Params(b->GetListenPort()), 0);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->GetState(), OXPConnection::kConnecting);
  near->GetMediaConfiguration().jitter_max = 120;
  near->GetMediaConfiguration().silence_detection = true;
  ASSERT_TRUE(CyclesUntil([&] { return near->GetState() == OXPConnection::kConnected && b->connected == 1; }));
  auto* path = static_cast<FakeAudioPath*>(near->GetAudioPath());
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(path->calls,
            (std::vector<std::string>{"Initializing", "Attach", "Transmission", "AudioProcessing", "Silence"}));
  EXPECT_EQ(near->GetFrameDurationMs(), 20);
  EXPECT_EQ(path->incoming.frame_duration_ms, 20);
  EXPECT_EQ(path->outgoing.frame_duration_ms, 20);
  EXPECT_EQ(path->incoming.codec_family, OXP_CODEC_OPUS);
  EXPECT_EQ(path->incoming.audio_sampling_rate, 48000u);
  EXPECT_EQ(path->incoming.network_sampling_rate, 48000u);
  EXPECT_EQ(path->incoming.jitter_min, 0);
  EXPECT_EQ(path->incoming.jitter_expected, 20);
  EXPECT_EQ(path->incoming.jitter_max, 120);
  EXPECT_EQ(path->incoming.jitter_reduce_waiting_period, 300);
  EXPECT_TRUE(path->incoming.jitter_reduce_by_auto_delete);
  EXPECT_EQ(path->outgoing.jitter_max, 0);  // jitter belongs to the incoming side

  // The far end's defaults: no silence configuration.
  auto far = b->First();
  auto* farPath = static_cast<FakeAudioPath*>(far->GetAudioPath());
  ASSERT_NE(farPath, nullptr);
  EXPECT_EQ(farPath->calls.back(), "AudioProcessing");
  EXPECT_EQ(farPath->incoming.jitter_max, 80);

  // Volume pairs: a negative volume removes the pair.
  near->SetVolumeForIncomingUser(5, 1, 80);
  near->SetVolumeForIncomingUser(5, 1, 0);
  near->SetVolumeForIncomingUser(5, 1, -1);
  const uint64_t pair = uint64_t{5} << 32 | 1;
  EXPECT_EQ(path->volumes, (std::vector<std::pair<uint64_t, int>>{{pair, 80}, {pair, 0}, {pair, -1}}));
  near->PauseMedia();
  near->ResumeMedia();
  EXPECT_EQ(path->calls[path->calls.size() - 2], "Pause");
  EXPECT_EQ(path->calls.back(), "Resume");

  // A second connected report changes nothing.
  {
    TraceCapture trace;
    near->OnConnected();
    EXPECT_TRUE(trace.Contains("Failed to connect as current state is no more connecting"));
  }
  EXPECT_EQ(a->connected, 1);
  EXPECT_EQ(near->GetState(), OXPConnection::kConnected);

  near->HangUp("Bye");
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0 && b->GetConnectionCount() == 0; }));
  EXPECT_EQ(near->GetState(), OXPConnection::kDisconnected);
  EXPECT_EQ(path->calls.back(), "Disconnected");
  EXPECT_FALSE(path->destroyed);  // still referenced here
  near.reset();
  far.reset();
  EXPECT_TRUE(path->destroyed);
  EXPECT_TRUE(farPath->destroyed);
}

TEST_F(ConnectionTest, G722ToARouterConnectsWithTenMillisecondFrames) {
  StartBoth();
  OXPConnectionParams p = Params(b->GetListenPort());
  p.codec_family = OXP_CODEC_G722;
  p.sampling_rate = 16000;
  p.frames_per_packet = 2;
  auto near = Connect(p);
  ASSERT_TRUE(near);
  EXPECT_EQ(near->GetFrameDurationMs(), 10);
  EXPECT_EQ(b->First()->GetFrameDurationMs(), 10);
  EXPECT_EQ(b->First()->GetCodecFamily(), OXP_CODEC_G722);
}

TEST_F(ConnectionTest, CodecSettingsWithoutAFrameDurationNeverStartACall) {
  StartBoth();
  OXPConnectionParams p = Params(b->GetListenPort());
  p.frame_time = 16;  // 16 samples at 48 kHz: no whole millisecond
  TraceCapture trace;
  EXPECT_FALSE(a->ContactRemoteOXP(p, 0));
  EXPECT_TRUE(trace.Contains("give no frame duration"));
  EXPECT_EQ(a->GetConnectionCount(), 0u);
  p = Params(b->GetListenPort());
  p.frames_per_packet = 0;
  EXPECT_FALSE(a->ContactRemoteOXP(p, 0));
  Cycles(100);
  EXPECT_EQ(b->GetConnectionCount(), 0u);  // no NEW went out
  EXPECT_EQ(CallCount(), 0u);
}

TEST_F(ConnectionTest, DeniedCallEndsOnBothSidesWithTheDenialReason) {
  StartBoth();
  b->answer = 1;
  auto near = a->ContactRemoteOXP(Params(b->GetListenPort()), 0);
  ASSERT_TRUE(near);
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0 && b->ended.size() == 1; }));
  // The caller hears an ordinary hang-up that names the denial.
  EXPECT_EQ(a->ended.at(0).reason, OXP_REASON_REMOTE_HANGUP);
  EXPECT_EQ(a->ended.at(0).text, "Call Denied");
  EXPECT_EQ(b->ended.at(0).reason, OXP_REASON_DENIED);
  EXPECT_EQ(b->GetConnectionCount(), 0u);
}

TEST_F(ConnectionTest, RingingRouterCallIsFiledByItsNumberUntilItEnds) {
  StartBoth();
  b->answer = 2;  // left ringing
  auto near = a->ContactRemoteOXP(Params(b->GetListenPort(), "oxr.12.station"), 0);
  ASSERT_TRUE(near);
  ASSERT_TRUE(CyclesUntil([&] { return b->GetConnectionCount() == 1 && b->FindRouterConnection(12) != nullptr; }));
  auto far = b->FindRouterConnection(12);
  EXPECT_EQ(far->GetUserName(), "oxr.12.station");
  EXPECT_EQ(far->GetState(), OXPConnection::kConnecting);
  EXPECT_EQ(b->FindRouterConnection(7), nullptr);
  EXPECT_TRUE(far->Answer(nullptr));
  ASSERT_TRUE(CyclesUntil([&] { return far->GetState() == OXPConnection::kConnected; }));
  far->HangUp("Bye");
  EXPECT_EQ(b->FindRouterConnection(12), nullptr);
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0 && b->GetConnectionCount() == 0; }));
}

TEST_F(ConnectionTest, LookupsByNameAndAddressAndDisconnectByName) {
  StartBoth();
  auto first = Connect(Params(b->GetListenPort(), "user.a"));
  ASSERT_TRUE(first);
  auto farFirst = b->First();
  auto second = Connect(Params(b->GetListenPort(), "user.a"));
  ASSERT_TRUE(second);
  auto farSecond = b->First();
  ASSERT_NE(farFirst, farSecond);
  EXPECT_EQ(b->GetConnectionCount(), 2u);
  // The same user from another call: found, never the connection itself.
  EXPECT_EQ(b->FindConnectionWithSameUsername(farFirst), farSecond);
  EXPECT_EQ(b->FindConnectionWithSameUsername(farSecond), farFirst);
  EXPECT_EQ(b->FindConnectionByUserName("user.a"), farFirst);
  EXPECT_EQ(b->FindConnectionByUserName("nobody"), nullptr);
  EXPECT_EQ(b->FindConnectionByPeerKey(0), nullptr);
  EXPECT_EQ(b->FindConnectionByOXPAddress(farSecond->GetRemoteOXPAddress()), farSecond);
  EXPECT_NE(farSecond->GetRemoteOXPAddress(), farFirst->GetRemoteOXPAddress());

  EXPECT_FALSE(b->Disconnect(0, ""));
  EXPECT_FALSE(b->Disconnect(12345, ""));
  // By name: the connection leaves at once, without a HANGUP to the peer.
  EXPECT_TRUE(b->Disconnect(0, "user.a"));
  EXPECT_EQ(b->GetConnectionCount(), 1u);
  EXPECT_EQ(farFirst->GetState(), OXPConnection::kDisconnected);
  Cycles(50);
  EXPECT_EQ(first->GetState(), OXPConnection::kConnected);
  // By address: a hang-up the peer hears of.
  EXPECT_TRUE(a->Disconnect(second->GetRemoteOXPAddress(), ""));
  ASSERT_TRUE(CyclesUntil([&] { return b->GetConnectionCount() == 0; }));
  EXPECT_EQ(b->ended.back().reason, OXP_REASON_REMOTE_HANGUP);
  EXPECT_EQ(b->ended.back().text, "Local Disconnect");
}

TEST_F(ConnectionTest, DisconnectAllHangsUpEveryCallNewestFirst) {
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  LoopbackSocket silent;
  std::vector<uint16_t> callnos;
  for (int i = 0; i < 3; ++i) {
    auto c = a->ContactRemoteOXP(Params(silent.Port(), "user." + std::to_string(i)), 0);
    ASSERT_TRUE(c);
    callnos.push_back(c->GetLocalCallNumber());
  }
  Cycles(2);
  while (!silent.Receive().empty()) {
  }
  a->DisconnectAll();
  Cycles(5);
  std::vector<uint16_t> hangups;
  for (auto d = silent.Receive(); !d.empty(); d = silent.Receive()) {
    if (d.size() >= 14 && d[12] == OXP_TYPE_CONTROL && d[13] == OXP_HANGUP) {
      hangups.push_back(static_cast<uint16_t>(((d[0] & 0x7F) << 8) | d[1]));
    }
  }
  EXPECT_EQ(hangups, (std::vector<uint16_t>{callnos[2], callnos[1], callnos[0]}));
  EXPECT_EQ(a->GetConnectionCount(), 0u);
}

TEST_F(ConnectionTest, UnknownKeyWaitsForTheOwnersValidationOrRejection) {
  StartBoth();
  b->validates = true;
  OXPConnectionParams p = Params(b->GetListenPort());
  p.key_token = "0123456789ABCDEF0123456789ABCDEF";
  auto near = a->ContactRemoteOXP(p, 0);
  ASSERT_TRUE(near);
  ASSERT_TRUE(CyclesUntil([&] { return !b->validationAsked.empty(); }));
  Cycles(20);
  EXPECT_EQ(b->GetConnectionCount(), 0u);  // parked, no call offered yet
  EXPECT_EQ(b->keysAccepted, 0);
  // The key the owner vouches for lets the parked NEW through.
  EXPECT_TRUE(b->ValidateKey(b->validationAsked.front(), p.key_token));
  ASSERT_TRUE(CyclesUntil([&] { return near->GetState() == OXPConnection::kConnected; }));
  EXPECT_EQ(b->keysAccepted, 1);
  near->HangUp("Bye");
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0 && b->GetConnectionCount() == 0; }));

  // A rejected key: the NEW is dropped, and the caller's retransmissions are
  // parked again until the owner rejects them too.
  b->validationAsked.clear();
  auto second = a->ContactRemoteOXP(p, 0);
  ASSERT_TRUE(second);
  ASSERT_TRUE(CyclesUntil([&] { return !b->validationAsked.empty(); }));
  EXPECT_TRUE(b->RejectKey(b->validationAsked.front()));
  Cycles(50);
  EXPECT_EQ(b->GetConnectionCount(), 0u);
  EXPECT_EQ(second->GetState(), OXPConnection::kConnecting);
  second->HangUp("Bye");
}

TEST_F(ConnectionTest, KeyOfTheSystemIsTheOnlyAcceptedKeyByDefault) {
  StartBoth();
  EXPECT_EQ(b->GetDefaultAcceptedKeys(), std::vector<std::string>{kOxpDefaultCallKey});
  OXPConnectionParams p = Params(b->GetListenPort());
  p.key_token = "0123456789ABCDEF0123456789ABCDEF";
  auto near = a->ContactRemoteOXP(p, 0);
  ASSERT_TRUE(near);
  ASSERT_TRUE(CyclesUntil([&] { return !b->validationAsked.empty(); }));
  Cycles(100);
  EXPECT_EQ(b->GetConnectionCount(), 0u);
  EXPECT_EQ(near->GetState(), OXPConnection::kConnecting);
  near->HangUp("Bye");
}

// Two endpoints of one process keep apart: each accepts only its own key,
// answers its incoming calls its own way, and numbers, hears of and ends
// only its own calls.
TEST_F(ConnectionTest, TwoEndpointsInOneProcessKeepTheirKeysAnswersAndCalls) {
  const std::string keyA = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string keyB = "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB";
  a = MakeManager(FreePort());
  b = MakeManager(FreePort());
  oxp_processor_settings settings;
  settings.accepted_key = keyA;
  a->SetSettings(settings);
  settings.accepted_key = keyB;
  b->SetSettings(settings);
  a->answer = 1;  // a denies, b answers at once
  b->answer = 0;
  ASSERT_TRUE(a->Start(nullptr));
  ASSERT_TRUE(b->Start(nullptr));

  // a calls b with b's key: b answers, and a is offered nothing.
  OXPConnectionParams toB = Params(b->GetListenPort(), "bp.toB");
  toB.key_token = keyB;
  auto nearB = Connect(toB);
  ASSERT_TRUE(nearB);
  auto farB = b->First();
  EXPECT_EQ(a->First(), nearB) << "a holds only its own outgoing call";
  EXPECT_EQ(oxp_processor_call_count(a->GetEngine()), 1u);
  EXPECT_EQ(oxp_processor_call_count(b->GetEngine()), 1u);
  // Each endpoint numbers its calls itself: both started from the same clock.
  EXPECT_EQ(nearB->GetLocalCallNumber(), farB->GetLocalCallNumber());

  // b calls a with b's own key: a does not know it and parks it; b is not
  // asked about a key for a call that is not its own.
  OXPConnectionParams toA = Params(a->GetListenPort(), "bp.toA");
  toA.key_token = keyB;
  auto parked = b->ContactRemoteOXP(toA, 0);
  ASSERT_TRUE(parked);
  ASSERT_TRUE(CyclesUntil([&] { return !a->validationAsked.empty(); }));
  EXPECT_TRUE(b->validationAsked.empty());
  EXPECT_EQ(a->GetConnectionCount(), 1u);

  // With a's key, a denies the call as it was told to; b's answer does not
  // leak over.
  toA.username = "bp.toA2";
  toA.key_token = keyA;
  auto denied = b->ContactRemoteOXP(toA, 0);
  ASSERT_TRUE(denied);
  ASSERT_TRUE(CyclesUntil([&] { return denied->GetState() == OXPConnection::kDisconnected; }));
  EXPECT_EQ(denied->GetReasonText(), "Call Denied");
  EXPECT_EQ(a->connected, 1) << "only its own outgoing call connected";
  EXPECT_EQ(b->connected, 1) << "only the call it answered connected";
  ASSERT_EQ(a->ended.size(), 1u);
  EXPECT_EQ(a->ended[0].reason, OXP_REASON_DENIED);
  ASSERT_EQ(b->ended.size(), 1u);
  EXPECT_EQ(b->ended[0].text, "Call Denied");

  parked->HangUp("Bye");
  nearB->HangUp("Bye");
  ASSERT_TRUE(CyclesUntil([&] { return a->GetConnectionCount() == 0 && b->GetConnectionCount() == 0; }));
}

using ConnectionDeathTest = ManagerTest;

TEST_F(ConnectionDeathTest, DestroyingALiveConnectionStopsTheProgram) {
  a = MakeManager(FreePort());
  ASSERT_TRUE(a->Start(nullptr));
  EXPECT_DEATH(
      {
        auto c = std::make_shared<OXPConnection>(*a, nullptr);
        c.reset();
      },
      "");
}

}  // namespace
