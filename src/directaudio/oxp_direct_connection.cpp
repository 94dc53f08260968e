/*
 * Builds the audio side of a call from the client configuration. Create makes the connection and
 * registers it with the manager; Initialize then copies the jitter buffer, silence and gain
 * settings into the media configuration of the base class. CreateAudioProcessorAction creates the
 * processor with the line echo and sampling rate settings, registers it to the scheduler and makes
 * it the audio path. The playback and record ends are chosen later, in OnOpeningAudioDriver, when
 * a driver is about to open.
 */
#include "directaudio/oxp_direct_connection.h"

#include "directaudio/direct_audio_processor.h"
#include "oxp/oxp_manager.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kConnectionCategory = "OXPDirectConnection";

// Clamps a negative setting to 0 before the cast: a configured -1 gives 0, where a plain cast to
// uint32_t would give 4294967295. The default passes through the same clamp.
uint32_t ReadUnsigned(const IOXPClientConfig& config, const char* key, int defaultValue) {
  const int value = config.GetInt(key, defaultValue);
  return value < 0 ? 0u : static_cast<uint32_t>(value);
}
}  // namespace

OXPDirectAudioSettings ReadDirectAudioSettings(const IOXPClientConfig& c) {
  OXPDirectAudioSettings s;
  s.driverSamplingRate = c.GetInt("driverSamplingRate", 48000);
  s.lineEchoCancelation = c.GetBool("lineEchoCancelation", false);
  s.lecWithFilter = c.GetBool("lecWithFilter", false);
  s.lecWithNlp = c.GetBool("lecWithNlp", false);
  s.lecNlpRatio = ReadUnsigned(c, "lecNlpRatio", 4);
  s.lecNlpAttRatio = ReadUnsigned(c, "lecNlpAttRatio", 4);
  s.lecNlpAvgWeight = ReadUnsigned(c, "lecNlpAvgWeight", 10);
  s.lecNlpNoiseThr = ReadUnsigned(c, "lecNlpNoiseThr", 60);
  s.lecNlpAtt = ReadUnsigned(c, "lecNlpAtt", 7);
  s.lecNlpFadePeriod = ReadUnsigned(c, "lecNlpFadePeriod", 72000);
  // Read with GetInt, not ReadUnsigned, because the default of -1 has to reach the driver settings
  // as a negative number; the clamp would turn it into 0.
  s.lecTail = c.GetInt("lecTail", -1);
  s.lineEchoSignalDelay = c.GetInt("lineEchoSignalDelay", -1);
  s.codecSamplingRate = c.GetInt("codecSamplingRate", 24000);
  s.lineFFTDetection = c.GetBool("lineFFTDetection", false);
  s.highpassEnabled = c.GetBool("highpassEnabled", false);
  return s;
}

// Only references are kept and no setting is read yet. Each later method reads the configuration
// when it is called.
OXPDirectConnection::OXPDirectConnection(OXPManager& manager, OXPProcessorAction* action,
                                         const IOXPClientConfig& config, IOXPAudioDeviceNames& devices, intptr_t value)
    : OXPConnection(manager, action), m_config(config), m_devices(devices), m_value(value) {}

// Registration follows make_shared, so the manager is handed a fully constructed connection that a
// shared pointer already owns.
std::shared_ptr<OXPDirectConnection> OXPDirectConnection::Create(OXPManager& manager, OXPProcessorAction* action,
                                                                 const IOXPClientConfig& config,
                                                                 IOXPAudioDeviceNames& devices, intptr_t value) {
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "Creating OXPDirectConnection");
  auto connection = std::make_shared<OXPDirectConnection>(manager, action, config, devices, value);
  manager.RegisterConnection(connection);
  return connection;
}

void OXPDirectConnection::CreateAudioProcessorAction(int mode) {
  const std::string user = GetUserName();
  FC_TRACE(FC_TRACE_DETAIL, kConnectionCategory, "CreateAudioProcessorAction - username=" << user);
  // Mode 1 passes true and every other mode false. The devices are not looked up here;
  // OnOpeningAudioDriver sets them on the driver.
  auto* action = new DirectAudioProcessor(*this, mode == 1, user, FCScheduler::Instance().GetIntervalMs(),
                                          ReadDirectAudioSettings(m_config), OXPDirectAudioDevices{"", ""});
  // Registered only once fully built: the scheduler thread may pick up
  // registrations while this runs on another thread.
  if (!action->RegisterToScheduler(false)) {
    FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
             "OXPDirectConnection::CreateAudioProcessorAction() scheduler refused the audio action of " << user);
    // After a refusal the action is still owned here, so it is deleted and the pointer cleared
    // before it is used below.
    delete action;
    action = nullptr;
  }
  // Reached in both cases: after a refusal the audio path is set to null, not left as it was.
  SetAudioPath(action);
}

void OXPDirectConnection::Initialize() {
  // The base class goes first, so that the configured values below are written last and win.
  OXPConnection::Initialize();
  const IOXPClientConfig& c = m_config;
  OXPMediaConfiguration& m = GetMediaConfiguration();
  m.jitter_min = c.GetInt("jbMinimumJitter", 0);
  m.jitter_expected = c.GetInt("jbExpectedJitter", 16);
  m.jitter_max = c.GetInt("jbMaximumBuffer", 64);
  m.jitter_reduce_waiting_period = c.GetInt("jbReduceWaitingPeriod", 250);
  m.jitter_reduce_by_auto_delete = c.GetBool("jbDeleteOnReduction", true);
  m.silence_detection = c.GetBool("silenceDetection", false);
  m.silence_suppression = c.GetBool("silenceSuppression", false);
  m.codec_silence_suppression = c.GetBool("codecSilenceSuppression", false);
  m.silence_parameter_a = c.GetInt("silenceSuppressThreshold", 0);
  m.silence_parameter_b = c.GetInt("silenceSuppressAdaptivePeriod", 800);
  m.signal_dead_band = c.GetInt("silenceSuppressSignalDeadband", 10);
  m.silence_dead_band = c.GetInt("silenceSuppressSilenceDeadband", 400);
  m.voice_activity_detection = c.GetBool("voiceActivityDetection", false);
  m.auto_gain_control = c.GetBool("autoGainControl", false);
  m.noise_filter = c.GetBool("noiseFilter", false);
  m.energy_default = c.GetBool("txPacketEnergyAlwaysNonZero", false) ? 1 : 0;
  // Kept in the connection itself, not in the media configuration; IsEchoCancelation returns false
  // until this has run.
  m_echoCancelation = c.GetBool("echoCancelation", false);
}

void OXPDirectConnection::OnOpeningAudioDriver(OXPMediaAudioDriver* driver) {
  FC_TRACE(FC_TRACE_LIFE, kConnectionCategory, "OXPDirectConnection::OnOpeningAudioDriver");
  // The cast also yields null for a null driver, so both cases end in the error below with no
  // device set.
  auto* direct = dynamic_cast<OXPDirectAudioDriver*>(driver);
  if (direct == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kConnectionCategory,
             "OXPDirectConnection::OnOpeningAudioDriver() not a direct audio driver");
    return;
  }
  // The test files of the client configuration take the place of the
  // devices; they are read and written by the driver's file threads.
  const std::string outputFile = m_config.GetText("outputFile", "");
  // Playback and recording are decided separately: with outputFile set and inputFile empty, the
  // call plays into the file and still records from the device. The second argument is false for a
  // file and true for a device.
  if (!outputFile.empty()) {
    direct->SetPlaybackDevice(outputFile, false);
  } else {
    direct->SetPlaybackDevice(m_devices.GetPlaybackDeviceName(*this), true);
  }
  const std::string inputFile = m_config.GetText("inputFile", "");
  if (!inputFile.empty()) {
    direct->SetRecordDevice(inputFile, false);
  } else {
    direct->SetRecordDevice(m_devices.GetRecordDeviceName(*this), true);
  }
}
