// The scheduler action of one call's audio: each cycle it asks the media
// processor for the mixed playback block and writes it to the driver, and
// hands one captured block to the media processor for sending. It also
// offers the connection the media controls and two loop-back test modes.
// Thread rules: Run and the process operations run on the scheduler thread;
// the controls come from the connection's thread and only touch the media
// processor's own guarded settings.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "oxpmedia/oxp_media_audio_driver.h"
#include "twfc/fcscheduler.h"

struct direct_ap;

// What the shared-mode audio driver manager offers a call's action.
class IOXPAudioDriverManager {
 public:
  virtual ~IOXPAudioDriverManager() = default;
  // True: the action of the call may finish now that its connection is gone.
  virtual bool MayFinish(uint64_t callToken) = 0;
};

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

class OXPAudioProcessorAction : public FCAction {
 public:
  OXPAudioProcessorAction(const std::weak_ptr<IOXPAudioConnection>& connection, bool ownDriver,
                          const std::string& userName);
  ~OXPAudioProcessorAction() override;

  bool Run() override;
  virtual void Initializing();
  virtual void InitiateDestruction();
  virtual OXPMediaAudioDriver* CreateAudioDriver();
  // direction 0 incoming, 1 outgoing, 2 both.
  virtual bool PauseMedia(int direction);
  virtual bool ResumeMedia(int direction);
  virtual bool SetSilenceSuppression(uint32_t threshold, uint32_t adaptivePeriod, uint32_t signalTime,
                                     uint32_t silenceTime, uint32_t detect, uint32_t mode);
  virtual bool SetInputGain(int value);
  virtual bool SetInputGainOffset(int value);
  virtual bool SetOutputGain(int value);
  virtual bool SetOutputGainOffset(int value);
  virtual bool ProcessCapture();
  virtual bool ProcessPlayback();
  virtual bool LoopBackDriver();
  virtual bool LoopBackAudioProcessor();
  void OnDisconnected();
  void DumpMedia(std::ostream& out);

  direct_ap* GetMediaProcessor() const { return m_mediaProcessor; }
  OXPMediaAudioDriver* GetAudioDriver() const { return m_audioDriver; }

 protected:
  // Releases the connection (shared mode: Run then waits for the manager).
  void DropConnection() { m_connection.reset(); }

 private:
  // A frame holding one playback block from the media processor, or null.
  oxp_frame* MixedBlock(const char* noBuffer, const char* noData);

  std::weak_ptr<IOXPAudioConnection> m_connection;
  bool m_ownDriver;
  direct_ap* m_mediaProcessor = nullptr;
  OXPMediaAudioDriver* m_audioDriver = nullptr;
  IOXPAudioDriverManager* m_manager = nullptr;
  uint64_t m_callToken = 0;
};
