// The send side and link-state keeper of one HDLC link. It sets the link up
// with SABME, numbers and sends I-frames from a bounded send ring within a
// window of unacknowledged frames, resends what is not acknowledged, answers
// the receive side's requests and keeps an idle link alive with RR commands.
//
// Two numbering rules keep both ends in step: an end starts numbering from
// zero both when it accepts the peer's SABME and when the UA to its own
// SABME arrives, and while its own SABME waits for that UA the link is not
// settled: no I-frame is sent, and received I- and S-frames are neither
// delivered nor taken as acknowledgements. A UA that answers no SABME of
// ours means the peer renumbered on its own; we then set the link up again
// with a SABME of our own so that both ends restart together.
//
// Thread rules: Send may be called from any thread and touches only the send
// ring under its lock. Everything else (the action body, the timer
// callbacks, the receive side's calls) runs on the scheduler thread; the
// lock is never held while a frame is written to the carrier.
#pragma once

#include <cstdint>
#include <mutex>

#include "hdlc/hdlcframe.h"
#include "runtime/pnotifier.h"
#include "twfc/fcscheduler.h"
#include "twfc/fctimer.h"

class CHdlcChannel;
class IHdlcPacketizer;

class CHdlcFramer : public FCPeriodicAction {
 public:
  static constexpr int kRingSlots = 1025;
  static constexpr int kWindow = 32;
  // The idle time before an RR command keeps the link alive; the same as the
  // keep-alive time the connection sets later, so that the peer's supervision
  // (one second longer) never fires on an idle but healthy link.
  static constexpr int64_t kDefaultIdleMs = 4000;
  static constexpr int64_t kEstablishPeriodMs = 250;
  static constexpr int64_t kRecoveryPeriodMs = 8;

  // Registered with the scheduler, suspended until Start.
  CHdlcFramer(IHdlcPacketizer* packetizer, CHdlcChannel* channel);
  ~CHdlcFramer() override;
  CHdlcFramer(const CHdlcFramer&) = delete;
  CHdlcFramer& operator=(const CHdlcFramer&) = delete;

  // Starts numbering afresh and sends the first SABME.
  virtual bool Start();
  // Reports the link down (when it was up) and sleeps until the next Start.
  virtual void Stop();
  virtual bool Resume();
  virtual void Wake();
  virtual void OnConnected();
  virtual void OnDisconnected();
  virtual void OnConnectionTimeout();
  virtual void OnKeepAliveMissed();
  virtual void OnKeepAliveRecovered();
  // Puts the unacknowledged I-frames back at the head of the ring and numbers
  // from zero again. A SABME of ours that waits for its UA stays pending.
  virtual void OnReset();
  // Queues a message as one I-frame; returns the length, or -1 when the ring
  // is full or the frame could never cross the carrier. Any thread.
  virtual int Send(const uint8_t* data, int length);
  virtual void SetKeepAliveTime(unsigned seconds);
  // Sends a SABME and repeats it every 250 ms until one is pending.
  virtual void Main();

  // The action body.
  bool Run() override;

  // Calls of the receive side.
  void AckSentFrames(uint8_t ackSequence);
  // Whether the I-frame with this N(S) is the next in sequence; answers with
  // an RR response in every case.
  bool AckReceivedFrame(uint8_t sendSequence);
  void Retransmit(uint8_t ackSequence);
  void OnUnnumberedAck();
  // Sends a frame at once (ownership passes); false when it was not sent.
  bool Transmit(CHdlcFrame* frame);
  // Sends an S-frame at once like Transmit, built on the stack: the answers
  // to every received frame cost no allocation on the scheduler thread.
  bool TransmitSupervisory(uint8_t address, uint8_t code, bool pollFinal);

  bool IsStarted() const { return m_started; }
  bool IsEstablished() const { return m_established; }
  // Established, and no SABME of ours waits for its UA: the numbering of
  // both ends agrees.
  bool IsSettled() const { return m_started && m_established && m_pendingU == nullptr; }
  bool IsInRecovery() const { return m_recovery; }
  int GetUnacknowledgedCount() const { return m_unackedCount; }
  int GetQueuedCount() const;
  uint8_t GetLastReceived() const { return m_lastReceived; }
  uint8_t GetLastSent() const { return m_lastSent; }
  int64_t GetIdleMs() const { return m_idleMs; }

 private:
  PDECLARE_NOTIFIER(CHdlcFramer, OnIdleTimeout);
  bool TransmitU(CHdlcFrame* frame);
  bool TransmitS(CHdlcFrame* frame);
  bool TransmitI(CHdlcFrame* frame);
  // Writes the stuffed frame; true when the carrier took all of it.
  bool Write(CHdlcFrame* frame);
  void Resend(CHdlcFrame* frame);
  void SendSabme();
  void ClearPendingU();
  // Ring helpers; the caller holds the ring lock.
  bool RingEmpty() const { return m_readIndex == m_writeIndex; }
  bool RingFull() const { return (m_writeIndex + 1) % kRingSlots == m_readIndex; }
  int RingCount() const { return (m_writeIndex - m_readIndex + kRingSlots) % kRingSlots; }
  CHdlcFrame* UnackedAt(int i) const { return m_unacked[(m_unackedHead + i) % kWindow]; }
  void DropOldestUnacked(int count);

  IHdlcPacketizer* m_packetizer;
  CHdlcChannel* m_channel;
  bool m_started = false;
  CHdlcFrame* m_ring[kRingSlots] = {};
  int m_writeIndex = 0;
  int m_readIndex = 0;
  // The unacknowledged I-frames, oldest first; never more than the window.
  CHdlcFrame* m_unacked[kWindow] = {};
  int m_unackedHead = 0;
  int m_unackedCount = 0;
  // The SABME we sent and that no UA has answered yet.
  CHdlcFrame* m_pendingU = nullptr;
  mutable std::mutex m_ringLock;
  bool m_established = false;
  bool m_recovery = false;
  uint8_t m_lastReceived = 127;
  uint8_t m_lastSent = 127;
  int64_t m_idleMs = kDefaultIdleMs;
  FCTimer m_idleTimer;
};
