// The receive side of one HDLC link. The carrier hands it the bytes of every
// received packet; it finds the frames in the byte stream, removes the
// stuffing and acts on each frame: link set-up and reset (SABME, UA),
// acknowledgements and RR replies (S-frames), in-sequence delivery of
// I-frame payloads. It also supervises the link: silence for the keep-alive
// timeout is a missed keep-alive, silence until the inactive timeout takes
// the link down. Its action body runs only when its timer or received data
// wakes it.
//
// Thread rules: every entry point runs on the scheduler thread (the carrier
// delivers there); no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hdlc/hdlcframe.h"
#include "runtime/pnotifier.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"

class CHdlcChannel;
class CHdlcFramer;

class CHdlcProcessor : public FCPeriodicAction {
 public:
  enum ReceiveState { kHunt = 1, kInFrame = 2, kFrameComplete = 3, kEscapePending = 4 };
  // Defaults in step with the framer's idle time (4 s): a keep-alive is
  // missed one second after the peer's RR was due, and the link is taken
  // down after the network time-out the connection sets.
  static constexpr int64_t kDefaultKeepAliveMs = 5000;
  static constexpr int64_t kDefaultInactiveMs = 20000;
  static constexpr int64_t kSleepPeriodMs = 100;

  // Registered with the scheduler as started; its first run puts it to sleep.
  CHdlcProcessor(CHdlcChannel* channel, CHdlcFramer* framer, int channelNumber = 0);
  ~CHdlcProcessor() override = default;
  CHdlcProcessor(const CHdlcProcessor&) = delete;
  CHdlcProcessor& operator=(const CHdlcProcessor&) = delete;

  // The HDLC bytes of one received carrier packet (on the station: an OXP
  // data frame's payload behind its 14-byte header).
  virtual void OnReceiveData(const uint8_t* data, size_t length);
  // Link down, parser back to hunt, supervision restarted.
  virtual void Start();
  virtual void ReceiveBytes(const uint8_t* data, size_t length);
  virtual void NotifyLinkReset();
  virtual void OnLinkUp();
  virtual void Wake();
  virtual void ResetReceiver();

  void SetKeepAliveTimeout(unsigned seconds);
  void SetInactiveTimeout(unsigned seconds);

  // The action body.
  bool Run() override;

  bool IsLinkUp() const { return m_linkUp; }
  bool IsKeepAliveMissed() const { return m_keepAliveMissed; }
  int GetReceiveState() const { return m_state; }
  int GetReceiveCount() const { return m_count; }
  int64_t GetKeepAliveTimeoutMs() const { return m_keepAliveMs; }
  int64_t GetInactiveTimeoutMs() const { return m_inactiveMs; }

 protected:
  virtual void OnUFrame(const hdlc::FrameView& frame);
  virtual void OnSFrame(const hdlc::FrameView& frame);
  virtual void OnIFrame(const hdlc::FrameView& frame);

 private:
  PDECLARE_NOTIFIER(CHdlcProcessor, OnInactiveTimeout);
  void Copy(uint8_t byte);
  void CompleteFrame();
  void ProcessFrame();

  CHdlcChannel* m_channel;
  CHdlcFramer* m_framer;
  bool m_linkUp = false;
  bool m_connectTimeoutArmed = true;
  int m_state = kHunt;
  // The frame as received: an opening flag at 0, the unstuffed content after
  // it, and room for the closing flag.
  uint8_t m_buffer[hdlc::kMaxContentSize + 2];
  int m_count = 0;
  // The flag that closed the last frame may open the next one too; a second
  // flag right after it is the two-flag form, not a broken frame.
  bool m_afterFrame = false;
  FCTimer m_supervision;
  int64_t m_inactiveMs = kDefaultInactiveMs;
  int64_t m_keepAliveMs = kDefaultKeepAliveMs;
  bool m_keepAliveMissed = false;
  int m_channelNumber;
};
