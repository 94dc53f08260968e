/*
 * Walks an operator through a fixed table of audio steps, one row per Diagnose() call, with m_step
 * holding the position. Setup() prepares the headset limiters first; each row then shows its text,
 * waits for a key and, for a question, records PASS or FAIL. Some rows also change the keyset
 * volumes or the talk state. Once the rows run out, further calls only report completion.
 */
#include "diagnostic/diagaudio.h"

#include "audio/caudio.h"
#include "iolib/cgpo.h"
#include "twfc/fctrace.h"
#include "ui/keysets/volumetables.h"

namespace {

const char kCategory[] = "Collections";
const char kTalkLedA[] = "/sys/class/twios/led_talk_a";

}  // namespace

// Row order matters: Diagnose() compares m_step with 5, 14 and 19, so a row added or removed above
// these shifts the volume and talk actions to other steps. Indexes start at 0 but the screen
// counts from 1: row 5 appears as "Audio Test #6". Question rows leave the second text empty
// because that status line carries the key hint.
const CDiagAudio::Step CDiagAudio::kTable[CDiagAudio::kSteps] = {
    {kInfo, "Pair with TSX over PL", "& mute TSX loud speaker"},
    {kInfo, "Set AP to TX audio at", "-60dBu/1kHz/float/unbal"},
    {kInfo, "Connect AP to TSX H/S", "using 4-pins test lead"},
    {kQuestion, "Is H/S LED ON @ TSX ?", ""},
    {kInfo, "Connect AP analyzer", "test lead to UUT H/S"},
    {kInfo, "UUT keysets volume", "have been set to MAX"},
    {kInfo, "Latch TALK button", "on TSX (1st keyset)"},
    {kInfo, "Run sweep (20-22kHz)", "check UUT H/S out level"},
    {kQuestion, "0dBu +/-2dB @ 1kHz ?", ""},
    {kQuestion, "4dBu +/-2dB @ 8kHz ?", ""},
    {kQuestion, "<-55dBu @ 30Hz/13kHz?", ""},
    {kInfo, "Mute the audio signal", "on the AP (GREEN->OFF)"},
    {kInfo, "Unlatch TALK button", "on TSX (1st keyset)"},
    {kInfo, "Remove H/S test lead", "between UUT and AP"},
    {kInfo, "UUT keysets volume", "have been set to MID"},
    {kInfo, "Swap AP test lead", "from TSX to UUT H/S"},
    {kInfo, "Connect AP analyzer", "test lead to TSX H/S"},
    {kInfo, "Set headphone limiter", "to OFF on TSX"},
    {kInfo, "Set TSX volume to MAX", "(first keyset only)"},
    {kTalk, "Latch TALK1 button", "on UUT (left keyset)"},
    {kInfo, "Run sweep (20-22kHz)", "check TSX H/S out level"},
    {kQuestion, "0dBu +/-2dB @ 1kHz ?", ""},
    {kQuestion, "4dBu +/-2dB @ 8kHz ?", ""},
    {kQuestion, "<-55dBu @ 30Hz/13kHz?", ""},
    {kTalk, "Unlatch TALK button", "on UUT (left keyset)"},
    {kInfo, "Run sweep (20-22kHz)", "check UUT H/S out level"},
    {kQuestion, "<-80dBu @ 20Hz-22kHz?", ""},
    {kInfo, "Disconnect UUT", "from TSX (XLR)"},
    {kInfo, "Remove all test leads", "from TSX, UUT and AP"},
};

CDiagAudio::CDiagAudio(IDiagnosticOwner& owner, IAudioTestStation& station, CAudio& audio)
    : CDiagnostic(owner, "audio"), m_station(station), m_audio(audio) {}

void CDiagAudio::Setup() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CDiagAudio::Setup() - setting up the tests !!!");
  m_audio.HeadsetOutput(2).Limiter().SetLimit(kLimiterThreshold, kLimiterParameter);
  m_audio.HeadsetOutput(3).Limiter().SetLimit(kLimiterThreshold, kLimiterParameter);
  UpdateStatus(0, "Audio Tests ...");
  UpdateStatus(1, "");
  UpdateStatus(2, "");
  UpdateStatus(3, "");
}

void CDiagAudio::TearDown() {
  FC_TRACE(FC_TRACE_LIFE, kCategory, "CDiagAudio::TearDown() --> terminate the tests !!!");
}

void CDiagAudio::SetVolumes(int volumeStep) {
  const auto percent = static_cast<uint16_t>(CVolumeTables::GetPercentValue(volumeStep));
  m_station.SetKeysetVolume(0, percent);
  m_station.SetKeysetVolume(1, percent);
}

void CDiagAudio::Talk(bool talk) {
  C3LEDButton led;
  if (led.Open(kTalkLedA)) {
    // The talk key's own look.
    led.SetFullLook(10, 0, 0);
    led.SetAltLook(1, 0, 0);
    led.SetFixedColours(true);
    if (talk) {
      led.ShowActive();
    } else {
      led.ShowIdle();
    }
  }
  // Media resumes before the talk-listen join and pauses only after the change back to listen, so
  // the outgoing path is requested for the whole time the keyset talks. This happens even when the
  // LED did not open.
  if (talk) {
    m_station.ResumeOutgoingMedia();
    m_station.JoinKeysetConference(0, 2);
  } else {
    m_station.JoinKeysetConference(0, 1);
    m_station.PauseOutgoingMedia();
  }
  // The LED keeps its last value when its files close.
  led.Close();
}

void CDiagAudio::Diagnose() {
  if (m_step >= kSteps) {
    ShowDone();
    return;
  }
  const Step& step = kTable[m_step];
  // Requested before the text appears, because the row tells the operator that the volume has
  // already been set.
  if (m_step == 5) SetVolumes(kMaxVolumeStep);
  if (m_step == 14) SetVolumes(kMidVolumeStep);
  Input().ClearPressed();  // before the step shows: see WaitForKey
  UpdateStatus(0, "Audio Test #" + std::to_string(m_step + 1));
  switch (step.kind) {
    case kInfo:
      UpdateStatus(1, step.line1);
      UpdateStatus(2, step.line2);
      UpdateStatus(3, "Press Menu to continue");
      WaitForKey(kKeyMenu, kKeyMenu);
      break;
    case kQuestion:
      UpdateStatus(1, step.line1);
      UpdateStatus(2, "Press Menu (if good)");
      UpdateStatus(3, "Press Option (if fail)");
      WriteResult(WaitForKey(kKeyMenu, kKeyOption) ? "PASS" : "FAIL");
      break;
    case kTalk:
      UpdateStatus(1, step.line1);
      UpdateStatus(2, step.line2);
      UpdateStatus(3, "Waiting TALK1 or Menu...");
      // Either key ends the wait and the answer is ignored; the talk state changes only
      // afterwards. Row 19 starts talking, and the other talk row, 24, stops it.
      WaitForKey(kKeyMenu, kKeyTalkA);
      Talk(m_step == 19);
      break;
  }
  ++m_step;
}
