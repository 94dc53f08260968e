// One frame of the HDLC link between the station and its host: asynchronous
// balanced mode with two-byte control fields and 7-bit sequence numbers, one
// byte-stuffed frame per carrier packet. The frame check bytes are always
// zero and never examined. A frame sent with a resend timer lives in the
// framer's lists until it is acknowledged.
//
// Thread rules: a frame belongs to whoever holds it; the framer's frames are
// used on the scheduler thread only, apart from the send ring hand-over. Its
// timer callback runs on the scheduler thread.
#pragma once

#include <cstdint>

#include "runtime/pnotifier.h"
#include "twfc/fctimer.h"

class CHdlcFramer;

namespace hdlc {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;
constexpr uint8_t kEscapedFlag = 0x5E;
constexpr uint8_t kEscapedEscape = 0x5D;

constexpr uint8_t kAddressCommand = 0x01;
constexpr uint8_t kAddressResponse = 0x03;

// Frame type codes.
constexpr int kTypeS = 1;
constexpr int kTypeI = 2;
constexpr int kTypeU = 3;

// U codes (without the P/F bit) and S codes.
constexpr uint8_t kUSabme = 0x6F;
constexpr uint8_t kUUa = 0x63;
constexpr uint8_t kUPollFinal = 0x10;
constexpr uint8_t kSReceiveReady = 0x00;
// Not the standard meaning: the peer answers it by resending the one frame
// whose N(S) equals the request's N(R).
constexpr uint8_t kSRetransmit = 0x04;

constexpr int kIFrameOverhead = 7;
constexpr int kSFrameSize = 7;
constexpr int kUFrameSize = 6;
// The largest carrier packet a receiver takes, and the limit below which the
// unstuffed content between the flags must stay.
constexpr int kMaxPacketSize = 4096;
constexpr int kMaxContentSize = 4096;

constexpr uint8_t Next(uint8_t sequence) { return static_cast<uint8_t>((sequence + 1) & 0x7F); }
constexpr uint8_t Previous(uint8_t sequence) { return static_cast<uint8_t>((sequence + 127) & 0x7F); }

// Writes the wire form of raw (flags included) to out, which holds at least
// 2 x rawLength bytes; returns the stuffed length. The first and last bytes
// are copied as they are.
int Stuff(const uint8_t* raw, int rawLength, uint8_t* out);
// The stuffed length of bytes that sit between the flags.
int StuffedSize(const uint8_t* bytes, int length);

// Read-only view of a raw frame (flags included) that it does not own. A
// view without bytes reads as a U-frame.
class FrameView {
 public:
  FrameView(const uint8_t* raw, int length) : m_raw(raw), m_length(length) {}
  int GetType() const;
  uint8_t GetAddress() const;
  uint8_t GetControlCode() const;
  uint8_t GetSendSequence() const;
  uint8_t GetAckSequence() const;
  bool GetPollFinal() const;
  const uint8_t* GetPayload() const;
  int GetPayloadSize() const;
  // The least raw length a frame of this type needs.
  int MinimumLength() const { return GetType() == kTypeU ? kUFrameSize : kSFrameSize; }
  bool IsComplete() const { return m_length >= MinimumLength(); }
  // The frame dump lines at level bit 64; nothing is formatted otherwise.
  void Dump() const;

 private:
  bool Has(int offset) const { return m_raw != nullptr && offset < m_length; }
  const uint8_t* m_raw;
  int m_length;
};

}  // namespace hdlc

class CHdlcFrame : public PObject {
 public:
  // A received frame: flag, the content bytes, flag.
  CHdlcFrame(const uint8_t* content, int length);
  // An I-frame with both control bytes 0.
  CHdlcFrame(uint8_t address, const uint8_t* payload, int payloadLength);
  // An S-frame (type 1) or U-frame (type 3) with the given code.
  CHdlcFrame(int type, uint8_t address, uint8_t code);
  ~CHdlcFrame() override;
  CHdlcFrame(const CHdlcFrame&) = delete;
  CHdlcFrame& operator=(const CHdlcFrame&) = delete;

  hdlc::FrameView View() const { return hdlc::FrameView(m_raw, m_rawLength); }
  int GetType() const { return View().GetType(); }
  uint8_t GetAddress() const { return View().GetAddress(); }
  uint8_t GetControlCode() const { return View().GetControlCode(); }
  uint8_t GetSendSequence() const { return View().GetSendSequence(); }
  uint8_t GetAckSequence() const { return View().GetAckSequence(); }
  bool GetPollFinal() const { return View().GetPollFinal(); }
  const uint8_t* GetPayload() const { return View().GetPayload(); }
  int GetPayloadSize() const { return View().GetPayloadSize(); }
  bool IsCommand() const { return GetAddress() == hdlc::kAddressCommand; }

  // I-frames only.
  void SetSendSequence(uint8_t sequence);
  // I- and S-frames; the P/F bit is kept.
  void SetAckSequence(uint8_t sequence);
  void SetPollFinal(bool set);

  const uint8_t* GetRaw() const { return m_raw; }
  int GetRawLength() const { return m_rawLength; }
  // Stuffs the raw bytes and returns the wire form.
  const uint8_t* GetStuffed(int& length);

  // Remembers the framer to wake and clears the timed-out mark; I- and
  // U-frames (re)start their one-second resend timer.
  void InitializeResend(CHdlcFramer* framer);
  // Stops the timer and marks the frame for a resend at the framer's next run.
  void StopTimer();
  bool IsTimedOut() const { return m_timedOut; }
  void Dump() const { View().Dump(); }

  static constexpr int kResendMs = 1000;

 private:
  // The resend timer's callback (scheduler thread): marks the frame and wakes
  // the framer.
  PDECLARE_NOTIFIER(CHdlcFrame, OnTransmissionTimeout);
  void Allocate(int rawLength);

  uint8_t* m_raw = nullptr;
  uint8_t* m_stuffed = nullptr;
  int m_rawLength = 0;
  int m_stuffedLength = 0;
  CHdlcFramer* m_framer = nullptr;
  FCTimer m_timer;
  bool m_timedOut = false;
};
