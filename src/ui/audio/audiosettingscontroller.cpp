/*
 * Stores audio settings in ZELConfig and passes those that the driver needs on to CAudio. The base
 * setters write the configuration, and the two headphone setters also drive both headset outputs;
 * the beltpack class overrides the headset microphone and connector setters to write driver files
 * and mixer cells. Microphone type and contour filter meet in ApplyMicGain, which reads both back
 * from the configuration, so a setter must store its value before calling it. Start replays stored
 * settings along the same paths and initialises the sidetone control before it routes the
 * connector.
 */
#include "ui/audio/audiosettingscontroller.h"

#include "audio/caudio.h"
#include "core/config/zelconfig.h"
#include "platform/boardio.h"
#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"
#include "ui/audio/headsetoutputs.h"
#include "ui/audio/sidetonecontrol.h"
#include "ui/keysets/panelbuttons.h"

namespace {
const char* const kAudiosettingscontrollerCategory = "ZEL-Controllers";
// Subtracted from the role's limit to get the limiter's value: 12 becomes -13 dB and -6 becomes
// -31 dB.
const int kLimiterThresholdOffsetDb = 25;
const int kLimiterParameter = 12;
// The two ends of the mixer's balance range; its centre is (0 + 30) / 2 = 15.
const int kBalanceLeft = 0;
const int kBalanceRight = 30;
const int kMicOffDb = -80;

int32_t Clamp(int32_t value, int32_t low, int32_t high) { return value < low ? low : (value > high ? high : value); }

// The name must be a string literal, because it is joined to the literals on either side of it.
#define ZEL_AUDIO_SETTER_TRACE(name, value) \
  FC_TRACE(FC_TRACE_DETAIL, kAudiosettingscontrollerCategory, "CAudioSettingsController::" name "( " << (value) << " )")

// The stored balance position of an ear; a hand-edited file may hold
// anything, and the mixer takes 0 to 30 only.
int BalanceOf(ZELConfig& config, int ear) {
  const int32_t position = config.GetBinauralMode(ear);
  if (position >= kBalanceLeft && position <= kBalanceRight) return position;
  FC_TRACE(FC_TRACE_ERROR, kAudiosettingscontrollerCategory,
           "CAudioSettingsController::BalanceOf() binaural position " << position << " of ear " << ear
                                                                      << " out of range, using the centre");
  // The stored value is not corrected, so the error is logged again each time the position is
  // read.
  return (kBalanceLeft + kBalanceRight) / 2;
}
}  // namespace

CAudioSettingsController::CAudioSettingsController(CAudio& audio, EventPoster poster)
    : m_audio(audio), m_poster(std::move(poster)) {
  // Calling an empty std::function throws, so the default is filled in here and m_poster can be
  // called without a check.
  if (!m_poster) m_poster = [](fcEvent* event) { fcPostEvent(event); };
}

// Stores even an unchanged value; the setting goes to the configuration only, with no call to the
// audio driver.
void CAudioSettingsController::SetGooseneckMicType(ZELConfig& config, int32_t type) {
  ZEL_AUDIO_SETTER_TRACE("SetGooseneckMicType", type);
  config.SetGnMicType(type);
}

void CAudioSettingsController::SetGooseneckMicGain(ZELConfig& config, int32_t gain) {
  ZEL_AUDIO_SETTER_TRACE("SetGooseneckMicGain", gain);
  config.SetGnMicGain(gain);
}

void CAudioSettingsController::SetGooseneckMicLimiter(ZELConfig& config, int32_t limiter) {
  ZEL_AUDIO_SETTER_TRACE("SetGooseneckMicLimiter", limiter);
  FC_TRACE(FC_TRACE_DETAIL, kAudiosettingscontrollerCategory,
           "CAudioSettingsController::SetGooseneckMicLimiter(): Not Implemented");
  config.SetGnMicLimiter(limiter);
}

void CAudioSettingsController::SetHeadsetMicType(ZELConfig& config, int32_t type) {
  ZEL_AUDIO_SETTER_TRACE("SetHeadsetMicType", type);
  config.SetHeadsetMicType(type);
}

void CAudioSettingsController::SetMicHeadroomSelect(ZELConfig& config, int32_t headroom) {
  ZEL_AUDIO_SETTER_TRACE("SetMicHeadroomSelect", headroom);
  config.SetMicHeadroom(headroom);
}

void CAudioSettingsController::SetContourFilterEnabled(ZELConfig& config, bool enabled) {
  ZEL_AUDIO_SETTER_TRACE("SetContourFilterEnabled", enabled);
  config.SetMicContourFilterEnabled(enabled);
}

void CAudioSettingsController::SetHeadphoneLimiter(ZELConfig& config, int32_t limit) {
  ZEL_AUDIO_SETTER_TRACE("SetHeadphoneLimiter", limit);
  // Tested before anything is stored, so a refused value such as 3 leaves both the configuration
  // and the driver as they were.
  if (limit != -6 && limit != 0 && limit != 6 && limit != kHeadphoneLimitMax) {
    FC_TRACE(FC_TRACE_ERROR, kAudiosettingscontrollerCategory,
             "CAudioSettingsController::SetHeadphoneLimiter() refused limit " << limit << ": not a role value");
    return;
  }
  // Compares with the configuration's own value, not the clamped one from GetHeadphoneLimiter: if
  // the configuration returns 20, a call with 12 still stores and applies 12.
  if (limit == config.GetHeadphoneLimit()) return;
  config.SetHeadphoneLimit(limit);
  ApplyHeadphoneLimiter(limit);
}

void CAudioSettingsController::SetHeadphoneGain(ZELConfig& config, int32_t gain) {
  ZEL_AUDIO_SETTER_TRACE("SetHeadphoneGain", gain);
  // An unchanged gain touches neither the configuration nor the driver. The clamp to 0 to 12
  // belongs to GetHeadphoneGain and is not made here.
  if (gain == config.GetHeadphoneGain()) return;
  config.SetHeadphoneGain(gain);
  ApplyHeadphoneGain(gain);
}

void CAudioSettingsController::SetLoudspeakerDimLevel(ZELConfig& config, int32_t level) {
  config.SetLoudspeakerDimLevel(level);
}

void CAudioSettingsController::SetLoudspeakerMute(ZELConfig& config, int32_t mute) { config.SetLoudspeakerMute(mute); }

void CAudioSettingsController::SetProgramGain(ZELConfig& config, int32_t gain) {
  ZEL_AUDIO_SETTER_TRACE("SetProgramGain", gain);
  if (gain != config.GetPgmGain()) config.SetPgmGain(gain);
}

void CAudioSettingsController::SetProgramGpoTriggerEnabled(ZELConfig& config, bool enabled) {
  if (enabled != config.GetPgmGpoTriggerEnabled()) config.SetPgmGpoTriggerEnabled(enabled);
}

void CAudioSettingsController::SetProgramVOXEnabled(ZELConfig& config, bool enabled) {
  ZEL_AUDIO_SETTER_TRACE("SetProgramVOXEnabled", enabled);
  if (enabled != config.GetPgmVoxEnabled()) config.SetPgmVoxEnabled(enabled);
}

void CAudioSettingsController::SetProgramVOXOffDelay(ZELConfig& config, int32_t delayMs) {
  if (delayMs != config.GetPgmVoxOffDelayMs()) config.SetPgmVoxOffDelayMs(delayMs);
}

void CAudioSettingsController::SetProgramIfbDimLevel(ZELConfig& config, int32_t level) {
  if (level != config.GetPgmIfbDimLevel()) config.SetPgmIfbDimLevel(level);
}

void CAudioSettingsController::SetAnnouncerGain(ZELConfig& config, int32_t gain) {
  ZEL_AUDIO_SETTER_TRACE("SetAnnouncerGain", gain);
  if (gain != config.GetSaGain()) config.SetSaGain(gain);
}

void CAudioSettingsController::SetHotMicGain(ZELConfig& config, int32_t gain) {
  ZEL_AUDIO_SETTER_TRACE("SetHotMicGain", gain);
  if (gain != config.GetHotMicGain()) config.SetHotMicGain(gain);
}

// The beltpack override does not call this form, since it must route the connector even when the
// value is unchanged.
void CAudioSettingsController::SetHeadsetConnector(ZELConfig& config, uint32_t connector) {
  if (connector != config.GetHeadsetConnector()) config.SetHeadsetConnector(connector);
}

uint32_t CAudioSettingsController::GetHeadsetConnector(ZELConfig& config) { return config.GetHeadsetConnector(); }

int32_t CAudioSettingsController::GetHeadsetMicType(ZELConfig& config) const { return config.GetHeadsetMicType(); }

bool CAudioSettingsController::GetContourFilterEnabled(ZELConfig& config) const {
  return config.GetMicContourFilterEnabled();
}

// Enforces the range only: 3 stays 3 here, although SetHeadphoneLimiter would refuse it.
int32_t CAudioSettingsController::ClampHeadphoneLimit(int32_t limit) {
  return Clamp(limit, kHeadphoneLimitMin, kHeadphoneLimitMax);
}

int32_t CAudioSettingsController::ClampHeadphoneGain(int32_t gain) {
  return Clamp(gain, kHeadphoneGainMin, kHeadphoneGainMax);
}

// Start applies this clamped value, so a stored 40 reaches the driver as 12 while the
// configuration keeps 40.
int32_t CAudioSettingsController::GetHeadphoneLimiter(ZELConfig& config) const {
  return ClampHeadphoneLimit(config.GetHeadphoneLimit());
}

int32_t CAudioSettingsController::GetHeadphoneGain(ZELConfig& config) const {
  return ClampHeadphoneGain(config.GetHeadphoneGain());
}

// Does not compare or store, so Start can use it to bring an unchanged setting to the driver.
void CAudioSettingsController::ApplyHeadphoneLimiter(int32_t limit) {
  for (int output : {kLeftHeadsetOutput, kRightHeadsetOutput}) {
    m_audio.HeadsetOutput(output).Limiter().SetLimit(limit - kLimiterThresholdOffsetDb, kLimiterParameter);
  }
  // The event carries the role's limit, not the value with the offset taken off. It is not deleted
  // here; the poster takes it over.
  m_poster(new fcEventUI(fcEventUI::uiHeadphoneLimiterUpdate, limit));
}

void CAudioSettingsController::ApplyHeadphoneGain(int32_t gain) {
  for (int output : {kLeftHeadsetOutput, kRightHeadsetOutput}) {
    CTDMStream::SetGainBydB(m_audio.HeadsetOutput(output), static_cast<float>(gain));
  }
}

// ---- Beltpack ----

const char* const CBeltpackAudioSettingsController::kMicBiasPath = "/sys/class/twios/mic_bias/value";
const char* const CBeltpackAudioSettingsController::kMicGainPath = "/sys/class/twios/mic_gain/value";

CBeltpackAudioSettingsController::CBeltpackAudioSettingsController(CSideToneControl& sidetone, CAudio& audio,
                                                                   EventPoster poster)
    : CAudioSettingsController(audio, std::move(poster)), m_sidetone(sidetone) {}

// Looks the type up at row type - 1: type 3 gives '1' and -6 dB, type 8 gives '0' and -12 dB. The
// range test must match the table, so the first type has to be 1 and the last 9; a new type needs
// both a row and a new upper bound.
bool CBeltpackAudioSettingsController::MicGainOf(int32_t type, char* micGain, int* offsetDb) {
  static const struct {
    char micGain;
    int offsetDb;
  } kTypes[] = {
      {'1', 0},    // 1 electret
      {'1', -3},   // 2 electret -18 dB
      {'1', -6},   // 3 electret -21 dB
      {'0', 0},    // 4 dynamic 0 dB
      {'0', -3},   // 5 dynamic -3 dB
      {'0', -6},   // 6 dynamic -6 dB
      {'0', -9},   // 7 dynamic -9 dB
      {'0', -12},  // 8 dynamic -12 dB
      {'1', 0},    // 9 dynamic -15 dB
  };
  // Checked before the index is formed, as type 0 would read in front of the table.
  if (type < ZEL::MIC_ELECTRET || type > ZEL::MIC_DYNAMIC_15) {
    *offsetDb = 0;
    // The character is left unset here, so callers must test the result before they use it.
    return false;
  }
  *micGain = kTypes[type - 1].micGain;
  *offsetDb = kTypes[type - 1].offsetDb;
  return true;
}

void CBeltpackAudioSettingsController::SetHeadsetMicType(ZELConfig& config, int32_t type) {
  if (type >= ZEL::MIC_ELECTRET && type <= ZEL::MIC_DYNAMIC_15) {
    // Relies on the electret types being numbered below the dynamic ones: by the table's
    // numbering, types 1 to 3 write '0' and types 4 to 9 write '1'.
    const char bias = type <= ZEL::MIC_ELECTRET_21 ? '0' : '1';
    platform::WriteDriverFile(kMicBiasPath, &bias, 1);
  }
  // Stored first, because ApplyMicGain reads the type back from the configuration and would
  // otherwise apply the gain of the previous type.
  CAudioSettingsController::SetHeadsetMicType(config, type);
  ApplyMicGain(config);
}

void CBeltpackAudioSettingsController::SetContourFilterEnabled(ZELConfig& config, bool enabled) {
  // Stored first for the same reason: ApplyMicGain takes the filter state from the configuration.
  CAudioSettingsController::SetContourFilterEnabled(config, enabled);
  ApplyMicGain(config);
}

// Sets everything that depends on the microphone type and the contour filter together, since both
// feed one gain. The gain is the type's offset plus 3 dB with the filter on or 1 dB with it off:
// type 5 gives -3 + 3 = 0 dB or -3 + 1 = -2 dB.
void CBeltpackAudioSettingsController::ApplyMicGain(ZELConfig& config) {
  const bool contour = GetContourFilterEnabled(config);
  Audio().PanelMic().SetContourFilterState(contour ? 2 : 0);
  const float baseDb = contour ? 3.0f : 1.0f;
  char micGain = 0;
  int offsetDb = 0;
  // For a type without an entry the driver file keeps its last character and the offset is 0, so
  // the panel microphone gets the base gain alone.
  if (MicGainOf(GetHeadsetMicType(config), &micGain, &offsetDb)) platform::WriteDriverFile(kMicGainPath, &micGain, 1);
  CTDMStream::SetGainBydB(Audio().PanelMic(), static_cast<float>(offsetDb) + baseDb);
}

void CBeltpackAudioSettingsController::SetHeadsetConnector(ZELConfig& config, uint32_t connector) {
  FC_TRACE(FC_TRACE_DETAIL, kAudiosettingscontrollerCategory,
           "CAudioSettingsController::SetHeadsetConnector( " << connector << " )");
  // Stored without a comparison, so that Start can pass in the connector already stored and still
  // get its routing.
  config.SetHeadsetConnector(connector);
  CAudio& audio = Audio();
  CMixer& mixer = audio.Mixer();
  if (connector == 0) {
    // The 4-pin connector ignores the stored binaural positions: the two inputs go to opposite
    // ends of the balance range.
    mixer.SetBalance(audio.NetworkInput(4), kBalanceLeft);
    mixer.SetBalance(audio.NetworkInput(5), kBalanceRight);
    mixer.SetGain(audio.NetworkOutput(5), audio.PanelMic(), DbToGain(kMicOffDb));
  } else if (connector == 1) {
    mixer.SetBalance(audio.NetworkInput(4), BalanceOf(config, 0));
    mixer.SetBalance(audio.NetworkInput(5), BalanceOf(config, 1));
    // Undoes the -80 dB that connector 0 sets in this cell; without it, a change from 0 to 1 would
    // leave the microphone turned down on output 5.
    mixer.SetGain(audio.NetworkOutput(5), audio.PanelMic(), CMixer::kUnity);
  }
  // A connector other than 0 and 1 leaves the mixer as it was and counts as not binaural here.
  m_sidetone.SetBinaural(connector == 1);
}

// The microphone settings go through their setters, which apply even an unchanged value. The
// headphone settings go straight to the Apply methods, because their setters return early when the
// value equals the stored one and the driver would get nothing.
void CBeltpackAudioSettingsController::Start(ZELConfig& config,
                                             const std::shared_ptr<CAppVirtualMicOnButton>& micOnButton) {
  m_micOnButton = micOnButton;
  // The button may be null; then only this step is skipped.
  if (m_micOnButton) m_micOnButton->SetBit4();
  ApplyHeadphoneLimiter(GetHeadphoneLimiter(config));
  SetHeadsetMicType(config, GetHeadsetMicType(config));
  SetContourFilterEnabled(config, GetContourFilterEnabled(config));
  ApplyHeadphoneGain(GetHeadphoneGain(config));
  CAudio& audio = Audio();
  CMixer& mixer = audio.Mixer();
  // These four calls give the mixer a known state even if the stored connector is neither 0 nor 1,
  // for which SetHeadsetConnector changes no cell. The gain of output 4 is set only here, as both
  // connectors use the same one.
  mixer.SetBalance(audio.NetworkInput(4), kBalanceLeft);
  mixer.SetBalance(audio.NetworkInput(5), kBalanceRight);
  mixer.SetGain(audio.NetworkOutput(4), audio.PanelMic(), CMixer::kUnity);
  mixer.SetGain(audio.NetworkOutput(5), audio.PanelMic(), DbToGain(kMicOffDb));
  const uint32_t connector = GetHeadsetConnector(config);
  // Must come before the next call, which ends with SetBinaural on the same object.
  m_sidetone.Init(config, connector == 1);
  SetHeadsetConnector(config, connector);
}
