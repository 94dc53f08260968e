/*
 * Follows panel input from raw 16-byte records to UI events, first in pieces and then through the
 * running reader. Records are decoded, put together from reads of any size and dispatched to a
 * listener, which in most tests stores the resulting UI event instead of posting it. The reader
 * runs against a FIFO in a simulated root, against scripted devices on a fake clock to check its
 * re-open timing, and once on the real clock to measure processor time. The current listener is
 * shared by the whole process, so a test that installs its own puts the previous one back.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "iolib/appinputevents.h"
#include "iolib/cgpi.h"
#include "platform/boardio.h"
#include "platform/clock.h"
#include "support/sim_root.h"
#include "support/trace_capture.h"
#include "support/wait.h"
#include "twfc/boardidentity.h"
#include "twfc/fceventmanager.h"

namespace {

// The three values the tests compare: the UI event's key, its first data value and its second,
// which carries the kind of input.
struct UiEvent {
  int id, value, kind;
  bool operator==(const UiEvent& o) const { return id == o.id && value == o.value && kind == o.kind; }
};
// Lets gtest print readable events when a comparison fails.
std::ostream& operator<<(std::ostream& out, const UiEvent& e) {
  return out << "{" << e.id << ", " << e.value << ", " << e.kind << "}";
}

// Turns every input into the UI event the standard handler would post and
// keeps it instead of posting.
class RecordingListener : public CGPIEventListener {
 public:
  // The event is never posted, so the unique_ptr frees it here. The lock is needed because the
  // reader thread delivers events while the test thread polls for them.
  void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override {
    std::unique_ptr<fcEventUI> event(NewInputUIEvent(id, value, kind));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({event->getKey(), event->GetData(), event->GetData2()});
  }
  // Returns a copy made under the lock, so the caller can look at it while the reader thread goes
  // on adding events.
  std::vector<UiEvent> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }

 private:
  std::mutex m_mutex;
  std::vector<UiEvent> m_events;
};

// Encodes one record with a fixed time stamp, which no test here checks. The result is a string
// built with an explicit length, so zero bytes survive and tests can join and cut records freely.
std::string Record(uint16_t type, uint16_t code, int32_t value) {
  CGPIInputRecord r;
  r.seconds = 1700000000;
  r.micros = 250000;
  r.type = type;
  r.code = code;
  r.value = value;
  uint8_t bytes[CGPIInputRecord::kSize];
  EncodeInputRecord(r, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes));
}

// An empty expected list means the record must produce no event at all.
struct RecordCase {
  uint16_t type, code;
  int32_t value;
  std::vector<UiEvent> expected;
  const char* logged;  // a line the record must log, or nullptr
};

TEST(InputRecords, BecomeTheUiEventsOfTheirKeys) {
  // For the button rows of type 1 the UI key is the code plus 61, so code 8 gives 69; for type 2
  // it is the code plus 86. A button value of 0 gives kind 1 and other values kind 2, while type 2
  // gives kind 3 and passes its signed value on. Codes 4 and 25 lie outside the known buttons and
  // are logged.
  const RecordCase cases[] = {
      {1, 8, 0, {{69, 0, 1}}, nullptr},  // talk A pressed: the keys report 0 while held
      {1, 8, 1, {{69, 1, 2}}, nullptr},  // talk A released
      {1, 8, 2, {{69, 2, 2}}, nullptr},  // an auto-repeat counts as released
      {1, 2, 0, {{63, 0, 1}}, nullptr},
      {1, 3, 1, {{64, 1, 2}}, nullptr},
      {1, 7, 0, {{68, 0, 1}}, nullptr},
      {1, 10, 0, {{71, 0, 1}}, nullptr},
      {1, 11, 1, {{72, 1, 2}}, nullptr},
      {1, 23, 0, {{84, 0, 1}}, nullptr},
      {1, 24, 0, {{85, 0, 1}}, nullptr},
      {2, 0, 5, {{86, 5, 3}}, nullptr},
      {2, 1, -3, {{87, -3, 3}}, nullptr},
      {1, 4, 0, {}, "EventThread() Unknown event of button type - ev.code:4"},
      {1, 25, 0, {}, "EventThread() Unknown event of button type - ev.code:25"},
      {2, 2, 1, {}, "EventThread() Unknown event of encoder type - ev.code:2"},
      {0, 0, 0, {}, nullptr},  // synchronisation
      {3, 8, 0, {}, nullptr},  // absolute axis
      {4, 4, 7, {}, nullptr},  // miscellaneous
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code << " value " << c.value);
    RecordingListener listener;
    TraceCapture trace;
    const std::string bytes = Record(c.type, c.code, c.value);
    // The listener is passed directly, so this test leaves the shared one alone.
    DispatchInputRecord(DecodeInputRecord(reinterpret_cast<const uint8_t*>(bytes.data())), &listener);
    EXPECT_EQ(listener.Events(), c.expected);
    if (c.logged) {
      EXPECT_EQ(trace.LinesWith(c.logged).size(), 1u) << trace.Text();
    } else {
      // Rows without an expected line must stay silent: ignored record types are normal input and
      // may not fill the log.
      EXPECT_TRUE(trace.LinesWith("EventThread()").empty()) << trace.Text();
    }
  }
}

TEST(InputRecords, AreSixteenLittleEndianBytes) {
  // Two 4-byte times, a 2-byte type, a 2-byte code and a signed 4-byte value, low byte first. The
  // last four bytes read as 0xfffffffd, which is -3.
  const uint8_t bytes[16] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                             0x02, 0x00, 0x01, 0x00, 0xfd, 0xff, 0xff, 0xff};
  const CGPIInputRecord r = DecodeInputRecord(bytes);
  EXPECT_EQ(r.seconds, 0x04030201u);
  EXPECT_EQ(r.micros, 0x08070605u);
  EXPECT_EQ(r.type, 2);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.value, -3);
  uint8_t again[16];
  EncodeInputRecord(r, again);
  // Encoding must give back the same bytes, because the other tests build their input with the
  // encoder.
  EXPECT_EQ(0, std::memcmp(bytes, again, sizeof(bytes)));
}

TEST(InputRecords, SplitOverReadsAreAssembledNeverDropped) {
  const std::string stream = Record(1, 8, 0) + Record(0, 0, 0) + Record(1, 8, 1) + Record(2, 1, -3);
  // The sizes in a split must add up to the 64 bytes of the four records. In {1, 30, 2, 31} the
  // second read completes record one and holds 15 bytes, the third completes record two and holds
  // 1, and the last brings the remaining two records.
  std::vector<std::vector<size_t>> splits = {
      {16, 16, 16, 16}, {3, 13, 3, 13, 3, 13, 3, 13}, {64}, {1, 30, 2, 31}, {15, 17, 15, 17}};
  // Parentheses matter here: they make 64 entries of 1, where braces would make the two entries 64
  // and 1.
  std::vector<size_t> bytewise(64, 1);
  splits.push_back(bytewise);
  for (const auto& split : splits) {
    // A new assembler for each split, since held bytes would otherwise run into the next one.
    CGPIRecordAssembler assembler;
    std::vector<CGPIInputRecord> records;
    size_t at = 0;
    for (size_t n : split) {
      assembler.Feed(reinterpret_cast<const uint8_t*>(stream.data()) + at, n,
                     [&](const CGPIInputRecord& r) { records.push_back(r); });
      at += n;
    }
    ASSERT_EQ(at, stream.size());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].code, 8);
    EXPECT_EQ(records[1].type, 0);
    EXPECT_EQ(records[2].value, 1);
    EXPECT_EQ(records[3].value, -3);
    // Nothing may be left over once the stream ends on a record boundary.
    EXPECT_EQ(assembler.HeldBytes(), 0u);
  }
}

TEST(InputHandler, KeepsKindsOneToSevenAndPostsZeroForOthers) {
  for (int kind : {1, 2, 3, 4, 7}) {
    std::unique_ptr<fcEventUI> e(NewInputUIEvent(8, 1, static_cast<eCGPIEventSubclass>(kind)));
    EXPECT_EQ(e->GetData2(), kind);
  }
  // Values just outside the range on both sides, and a negative one, fall back to 0 instead of
  // being passed through.
  for (int kind : {0, 8, -1}) {
    std::unique_ptr<fcEventUI> e(NewInputUIEvent(8, 1, static_cast<eCGPIEventSubclass>(kind)));
    EXPECT_EQ(e->GetData2(), 0);
  }
  // Pins the two ends of the input id range, 0 and 77, to their UI keys, so a shift in the mapping
  // shows at one end or the other.
  std::unique_ptr<fcEventUI> first(NewInputUIEvent(0, 0, CGPI_PRESS));
  std::unique_ptr<fcEventUI> last(NewInputUIEvent(77, 0, CGPI_PRESS));
  EXPECT_EQ(first->getKey(), fcEventUI::dplMicOn);
  EXPECT_EQ(last->getKey(), fcEventUI::dplCall40);
}

// The handler posts urgent: its event overtakes ordinary events that wait.
TEST(InputHandler, PostsUrgentUiEventsThatOvertakeOrdinaryOnes) {
  // A subscriber that blocks the dispatcher inside its first event. The event is stored before the
  // wait, so the test can see that the dispatcher has arrived, and the wait gives up the mutex so
  // that Count can take it. Once release is set, later events pass straight through.
  struct Seen {
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::vector<UiEvent> events;
    void Handle(const fcEvent& e) {
      const auto& ui = static_cast<const fcEventUI&>(e);
      std::unique_lock<std::mutex> lock(mutex);
      events.push_back({ui.getKey(), ui.GetData(), ui.GetData2()});
      // The first event holds the dispatcher until the rest are queued.
      cv.wait(lock, [&] { return release; });
    }
    size_t Count() {
      std::lock_guard<std::mutex> lock(mutex);
      return events.size();
    }
  };
  constexpr fcEventInvoker kInvoke = &fcMemberInvoker<Seen, &Seen::Handle>;
  auto seen = std::make_shared<Seen>();
  fcEventManager& manager = fcEventManager::Instance();
  for (int id : {fcEventUI::uiWarning, fcEventUI::dplTalk1})
    ASSERT_TRUE(fcEventManager::SubscribeUIEvent(id, kInvoke, seen));
  fcPostEvent(new fcEventUI(fcEventUI::uiWarning, 1));
  // The dispatcher must be held before anything else is posted. Otherwise it could deliver the
  // second warning before the urgent event is queued, and the order would prove nothing.
  ASSERT_TRUE(WaitFor([&] { return seen->Count() == 1; }));
  fcPostEvent(new fcEventUI(fcEventUI::uiWarning, 2));
  CGPIHandler::Instance().OnCGPIEvent(8, 0, CGPI_PRESS);
  {
    // The flag is changed under the mutex, so the waiting handler cannot miss it between testing
    // the condition and going to sleep.
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->release = true;
  }
  seen->cv.notify_all();
  // All three events must have been handled before the subscriptions are removed, or the missing
  // ones would never be counted.
  ASSERT_TRUE(WaitFor([&] { return seen->Count() == 3; }));
  for (int id : {fcEventUI::uiWarning, fcEventUI::dplTalk1})
    fcEventManager::UnsubscribeUIEvent(id, kInvoke, seen.get());
  (void)manager;
  // The talk event was posted last but comes second. The first warning was already being handled,
  // so only the waiting one could be overtaken.
  const std::vector<UiEvent> expected = {{36, 1, 0}, {69, 0, 1}, {36, 2, 0}};
  EXPECT_EQ(seen->events, expected);
}

// The order of the name lines decides, not the Handlers lines. With gpio-keys listed first the
// answer is event1, although the panel's own block says event0, and the last row has no Handlers
// line yet still gets event0. An empty result means there is no panel.
TEST(InputDeviceChoice, FollowsTheNamesOfTheDeviceList) {
  const char* panel = "I: Bus=0019\nN: Name=\"rotaryAndbutton\"\nP: Phys=gpio-keys/input0\nH: Handlers=kbd event0\n\n";
  const char* keys = "I: Bus=0019\nN: Name=\"gpio-keys\"\nP: Phys=gpio-keys/input0\nH: Handlers=kbd event1\n\n";
  struct Case {
    std::string text;
    const char* device;
  } cases[] = {
      {keys, ""},                                        // only gpio-keys: no panel
      {std::string(keys) + panel, "/dev/input/event1"},  // gpio-keys registered first
      {panel, "/dev/input/event0"},                      // only the panel
      {std::string(panel) + keys, "/dev/input/event0"},
      {"", ""},
      // Only the name lines count: a "gpio-keys" in another line is no device.
      {"P: Phys=gpio-keys/input0\nN: Name=\"rotaryAndbutton\"\n", "/dev/input/event0"},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseInputDevice(c.text), c.device) << c.text;
}

TEST(KeyIndexTables, NameTheKeysOfKeysetsZeroToThree) {
  // Keys come in groups of three per keyset, so call, talk and push ids rise by 3: keyset 2 has 68
  // + 6 = 74, then 75 and 76. Encoder ids rise by 1 from 86.
  const int call[] = {68, 71, 74, 77}, talk[] = {69, 72, 75, 78}, push[] = {70, 73, 76, 79}, enc[] = {86, 87, 88, 89};
  for (unsigned i = 0; i < 4; ++i) {
    EXPECT_EQ(GetCallKeyEventId(i), call[i]);
    EXPECT_EQ(GetTalkKeyEventId(i), talk[i]);
    EXPECT_EQ(GetEncoderPushEventId(i), push[i]);
    EXPECT_EQ(GetEncoderEventId(i), enc[i]);
  }
  // An index past the last keyset gives 60 from all four functions. 4 is the first one outside,
  // and 0xffffffff is what -1 becomes as an unsigned index.
  for (unsigned i : {4u, 40u, 0xffffffffu}) {
    EXPECT_EQ(GetCallKeyEventId(i), 60);
    EXPECT_EQ(GetTalkKeyEventId(i), 60);
    EXPECT_EQ(GetEncoderPushEventId(i), 60);
    EXPECT_EQ(GetEncoderEventId(i), 60);
  }
}

TEST(InputListener, IsSwappedForTheNextRecord) {
  RecordingListener a, b;
  // Both listeners are locals, so the saved one must be back in place before they go out of scope.
  CGPIEventListener* saved = GetCGPIEventListener();
  SetCGPIEventListener(&a);
  EXPECT_EQ(GetCGPIEventListener(), &a);
  SetCGPIEventListener(&b);
  EXPECT_EQ(GetCGPIEventListener(), &b);
  SetCGPIEventListener(saved);
}

// The reader on the simulated board: the device list names the panel, the
// FIFO stands in for the device, records arrive whole and split.
class SimInputTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    BoardIdentity::ResetForTests();
    // The FIFO has to exist before a reader tries to open the device.
    ASSERT_EQ(::mkfifo(Path("/dev/input/event0").c_str(), 0600), 0);
    Write("/proc/bus/input/devices",
          "I: Bus=0019\nN: Name=\"rotaryAndbutton\"\nP: Phys=gpio-keys/input0\nH: Handlers=kbd event0\n\n");
    m_saved = GetCGPIEventListener();
    SetCGPIEventListener(&m_listener);
  }
  void TearDown() override {
    SetCGPIEventListener(m_saved);
    BoardIdentity::ResetForTests();
  }
  // Retries until the simulated write succeeds, and returns false if the wait runs out first.
  bool Put(const std::string& bytes) {
    // The reader may not have opened the FIFO yet.
    return WaitFor([&] { return platform::SimWriteInput("/dev/input/event0", bytes.data(), bytes.size()); });
  }

  RecordingListener m_listener;
  CGPIEventListener* m_saved = nullptr;
};

TEST_F(SimInputTest, RecordsWrittenWholeAndSplitReachTheListener) {
  CGPIInputReader reader;
  std::thread thread([&] { reader.Run(); });
  const std::string press = Record(1, 8, 0) + Record(0, 0, 0);
  const std::string release = Record(1, 8, 1) + Record(0, 0, 0);
  const std::string turn = Record(2, 1, -3);
  ASSERT_TRUE(Put(press));
  // Sends only 3 of the release record's 16 bytes. The wait for exactly one event then shows that
  // the press came through while the fragment was held.
  ASSERT_TRUE(Put(release.substr(0, 3)));
  ASSERT_TRUE(WaitFor([&] { return m_listener.Events().size() == 1; }));
  ASSERT_TRUE(Put(release.substr(3, 13)));
  // A whole sync record and the first 3 bytes of the turn arrive in one write, so the reader must
  // deliver from the middle of a buffer and keep the rest.
  ASSERT_TRUE(Put(release.substr(16) + turn.substr(0, 3)));
  ASSERT_TRUE(Put(turn.substr(3)));
  ASSERT_TRUE(WaitFor([&] { return m_listener.Events().size() == 3; }));
  // Stop comes before the final record: the reader may be blocked in a read and can notice the
  // request only once that read returns. The sync record wakes it without adding an event, and
  // without it the join could hang.
  reader.Stop();
  ASSERT_TRUE(Put(Record(0, 0, 0)));  // wakes the blocked read
  thread.join();
  const std::vector<UiEvent> expected = {{69, 0, 1}, {69, 1, 2}, {87, -3, 3}};
  EXPECT_EQ(m_listener.Events(), expected);
  // Short reads are not an outage, so the device must have been opened just once.
  EXPECT_EQ(reader.Opens(), 1);
}

TEST_F(SimInputTest, WithoutThePanelInTheListTheThreadStops) {
  Write("/proc/bus/input/devices", "I: Bus=0019\nN: Name=\"gpio-keys\"\nH: Handlers=kbd event1\n\n");
  TraceCapture trace;
  CGPIInputReader reader;
  // Runs on the test's own thread, so the test finishes only if Run returns by itself.
  reader.Run();
  EXPECT_EQ(reader.Opens(), 0);
  EXPECT_EQ(trace.LinesWith("Event thread stopped !!!").size(), 1u);
}

TEST_F(SimInputTest, OnAnotherBoardTypeTheThreadStops) {
  Write("/proc/cmdline", "dpl_processor_board_type=master_arm serial_number=SIM1\n");
  // Reset after the write, so that the board type comes from the new command line.
  BoardIdentity::ResetForTests();
  TraceCapture trace;
  CGPIInputReader reader;
  reader.Run();
  EXPECT_EQ(reader.Opens(), 0);
  EXPECT_TRUE(trace.Contains("Event thread stopped !!!"));
}

// A device that ends or fails: scripted reads on the platform clock.
class ScriptedDevice : public platform::InputDevice {
 public:
  // Returns n > 0 bytes of sync records, 0 or -1 with errno.
  using Step = std::function<int(void* buffer, size_t bytes)>;
  // The step stands in for each read: its return value is the read's result, and it sets errno
  // itself when it plays an error.
  explicit ScriptedDevice(Step step) : m_step(std::move(step)) {}
  int Read(void* buffer, size_t bytes) override { return m_step(buffer, bytes); }

 private:
  Step m_step;
};

struct OutageCase {
  const char* name;
  int result;  // what every read returns: 0 end of file, -1 an error
  int error;
  bool reopenFailsFirst;  // the re-opens of the first 10 s fail
};

TEST(InputOutage, ReopensOnTheBackoffScheduleWithOneLogLine) {
  const OutageCase cases[] = {
      {"end of file", 0, 0, false},
      {"read error", -1, EIO, false},
      {"end of file, device gone for 10 s", 0, 0, true},
  };
  for (const OutageCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedFakeClock clock(0);
    // The opener is written before the reader exists, so it reaches the reader through this
    // pointer, which must be set before ReadDevice runs.
    CGPIInputReader* self = nullptr;
    std::vector<int64_t> openTimes;
    int attempts = 0;
    CGPIInputReader reader([&](const std::string&) -> std::unique_ptr<platform::InputDevice> {
      ++attempts;
      const int64_t now = clock.clock().NowMicros();
      // The first open must succeed to get an outage going at all, hence the test for an empty
      // list. After that, opens fail until the clock reaches 10 s.
      if (c.reopenFailsFirst && !openTimes.empty() && now < 10000000) {
        errno = ENODEV;
        return nullptr;
      }
      // Only successful opens are listed here, while attempts counts failed ones too.
      openTimes.push_back(now);
      return std::unique_ptr<platform::InputDevice>(new ScriptedDevice([&, c](void*, size_t) {
        // The first read at or after 60 s ends the run, so ReadDevice returns instead of retrying
        // for ever.
        if (clock.clock().NowMicros() >= 60000000) self->Stop();
        errno = c.error;
        return c.result;
      }));
    });
    self = &reader;
    TraceCapture trace;
    ASSERT_TRUE(reader.ReadDevice("/dev/input/event0"));
    // Every try (open or read) is followed by a back-off of 100 ms doubling
    // to 5 s: about 18 tries in a minute, never a spin.
    std::vector<int64_t> tries;
    // Works out the schedule independently of the reader. In seconds the tries fall at 0, 0.1,
    // 0.3, 0.7, 1.5, 3.1 and 6.3, then every 5 from 11.3 to 61.3, which makes 18. The one at 61.3
    // is the first past the minute and the last.
    int64_t t = 0, backoff = 100000;
    while (t < 60000000 + 5000000) {
      tries.push_back(t);
      if (t >= 60000000) break;
      t += backoff;
      backoff = std::min<int64_t>(backoff * 2, 5000000);
    }
    EXPECT_EQ(attempts, static_cast<int>(tries.size()));
    if (!c.reopenFailsFirst) {
      EXPECT_EQ(openTimes, tries);
    } else {
      EXPECT_EQ(openTimes.front(), 0);
      // The tries from 0.1 to 6.3 s fail and lengthen the back-off just as failed reads do, so the
      // second successful open comes at 11.3 s.
      EXPECT_GE(openTimes[1], 10000000);
    }
    EXPECT_EQ(reader.Opens(), static_cast<int>(openTimes.size()));
    // One line for the whole outage, however many tries it takes.
    EXPECT_EQ(trace.LinesWith("re-opening it with back-off").size(), 1u) << trace.Text();
  }
}

TEST(InputOutage, RecordsEndTheOutageAndTheNextOneIsLoggedAgain) {
  platform::ScopedFakeClock clock(0);
  CGPIInputReader* self = nullptr;
  RecordingListener listener;
  CGPIEventListener* saved = GetCGPIEventListener();
  SetCGPIEventListener(&listener);
  // Per open: end of file twice... then a record, then end of file.
  std::deque<int> script = {0, 0, 16, 0, 16, 0};
  std::vector<int64_t> openTimes;
  CGPIInputReader reader([&](const std::string&) -> std::unique_ptr<platform::InputDevice> {
    openTimes.push_back(clock.clock().NowMicros());
    return std::unique_ptr<platform::InputDevice>(new ScriptedDevice([&](void* buffer, size_t) {
      // With the script used up, the next read stops the reader and reports end of file.
      if (script.empty()) {
        self->Stop();
        return 0;
      }
      const int n = script.front();
      script.pop_front();
      if (n == 0) return 0;
      const std::string r = Record(1, 8, 0);
      // Copies one whole press record, so the buffer must hold 16 bytes and a non-zero script
      // entry must be 16.
      std::memcpy(buffer, r.data(), r.size());
      return n;
    }));
  });
  self = &reader;
  TraceCapture trace;
  ASSERT_TRUE(reader.ReadDevice("/dev/input/event0"));
  // The listener is a local, so the old one goes back before the checks.
  SetCGPIEventListener(saved);
  EXPECT_EQ(listener.Events().size(), 2u);
  // 0, +100 ms, +200 ms (a record: the back-off starts again), +100 ms ...
  const std::vector<int64_t> expected = {0, 100000, 300000, 400000, 500000};
  EXPECT_EQ(openTimes, expected);
  // Three outages: the one at the start and one after each of the two records. The second end of
  // file in a row belongs to the first outage and adds no line.
  EXPECT_EQ(trace.LinesWith("re-opening it with back-off").size(), 3u) << trace.Text();
}

// On the real clock: a device stuck at end of file costs the thread almost
// no processor time.
TEST(InputOutage, ADeadDeviceLeavesTheThreadIdle) {
  // Atomic because the reader's thread counts while the test thread polls.
  std::atomic<int> opens{0};
  CGPIInputReader reader([&](const std::string&) -> std::unique_ptr<platform::InputDevice> {
    ++opens;
    return std::unique_ptr<platform::InputDevice>(new ScriptedDevice([](void*, size_t) { return 0; }));
  });
  clockid_t cpu;
  std::atomic<bool> started{false};
  pthread_t handle;
  std::thread thread([&] {
    handle = pthread_self();
    // Set after the handle is stored, so once the test sees the flag it can use the handle.
    started = true;
    reader.ReadDevice("/dev/input/event0");
  });
  ASSERT_TRUE(WaitFor([&] { return started.load(); }));
  ASSERT_EQ(pthread_getcpuclockid(handle, &cpu), 0);
  // With back-offs of 100 and 200 ms the third open comes about 300 ms after the first, which
  // gives a busy loop time to show up in the measurement.
  ASSERT_TRUE(WaitFor([&] { return opens.load() >= 3; }));  // 300 ms of outage
  timespec used;
  // The time is read before the join, because the clock belongs to that thread and needs it alive.
  ASSERT_EQ(clock_gettime(cpu, &used), 0);
  reader.Stop();
  thread.join();
  // A thread that spun through the outage would use far more than 50 ms of processor time.
  EXPECT_LT(used.tv_sec * 1000 + used.tv_nsec / 1000000, 50);
}

}  // namespace

namespace {

// The real thread: named, started detached, reading the FIFO of the root.
TEST_F(SimInputTest, EventThreadStartsAndDeliversToTheListener) {
  // Static storage, because the detached thread cannot be joined and may still use the listener
  // after this function returns.
  static RecordingListener listener;  // the thread outlives the test
  StartEventThread(&listener);
  EXPECT_EQ(GetCGPIEventListener(), &listener);
  ASSERT_TRUE(Put(Record(1, 3, 0)));
  ASSERT_TRUE(WaitFor([&] { return listener.Events().size() == 1; }));
  EXPECT_EQ(listener.Events()[0], (UiEvent{64, 0, 1}));
  bool named = false;
  // Linux has one folder per thread here, and its comm file holds the thread's name. The search is
  // needed because a detached thread leaves the test no handle to ask.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "EventThread";
  }
  EXPECT_TRUE(named);
}

}  // namespace
