// The scheduler action of one call's audio: each cycle it asks the media
// processor for the mixed playback block and writes it to the driver, and
// hands one captured block to the media processor for sending. It also
// offers the connection the media controls and two loop-back test modes.
// It is the call's audio path as the OXP connection sees it: the
// connection's configuration records map onto the media processor's entry
// points.
// Thread rules: Run and the process operations run on the scheduler thread;
// the controls come from the connection's thread and only touch the media
// processor's own guarded settings.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "oxp/oxp_hooks.h"
#include "oxpmedia/oxp_media_audio_driver.h"
#include "twfc/fcscheduler.h"

struct direct_ap;
class OXPConnection;

// What the action needs of its call's connection (the OXP connection
// implements it).
class IOXPAudioConnection {
 public:
  virtual ~IOXPAudioConnection() = default;
  virtual uint64_t GetRemoteOxpAddress() const = 0;
  // 0 normal, 1 media processor loop-back, 2 driver loop-back, 3 both.
  virtual int GetLoopBackMode() const = 0;
  // 1: a call to a matrix IP interface card.
  virtual int GetConnectionType() const = 0;
  // Lets the connection choose the driver's devices before it starts.
  virtual void OnOpeningAudioDriver(OXPMediaAudioDriver* driver) = 0;
  // Null without a shared audio driver manager.
  virtual IOXPAudioDriverManager* GetAudioDriverManager() = 0;
};

class OXPAudioProcessorAction : public FCAction, public IOXPAudioPath {
 public:
  OXPAudioProcessorAction(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                          const std::string& userName);
  // For a live OXP connection (held by a shared pointer): the action sees it
  // only as long as the connection exists.
  OXPAudioProcessorAction(OXPConnection& connection, bool ownDriver, const std::string& userName);
  ~OXPAudioProcessorAction() override;

  bool Run() override;
  void Initializing() override;
  virtual void InitiateDestruction();
  virtual OXPMediaAudioDriver* CreateAudioDriver();
  // direction 0 incoming, 1 outgoing, 2 both.
  virtual bool PauseMedia(int direction);
  virtual bool ResumeMedia(int direction);
  virtual bool SetSilenceSuppression(uint32_t threshold, uint32_t adaptivePeriod, uint32_t signalTime,
                                     uint32_t silenceTime, uint32_t detect, uint32_t mode);
  void SetInputGain(int value) override;
  void SetInputGainOffset(int value) override;
  void SetOutputGain(int value) override;
  void SetOutputGainOffset(int value) override;
  virtual bool ProcessCapture();
  virtual bool ProcessPlayback();
  virtual bool LoopBackDriver();
  virtual bool LoopBackAudioProcessor();
  void OnDisconnected();
  void DumpMedia(std::ostream& out);

  // The audio path of the connection.
  void AttachProcessor(oxp_processor* call) override;
  void* GetMediaProcessor() override { return m_mediaProcessor; }
  uint32_t GetDriverSamplingRate() override;
  int ConfigTransmission(const OXPTransmissionConfig& config) override;
  int ConfigRecovery(uint8_t protectionLevel, int redundancy) override;
  int ConfigAudioProcessing(const OXPAudioProcessingConfig& incoming,
                            const OXPAudioProcessingConfig& outgoing) override;
  int ConfigSilence(const OXPSilenceConfig& config) override;
  int ConfigNoiseFilter(const OXPNoiseFilterConfig& config) override;
  void ReceiveMedia(oxp_frame* frame) override;
  void OnCallDisconnected() override { OnDisconnected(); }
  void Destroy() override { InitiateDestruction(); }
  // The connection pauses what it sends (a station that stops talking); what
  // it receives keeps playing, or a listening station would hear nothing.
  void PauseMedia() override { PauseMedia(1); }
  void ResumeMedia() override { ResumeMedia(1); }
  void SetVolumeForIncomingUser(uint32_t user, uint32_t source, int volume) override;
  void RemoveVolumeForIncomingUser(uint32_t user, uint32_t source) override;
  void SetSilenceSuppression(int a, int b, int c, int d, bool detection, int mode) override;
  bool GetMediaStatistics(OXPMediaStatistics* statistics, bool reset) override;
  void ResetEchoCancel(int value) override;
  void UpdateEchoCancel(const int values[8]) override;
  void SetFFTDetectionParameters(int value) override;
  void PrintOn(std::ostream& stream) const override { FCAction::PrintOn(stream); }

  direct_ap* GetDirectAp() const { return m_mediaProcessor; }
  OXPMediaAudioDriver* GetAudioDriver() const { return m_audioDriver; }

 protected:
  // Releases the connection (shared mode: Run then waits for the manager).
  void DropConnection() { m_connection.reset(); }

 private:
  // A frame holding one playback block from the media processor, or null.
  oxp_frame* MixedBlock(const char* noBuffer, const char* noData);

  // Set for an OXP connection: the view the action has of it. It lives with
  // the action; the weak reference below shares the connection's lifetime.
  std::unique_ptr<IOXPAudioConnection> m_link;
  std::weak_ptr<IOXPAudioConnection> m_connection;
  bool m_ownDriver;
  direct_ap* m_mediaProcessor = nullptr;
  OXPMediaAudioDriver* m_audioDriver = nullptr;
  IOXPAudioDriverManager* m_manager = nullptr;
  uint64_t m_callToken = 0;
  // Held by Run while it moves audio through the driver and by whoever
  // stops the driver: a call may be disconnected from the owner's thread.
  // Run only tries it, so the scheduler never waits for a stop.
  std::mutex m_driverLock;
};
