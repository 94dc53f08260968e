// The keyset views, the screen-saver and progress screens and the display
// controller on the simulated OLED: every golden screen is read back from the
// device's mirror files after the display writer wrote it (so the writer's
// page path is covered), compared with a 64-line dump beside this file
// (tests/ui/golden/; ZEL_UPDATE_GOLDEN=1 rewrites them on purpose), and left
// as a PNG in ui_screens/ of the test's working directory for reviewers.
// Time runs on posted-by-hand 250 ms ticks; nothing sleeps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "display_fakes.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "oled_screen.h"
#include "platform/oled.h"
#include "presence/conference.h"
#include "presence/itemdata.h"
#include "support/display_fonts.h"
#include "support/jq.h"
#include "support/null_oled.h"
#include "support/presence_items.h"
#include "support/sim_root.h"
#include "twfc/zelwarningevent.h"
#include "ui/display/displaycontroller.h"
#include "ui/display/keysetviews.h"
#include "ui/display/progressview.h"
#include "ui/display/screensaverview.h"
#include "ui/display/viewevents.h"

namespace display_test {
namespace {

using Presence::ConferenceKey;
using Presence::ParticipantKey;

// Each call makes a new object, so two calls with the same key and name give separate conferences
// with equal content. NotAvailableThenTheSameNameReportsChanged needs this: the second object must
// not count as a change.
FCSharedPtr<Presence::Conference> MakeConference(uint32_t key, const std::string& name) {
  Presence::ConferenceData data(name);
  return std::make_shared<presence_test::TestConference>(ConferenceKey(key), data);
}

// Protected inheritance from DisplayRig lets tests use settings, ui, controller and the views by
// their plain names. The rig's constructor builds no controller; SetUp calls Build once the fonts
// and the writer are there.
class ViewsTest : public testsupport::SimRootTest, protected DisplayRig {
 protected:
  void SetUp() override {
    testsupport::InstallDisplayFonts(root());
    platform::ResetSimOledForTests();
    MFont::ResetForTests();
    ThreadedDisplayWriter::Create(1);
    // Keyset 0 gets conference 3 and keyset 1 conference 7. Conference 9 has a name but no keyset,
    // so it can serve as a second caller. A keyset left out of the channel map gets key 0 from the
    // fake.
    names.names = {{3, "Production"}, {7, "Stage Left"}, {9, "Lighting"}};
    settings.channels = {{0, 3}, {1, 7}};
    Build();
  }
  void TearDown() override {
    // The controller was built with references to both views, so it goes before them, and the
    // writer is destroyed only after all three. The device factory is put back last, because a
    // test may have replaced it.
    controller.reset();
    keysetViews.reset();
    saverViews.reset();
    ThreadedDisplayWriter::DestroyForTests();
    MFont::ResetForTests();
    platform::SetOledDeviceFactoryForTests(nullptr);
  }

  // The keyset views shown as the UI controller shows them in mode 1.
  void ShowKeysetViews() {
    // The mode is assigned directly instead of through SetMode, so nothing is added to ui.modes.
    // Tests that expect that list to be empty, or to hold one entry, depend on this.
    ui.mode = kUIModeKeysetViews;
    controller->RepaintKeysetViews(0);
  }

  // The count is the number carried by a single tick, not how many ticks to send: Tick(4) delivers
  // one event numbered 4. Tests pick the blink phase with it and may skip numbers.
  void Tick(int count) {
    fcEventUI tick(fcEventUI::ui250msTick, count);
    controller->OnBlinkTick(tick);
  }

  // The picture as the device holds it, read back from its mirror files.
  std::string Screen() {
    // Drawing is handed to the display writer, so the files may still hold the previous picture
    // until it is idle.
    ThreadedDisplayWriter::Get()->WaitIdle();
    platform::SimOledRecord record;
    std::string error;
    // EXPECT is used because the method returns a value; gtest's ASSERT macros compile only in
    // functions returning void.
    EXPECT_TRUE(platform::ReadSimOledFiles(0, &record, &error)) << error;
    return platform::OledTextDump(record.ram);
  }

  // Tests take this count before and after a step: equal values mean that nothing was repainted.
  // Waiting for the writer first keeps pages queued by an earlier step from being counted against
  // the next one.
  static int64_t PageWrites() {
    ThreadedDisplayWriter::Get()->WaitIdle();
    return platform::GetSimOledRecord(0).pageWrites;
  }

  void ExpectGolden(const std::string& name) {
    // Screen() waits for the writer, and WritePng relies on that because it does not wait itself.
    // The PNG is written before the comparison, so the picture is there even when the comparison
    // fails.
    const std::string actual = Screen();
    WritePng(name);
    oled_test::ExpectGoldenScreen(actual, name);
  }

  static void WritePng(const std::string& name) {
    const platform::SimOledRecord record = platform::GetSimOledRecord(0);
    // Device memory holds pages of eight lines with one byte per column, while the PNG wants 16
    // bytes per line with the leftmost pixel in the top bit. Pixel x=10, y=13 is read from bit 5
    // of ram[1][10] and sets 0x20 in rows[209]. The string starts as zeros, so only lit pixels
    // need writing.
    std::string rows(64 * 16, '\0');
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 128; ++x) {
        if ((record.ram[y >> 3][x] >> (y & 7)) & 1) rows[y * 16 + x / 8] |= static_cast<char>(0x80 >> (x % 8));
      }
    }
    // An existing directory is no error here. An older PNG of the same name is overwritten, so a
    // golden checked twice, such as callers_first, leaves its last picture.
    std::filesystem::create_directories("ui_screens");
    std::ofstream("ui_screens/" + name + ".png", std::ios::binary | std::ios::trunc)
        << platform::EncodeSimPng(128, 64, false, rows);
  }

  // Build replaces the object behind this reference, so call Views() again after a rebuild instead
  // of keeping the result.
  DualConferenceKeysetViews& Views() { return *keysetViews; }
};

// ---- Keyset view goldens ----------------------------------------------------------

TEST_F(ViewsTest, KeysetViewScreens) {
  ShowKeysetViews();
  ExpectGolden("keyset_loading");

  controller->OnConferenceUpdated(0, true, MakeConference(3, "Production"));
  controller->OnConferenceUpdated(1, true, MakeConference(7, "Stage Left"));
  controller->OnUpdateProgramAssigned(0, true);
  controller->OnDisplayIFBForConf(1, true);
  controller->OnSetLevel(0, 0);
  controller->OnSetLevel(1, 29);
  ExpectGolden("keyset_names_pgm_ifb");
  const std::string named = Screen();
  controller->OnMute(0, true);  // this view shows no mute
  EXPECT_EQ(Screen(), named);

  controller->OnSetLevel(0, 15);
  controller->OnSetLevel(1, 7);
  controller->ShowHeadphoneLimiter(true);
  ExpectGolden("keyset_levels_lim");
  controller->ShowHeadphoneLimiter(false);
  // -5 and 40 lie outside the 0 and 29 drawn earlier; the golden fixes how such levels look on the
  // screen.
  controller->OnSetLevel(0, -5);
  controller->OnSetLevel(1, 40);
  ExpectGolden("keyset_levels_clamped");

  // One picture covers two ways for a keyset to lose its name: the explicit notice on keyset 0 and
  // an update with a null conference on keyset 1.
  controller->ShowConferenceNotAvailable(0);
  controller->OnConferenceUpdated(1, true, nullptr);
  ExpectGolden("keyset_not_available_cleared");
}

TEST_F(ViewsTest, CallAndCallersAlternateOnBlinkPhases) {
  ShowKeysetViews();
  controller->OnConferenceUpdated(0, true, MakeConference(3, "Production"));
  controller->OnConferenceUpdated(1, true, MakeConference(7, "Stage Left"));
  // A participant key gives the plain "Call" text, while the conference keys further down give the
  // names of the calling conferences.
  controller->OnCallSignalSet(0, ParticipantKey(0x2a));
  Tick(0);
  ExpectGolden("call_default");
  Tick(2);
  controller->OnCallSignalCleared(0, ParticipantKey(0x2a));

  controller->OnCallSignalSet(1, ConferenceKey(7));
  controller->OnCallSignalSet(1, ConferenceKey(9));
  // Text shows on tick numbers divisible by four and is hidden on the even numbers between. With
  // two callers, tick 4 shows the first, 8 the second and 12 the first again; 6 and 10 must give
  // the same picture without text.
  Tick(4);
  ExpectGolden("callers_first");
  Tick(6);
  const std::string hidden = Screen();
  Tick(8);
  ExpectGolden("callers_second");
  Tick(10);
  EXPECT_EQ(Screen(), hidden);
  Tick(12);
  ExpectGolden("callers_first");
}

TEST_F(ViewsTest, CallerLabelFollowsItsConferences) {
  CallersIDLabel label(names);
  EXPECT_TRUE(label.IsDefaultMode());
  EXPECT_EQ(label.GetText(), "Call");
  EXPECT_EQ(label.font.size, 24);
  label.SetCaller(true, ConferenceKey(3));
  // Clearing the last caller ends the indication, but the label keeps the font size of 12 used for
  // names and does not return to the 24 of the default "Call".
  label.SetCaller(false, ConferenceKey(3));
  EXPECT_FALSE(label.IsActive()) << "a caller set and cleared leaves the label inactive";
  EXPECT_EQ(label.font.size, 12);

  label.SetCaller(true, ConferenceKey(3));
  label.SetCaller(true, ConferenceKey(7));
  label.SetCaller(false, ConferenceKey(7));
  EXPECT_TRUE(label.IsActive()) << "the conference still calling keeps the indication";
  label.ShowNext();
  EXPECT_EQ(label.GetText(), "Production");

  // A conference gone from the presence model (events crossing) is ignored.
  label.SetCaller(true, ConferenceKey(4711));
  EXPECT_EQ(label.CallerCount(), 1u);
  // Key 0 acts as "all callers" when clearing: conference 3 was still calling, and this one call
  // ends the indication.
  label.SetCaller(false, ConferenceKey(0));
  EXPECT_FALSE(label.IsActive());
}

TEST_F(ViewsTest, ConnectionStates) {
  // SetUp has already built the views with no main station, so the flag needs a rebuild. The new
  // views know no conferences, which is why both are reported again below.
  settings.masterConfigured = true;
  Build();
  ShowKeysetViews();
  controller->OnConferenceUpdated(0, true, MakeConference(3, "Production"));
  controller->OnConferenceUpdated(1, true, MakeConference(7, "Stage Left"));
  controller->ShowConnectionStatus(false, true);
  ExpectGolden("connection_lost");
  EXPECT_TRUE(Views().View(0).Name(0).visible) << "the names stay visible under \"Connection Lost\"";

  controller->ShowPair(ZELPairStatusUpdateEvent(5));
  ExpectGolden("connecting");
  // The connection report alone must end "connecting" and hide the status line; no further pair
  // status is needed.
  controller->ShowConnectionStatus(true, true);
  EXPECT_FALSE(Views().View(0).IsConnecting());
  EXPECT_FALSE(Views().View(0).StatusLine().visible);
  // The pairing's "connecting" that reaches the screen after the connection
  // report ends with the paired status that follows it.
  controller->ShowPair(ZELPairStatusUpdateEvent(5));
  ASSERT_TRUE(Views().View(0).IsConnecting());
  controller->ShowPair(ZELPairStatusUpdateEvent(3));
  EXPECT_FALSE(Views().View(0).IsConnecting());
  EXPECT_FALSE(Views().View(0).StatusLine().visible);

  // Without a main station configured nothing of this is shown.
  settings.masterConfigured = false;
  Build();
  ShowKeysetViews();
  controller->ShowConnectionStatus(false, true);
  EXPECT_FALSE(Views().View(0).StatusLine().visible);
}

TEST_F(ViewsTest, PairStatusesAndSignalBars) {
  ShowKeysetViews();
  controller->OnConferenceUpdated(0, true, MakeConference(3, "Production"));
  controller->OnConferenceUpdated(1, true, MakeConference(7, "Stage Left"));
  controller->ShowSignalStrength(0, 120);  // 4 bars
  // All six statuses run through the same view in rising order, so each picture also shows that
  // nothing of the previous status is left over.
  for (int status = 1; status <= 6; ++status) {
    SCOPED_TRACE(status);
    controller->ShowPair(ZELPairStatusUpdateEvent(status));
    ExpectGolden("pair_" + std::to_string(status));
  }
  // Bars repaint only when they change.
  const int64_t writes = PageWrites();
  // 110 differs from the earlier 120 but gives the same four bars, so no page may be written.
  controller->ShowSignalStrength(0, 110);
  EXPECT_EQ(PageWrites(), writes);
}

TEST_F(ViewsTest, PairingBlinksByLinkMode) {
  ShowKeysetViews();
  // Pictures are compared as a whole, so the two flags are joined with OR below: modes 1 and 2
  // must change the screen on a tick, mode 0 must not.
  struct Case {
    int connectionMode;
    bool signalToggles;
    bool brokenToggles;
  } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}};
  controller->ShowSignalStrength(0, 50);  // 2 bars
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connectionMode);
    // The link mode takes effect without a rebuild, unlike the main station flag, so one set of
    // views serves all cases.
    settings.connectionMode = c.connectionMode;
    controller->ShowPair(ZELPairStatusUpdateEvent(4));
    const std::string before = Screen();
    Tick(0);
    EXPECT_EQ(Screen() != before, c.signalToggles || c.brokenToggles);
    // Leaving status 4 here lets the next case enter it anew under its own link mode.
    controller->ShowPair(ZELPairStatusUpdateEvent(6));
  }
}

// ---- Overlays, warnings, fatal screens ------------------------------------------------

TEST_F(ViewsTest, LockedAndVersionMismatchOverlays) {
  ShowKeysetViews();
  controller->OnConferenceUpdated(0, true, MakeConference(3, "Production"));
  controller->OnConferenceUpdated(1, true, MakeConference(7, "Stage Left"));
  controller->OnVersionMismatch(fcEventUI(fcEventUI::uiVersionMismatch, 1));
  ExpectGolden("version_mismatch");
  controller->OnVersionMismatch(fcEventUI(fcEventUI::uiVersionMismatch, 0));
  EXPECT_FALSE(Views().View(0).Overlay().visible);

  controller->ShowLockedNotice();
  // The overlay changes its text like the caller label: tick 0 shows the first text, 2 lies
  // between, and 4 shows the second.
  Tick(0);
  ExpectGolden("locked_first");
  Tick(2);
  Tick(4);
  ExpectGolden("locked_second");
  EXPECT_NE(Views().View(0).Overlay().GetText(), "");

  // The mismatch is not shown while "LOCKED" is; clearing it keeps "LOCKED".
  controller->OnVersionMismatch(fcEventUI(fcEventUI::uiVersionMismatch, 1));
  EXPECT_NE(Views().View(0).Overlay().GetText(), "Product version");
  controller->ClearVersionMismatch();
  EXPECT_TRUE(Views().View(0).Overlay().visible);
  const std::string overlay = Views().View(0).Overlay().GetText();
  // The two texts alternate, the second being the role name from the settings, so either one
  // proves that the lock notice is still up.
  EXPECT_TRUE(overlay == "LOCKED" || overlay == "Stage Manager") << overlay;
  controller->ClearLockedNotice();
  EXPECT_FALSE(Views().View(0).Overlay().visible);
}

TEST_F(ViewsTest, WarningOnOneDisplayOnlyChangesTheMask) {
  ShowKeysetViews();
  const int64_t writes = PageWrites();
  controller->OnWarning(ZELWarningEvent(ZELWarningEvent::kSchedulerWarning, 1));
  // 2048 is 1 << 11, a single bit of the mask. Event data 1 sets it and 0 clears it, in both cases
  // without a page written.
  EXPECT_EQ(controller->GetWarnings(), 2048);
  controller->OnWarning(ZELWarningEvent(ZELWarningEvent::kSchedulerWarning, 0));
  EXPECT_EQ(controller->GetWarnings(), 0);
  EXPECT_EQ(PageWrites(), writes);
}

TEST_F(ViewsTest, StormAndHardwareFaultScreens) {
  // The mode is set by hand before each call because it decides the screen: the same handler
  // paints the storm picture here and the hardware fault picture below.
  ui.mode = kUIModeNetworkStorm;
  controller->OnNetworkStorm(true);
  ExpectGolden("network_storm");
  ui.mode = kUIModeHardwareFault;
  controller->OnNetworkStorm(false);
  ExpectGolden("hardware_fault");
}

// ---- Program level, balance, update progress -------------------------------------------

TEST_F(ViewsTest, ProgramLevelAndBalanceScreens) {
  ShowKeysetViews();
  ui.mode = kUIModeProgramLevel;
  controller->ShowProgramLevel(20);
  ExpectGolden("program_level");
  ui.mode = kUIModeBinaural;
  controller->ShowBinauralLevels(0, 15);
  ExpectGolden("balance");
  controller->ShowBinauralLevels(30, 15);
  ExpectGolden("balance_right");
  // Back to the keyset views: nothing of the balance is left.
  ShowKeysetViews();
  // No conference has been reported in this test, so the names are still in their loading state
  // and that golden can be used again.
  ExpectGolden("keyset_loading");
}

TEST_F(ViewsTest, UpdateProgressScreens) {
  // Rows without a golden are still sent, only their picture is not checked. In stage 0 the values
  // 666 and 777 select texts of their own, while 42 is shown as loading progress.
  struct Step {
    int stage;
    int value;
    const char* golden;
  } steps[] = {
      {0, 666, "update_starting"},
      {0, 777, "update_receiving"},
      {0, 0, nullptr},
      {0, 42, "update_loading"},
      {1, 0, nullptr},
      {1, 50, "update_erasing"},
      {2, 75, "update_writing"},
      {3, 99, "update_verifying"},
      {6, 5, "update_extracting"},
      {4, 0, "update_rebooting"},
      {5, -1, "update_corrupt"},
      {5, -2, "update_flash"},
      {5, -3, "update_unsupported"},
  };
  for (const Step& step : steps) {
    // Stage and value are packed into one number to tell the failing row: {2, 75} is traced as
    // 2075 and {5, -2} as 4998.
    SCOPED_TRACE(step.stage * 1000 + step.value);
    controller->ProcessUpdateEvent(CUpdateEvent(step.stage, step.value));
    if (step.golden) ExpectGolden(step.golden);
  }
  // Thirteen events leave one entry, so the controller asks for the update mode on the first event
  // and not again while it is active.
  EXPECT_EQ(ui.modes, std::vector<int>{kUIModeUpdate});
  // An unknown failure keeps both texts.
  controller->ProcessUpdateEvent(CUpdateEvent(5, -4));
  ExpectGolden("update_unsupported");
  EXPECT_EQ(updateView.Upper().GetText(), "Unsupported TSX");
}

TEST_F(ViewsTest, UpdateOfStageSixFillsTheOnlyDisplay) {
  ui.mode = kUIModeUpdate;
  controller->ProcessUpdateEvent(CUpdateEvent(6, 30));
  EXPECT_EQ(updateView.Lower().GetText(), "Extracting (30 %)");
  // ASSERT stops the test before children[0] is read from an empty list. The single child shows
  // that the upper label is not on the panel in stage 6.
  ASSERT_EQ(controller->GetPanel(0).children.size(), 1u);
  EXPECT_EQ(controller->GetPanel(0).children[0], &updateView.Lower());
}

// The menu pages' backup/restore progress stands in as a recording view.
class RecordingPanelView : public IPanelEventView {
 public:
  RecordingPanelView() {
    label.SetRect(MRect(0, 0, 127, 31));
    label.SetFontSize(12);
  }
  // The panel is emptied first because every event fills the same one; otherwise the label would
  // be added again each time. The counter lets the test tell a repaint from a mere change of mode.
  void Fill(MPanel& panel, const fcEventUI& event) override {
    panel.RemoveAll();
    panel.Add(&label);
    label.SetText("Backup " + std::to_string(event.GetData()));
    ++fills;
  }
  MLabel label;
  int fills = 0;
};

TEST_F(ViewsTest, UsbBackupRestoreProgress) {
  RecordingPanelView view;
  controller->SetBackupRestoreView(&view);
  controller->ProcessSaveRestoreEvent(fcEventUI(fcEventUI::uiSaveRestore, 1));
  EXPECT_EQ(ui.mode, kUIModeUsbBackup);
  EXPECT_TRUE(controller->GetPanel(0).visible);
  controller->ProcessSaveRestoreEvent(fcEventUI(fcEventUI::uiSaveRestore, 3));
  EXPECT_EQ(view.fills, 2);
  // The label's text belongs to this test, so there is no golden; one '#' in the dump is enough to
  // show that the view's drawing reached the device.
  EXPECT_NE(Screen().find('#'), std::string::npos);
  controller->ProcessSaveRestoreEvent(fcEventUI(fcEventUI::uiSaveRestore, 5));
  EXPECT_EQ(ui.mode, kUIModeMenu);
  EXPECT_EQ(view.fills, 2) << "the end of a backup only returns to the menu";
}

// ---- Screen saver -------------------------------------------------------------------------

class ScreenSaverTest : public ViewsTest {
 protected:
  // With ticks of 250 ms the display dims at the 4th tick (1000 ms). The saver time counts from
  // the dimming, so the saver starts 8 ticks (2000 ms) later, which is why tests run 12 ticks to
  // reach it. The settings are written before Build and Init so that the new controller starts
  // with them.
  void Start(int mode) {
    settings.saverMode = mode;
    settings.dimMs = 1000;
    settings.saverMs = 2000;
    Build();
    controller->Init();
    ShowKeysetViews();
  }
  void SaverTicks(int n) {
    for (int i = 0; i < n; ++i) controller->OnScreenSaverTick();
  }
  // This is the brightness the device last received, not settings.brightness, which keeps the
  // configured value while the display is dimmed.
  static int DeviceBrightness() {
    ThreadedDisplayWriter::Get()->WaitIdle();
    return platform::GetSimOledRecord(0).brightness;
  }
};

TEST_F(ScreenSaverTest, ModeZeroNeverDims) {
  Start(0);
  // 10000 ticks stand for 2500 seconds, far beyond the one second for dimming and the two for the
  // saver.
  SaverTicks(10000);
  EXPECT_EQ(DeviceBrightness(), 170);
  EXPECT_TRUE(ui.modes.empty());
  EXPECT_FALSE(controller->IsInDimMode());
}

TEST_F(ScreenSaverTest, BlankSaverTimeline) {
  Start(4);
  EXPECT_EQ(DeviceBrightness(), 170);
  SaverTicks(3);
  EXPECT_EQ(DeviceBrightness(), 170) << "750 ms of 1000";
  SaverTicks(1);
  EXPECT_EQ(DeviceBrightness(), 10);
  // The fake records the dimmed mode without making it the current one, so ui.mode stays on the
  // keyset views until the saver starts.
  EXPECT_EQ(ui.modes, std::vector<int>{kUIModeDimmed});
  EXPECT_TRUE(controller->IsInDimMode());
  SaverTicks(7);
  EXPECT_EQ(ui.mode, kUIModeKeysetViews) << "1750 ms of 2000";
  SaverTicks(1);
  EXPECT_EQ(ui.mode, kUIModeScreenSaver);
  EXPECT_FALSE(controller->IsInDimMode()) << "the saver is not the dimmed mode";
  ExpectGolden("saver_blank");

  // Four frames a second, the labels moving once a second.
  auto& label = saverViews->Label(0);
  std::vector<int> lefts;
  // Nine frames cover two moves: frames 1 to 4 share one position, 5 to 8 the next, and frame 9
  // moves again.
  for (int i = 0; i < 9; ++i) {
    SaverTicks(1);
    lefts.push_back(label.rect.left);
  }
  EXPECT_EQ(lefts[0], lefts[1]);
  EXPECT_EQ(lefts[1], lefts[2]);
  EXPECT_EQ(lefts[2], lefts[3]);
  EXPECT_NE(lefts[3], lefts[4]) << "moved at the fifth frame";
  EXPECT_EQ(lefts[4], lefts[7]);
  EXPECT_NE(lefts[7], lefts[8]);
}

TEST_F(ScreenSaverTest, AKeyRestoresTheConfiguredBrightness) {
  // Values other than the default 170 show that waking restores the brightness from the settings
  // and not a fixed number. Start rebuilds the controller in each round, so the timers begin anew.
  for (int configured : {85, 170, 255}) {
    SCOPED_TRACE(configured);
    settings.brightness = configured;
    Start(4);
    SaverTicks(4);
    ASSERT_EQ(DeviceBrightness(), 10);
    controller->WakeUp();
    EXPECT_EQ(DeviceBrightness(), configured);
    EXPECT_FALSE(controller->IsDimmed());
  }
}

TEST_F(ScreenSaverTest, UpdateCountChangeWakesTheDisplay) {
  Start(4);
  SaverTicks(12);
  ASSERT_EQ(ui.mode, kUIModeScreenSaver);
  controller->OnUpdateCountChanged(fcEventUI(fcEventUI::uiUpdateCountChanged));
  EXPECT_EQ(ui.mode, kUIModeKeysetViews);
  EXPECT_EQ(DeviceBrightness(), 170);
  EXPECT_FALSE(controller->IsSaverOn());
}

TEST_F(ScreenSaverTest, StoppingTheSaverReturnsToTheKeysetViews) {
  Start(3);
  SaverTicks(12);
  ASSERT_EQ(ui.mode, kUIModeScreenSaver);
  controller->SetScreensaverMode(0);
  EXPECT_EQ(ui.mode, kUIModeKeysetViews);
  EXPECT_EQ(settings.saverMode, 0);
  EXPECT_EQ(DeviceBrightness(), 170);
  // 100 ticks are 25 seconds, more than eight times what the saver needed before, so mode 0 also
  // keeps the timers from starting it again.
  SaverTicks(100);
  EXPECT_EQ(ui.mode, kUIModeKeysetViews);
}

TEST_F(ScreenSaverTest, BrightnessTenSetByHandCountsAsDimmed) {
  Start(4);
  // Dimming is recognised by the brightness value itself. With 10 already set, the 4th tick finds
  // the display dimmed and sends no notification, yet the saver still starts 8 ticks later.
  controller->GetDisplay(0).SetBrightness(10);
  SaverTicks(4);
  EXPECT_TRUE(ui.modes.empty()) << "no second dimmed notification";
  EXPECT_TRUE(controller->IsDimmed());
  SaverTicks(8);
  EXPECT_EQ(ui.mode, kUIModeScreenSaver);
}

TEST_F(ScreenSaverTest, ConferenceNamesAndConnectionLostInTheSaver) {
  // Keyset 1 then gets key 0 from the fake, which the saver shows as "[ Not Assigned ]". This must
  // precede Start, which rebuilds the views.
  settings.channels = {{0, 3}};  // keyset 1 has no channel
  Start(2);
  SaverTicks(12);
  ASSERT_EQ(ui.mode, kUIModeScreenSaver);
  // One frame after the saver's start is needed before the names are drawn.
  SaverTicks(1);
  ExpectGolden("saver_conference_names");
  controller->ShowConnectionStatus(false, false);
  EXPECT_EQ(saverViews->Label(0).GetText(), "Connection Lost");
  EXPECT_TRUE(saverViews->Label(0).inverted);
  // The next frame names the conferences again, as far as they are known.
  SaverTicks(1);
  ExpectGolden("saver_disconnected");
  controller->ShowConnectionStatus(true, false);
  EXPECT_EQ(saverViews->Label(1).GetText(), "[ Not Assigned ]");
  EXPECT_FALSE(saverViews->Label(1).inverted);
}

TEST_F(ScreenSaverTest, TallyBlinksTheSaverLabelWhileTheKeyLedsAreDark) {
  Start(1);
  SaverTicks(12);
  ASSERT_EQ(ui.mode, kUIModeScreenSaver);
  controller->OnInUseTallySignalSet(0);
  auto& label = saverViews->Label(0);
  for (int i = 0; i < 4; ++i) {
    SaverTicks(1);
    EXPECT_FALSE(label.hideText) << "bright LEDs show the tally";
  }
  // The LED choice is read while the saver runs, so the blink begins with the next frame and needs
  // no restart.
  ui.keyBrightness = 2;
  std::vector<bool> hidden;
  for (int i = 0; i < 4; ++i) {
    SaverTicks(1);
    hidden.push_back(label.hideText);
  }
  // Neighbouring frames are compared instead of fixed values, because the phase in which the blink
  // starts depends on the frames already run.
  EXPECT_NE(hidden[0], hidden[1]);
  EXPECT_NE(hidden[1], hidden[2]);
  EXPECT_FALSE(saverViews->Label(1).hideText) << "keyset 1 has no tally";
  controller->OnInUseTallySignalCleared(0);
  SaverTicks(2);
  EXPECT_FALSE(label.hideText);
}

TEST_F(ScreenSaverTest, WideTextDrawsSmallerAndStaysInItsHalf) {
  ScreenSaverViews::CScreenSaverLabel label;
  label.SetBounds(MRect(0, 0, 128, 31));
  label.SetText("Short", false);
  EXPECT_EQ(label.font.size, 12);
  label.SetText("Production Intercom Channel Two", false);
  // If the fonts were not loaded, text could measure zero and would fit at any size, and the size
  // and edge checks below would mean nothing.
  ASSERT_GT(MFont().GetTextLength("x"), 0);
  EXPECT_EQ(label.font.size, 11);
  EXPECT_GE(label.rect.left, 0);
  EXPECT_LE(label.rect.right, 128);
  // Many steps carry the label to the edges and back, and ASSERT stops at the first one that
  // leaves the bounds of the upper half.
  for (int i = 0; i < 600; ++i) {
    label.Animate();
    ASSERT_GE(label.rect.left, 0);
    ASSERT_LE(label.rect.right, 128);
    ASSERT_GE(label.rect.top, 0);
    ASSERT_LE(label.rect.bottom, 31);
  }
}

TEST_F(ScreenSaverTest, HostNameSaverSweepsItsHalf) {
  Start(1);
  SaverTicks(12);
  ASSERT_EQ(ui.mode, kUIModeScreenSaver);
  auto& label = saverViews->Label(0);
  // A copy is needed, since label is a reference and its rectangle changes with every move.
  const MRect first = label.rect;
  bool movedDown = false;
  // 800 ticks are 200 seconds, or about 200 moves at one a second. The downward move is latched
  // because the label may be back at its starting height when the loop ends.
  for (int i = 0; i < 4 * 200; ++i) {
    SaverTicks(1);
    movedDown |= label.rect.top > first.top;
    ASSERT_LE(label.rect.bottom, 31);
    ASSERT_LE(label.rect.right, 128);
  }
  EXPECT_TRUE(movedDown);
  EXPECT_EQ(label.GetText(), "TB-330_5a4500");
}

// ---- Blinking --------------------------------------------------------------------------------

TEST_F(ViewsTest, CallBlinkRepaintsOnlyWhenThePictureChanges) {
  ShowKeysetViews();
  controller->OnConferenceUpdated(0, true, MakeConference(3, "Production"));
  int64_t writes = PageWrites();
  for (int t = 0; t < 8; ++t) Tick(t);
  EXPECT_EQ(PageWrites(), writes) << "nothing blinks";

  controller->OnCallSignalSet(0, ParticipantKey(0x2a));
  writes = PageWrites();
  Tick(0);
  EXPECT_GT(PageWrites(), writes) << "\"Call\" shown";
  writes = PageWrites();
  Tick(1);
  EXPECT_EQ(PageWrites(), writes) << "odd ticks change nothing";
  Tick(2);
  EXPECT_GT(PageWrites(), writes) << "\"Call\" hidden";
  writes = PageWrites();
  Tick(3);
  // The phase comes from the tick's number, not from how many ticks arrived: 2 and 6 both hide the
  // text, so leaving out 4 means there is nothing to repaint.
  Tick(6);  // hidden again: no change
  EXPECT_EQ(PageWrites(), writes);
}

TEST_F(ViewsTest, TallyBlinkHidesTheNameOnlyWhileTheKeyLedsAreDark) {
  ShowKeysetViews();
  controller->OnConferenceUpdated(0, true, MakeConference(3, "Production"));
  controller->OnInUseTallySignalSet(0);
  ui.keyBrightness = 0;  // bright LEDs show the tally
  for (int t = 0; t < 8; ++t) {
    Tick(t);
    EXPECT_FALSE(Views().View(0).Name(0).hideText) << t;
  }
  ui.keyBrightness = 3;
  // The tally blinks on every tick, hidden on even numbers and shown on odd ones, whereas the call
  // text changes on even ticks only.
  Tick(0);
  EXPECT_TRUE(Views().View(0).Name(0).hideText);
  Tick(1);
  EXPECT_FALSE(Views().View(0).Name(0).hideText);
  controller->OnInUseTallySignalCleared(0);
  // An even tick would hide the name if the tally were still set, so this number shows that
  // clearing it took effect.
  Tick(2);
  EXPECT_FALSE(Views().View(0).Name(0).hideText);
}

// ---- Controller odds and ends ----------------------------------------------------------------

TEST_F(ViewsTest, NotAvailableThenTheSameNameReportsChanged) {
  bool changed = false;
  Views().OnConferenceUpdated(0, MakeConference(3, "Production"), changed);
  EXPECT_TRUE(changed);
  Views().OnConferenceUpdated(0, MakeConference(3, "Production"), changed);
  EXPECT_FALSE(changed);
  // The notice has replaced the name on the screen, so the same name must count as changed
  // afterwards, although it was the last one reported.
  Views().ShowConferenceNotAvailable(0);
  Views().OnConferenceUpdated(0, MakeConference(3, "Production"), changed);
  EXPECT_TRUE(changed);
}

TEST_F(ViewsTest, DumpScreenNamesTheOneDisplay) {
  if (!test_support::JqAvailable()) GTEST_SKIP() << "jq is not installed";
  ShowKeysetViews();
  std::ostringstream json;
  controller->DumpScreen(json);
  EXPECT_EQ(test_support::Jq("keys", json.str()), "[\"fifo_0\"]");
  std::ostringstream dump;
  // The display's own dump is the expected value, so the JSON is checked against the current
  // picture without a golden.
  controller->GetDisplay(0).DumpScreen(dump);
  // The dump holds no character that JSON escapes but the line ends.
  std::string quoted = "\"";
  for (char c : dump.str()) quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  quoted += "\"";
  EXPECT_EQ(test_support::Jq(".fifo_0", json.str()), quoted);
}

TEST_F(ViewsTest, FlippingTurnsTheDeviceAndSwapsTheKeysOnce) {
  controller->SetBeltpackDisplayFlipped(true);
  ThreadedDisplayWriter::Get()->WaitIdle();
  const platform::SimOledRecord record = platform::GetSimOledRecord(0);
  EXPECT_TRUE(record.flipped);
  // One flip must reach the device as a single orientation write, swap keysets 0 and 1 once and
  // tell the UI about the menu's back text once.
  EXPECT_EQ(record.orientationWrites, 1);
  EXPECT_EQ(platform::OledOrientationCommand(true), 0x11);
  EXPECT_TRUE(controller->IsFlipped());
  ASSERT_EQ(keysets.flips.size(), 1u);
  EXPECT_EQ(keysets.flips[0], std::make_tuple(true, 0u, 1u));
  EXPECT_EQ(ui.backTexts, std::vector<bool>{true});
}

TEST_F(ViewsTest, CallForAKeysetWithoutDisplayTellsTheUI) {
  ui.mode = kUIModeMenu;  // the menu window shows level 0 only
  // In menu mode the mapper covers indexes from offset 0 up to, but not including, 1, so keyset 1
  // maps to no display and its call goes to the UI. Outside the menus every index maps to display
  // 0.
  controller->OnCallSignalSet(1, ParticipantKey(0x2a));
  EXPECT_EQ(ui.offDisplayCalls, std::vector<unsigned>{1});
}

TEST_F(ViewsTest, UnknownBrightnessIsNotDimmed) {
  controller.reset();
  // The old controller is gone and the factory replaced before Build, so the new controller is
  // built with this device in place. TearDown removes the factory again for the next test.
  platform::SetOledDeviceFactoryForTests(&testsupport::MakeSilentOled);
  Build();
  EXPECT_FALSE(controller->IsInDimMode());
}

}  // namespace
}  // namespace display_test
