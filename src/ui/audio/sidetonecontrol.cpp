/*
 * Derives a sidetone step from the talk keys and encoders and writes that step's table gain to the
 * mixer. Changes of headset kind, gain, mode or talk state end in Apply, which asks the subclass
 * for the step in the tracking modes and skips the mixer when the step is unchanged and the call
 * is not forced. Talk buttons and encoders are paired by index, so both must be added in the same
 * keyset order.
 */
#include "ui/audio/sidetonecontrol.h"

#include "audio/caudio.h"
#include "core/config/zelconfig.h"
#include "twfc/fctrace.h"
#include "ui/audio/headsetoutputs.h"
#include "ui/keysets/encoder.h"
#include "ui/keysets/keysetbuttons.h"
#include "ui/keysets/volumetables.h"

namespace {
const char* const kSidetonecontrolCategory = "Collections";
const int kLargestTableAttenuationDb = 30;
const int kTableStepDb = 3;
}  // namespace

const VolumeTableRow* CSideToneControl::TableForGain(int gain) {
  int attenuation = -gain;
  // Off is 80 dB of attenuation, outside the regular grid of 0 to 30 dB in steps of 3, so it is
  // tested on its own.
  if (attenuation == -kOffGainDb ||
      (attenuation >= 0 && attenuation <= kLargestTableAttenuationDb && attenuation % kTableStepDb == 0)) {
    return CVolumeTables::GetTableForAttenuation(attenuation);
  }
  // A role document can carry any number. Full sidetone would be the loudest
  // and least expected answer to a bad value: round towards quieter.
  if (attenuation > kLargestTableAttenuationDb) {
    attenuation = -kOffGainDb;
  } else if (attenuation < kTableStepDb) {
    // Takes in positive gains too: a gain of 5 is an attenuation of -5 and becomes 3.
    attenuation = kTableStepDb;
  } else {
    // Rounds up to the next multiple of 3. A gain of -7 gives 7 / 3 = 2, plus 1 is 3, times 3 is
    // 9, so the -9 dB table is used. Exact multiples have returned above and are not pushed a step
    // further.
    attenuation = (attenuation / kTableStepDb + 1) * kTableStepDb;
  }
  FC_TRACE(
      FC_TRACE_ERROR, kSidetonecontrolCategory,
      "CSideToneControl::TableForGain() no table for sidetone gain " << gain << " dB, using " << -attenuation << " dB");
  return CVolumeTables::GetTableForAttenuation(attenuation);
}

CSideToneControl::CSideToneControl(ZELConfig& config, CAudio& audio)
    : m_audio(audio), m_volumeTable(TableForGain(config.GetSidetoneGain())) {}

void CSideToneControl::Init(ZELConfig& config, bool binaural) {
  SetBinaural(binaural);
  m_volumeTable = TableForGain(config.GetSidetoneGain());
  // SetBinaural has already written the mixer, but with the earlier table. This forced call writes
  // the new table's gain even if the step is the same, which the unforced one in SetMode would not
  // do.
  Apply(true);
  SetMode(config.GetSidetoneControl());
}

void CSideToneControl::SetBinaural(bool binaural) {
  m_binaural = binaural;
  // Forced because the headset kind does not alter the step, yet the right output needs its gain
  // once the headset is binaural.
  Apply(true);
}

void CSideToneControl::SetSidetoneGain(ZELConfig& config, int gain) {
  FC_TRACE(FC_TRACE_DETAIL, kSidetonecontrolCategory, "CSideToneControl::SetSidetoneGain( " << gain << " )");
  if (gain == config.GetSidetoneGain()) return;
  config.SetSidetoneGain(gain);
  m_volumeTable = TableForGain(gain);
  Apply(true);
}

void CSideToneControl::SetSidetoneControl(ZELConfig& config, int mode) {
  FC_TRACE(FC_TRACE_DETAIL, kSidetonecontrolCategory, "CSideToneControl::SetSidetoneControl( " << mode << " )");
  if (mode == config.GetSidetoneControl()) return;
  config.SetSidetoneControl(mode);
  SetMode(mode);
}

int CSideToneControl::GetSidetoneGain(ZELConfig& config) const { return config.GetSidetoneGain(); }
int CSideToneControl::GetSidetoneControl(ZELConfig& config) const { return config.GetSidetoneControl(); }

void CSideToneControl::OnTalkStateChanged() { Apply(false); }

void CSideToneControl::AddTalkButton(const std::shared_ptr<CAppTalkButton>& button) { m_talkButtons.push_back(button); }

void CSideToneControl::AddEncoder(const std::shared_ptr<CAppEncoder>& encoder) { m_encoders.push_back(encoder); }

// The index must be below m_talkButtons.size(); an empty entry counts as not talking.
bool CSideToneControl::IsTalking(size_t i) const {
  const CAppTalkButton* button = m_talkButtons[i].get();
  return button && button->IsActive() && button->IsAssigned();
}

void CSideToneControl::SetMode(int mode) {
  m_mode = mode;
  Apply(false);
}

void CSideToneControl::Apply(bool force) {
  const int old = m_level;
  switch (m_mode) {
    case kDisabled:
      m_level = 0;
      break;
    case kTracking:
      m_level = ComputeTrackingLevel();
      break;
    case kNonTracking:
      m_level = ComputeNonTrackingLevel();
      break;
    // An unknown mode keeps the previous step.
    default:
      break;
  }
  if (m_level == old && !force) return;
  const int16_t gain = static_cast<int16_t>(m_volumeTable[m_level].gain);
  CMixer& mixer = m_audio.Mixer();
  if (m_binaural) mixer.SetGain(m_audio.HeadsetOutput(kRightHeadsetOutput), m_audio.PanelMic(), gain);
  mixer.SetGain(m_audio.HeadsetOutput(kLeftHeadsetOutput), m_audio.PanelMic(), gain);
}

// With talking keysets at steps 4 and 9 the result is 9, even if a silent one stands at 12.
// Keysets without an encoder are skipped, and with nobody talking the result is 0.
int CLoudestEncoderSideToneControl::ComputeTrackingLevel() {
  int level = 0;
  for (size_t i = 0; i < m_talkButtons.size(); ++i) {
    if (!IsTalking(i) || i >= m_encoders.size() || !m_encoders[i]) continue;
    const int step = m_encoders[i]->GetLevel();
    if (step > level) level = step;
  }
  // An encoder's level is a table step; keep the index inside the table.
  return level > CVolumeTables::MAX_VOLUME ? CVolumeTables::MAX_VOLUME : level;
}

int CLoudestEncoderSideToneControl::ComputeNonTrackingLevel() {
  for (size_t i = 0; i < m_talkButtons.size(); ++i) {
    if (IsTalking(i)) return CVolumeTables::MAX_VOLUME;
  }
  return 0;
}
