// The panel tool on fixture roots: script steps become the input records the
// station reads, the display and LEDs render as the goldens say, the
// expects pass and fail as they should, and a root without its marker is
// refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "iolib/cgpi.h"
#include "panel/board.h"
#include "panel/render.h"
#include "panel/script.h"
#include "platform/clock.h"
#include "platform/oled.h"
#include "platform/paths.h"
#include "support/sim_root.h"

namespace {

using Row = std::tuple<int, int, int>;  // type, code, value

// Without ZEL_SOURCE_DIR the path starts at ".", so the goldens are then found only when the test
// runs from the top of the source tree.
std::string SourceDir() {
  const char* dir = std::getenv("ZEL_SOURCE_DIR");
  return std::string(dir ? dir : ".") + "/tests/panel";
}

// A file that cannot be opened gives an empty string and no error, so a missing golden shows up as
// a mismatch against empty text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each test gets a simulated board root with an input FIFO, empty value files for the LEDs, the
// haptic motor and the USB flasher, and an out folder for what scripts save. Tests drive the panel
// code through Run or take a snapshot directly, then look at the FIFO, the log or the files.
class PanelTest : public testsupport::SimRootTest {
 protected:
  void SetUp() override {
    // The frame count has to start afresh for each test: the time-out test expects its log to say
    // "frame 1" after a single drawn picture.
    platform::ResetSimOledForTests();
    // The FIFO starts with nobody reading it. A test that sends input must call OpenReader first,
    // and the one about a missing reader relies on this state.
    ASSERT_EQ(::mkfifo(Path("/dev/input/event0").c_str(), 0600), 0);
    for (const panel::PanelLed& led : panel::Leds()) {
      // The files must exist, because a missing channel makes its LED invalid, while an empty one
      // reads as 0. Channels that a test leaves alone therefore count as dark.
      for (const char* c : {"_red/value", "_green/value", "_blue/value"}) Write(std::string(led.prefix) + c, "");
    }
    Write("/sys/class/twios/haptic/value", "");
    Write("/sys/class/twios/usb_flash/value", "");
    m_out = root() + "/out";
    ::mkdir(m_out.c_str(), 0700);
  }
  void TearDown() override {
    if (m_reader >= 0) ::close(m_reader);
  }

  // Stands in for the station: a reader on the FIFO, so writes land.
  void OpenReader() { m_reader = ::open(Path("/dev/input/event0").c_str(), O_RDONLY | O_NONBLOCK); }

  // What the station's input code makes of the bytes in the FIFO.
  std::vector<Row> ReadBack() {
    // The reader is non-blocking, so the loop ends when the FIFO is drained: read gives 0 with no
    // writer left, or -1 if one is still open. Reading also empties the FIFO, so the next call
    // sees only newer input.
    std::vector<Row> rows;
    CGPIRecordAssembler assembler;
    uint8_t buffer[256];
    // A read may stop in the middle of a record. The assembler lives outside the loop so that it
    // can hold the loose bytes until the next Feed completes them.
    for (ssize_t n; (n = ::read(m_reader, buffer, sizeof buffer)) > 0;) {
      assembler.Feed(buffer, static_cast<size_t>(n),
                     [&rows](const CGPIInputRecord& r) { rows.emplace_back(r.type, r.code, r.value); });
    }
    // Bytes still held here would mean that the tool wrote a record only in part.
    EXPECT_EQ(assembler.HeldBytes(), 0u);
    return rows;
  }

  // Takes a script through the same three stages in order: parse, load the goldens, run. A failure
  // in the first two marks the test as failed and returns -1, so scripts meant to be rejected call
  // ParseScript or LoadGoldens themselves. Relative golden names start at SourceDir, saved files
  // go to m_out, and "test.panel" is the name that log messages carry.
  int Run(const std::string& script, std::string* log = nullptr) {
    std::vector<panel::ScriptStep> steps;
    std::string error;
    panel::ScriptContext context{"test.panel", SourceDir(), m_out};
    if (!panel::ParseScript(script, &steps, &error) || !panel::LoadGoldens(&steps, context, &error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    std::ostringstream out;
    const int rc = panel::RunScript(steps, context, out);
    if (log) *log = out.str();
    return rc;
  }

  // A known picture through the simulated OLED itself, so that the files
  // are exactly what the station's display writer leaves.
  void DrawFixtureFrame(bool flipped, int brightness) {
    std::unique_ptr<platform::OledDevice> oled = platform::CreateOledDevice(0);
    oled->Open(platform::OledFile::kCommand);
    oled->Open(platform::OledFile::kData);
    // Each byte covers eight rows of one column with bit 0 at the top. So 0x01 in page 5 is row 5
    // * 8 + 0 = 40, and 0x80 in page 7 is row 7 * 8 + 7 = 63. The picture has no symmetry, so a
    // turned or mirrored reading cannot pass for the right one.
    uint8_t pages[8][128] = {};
    for (int x = 0; x < 16; ++x) pages[0][x] = pages[1][x] = 0xff;  // square at the top left
    for (int x = 32; x < 96; ++x) pages[5][x] = 0x01;               // line at row 40
    pages[7][127] = 0x80;                                           // the bottom right pixel
    for (int p = 0; p < 8; ++p) oled->WritePage(p, pages[p]);
    oled->SetOrientation(flipped);
    oled->SetBrightness(brightness);
    oled->EndPass();
  }

  // Mixes values that end in NUL with plain ones, as both forms must read alike. The explicit
  // lengths keep the NUL, which a string built from the bare literal would lose. The blue channel
  // of talk A stays empty and counts as 0.
  void SetLeds() {
    Write("/sys/class/twios/led_talk_a_red/value", std::string("10\0", 3));
    Write("/sys/class/twios/led_talk_a_green/value", std::string("0\0", 2));
    Write("/sys/class/twios/led_call_a_red/value", "14");
    Write("/sys/class/twios/led_call_a_green/value", "4");
    Write("/sys/class/twios/led_call_a_blue/value", "0");
    Write("/sys/class/twios/haptic/value", "1");
    Write("/sys/class/twios/usb_flash/value", "13");
  }

  // Script waits run on this clock, which lets the tests compare durations exactly and hold a key
  // for 5000 ms without spending that time.
  platform::ScopedFakeClock m_clock;
  int m_reader = -1;
  std::string m_out;
};

TEST_F(PanelTest, ScriptStepsBecomeTheRecordsTheStationReads) {
  OpenReader();
  const int kSync = 0;
  // The rows are the type, code and value of each record. Type 1 is a key with value 0 for pressed
  // and 1 for released; type 2 is an encoder with code 0 for enc-a or 1 for enc-b and a signed
  // step count. A row of zeros follows every change. A tap without a time lasts 150 ms.
  struct Case {
    const char* step;
    std::vector<Row> rows;
    int64_t ms;  // time the step takes
  };
  const std::vector<Case> cases = {
      {"press talk-a", {{1, 8, 0}, {kSync, 0, 0}}, 0},
      {"release talk-a", {{1, 8, 1}, {kSync, 0, 0}}, 0},
      {"tap talk-b", {{1, 11, 0}, {kSync, 0, 0}, {1, 11, 1}, {kSync, 0, 0}}, 150},
      {"tap call-a 40", {{1, 7, 0}, {kSync, 0, 0}, {1, 7, 1}, {kSync, 0, 0}}, 40},
      {"hold menu 5000", {{1, 3, 0}, {kSync, 0, 0}, {1, 3, 1}, {kSync, 0, 0}}, 5000},
      {"tap call-b", {{1, 10, 0}, {kSync, 0, 0}, {1, 10, 1}, {kSync, 0, 0}}, 150},
      {"press option", {{1, 2, 0}, {kSync, 0, 0}}, 0},
      {"tap program-up", {{1, 23, 0}, {kSync, 0, 0}, {1, 23, 1}, {kSync, 0, 0}}, 150},
      {"tap program-down", {{1, 24, 0}, {kSync, 0, 0}, {1, 24, 1}, {kSync, 0, 0}}, 150},
      {"turn enc-a 1", {{2, 0, 1}, {kSync, 0, 0}}, 0},
      {"turn enc-b -3", {{2, 1, -3}, {kSync, 0, 0}}, 0},
      {"wait 250", {}, 250},
  };
  // ReadBack drains the FIFO in every round, so each case is compared with its own records alone.
  for (const Case& c : cases) {
    const int64_t before = platform::GetClock().NowMicros();
    EXPECT_EQ(Run(c.step), panel::kExitOk) << c.step;
    EXPECT_EQ(ReadBack(), c.rows) << c.step;
    EXPECT_EQ(platform::GetClock().NowMicros() - before, c.ms * 1000) << c.step;
  }
}

TEST_F(PanelTest, TheStationMapsTheRecordsToItsKeys) {
  // Through the station's own dispatch: talk A press and release, an encoder.
  OpenReader();
  ASSERT_EQ(Run("tap talk-a\nturn enc-b -3\n"), panel::kExitOk);
  struct Listener : CGPIEventListener {
    void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override {
      events.emplace_back(id, value, kind);
    }
    std::vector<Row> events;
  } listener;
  // ReadBack returns plain tuples, so the records are built again from them before they go to the
  // dispatcher.
  for (const Row& row : ReadBack()) {
    CGPIInputRecord record;
    record.type = static_cast<uint16_t>(std::get<0>(row));
    record.code = static_cast<uint16_t>(std::get<1>(row));
    record.value = std::get<2>(row);
    DispatchInputRecord(record, &listener);
  }
  // Six records give three events, as the sync rows raise none. Encoder code 1 arrives as id 26,
  // while key code 8 keeps its number.
  EXPECT_EQ(listener.events, (std::vector<Row>{{8, 0, CGPI_PRESS}, {8, 1, CGPI_RELEASE}, {26, -3, CGPI_ENCODER_STEP}}));
}

// OpenReader is left out on purpose. The script must end with the board's exit code, not the one
// for a failed expect, and name the line that needed the reader.
TEST_F(PanelTest, InputWithoutAReaderFailsTheScript) {
  std::string log;
  EXPECT_EQ(Run("tap talk-a\n", &log), panel::kExitBoard);
  EXPECT_NE(log.find("test.panel:1: nobody reads /dev/input/event0"), std::string::npos) << log;
}

TEST_F(PanelTest, ScriptErrorsNameTheirLine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"tap", "line 1: a key is needed"},
      {"# ok\n\ntap talk-c", "line 3: a key is needed"},
      {"\v\n \f \r\ntap talk-c", "line 3: a key is needed"},
      {"hold talk-a", "line 1: a time in ms is needed"},
      {"tap talk-a -5", "line 1: bad time in ms: -5"},
      {"wait 3600001", "line 1: bad time in ms"},
      {"turn enc-c 1", "line 1: an encoder is needed"},
      {"turn enc-a 0", "line 1: a step count is needed"},
      {"turn enc-a 1 2", "line 1: too many words"},
      {"expect-led talk-a 1,2", "line 1: a colour r,g,b is needed"},
      {"expect-led talk-a 1,2,256", "line 1: a colour r,g,b is needed"},
      {"expect-led buzzer 1,2,3", "line 1: a LED is needed"},
      {"expect-file haptic 1", "line 1: an absolute board path is needed"},
      {"snap", "line 1: one file name is needed"},
      {"jump talk-a", "line 1: unknown step \"jump\""},
  };
  for (const auto& c : cases) {
    std::vector<panel::ScriptStep> steps;
    std::string error;
    EXPECT_FALSE(panel::ParseScript(c.first, &steps, &error)) << c.first;
    EXPECT_EQ(error.compare(0, c.second.size(), c.second), 0) << c.first << " -> " << error;
  }
  std::vector<panel::ScriptStep> steps;
  std::string error;
  // The blanks between path and text are skipped and the line ending is dropped, but the blank
  // after "words" belongs to the expected text and stays.
  ASSERT_TRUE(panel::ParseScript("expect-file /run/x  two words \r\n", &steps, &error)) << error;
  EXPECT_EQ(steps[0].text, "two words ");
}

// The golden keeps the terminal's escape character visible as "\e".
std::string Visible(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\x1b' ? std::string("\\e") : std::string(1, c);
  return out;
}

// With ZEL_UPDATE_GOLDENS set, even to an empty value, the golden is written first and then
// compared with itself. Such a run proves nothing about the rendering, so the changed files have
// to be looked at.
void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = SourceDir() + "/golden/" + name;
  if (std::getenv("ZEL_UPDATE_GOLDENS")) {
    // The stream is a temporary that closes at the end of this statement, so the read below sees
    // the whole text.
    std::ofstream(path, std::ios::binary) << Visible(text);
  }
  EXPECT_EQ(Visible(text), ReadFile(path)) << "golden " << path;
}

TEST_F(PanelTest, TerminalRenderingMatchesTheGoldens) {
  SetLeds();
  struct Case {
    const char* golden;
    bool flipped;
    int brightness;
    int columns;
  };
  // The cases vary the turn, the brightness and the terminal width (200 or 100 columns), while the
  // picture, LEDs and texts stay the same. A difference between two goldens thus comes from these
  // settings.
  for (const Case& c : {Case{"terminal_normal.txt", false, 170, 200}, Case{"terminal_flipped.txt", true, 255, 200},
                        Case{"terminal_dimmed.txt", false, 10, 200}, Case{"terminal_narrow.txt", false, 85, 100}}) {
    DrawFixtureFrame(c.flipped, c.brightness);
    panel::TerminalOptions options;
    options.columns = c.columns;
    options.title = "/tmp/root";
    options.status = "tap talk A";
    options.held = {"menu"};
    ExpectGolden(c.golden, panel::RenderTerminal(panel::ReadSnapshot(), options));
  }
}

TEST_F(PanelTest, AFlippedPictureReadsBackAsTheDisplayRam) {
  DrawFixtureFrame(true, 255);
  const panel::PanelSnapshot seen = panel::ReadSnapshot();
  ASSERT_TRUE(seen.haveFrame) << seen.frameError;
  const platform::SimOledRecord written = platform::GetSimOledRecord(0);
  // Compares the RAM that the snapshot read back with the record the simulated OLED keeps itself,
  // so an error in the reading cannot hide.
  EXPECT_EQ(std::memcmp(seen.oled.ram, written.ram, sizeof written.ram), 0);
  EXPECT_TRUE(seen.oled.flipped);
  EXPECT_EQ(seen.oled.frames, written.frames);
  // The dump is the station's own: display RAM, unturned.
  EXPECT_EQ(panel::RenderDump(seen).substr(0, 24), "C 0:################    ");
}

TEST_F(PanelTest, LedValuesEndAtNul) {
  // Only the text before the first NUL counts: "2", NUL, "9" is 2 and not 29. Empty text is 0, and
  // a newline after the digits does no harm.
  const std::vector<std::pair<std::string, int>> values = {{std::string("7\0", 2), 7},
                                                           {"7", 7},
                                                           {"", 0},
                                                           {std::string("15\0\0", 4), 15},
                                                           {"0\n", 0},
                                                           {std::string("2\0"
                                                                        "9",
                                                                        3),
                                                            2}};
  for (const auto& v : values) {
    // Starts at -1, which no case expects, so a ParseValue that returns true without storing a
    // number is caught.
    int value = -1;
    EXPECT_TRUE(panel::ParseValue(v.first, &value)) << Visible(v.first);
    EXPECT_EQ(value, v.second);
  }
  int value = 0;
  EXPECT_FALSE(panel::ParseValue("on", &value));
  EXPECT_FALSE(panel::ParseValue(std::string("\x01\xff", 2), &value));

  SetLeds();
  const panel::PanelSnapshot seen = panel::ReadSnapshot();
  // LED 0 is talk A and LED 2 is call A; within rgb, 0 is red and 1 is green. A change to the
  // order of panel::Leds() breaks these lines.
  EXPECT_EQ(seen.leds[0].rgb[0], 10);
  EXPECT_EQ(seen.leds[2].rgb[1], 4);
  EXPECT_EQ(seen.haptic, 1);
  EXPECT_EQ(panel::UsbWords(seen.usb), "blink A+B");
  EXPECT_EQ(Run("expect-led talk-a 10,0,0\nexpect-led call-a 14,4,0\nexpect-led menu 0,0,0\n"
                "expect-file /sys/class/twios/usb_flash/value 13\n"),
            panel::kExitOk);

  std::string log;
  EXPECT_EQ(Run("expect-led talk-a 1,0,0\n", &log), panel::kExitFailed);
  EXPECT_NE(log.find("wanted 1,0,0, the LED shows 10,0,0"), std::string::npos) << log;
  EXPECT_EQ(Run("expect-file /sys/class/twios/haptic/value 0\n", &log), panel::kExitFailed);
  EXPECT_NE(log.find("the file holds \"1\""), std::string::npos) << log;
  // A line anywhere in a file that grows (a factory test's report).
  std::ofstream(Path("/var/tmp/report.txt")) << "0 - Front Panel Test #501\n1 - OLED clear ?\n";
  // The wanted text is the second line of the report, so a comparison with the whole file or its
  // first line would fail here.
  EXPECT_EQ(Run("expect-line /var/tmp/report.txt 1 - OLED clear ?\n"), panel::kExitOk);
  // A missing channel file shows as no value, never as dark.
  ::unlink(Path("/sys/class/twios/led_menu_blue/value").c_str());
  // LED 4 is menu. Its red and green files are still there, but one missing channel is enough to
  // make the whole LED invalid.
  EXPECT_FALSE(panel::ReadSnapshot().leds[4].valid);
}

TEST_F(PanelTest, ExpectScreenPassesOnTheMatchingFrameAndSavesTheDisplayOnTimeout) {
  DrawFixtureFrame(false, 170);
  std::ofstream(m_out + "/now.txt") << panel::RenderDump(panel::ReadSnapshot());
  // An editor that strips trailing blanks does not break a golden.
  std::string stripped;
  std::istringstream lines(panel::RenderDump(panel::ReadSnapshot()));
  // For a line of blanks only, find_last_not_of gives npos, and adding 1 wraps it to 0, so substr
  // yields an empty line.
  for (std::string line; std::getline(lines, line);) stripped += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  std::ofstream(m_out + "/stripped.txt") << stripped;
  EXPECT_EQ(Run("expect-screen " + m_out + "/now.txt\nexpect-screen " + m_out + "/stripped.txt 0\n"), panel::kExitOk);

  std::string log;
  const int64_t before = platform::GetClock().NowMicros();
  // The relative name is found below SourceDir. The fixture picture never becomes blank, so the
  // step has to use up its 500 ms.
  EXPECT_EQ(Run("expect-screen golden/blank.txt 500\n", &log), panel::kExitFailed);
  EXPECT_GE(platform::GetClock().NowMicros() - before, 500000);
  // The upper bound allows for one last polling step, but not for a wait that runs on well past
  // its limit.
  EXPECT_LT(platform::GetClock().NowMicros() - before, 600000);
  EXPECT_NE(log.find("test.panel:1: expect-screen golden/blank.txt: the display did not match within 500 ms (frame 1)"),
            std::string::npos)
      << log;
  // The saved files take their name from the golden: golden/blank.txt gives blank.actual.txt and
  // blank.actual.png in the out folder.
  EXPECT_EQ(ReadFile(m_out + "/blank.actual.txt"), panel::RenderDump(panel::ReadSnapshot()));
  // A PNG file begins with the byte 0x89, and the letters "PNG" follow at offset 1.
  EXPECT_EQ(ReadFile(m_out + "/blank.actual.png").substr(1, 3), "PNG");

  // A golden that is no dump stops the script before it runs.
  std::ofstream(m_out + "/bad.txt") << "C 0:#\n";
  std::vector<panel::ScriptStep> steps;
  std::string error;
  panel::ScriptContext context{"test.panel", "", m_out};
  // Parsing succeeds because it does not look into the golden. The bad dump is noticed only in
  // LoadGoldens, which needs baseDir to find it.
  ASSERT_TRUE(panel::ParseScript("expect-screen bad.txt", &steps, &error));
  context.baseDir = m_out;
  EXPECT_FALSE(panel::LoadGoldens(&steps, context, &error));
}

TEST_F(PanelTest, ARootWithoutItsMarkerIsRefused) {
  // The test opens roots itself, so the one in force is remembered and put back at the end.
  const std::string saved = platform::BoardRoot();
  ::unlink(Path("/.zel-sim-root").c_str());
  std::string error;
  EXPECT_FALSE(panel::OpenBoardRoot(root(), &error));
  EXPECT_NE(error.find("has no marker file .zel-sim-root"), std::string::npos) << error;
  EXPECT_FALSE(panel::OpenBoardRoot("/", &error));
  // Only the marker comes back, and the same root is then accepted, which shows that its absence
  // was the reason for the refusal.
  Write("/.zel-sim-root", "");
  EXPECT_TRUE(panel::OpenBoardRoot(root(), &error)) << error;
  platform::SetBoardRootForTests(saved);
}

TEST_F(PanelTest, NothingOutsideTheRootIsRead) {
  // A link in the root that leads out of it is not followed.
  ASSERT_EQ(::symlink("/etc/hostname", Path("/sys/class/twios/haptic/value.link").c_str()), 0);
  std::string text;
  EXPECT_FALSE(panel::ReadBoardFile("/sys/class/twios/haptic/value.link", &text));
  // The plain file beside the link can be read, so the refusal above is due to the link and not to
  // the folder.
  EXPECT_TRUE(panel::ReadBoardFile("/sys/class/twios/haptic/value", &text));
  // Nor is the FIFO read as a value, or written when it is no FIFO.
  EXPECT_FALSE(panel::ReadBoardFile("/dev/input/event0", &text));
  ::unlink(Path("/dev/input/event0").c_str());
  // The FIFO had to be removed before an ordinary file could take its name. WriteKey must look at
  // the kind of file, not just at whether the path exists.
  Write("/dev/input/event0", "");
  std::string error;
  EXPECT_FALSE(panel::WriteKey(8, true, &error));
  EXPECT_EQ(error, "no input FIFO /dev/input/event0 in the board root");
}

}  // namespace
