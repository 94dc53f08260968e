// The connection events: their clones, the command forwarder's table, the
// poster of completed presence links, the ownership of wrapped payloads
// through the event manager, and command 34 reaching the role manager.
#include "core/hostlink/connectionevents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/hostlink/rolemanager.h"
#include "support/local_singleton.h"
#include "twfc/fceventmanager.h"
#include "zelconfig_fixture.h"

namespace {

using Presence::ConferenceConfLinkKey;
using Presence::ConferenceKey;
using Presence::ParticipantConfLinkKey;
using Presence::ParticipantKey;

// The client events a listener saw, one text each.
class RecordingDispatcher : public IClientEventDispatcher {
 public:
  // Renders the event to text during the call, so nothing refers to it afterwards. The connection
  // id follows if the event has one, then the fields of the first kind that matches. A kind
  // without a branch leaves just the leading parts, as in "type12 id3".
  void DispatchEvent(const IClientEvent& event) override {
    std::ostringstream text;
    text << "type" << event.GetType();
    if (const auto* c = dynamic_cast<const IClientCnctEvent*>(&event)) text << " id" << c->GetConnectionId();
    if (const auto* s = dynamic_cast<const ICDataConnectionStatus*>(&event)) {
      text << (s->connected ? " up" : " down") << " reason" << s->reason;
    } else if (const auto* o = dynamic_cast<const ICPresenceServerOnLine*>(&event)) {
      text << " server" << o->serverKey;
    } else if (const auto* n = dynamic_cast<const ICNewConferenceItem*>(&event)) {
      text << " conf" << n->conferenceKey << " value" << n->value << " " << n->name << " " << n->listIndex << "/"
           << n->listLength;
    } else if (const auto* r = dynamic_cast<const ICRemoveConferenceItem*>(&event)) {
      text << " conf" << r->conferenceKey;
    } else if (const auto* u = dynamic_cast<const ICConfStatusUpdate*>(&event)) {
      text << " conf" << u->conferenceKey << " value" << u->value;
    } else if (const auto* p = dynamic_cast<const ICContactStatusUpdate*>(&event)) {
      // Keys and addresses come out in decimal and flags as 0 or 1: the table below passes
      // participant 0x22 and address 0xABC and expects "part34" and "addr2748".
      text << " part" << p->participantKey << " status" << p->status << " offline" << p->potentiallyOffline << " addr"
           << p->contactAddress;
    } else if (const auto* f = dynamic_cast<const IClientSlvAuthticationFailed*>(&event)) {
      text << " reason" << f->reason << " flag" << f->flag;
    }
    // The text is finished before the lock is taken, so the mutex covers just the append and the
    // wake-up of a waiting test.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_seen.push_back(text.str());
    m_changed.notify_all();
  }
  // Returns a copy made under the lock, so a test can compare it while a dispatcher thread may
  // still append.
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_seen;
  }
  // The predicate is tested before sleeping, so events that arrived before the call count too.
  // Returns false if fewer than count have arrived after ten seconds; more than count also
  // satisfies it.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_seen.size() >= count; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_seen;
};

// The two links have different first conferences, 5 and 6, so the conference number in an expected
// text tells which link it came from.
const ParticipantConfLinkKey kPartLink(ParticipantKey(0x11), ConferenceKey(5));
const ConferenceConfLinkKey kConfLink(ConferenceKey(6), ConferenceKey(0x10000001));

TEST(CommandForwarder, ForwardsItsCodesAsClientEvents) {
  struct Case {
    // A factory rather than an event, so that a row's event is built when its turn comes and is
    // owned by the loop below.
    std::function<fcEvent*()> make;
    std::vector<std::string> expected;
  };
  // The payload is moved into the wrapper event, which then owns it. The expected text shows the
  // payload's own fields: reason 2 and flag 1.
  auto wrapped = [] {
    return new CIClientEventWrapperEvent<IClientSlvAuthticationFailed>(
        3, std::unique_ptr<IClientSlvAuthticationFailed>(new IClientSlvAuthticationFailed(3, 2, true)));
  };
  // An empty expected list means that nothing may reach the listener. Where a conference
  // connection row is forwarded, its value follows from the code: 7 gives 3 and 10 gives 0.
  const Case cases[] = {
      {[] { return new CDisconnectedConnectionEvent(3, 2); }, {"type1 id3 down reason2"}},
      {[] { return new CAuthenticateConnectionEvent(3, Presence::ServerKey(77), 0x99); },
       {"type0 id3 server77", "type1 id3 up reason0"}},
      {[] { return new CConferenceConfigEvent(3, 5, kPartLink, 2, "Crew", "", 1, 4); },
       {"type5 id3 conf5 value2 Crew 1/4"}},
      // A configuration event of a link names the link's first conference.
      {[] { return new CConferenceConfigEvent(3, 5, kConfLink, 1, "Pgm", "", 0, 1); },
       {"type5 id3 conf6 value1 Pgm 0/1"}},
      {[] { return new CConferenceConfigEvent(3, 6, kPartLink, 0, "", "", 0, 1); }, {"type6 id3 conf5"}},
      {[] { return new CConferenceConnectionEvent(3, 7, kPartLink, 3); }, {"type9 id3 conf5 value3"}},
      {[] { return new CConferenceConnectionEvent(3, 10, kPartLink, 0); }, {"type9 id3 conf5 value0"}},
      // Status codes of links (no status-forward flag) are not forwarded.
      {[] { return new CConferenceConnectionEvent(3, 8, kConfLink, 1); }, {}},
      {[] { return new CConferenceConnectionEvent(3, 17, kConfLink, 0); }, {}},
      {[] { return new CConferenceConnectionEvent(3, 18, kConfLink, 0); }, {}},
      {[] { return new CParticipantEvent(3, 0x22, 0xABC, 1, 4, true); },
       {"type2 id3 part34 status4 offline1 addr2748"}},
      {[] { return new fcEventConnectionOXP(3, 0, 24); }, {"type12 id3"}},
      {wrapped, {"type20 id3 reason2 flag1"}},
      {[] { return new fcEventConnectionOXP(3, 0, 0); }, {}},
      {[] { return new fcEventConnectionOXP(3, 7, 19); }, {}},
      {[] { return new fcEventConnectionOXP(3, 0, 23); }, {}},
      {[] { return new CRawDataEvent(3, reinterpret_cast<const uint8_t*>("ab"), 2); }, {}},
      // Another event id is not the forwarder's.
      {[] { return new fcEventCommandOXP(3, 34); }, {}},
  };
  int index = 0;
  for (const Case& c : cases) {
    // Rows have no names, so a failure is identified by its index in the table, counted from 0.
    SCOPED_TRACE(index++);
    // A fresh listener for each row keeps the events of earlier rows out of the comparison.
    RecordingDispatcher listener;
    OxpCommandForwarder forwarder(&listener);
    std::unique_ptr<fcEvent> event(c.make());
    // Forward takes the event by reference and dispatches before it returns, so the result can be
    // read without waiting and the event stays owned here.
    forwarder.Forward(*event);
    EXPECT_EQ(c.expected, listener.Seen());
  }
}

TEST(ConnectionEvents, ClonesKeepKindAndFields) {
  // The checks after the loop pick events by position (1, 4, 6 and 7), so a new entry belongs at
  // the end of this list.
  std::vector<std::unique_ptr<fcEvent>> originals;
  originals.emplace_back(new CNewConnectionEvent(4, "user"));
  // The connection id is the last argument here, after code, participant and conference, while the
  // other events of this list take it first.
  originals.emplace_back(new CConferenceCommandEvent(9, 0x11, 5, 4));
  originals.emplace_back(new fcEventIpAuthenticateResult(4, true));
  originals.emplace_back(new CConferenceConfigEvent(4, 5, kPartLink, 2, "Crew", "x", 1, 4));
  originals.emplace_back(new CRawDataEvent(4, reinterpret_cast<const uint8_t*>("raw"), 3));
  originals.emplace_back(new CParticipantDisplayNameEvent(4, 0x11, "Ann"));
  // The middle argument, 9, is the event's data and the last, 19, its code; the end of the test
  // reads both back from the clone.
  originals.emplace_back(new fcEventConnectionOXP(4, 9, 19));
  originals.emplace_back(new CIClientEventWrapperEvent<IClientSlvTextEvent>(
      4, std::unique_ptr<IClientSlvTextEvent>(new IClientSlvTextEvent(4, 0x01020003, {'h', 'i'}))));
  originals.emplace_back(new CIClientEventWrapperEvent<IClientSipDialOutEvent>(
      4, std::unique_ptr<IClientSipDialOutEvent>(new IClientSipDialOutEvent(4, "+41"))));
  for (const auto& original : originals) {
    std::unique_ptr<fcEvent> copy(original->Clone());
    // Dereferencing compares the dynamic types, so a class that merely inherited its base's Clone
    // would fail here.
    EXPECT_EQ(typeid(*original), typeid(*copy));
    EXPECT_EQ(original->getKey(), copy->getKey());
    // Called through fcEvent, this compares the base class's data value. The bytes of a
    // CRawDataEvent come from that class's own GetData and are checked separately below.
    EXPECT_EQ(original->GetData(), copy->GetData());
  }
  std::unique_ptr<fcEvent> c(originals[1]->Clone());
  // Casting to a reference throws on a wrong type, which fails the test instead of reading through
  // a null pointer.
  const auto& command = dynamic_cast<const CConferenceCommandEvent&>(*c);
  EXPECT_EQ(9u, command.GetCode());
  EXPECT_EQ(0x11u, command.GetParticipantKey());
  EXPECT_EQ(5u, command.GetConferenceKey());
  EXPECT_EQ(4u, command.GetConnectionId());
  std::unique_ptr<fcEvent> t(originals[7]->Clone());
  const auto& text = dynamic_cast<const CIClientEventWrapperEvent<IClientSlvTextEvent>&>(*t);
  // The payload was built from two characters; the text it returns carries a terminating 0 as a
  // third element.
  EXPECT_EQ((std::vector<uint32_t>{'h', 'i', 0}), text.GetTypedPayload().GetText());
  // The clone owns a payload of its own.
  EXPECT_NE(&text.GetPayload(), &dynamic_cast<const CIClientEventWrapperBase&>(*originals[7]).GetPayload());
  std::unique_ptr<fcEvent> r(originals[4]->Clone());
  EXPECT_EQ((std::vector<uint8_t>{'r', 'a', 'w'}), dynamic_cast<const CRawDataEvent&>(*r).GetData());
  std::unique_ptr<fcEvent> d(originals[6]->Clone());
  EXPECT_EQ(19u, dynamic_cast<const fcEventConnectionOXP&>(*d).GetCode());
  EXPECT_EQ(9, d->GetData());
}

TEST(ConnectionEvents, PermissionsMapToCommandCodes) {
  // Pairs of permission and expected code. 1 to 3 have codes of their own; 0 and values above 3,
  // up to the largest, fall back to 10.
  const uint32_t cases[][2] = {{0, 10}, {1, 8}, {2, 9}, {3, 7}, {4, 10}, {0xFFFFFFFF, 10}};
  for (const auto& c : cases) EXPECT_EQ(c[1], CConferenceCommandEvent::CodeOfPermission(c[0])) << c[0];
}

TEST(ConnectionEvents, PosterPostsConferenceConnectionEventsOfCompletedLinks) {
  std::vector<std::unique_ptr<fcEvent>> posted;
  // The callback receives a raw pointer and takes over ownership, so the posted events live until
  // the end of the test.
  ConnectionEventPoster poster([&](fcEvent* e) { posted.emplace_back(e); });
  IClient::IConnectionEvents& events = poster;
  events.PostConferenceConnectionEvent(7, 8, kPartLink);
  events.PostConferenceConnectionEvent(7, 17, kConfLink);
  // Must stop the test on failure, because both elements are indexed below.
  ASSERT_EQ(2u, posted.size());
  const auto& part = dynamic_cast<const CConferenceConnectionEvent&>(*posted[0]);
  EXPECT_EQ(fcEventIP::connectionCommand, part.getKey());
  EXPECT_EQ(8u, part.GetCode());
  EXPECT_EQ(7u, part.GetConnectionId());
  EXPECT_FALSE(part.IsConferenceLink());
  EXPECT_TRUE(part.IsStatusForward());
  EXPECT_EQ(kPartLink, part.GetPartConfKey());
  // No value was passed to the poster: code 8 alone yields 1, the reverse of CodeOfPermission,
  // which maps 1 to 8.
  EXPECT_EQ(1u, part.GetValue());  // listen, as the code says
  const auto& link = dynamic_cast<const CConferenceConnectionEvent&>(*posted[1]);
  EXPECT_TRUE(link.IsConferenceLink());
  EXPECT_FALSE(link.IsStatusForward());
  EXPECT_EQ(kConfLink, link.GetConfConfKey());
  // A conference link reports its first conference, 6, and not the second, 0x10000001.
  EXPECT_EQ(6u, link.GetConferenceKey());
}

// Wrapped payloads pass through the event manager: it deletes each event
// (and with it its payload) once, after the handlers ran or when it drops
// the event; a leak or a double delete shows under ASan.
TEST(ConnectionEvents, WrappedPayloadsBelongToTheirEvent) {
  // Declared outside the manager's block, so the listener outlives handlers that run while the
  // manager shuts down and can be read afterwards.
  RecordingDispatcher listener;
  auto forwarder = std::make_shared<OxpCommandForwarder>(&listener);
  {
    LocalSingleton<fcEventManager> manager;
    // The handler is a plain function without captures; the forwarder reaches it through the
    // untyped first argument, so the cast must name the type passed as the last argument.
    ASSERT_TRUE(manager->RegisterEvent(
        fcEventIP::connectionCommand, "connectionCommand", fcEvent::CLASS_IP,
        [](void* s, const fcEvent& e) { static_cast<OxpCommandForwarder*>(s)->Forward(e); }, forwarder));
    // Two posts in each of 50 rounds make the 100 events awaited below. The round number serves as
    // connection id.
    for (uint32_t i = 0; i < 50; ++i) {
      manager->Post(new CIClientEventWrapperEvent<IClientSipDialInfoOutboundCallEvent>(
                        i, std::unique_ptr<IClientSipDialInfoOutboundCallEvent>(
                               new IClientSipDialInfoOutboundCallEvent(i, std::string(64, 'd')))),
                    false);
      manager->Post(new CIClientEventWrapperEvent<IClientSlvTextEvent>(
                        i, std::unique_ptr<IClientSlvTextEvent>(new IClientSlvTextEvent(i, i, {'a', 'b', 'c'}))),
                    false);
    }
    EXPECT_TRUE(listener.WaitFor(100));
    // Events still queued when the manager goes are deleted with it.
    for (uint32_t i = 0; i < 20; ++i) {
      // No wait follows these posts: some may be handled and others still be queued when the block
      // ends, so the final count lies between 100 and 120.
      manager->Post(new CIClientEventWrapperEvent<ICReceivedChatMsg>(
                        i, std::unique_ptr<ICReceivedChatMsg>(new ICReceivedChatMsg(i, 1, "u", "msg", 2))),
                    false);
    }
  }
  EXPECT_GE(listener.Seen().size(), 100u);
  // The first post was the dial info event of round 0, and its text has no fields because the
  // listener has no branch for that kind.
  EXPECT_EQ("type24 id0", listener.Seen()[0]);
}

// The singleton's forwarder hands "connectionCommand" events to its target
// on the IP dispatcher; code 4 gives server online, then data link up.
TEST(ConnectionEvents, InstalledForwarderReceivesPostedEvents) {
  RecordingDispatcher listener;
  OxpCommandForwarder::Install(&listener);
  ASSERT_TRUE(OxpCommandForwarder::Installed());
  fcPostEvent(new CAuthenticateConnectionEvent(12, Presence::ServerKey(5), 1));
  fcPostEvent(new CDisconnectedConnectionEvent(12, 3));
  // Two posted events give three client events, since the authentication yields two.
  ASSERT_TRUE(listener.WaitFor(3));
  OxpCommandForwarder::Uninstall();
  EXPECT_FALSE(OxpCommandForwarder::Installed());
  // The exact order matters: the events arrive as posted, and server online precedes data link up.
  EXPECT_EQ((std::vector<std::string>{"type0 id12 server5", "type1 id12 up reason0", "type1 id12 down reason3"}),
            listener.Seen());
}

// Command 34 on "oxpCommand" reaches a role manager subscribed to the event
// manager: it reloads the role (here the local one).
class RecordingApplication : public IRoleApplication {
 public:
  http::Client* GetHttpClient() override { return nullptr; }
  void ChangeRole(uint32_t roleId) override {
    std::lock_guard<std::mutex> lock(mutex);
    roles.push_back(roleId);
    changed.notify_all();
  }
  // Public because the test's post callback and its wait share this mutex and condition with
  // ChangeRole.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> roles;
};

// Both hooks are emptied, so a reload shows itself in this test through ChangeRole and the post
// callback.
class LocalRoleManager : public CRoleManager {
 public:
  using CRoleManager::CRoleManager;
  void ApplyRoleChange(const JSONValue&) override {}
  void OnGetRoleFailure(bool) override {}
};

// Drops the callback it is given, so no retry can fire during the test.
class NullTimer : public CRoleManager::RetryTimer {
 public:
  void Arm(int64_t, std::function<void()>) override {}
  void Disarm() override {}
  bool IsArmed() const override { return false; }
};

class RoleCommandTest : public ZelConfigTest {};

TEST_F(RoleCommandTest, PostedCommand34ReachesTheRoleManager) {
  Start();
  RecordingApplication app;
  // The role manager posts after it changed the role: the test waits for
  // both, so the dispatcher never posts into a finished test.
  std::vector<std::unique_ptr<fcEvent>> posted;
  auto manager = std::make_shared<LocalRoleManager>(
      app, Config(), std::unique_ptr<CRoleManager::RetryTimer>(new NullTimer), [&](fcEvent* e) {
        // Guarding the posted events with the application's mutex lets a single wait cover both
        // the role change and the post.
        std::lock_guard<std::mutex> lock(app.mutex);
        posted.emplace_back(e);
        app.changed.notify_all();
      });
  manager->Start();
  // Another command of the same event is not the role's.
  fcPostEvent(new fcEventCommandOXP(1, fcEventCommandOXP::kDestroyConnection));
  // Posted after the other command, so a reload wrongly caused by that one would add a second
  // entry to the roles.
  fcPostEvent(new fcEventCommandOXP(1, fcEventCommandOXP::kRoleChanged));
  {
    std::unique_lock<std::mutex> lock(app.mutex);
    ASSERT_TRUE(
        app.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !app.roles.empty() && !posted.empty(); }));
  }
  // The wait's lock has been released by now; the callbacks take the same mutex and could
  // otherwise block while the manager stops.
  manager->Stop();
  std::lock_guard<std::mutex> lock(app.mutex);
  // Comparing the whole list checks the count as well: exactly one change, to role 0.
  EXPECT_EQ(std::vector<uint32_t>{0}, app.roles);
}

}  // namespace
