/*
 * Runs a front-panel check as a chain of stages, one step per Diagnose() call. Setup() must come
 * first: it raises the hold flag, picks the stages that fit the board version and opens the key
 * LEDs. Diagnose() then gives the call to the first stage still running; a stage with no steps
 * left ends and lets the next one take the same call. The stages share one step counter, m_step,
 * which restarts at 0 whenever a stage ends. TearDown() closes the LEDs and releases the hold.
 */
#include "diagnostic/diagfrontpanel.h"

#include <algorithm>
#include <cstring>

#include "graphics/zeldisplay.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"

namespace {

const char kCategory[] = "Collections";

// Rows are found by path, so their order here is free; the test order comes from kStationLeds.
// Labels end in a space because the RGB stage appends a colour name, as in "Ch. 1 Call BLUE ?".
const CDiagFrontPanel::LedRow kLedTable[] = {
    {"/sys/class/twios/led_menu", "Menu ", "Press 'Menu'", CDiagFrontPanel::kKeyMenu},
    {"/sys/class/twios/led_call_a", "Ch. 1 Call ", "Press 'Channel 1 Call'", CDiagFrontPanel::kKeyCallA},
    {"/sys/class/twios/led_talk_a", "Ch. 1 Talk ", "Press 'Channel 1 Talk'", CDiagFrontPanel::kKeyTalkA},
    {"/sys/class/twios/led_call_b", "Ch. 2 Call ", "Press 'Channel 2 Call'", 10},
    {"/sys/class/twios/led_talk_b", "Ch. 2 Talk ", "Press 'Channel 2 Talk'", 11},
    {"/sys/class/twios/led_opt", "Option ", "Press 'Option'", CDiagFrontPanel::kKeyOption},
};

// Row order is the test order here, since StationEncoders() takes rows from the top. A station
// with two encoders gets /dev/enc1 and /dev/enc2.
const CDiagFrontPanel::EncoderRow kEncoderTable[] = {
    {25, "/dev/enc1", "Channel 1 Encoder", 9},  {26, "/dev/enc2", "Channel 2 Encoder", 12},
    {27, "/dev/enc3", "Channel 3 Encoder", 15}, {28, "/dev/enc4", "Channel 4 Encoder", 18},
    {29, "/dev/mainenc", "Main Encoder", 19},   {30, "/dev/auxenc", "Program Encoder", 20},
};

// The LEDs of this station, in the order the operator meets them.
const char* const kStationLeds[] = {"/sys/class/twios/led_menu",   "/sys/class/twios/led_opt",
                                    "/sys/class/twios/led_call_a", "/sys/class/twios/led_talk_a",
                                    "/sys/class/twios/led_call_b", "/sys/class/twios/led_talk_b"};

struct ButtonRow {
  const char* name;
  int key;
};
const ButtonRow kButtons[] = {{"Button Up", CDiagFrontPanel::kKeyUp}, {"Button Down", CDiagFrontPanel::kKeyDown}};

struct Colour {
  const char* name;
  int red, green, blue;
};
const Colour kColours[] = {{"RED ?", 16, 0, 0}, {"BLUE ?", 0, 0, 16}, {"GREEN ?", 0, 16, 0}};

const char kPressMenuIfFail[] = "Press Menu (if fail)";

}  // namespace

// Compares the whole path, not just its beginning. The result points into the static table, so it
// stays valid and must not be freed.
const CDiagFrontPanel::LedRow* CDiagFrontPanel::FindLed(const std::string& prefix) {
  for (const LedRow& row : kLedTable) {
    if (prefix == row.prefix) return &row;
  }
  return nullptr;
}

const CDiagFrontPanel::EncoderRow* CDiagFrontPanel::FindEncoder(const std::string& device) {
  for (const EncoderRow& row : kEncoderTable) {
    if (device == row.device) return &row;
  }
  return nullptr;
}

// A count above the table size is cut to the table, and zero or a negative count gives an empty
// list. A count of 2 gives the menu and option LEDs.
std::vector<std::string> CDiagFrontPanel::StationLeds(int count) {
  std::vector<std::string> list;
  for (int i = 0; i < count && i < static_cast<int>(sizeof(kStationLeds) / sizeof(kStationLeds[0])); ++i) {
    list.push_back(kStationLeds[i]);
  }
  return list;
}

std::vector<std::string> CDiagFrontPanel::StationEncoders(int count) {
  std::vector<std::string> list;
  for (int i = 0; i < count && i < static_cast<int>(sizeof(kEncoderTable) / sizeof(kEncoderTable[0])); ++i) {
    list.push_back(kEncoderTable[i].device);
  }
  return list;
}

CDiagFrontPanel::CDiagFrontPanel(IDiagnosticOwner& owner, IDiagnosticHoldFlag* holdFlagOwner)
    : CDiagnostic(owner, "front_panel"), m_holdFlagOwner(holdFlagOwner) {
  m_stages.fill(kOff);
}

CDiagFrontPanel::~CDiagFrontPanel() { CloseLEDs(); }

void CDiagFrontPanel::Setup() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CDiagFrontPanel::Setup() - setting up the tests !!!");
  if (m_holdFlagOwner != nullptr) m_holdFlagOwner->SetHold(true);
  Sleep(kSetupWaitMs);
  // On any other board the stages all stay off, so Diagnose() goes straight to ShowDone(). The
  // hold is already set by then and stays set until TearDown().
  if (BoardIdentity::GetBoardType() != BoardIdentity::kBoardBeltpack) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "ERROR: No input/output to test on this boardtype");
    return;
  }
  m_boardSupported = true;
  const std::vector<std::string> leds = StationLeds(BoardIdentity::GetLedCount());
  // Just one of the two LED lists is filled, and later code relies on that: OpenLEDs() takes a
  // non-empty m_singleLedList to mean single-colour keys.
  if (BoardIdentity::GetBoardVersion() > 1) {
    // Keys with RGB LEDs and the program level keys; no headset simulator.
    m_rgbLedList = leds;
    m_stages[kStageRgb] = kRunning;
    m_stages[kStageProgramKeys] = kRunning;
    m_stages[kStageHeadset] = kDone;
  } else {
    m_singleLedList = leds;
    m_stages[kStageSingle] = kRunning;
    m_stages[kStageHeadset] = kRunning;
  }
  m_encoderList = StationEncoders(BoardIdentity::GetEncoderCount());
  if (!m_encoderList.empty()) m_stages[kStageEncoders] = kRunning;
  m_stages[kStageDisplay] = kRunning;
  m_stages[kStageVibrator] = kRunning;
  m_stages[kStageUsb] = kDone;
  OpenLEDs(m_rgbLedList.empty() ? m_singleLedList : m_rgbLedList);
  UpdateStatus(0, "Front Panel Tests ...");
  UpdateStatus(1, "");
  UpdateStatus(2, "");
  UpdateStatus(3, "");
}

void CDiagFrontPanel::OpenLEDs(const std::vector<std::string>& list) {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CDiagFrontPanel::OpenLEDs()");
  m_leds.clear();
  for (size_t i = 0; i < list.size(); ++i) {
    auto led = std::make_unique<C3LEDButton>();
    if (led->Open(list[i])) {
      // A single-colour key lights white: all three channels at full.
      if (!m_singleLedList.empty()) led->SetFullLook(16, 16, 16);
      led->SetDarkWhenIdle(true);
      SetKeyBrightness(LED_COLOUR_FULL, LED_COLOUR_OFF);
      led->ShowIdle();
      m_leds.push_back(std::move(led));
    } else {
      FC_TRACE(FC_TRACE_ERROR, kCategory, "Fail to open LED index " << i << " (" << list[i] << ")");
      // The empty slot keeps m_leds in step with the path list, so index n means the same key in
      // both. The stages check for null and still ask their question.
      m_leds.push_back(nullptr);
      UpdateStatus(0, "Failed to open");
      UpdateStatus(1, "the device driver");
      UpdateStatus(2, list[i]);
      UpdateStatus(3, "Restart in 5 sec.");
      Sleep(kFailedOpenWaitMs);
    }
  }
}

// Clearing the list makes a second call harmless, which matters because both TearDown() and the
// destructor come here.
void CDiagFrontPanel::CloseLEDs() {
  for (auto& led : m_leds) {
    if (led) led->Close();
  }
  m_leds.clear();
}

void CDiagFrontPanel::TearDown() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CDiagFrontPanel::TearDown() --> terminate the tests !!!");
  // The LEDs are closed before the hold is released, so the test has let go of them when the
  // station may drive them again.
  CloseLEDs();
  if (m_holdFlagOwner != nullptr) m_holdFlagOwner->SetHold(false);
}

// Shows one question and records its answer: goodKey gives PASS, failKey gives FAIL. Clearing old
// presses first keeps the key that answered the previous question from answering this one too.
void CDiagFrontPanel::Question(int number, const std::string& line1, const std::string& line2, const std::string& line3,
                               int goodKey, int failKey) {
  Input().ClearPressed();  // before the question shows: see WaitForKey
  UpdateStatus(0, "Front Panel Test #" + std::to_string(number));
  UpdateStatus(1, line1);
  UpdateStatus(2, line2);
  UpdateStatus(3, line3);
  WriteResult(WaitForKey(goodKey, failKey) ? "PASS" : "FAIL");
}

// Returns false so that a stage can end with "return EndStage(...)" and Diagnose() moves on. The
// counter reset is essential: six RGB keys leave m_step at 18, and TestProgramKeys() would take
// that as finished and skip its keys.
bool CDiagFrontPanel::EndStage(Stage stage) {
  m_stages[stage] = kDone;
  m_step = 0;
  return false;
}

void CDiagFrontPanel::Diagnose() {
  // A stage whose steps are exhausted ends and the next one takes the call.
  if (m_stages[kStageSingle] == kRunning && TestSingleLEDs()) return;
  if (m_stages[kStageRgb] == kRunning && TestThreeLEDsButton()) return;
  if (m_stages[kStageProgramKeys] == kRunning && TestProgramKeys()) return;
  if (m_stages[kStageEncoders] == kRunning && TestEncoders()) return;
  if (m_stages[kStageHeadset] == kRunning && TestHeadset()) return;
  if (m_stages[kStageDisplay] == kRunning && TestDisplays()) return;
  if (m_stages[kStageVibrator] == kRunning && TestVibrator()) return;
  ShowDone();
}

bool CDiagFrontPanel::TestSingleLEDs() {
  const size_t n = static_cast<size_t>(m_step);
  if (n >= m_singleLedList.size()) {
    // The last LED has no following step to switch it off, so the call that ends the stage does
    // it.
    if (n > 0 && m_leds[n - 1]) m_leds[n - 1]->ShowIdle();
    return EndStage(kStageSingle);
  }
  if (n > 0 && m_leds[n - 1]) m_leds[n - 1]->ShowIdle();
  if (m_leds[n]) m_leds[n]->ShowActive();
  const LedRow* row = FindLed(m_singleLedList[n]);
  if (row == nullptr) {
    // No key of this board lights that LED: only the fail key ends the wait.
    Question(kSingleBase + m_step, m_singleLedList[n], "Press Main (if good)", kPressMenuIfFail, -1, kKeyMenu);
  } else if (row->key == kKeyMenu) {
    // Pressing the key under test is the good answer. For the Menu key itself, the usual fail key
    // is therefore taken, and Talk(L) stands in for it.
    Question(kSingleBase + m_step, row->label, row->prompt, "Press Talk(L) (if fail)", row->key, kKeyTalkA);
  } else {
    Question(kSingleBase + m_step, row->label, row->prompt, kPressMenuIfFail, row->key, kKeyMenu);
  }
  ++m_step;
  return true;
}

bool CDiagFrontPanel::TestThreeLEDsButton() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CDiagFrontPanel::TestThreeLEDsButton()");
  // Each key takes three steps, one per colour. With m_step 7, n is 2 (the channel 1 call key) and
  // colour is 1 (blue), asked as question 8.
  const size_t n = static_cast<size_t>(m_step / 3);
  const int colour = m_step % 3;
  if (n >= m_rgbLedList.size()) {
    if (n > 0 && m_leds[n - 1]) m_leds[n - 1]->ShowIdle();
    return EndStage(kStageRgb);
  }
  // Only the first colour of a key needs this; the later ones simply replace the look of the same
  // LED.
  if (colour == 0 && n > 0 && m_leds[n - 1]) m_leds[n - 1]->ShowIdle();
  if (m_leds[n]) {
    m_leds[n]->SetFullLook(kColours[colour].red, kColours[colour].green, kColours[colour].blue);
    m_leds[n]->ShowActive();
  }
  const LedRow* row = FindLed(m_rgbLedList[n]);
  const std::string label = row != nullptr ? row->label : m_rgbLedList[n] + " ";
  const std::string prompt = row != nullptr ? row->prompt : "Press Main (if good)";
  const int key = row != nullptr ? row->key : -1;
  if (key == kKeyMenu) {
    Question(kRgbBase + m_step, label + kColours[colour].name, prompt, "Press Option (if fail)", key, kKeyOption);
  } else {
    Question(kRgbBase + m_step, label + kColours[colour].name, prompt, kPressMenuIfFail, key, kKeyMenu);
  }
  ++m_step;
  return true;
}

bool CDiagFrontPanel::TestProgramKeys() {
  if (m_step >= static_cast<int>(sizeof(kButtons) / sizeof(kButtons[0]))) return EndStage(kStageProgramKeys);
  const ButtonRow& button = kButtons[m_step];
  Question(kProgramKeysBase + m_step, "Please press on button", button.name, kPressMenuIfFail, button.key, kKeyMenu);
  ++m_step;
  return true;
}

// Counts up from the current value to 5, then in the second phase back down to 0. An overshoot is
// cut first: 4 plus a step of 3 gives 7, which ends the clockwise phase, and the way back starts
// from 5.
void CDiagFrontPanel::TurnEncoder(const EncoderRow& encoder, bool clockwise) {
  UpdateStatus(1, clockwise ? "Rotate clockwise" : "Rotate anti-clockwise");
  UpdateStatus(2, encoder.name);
  UpdateStatus(3, "Press Menu to skip");
  if (!clockwise) m_encoderValue = std::min(m_encoderValue, kEncoderTarget);
  while (clockwise ? m_encoderValue < kEncoderTarget : m_encoderValue > 0) {
    if (WasPressed(kKeyMenu) || IsAborted()) return;
    // A wait without movement returns to the loop top, where the menu key and an abort are checked
    // again.
    if (!WaitForEncoder(encoder.id)) continue;
    m_encoderValue = std::max(0, m_encoderValue + Input().GetLastEncoderStep());
    if (!clockwise) m_encoderValue = std::min(m_encoderValue, kEncoderTarget);
    UpdateStatus(2, "Value is " + std::to_string(m_encoderValue) +
                        (clockwise ? " (up to " + std::to_string(kEncoderTarget) + ")" : std::string(" (down to 0)")));
  }
}

bool CDiagFrontPanel::TestEncoders() {
  if (m_step >= static_cast<int>(m_encoderList.size())) return EndStage(kStageEncoders);
  const EncoderRow* encoder = FindEncoder(m_encoderList[m_step]);
  UpdateStatus(0, "Front Panel Test #" + std::to_string(kEncoderBase + m_step));
  if (encoder != nullptr) {
    // A skipped phase can leave a value behind; without this reset, a leftover 5 would end the
    // next encoder's clockwise phase at once.
    m_encoderValue = 0;
    TurnEncoder(*encoder, true);
    TurnEncoder(*encoder, false);
  }
  // This station's encoders have no push test: turning them is the test.
  WriteResult("PASS");
  ++m_step;
  return true;
}

bool CDiagFrontPanel::TestHeadset() {
  if (m_step >= 2) return EndStage(kStageHeadset);
  UpdateStatus(0, "Front Panel Test #" + std::to_string(kHeadsetBase + m_step));
  UpdateStatus(1, m_step == 0 ? "Insert H/S simulator" : "Remove H/S simulator");
  UpdateStatus(2, "Waiting H/S detection...");
  UpdateStatus(3, kPressMenuIfFail);
  bool pass = false;
  while (!IsAborted()) {
    // Menu or an abort leaves pass false; only the headset GPIO sets it.
    if (WasPressed(kKeyMenu)) break;
    if (WaitForGpio(kHeadsetGpio)) {
      pass = true;
      break;
    }
  }
  // The headset LED of older boards; this board's table has none.
  const char* path = GetGpoPath(2);
  if (std::strcmp(path, "???") != 0) {
    CMultiLED led;
    if (led.Open(path)) led.CLED::Write(m_step == 0);
  }
  WriteResult(pass ? "PASS" : "FAIL");
  ++m_step;
  return true;
}

// Shows clear, filled and clear again on every display. It does not use Question() because the
// first status line needs the invert flag, which that method cannot pass on.
bool CDiagFrontPanel::TestDisplays() {
  if (m_step >= 3) return EndStage(kStageDisplay);
  const bool several = DisplayCount() > 1;
  const bool invert = m_step == 1;
  for (size_t d = 0; d < DisplayCount(); ++d) {
    if (invert) {
      Display(d).FillScreen(false);
    } else {
      Display(d).Clear(false);
    }
  }
  Input().ClearPressed();  // before the question shows: see WaitForKey
  UpdateStatus(0, "Front Panel Test #" + std::to_string(kDisplayBase + m_step), invert);
  UpdateStatus(1, invert ? (several ? "All OLEDs invert ?" : "OLED invert ?")
                         : (several ? "All OLEDs clear ?" : "OLED clear ?"));
  UpdateStatus(2, "Press CALL1 (if good)");
  UpdateStatus(3, kPressMenuIfFail);
  WriteResult(WaitForKey(kKeyCallA, kKeyMenu) ? "PASS" : "FAIL");
  ++m_step;
  return true;
}

// Steps run off, on, off, so a completed stage ends with the motor switched off.
bool CDiagFrontPanel::TestVibrator() {
  if (m_step >= 3) return EndStage(kStageVibrator);
  const bool on = m_step == 1;
  {
    // This object is gone before the question appears, so the test depends on the motor keeping
    // its last state without it.
    Vibrator vibrator;
    vibrator.Open();
    if (on) {
      vibrator.On();
    } else {
      vibrator.Off();
    }
  }
  Question(kVibratorBase + m_step, on ? "Vibrator ON ?" : "Vibrator OFF ?", "Press CALL1 (if good)", kPressMenuIfFail,
           kKeyCallA, kKeyMenu);
  ++m_step;
  return true;
}
