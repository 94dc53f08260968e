// The one place where the station's audio settings change: each setter
// stores the value in the role settings and, where the audio driver has a
// say, applies it there. The beltpack form adds the headset connector with
// its routing, the headset microphone's bias and gain files, and the start
// step that brings every stored setting to the driver. Nothing is cached:
// the settings live in the role settings and the connector file.
// Thread rules: UI dispatcher thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/roles/roleenums.h"

class CAppVirtualMicOnButton;
class CAudio;
class CSideToneControl;
class ZELConfig;
class fcEvent;

class CAudioSettingsController {
 public:
  // Hands an event to the UI dispatcher (the event manager by default).
  using EventPoster = std::function<void(fcEvent*)>;

  static constexpr int kHeadphoneLimitMin = -6;
  static constexpr int kHeadphoneLimitMax = 12;  // "Off"
  static constexpr int kHeadphoneGainMin = 0;
  static constexpr int kHeadphoneGainMax = 12;

  explicit CAudioSettingsController(CAudio& audio, EventPoster poster = EventPoster());
  virtual ~CAudioSettingsController() = default;
  CAudioSettingsController(const CAudioSettingsController&) = delete;
  CAudioSettingsController& operator=(const CAudioSettingsController&) = delete;

  virtual void SetGooseneckMicType(ZELConfig& config, int32_t type);
  virtual void SetGooseneckMicGain(ZELConfig& config, int32_t gain);
  virtual void SetGooseneckMicLimiter(ZELConfig& config, int32_t limiter);
  virtual void SetHeadsetMicType(ZELConfig& config, int32_t type);
  virtual void SetMicHeadroomSelect(ZELConfig& config, int32_t headroom);
  virtual void SetContourFilterEnabled(ZELConfig& config, bool enabled);
  // Store and apply only a changed value. A limit other than -6, 0, 6 and
  // 12 is refused (logged): the role file has no name for it.
  virtual void SetHeadphoneLimiter(ZELConfig& config, int32_t limit);
  virtual void SetHeadphoneGain(ZELConfig& config, int32_t gain);
  virtual void SetLoudspeakerDimLevel(ZELConfig& config, int32_t level);
  virtual void SetLoudspeakerMute(ZELConfig& config, int32_t mute);
  // These store only a changed value and touch no driver.
  virtual void SetProgramGain(ZELConfig& config, int32_t gain);
  virtual void SetProgramGpoTriggerEnabled(ZELConfig& config, bool enabled);
  virtual void SetProgramVOXEnabled(ZELConfig& config, bool enabled);
  virtual void SetProgramVOXOffDelay(ZELConfig& config, int32_t delayMs);
  virtual void SetProgramIfbDimLevel(ZELConfig& config, int32_t level);
  virtual void SetAnnouncerGain(ZELConfig& config, int32_t gain);
  virtual void SetHotMicGain(ZELConfig& config, int32_t gain);
  // 0 4-pin, 1 5-pin binaural; the base stores only a changed value.
  virtual void SetHeadsetConnector(ZELConfig& config, uint32_t connector);
  virtual uint32_t GetHeadsetConnector(ZELConfig& config);

  int32_t GetHeadsetMicType(ZELConfig& config) const;
  bool GetContourFilterEnabled(ZELConfig& config) const;
  // Clamped to -6 ... 12 and 0 ... 12: a role document may carry anything.
  int32_t GetHeadphoneLimiter(ZELConfig& config) const;
  int32_t GetHeadphoneGain(ZELConfig& config) const;
  static int32_t ClampHeadphoneLimit(int32_t limit);
  static int32_t ClampHeadphoneGain(int32_t gain);

 protected:
  // Both headset limiters at limit - 25 dB, then "uiHeadphoneLimiterUpdate"
  // with the limit for the display.
  void ApplyHeadphoneLimiter(int32_t limit);
  void ApplyHeadphoneGain(int32_t gain);
  CAudio& Audio() { return m_audio; }

 private:
  CAudio& m_audio;
  EventPoster m_poster;
};

class CBeltpackAudioSettingsController : public CAudioSettingsController {
 public:
  static const char* const kMicBiasPath;  // "/sys/class/twios/mic_bias/value"
  static const char* const kMicGainPath;  // "/sys/class/twios/mic_gain/value"

  CBeltpackAudioSettingsController(CSideToneControl& sidetone, CAudio& audio, EventPoster poster = EventPoster());

  // Once, after the mic-on button exists: every stored setting to the driver
  // and the routing of the stored headset connector.
  void Start(ZELConfig& config, const std::shared_ptr<CAppVirtualMicOnButton>& micOnButton);
  void Stop() {}

  void SetHeadsetMicType(ZELConfig& config, int32_t type) override;
  void SetMicHeadroomSelect(ZELConfig&, int32_t) override {}
  void SetContourFilterEnabled(ZELConfig& config, bool enabled) override;
  // Stores the connector even when unchanged and re-applies its routing.
  void SetHeadsetConnector(ZELConfig& config, uint32_t connector) override;

  // The mic_gain character and the gain offset in dB of a microphone type;
  // false for a type without an entry (nothing written, offset 0).
  static bool MicGainOf(int32_t type, char* micGain, int* offsetDb);

 private:
  void ApplyMicGain(ZELConfig& config);

  std::shared_ptr<CAppVirtualMicOnButton> m_micOnButton;
  CSideToneControl& m_sidetone;
};
