/*
 * Sends the link's frames and keeps its state: up or down, sequence numbers, unacknowledged frames
 * and recovery. Send only puts an I-frame into a locked ring; Run takes frames out one at a time,
 * numbers them and keeps them in a window until AckSentFrames drops them. Run sends nothing from
 * the ring until the peer has answered our SABME with a UA, nor while a lost frame is being
 * recovered. Start must come first, and a reset moves the window back into the ring so its
 * messages are sent again under new numbers.
 */
#include "hdlc/hdlcframer.h"

#include <iomanip>
#include <sstream>

#include "hdlc/hdlcchannel.h"
#include "hdlc/hdlclink.h"
#include "twfc/fctrace.h"

using namespace hdlc;

namespace {

constexpr const char* kCategory = "DCOM-HDLC";

// Each byte as two hexadecimal digits and a space; only called with the
// frame trace level on.
std::string HexBytes(const uint8_t* bytes, int length) {
  std::ostringstream out;
  out << std::hex << std::setfill('0');
  for (int i = 0; i < length; ++i) out << std::setw(2) << static_cast<int>(bytes[i]) << ' ';
  return out.str();
}

// The largest stuffed size an I-frame can reach around a payload of the
// given stuffed size: flags, address, FCS, and both control bytes stuffed.
constexpr int kWorstIFrameStuffing = 2 + 1 + 2 * 2 + 2;

}  // namespace

CHdlcFramer::CHdlcFramer(IHdlcPacketizer* packetizer, CHdlcChannel* channel)
    : FCPeriodicAction("HDLCFramer", PTimeInterval(0), kLowPriority, -1, true),
      m_packetizer(packetizer),
      m_channel(channel),
      m_idleTimer(PCREATE_NOTIFIER(OnIdleTimeout)) {
  RegisterToScheduler(false);
}

CHdlcFramer::~CHdlcFramer() {
  // Moves the unacknowledged frames into the ring, so the loop below deletes them together with
  // the queued ones.
  OnReset();
  ClearPendingU();
  for (int i = m_readIndex; i != m_writeIndex; i = (i + 1) % kRingSlots) delete m_ring[i];
  m_readIndex = m_writeIndex = 0;
  m_idleTimer.Stop();
}

bool CHdlcFramer::Start() {
  // A restarted link numbers afresh; what was unacknowledged goes out again
  // once the peer has answered our SABME.
  OnReset();
  ClearPendingU();
  m_started = true;
  m_established = false;
  m_recovery = false;
  // 127 is the number before 0: Next(127) is 128 & 0x7F, which is 0, so the first frame in each
  // direction carries 0.
  m_lastReceived = 127;
  m_lastSent = 127;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "Start - idleTimer set to " << m_idleMs / 1000 << " seconds !!!");
  m_idleTimer.SetInterval(m_idleMs);
  Main();
  SetSuspended(false);
  return true;
}

void CHdlcFramer::Stop() {
  OnDisconnected();
  // Must follow OnDisconnected, which wakes the action when the link was up. Frames in the ring
  // and the window are kept for a later Start.
  SetSuspended(true);
  m_started = false;
  m_idleTimer.Stop();
}

bool CHdlcFramer::Resume() {
  SetSuspended(false);
  return true;
}

void CHdlcFramer::Wake() { SetSuspended(false); }

void CHdlcFramer::OnConnected() {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CHdlcFramer: Connected");
  // Tells the channel only on the change from down to up; a repeated exchange on a live link
  // passes silently.
  if (m_established || !m_started) return;
  // Run takes frames from the ring only while the period is 0.
  SetPeriod(PTimeInterval(0));
  m_established = true;
  Wake();
  if (m_channel) m_channel->OnConnected();
}

void CHdlcFramer::OnDisconnected() {
  // A link that never came up, or was already reported down, causes no second notice.
  if (!m_established) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CHdlcFramer: OnDisconnected");
  m_established = false;
  if (m_started) {
    SetPeriod(PTimeInterval(kEstablishPeriodMs));
    Wake();
  }
  if (m_channel) m_channel->OnDisconnected();
}

void CHdlcFramer::OnConnectionTimeout() {
  FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer::OnConnectionTimeout !!!");
  // Unlike OnDisconnected this has no check for an established link, so a link that never came up
  // is reported too.
  m_established = false;
  if (m_started) {
    SetPeriod(PTimeInterval(kEstablishPeriodMs));
    Wake();
  }
  if (m_channel) m_channel->OnConnectionTimeout();
}

void CHdlcFramer::OnKeepAliveMissed() {
  if (!m_established) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CHdlcFramer: OnKeepAliveMissed");
  if (m_channel) m_channel->OnKeepAliveMissed();
}

void CHdlcFramer::OnKeepAliveRecovered() {
  if (!m_established) return;
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CHdlcFramer: OnKeepAliveRecovered");
  if (m_channel) m_channel->OnKeepAliveRecovered();
}

void CHdlcFramer::OnReset() {
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CHdlcFramer: Reset");
  int moved = 0;
  {
    std::lock_guard<std::mutex> lock(m_ringLock);
    // Newest first to the head of the ring, so the oldest leaves first.
    while (m_unackedCount > 0) {
      // With the read index at 5 and frames 10, 11 and 12 unacknowledged, 12 goes to slot 4, 11 to
      // 3 and 10 to 2, so 10 leaves first and all of them go ahead of messages not yet sent.
      CHdlcFrame* frame = UnackedAt(m_unackedCount - 1);
      --m_unackedCount;
      // A requeued frame must not time out while it waits; TransmitI gives it a new number and a
      // new timer.
      frame->StopTimer();
      if (RingFull()) {
        FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer::OnReset( ) - queue is full, deleting I-frame !!!");
        delete frame;
        continue;
      }
      // Adding kRingSlots before the modulo keeps the index from going negative when it steps back
      // from 0.
      m_readIndex = (m_readIndex + kRingSlots - 1) % kRingSlots;
      m_ring[m_readIndex] = frame;
      ++moved;
    }
    m_unackedHead = 0;
  }
  if (moved > 0) FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CHdlcFramer::OnReset( ) requeued " << moved << " frames.");
  m_lastReceived = 127;
  m_lastSent = 127;
  m_recovery = false;
  Wake();
}

// Works before the link is up as well: the message waits in the ring until Run may send it. A
// length of 0 is allowed and gives an I-frame without payload.
int CHdlcFramer::Send(const uint8_t* data, int length) {
  if (length < 0 || (length > 0 && data == nullptr)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer::Send - no data");
    return -1;
  }
  // A frame the peer's receiver cannot take would be resent for ever and
  // hold up every frame behind it.
  if (StuffedSize(data, length) + kWorstIFrameStuffing > kMaxPacketSize) {
    // The worst-case overhead is 9 bytes, so a payload of 4087 stuffed bytes just fits into 4096
    // and one of 4088 is refused.
    FC_TRACE(FC_TRACE_ERROR, kCategory,
             "CHdlcFramer::Send - message of " << length << " bytes exceeds the link's packet limit, refused");
    return -1;
  }
  CHdlcFrame* frame = new CHdlcFrame(kAddressCommand, data, length);
  {
    std::lock_guard<std::mutex> lock(m_ringLock);
    if (!RingFull()) {
      m_ring[m_writeIndex] = frame;
      m_writeIndex = (m_writeIndex + 1) % kRingSlots;
      // Null means the ring now owns the frame; anything else below means the ring was full and
      // the frame is still ours to delete.
      frame = nullptr;
    }
  }
  if (frame != nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer::Send - queue full, deleting COMMAND I-frame !!!");
    delete frame;
    return -1;
  }
  // Follows the insertion, so that Run either finds the frame or is woken for it.
  Wake();
  return length;
}

void CHdlcFramer::SetKeepAliveTime(unsigned seconds) {
  m_idleMs = static_cast<int64_t>(seconds) * 1000;
  // A running timer starts over with the new time; a stopped one takes it up when it is next set.
  if (m_idleTimer.IsRunning()) m_idleTimer.SetInterval(m_idleMs);
}

void CHdlcFramer::SendSabme() {
  CHdlcFrame* sabme = new CHdlcFrame(kTypeU, kAddressCommand, kUSabme);
  // With P/F set the control byte goes out as 0x7F. Transmit takes the frame over and deletes it
  // if another SABME is still unanswered.
  sabme->SetPollFinal(true);
  Transmit(sabme);
}

void CHdlcFramer::Main() {
  m_idleTimer.SetInterval(m_idleMs);
  FC_TRACE(FC_TRACE_VERBOSE, kCategory, "CHdlcFramer::Main(1): Attempting to establish communication mode");
  SendSabme();
  SetPeriod(PTimeInterval(kEstablishPeriodMs));
}

void CHdlcFramer::OnIdleTimeout(PObject&, intptr_t) {
  // The receive-ready frame takes its turn in the ring and is sent by Run, which gives it the
  // acknowledge number current at that moment.
  CHdlcFrame* rr = new CHdlcFrame(kTypeS, kAddressCommand, kSReceiveReady);
  {
    std::lock_guard<std::mutex> lock(m_ringLock);
    if (!RingFull()) {
      m_ring[m_writeIndex] = rr;
      m_writeIndex = (m_writeIndex + 1) % kRingSlots;
      rr = nullptr;
    }
  }
  if (rr != nullptr) {
    FC_TRACE(FC_TRACE_LINK, kCategory, "CHdlcFramer::OnIdleTimeout - queue full, deleting COMMAND S-frame !!!");
    delete rr;
  }
  Wake();
}

int CHdlcFramer::GetQueuedCount() const {
  std::lock_guard<std::mutex> lock(m_ringLock);
  return RingCount();
}

void CHdlcFramer::ClearPendingU() {
  delete m_pendingU;
  m_pendingU = nullptr;
}

bool CHdlcFramer::Write(CHdlcFrame* frame) {
  int length = 0;
  const uint8_t* stuffed = frame->GetStuffed(length);
  const int written = m_packetizer ? m_packetizer->Write(stuffed, length) : -1;
  // A partial write counts as a failure, and the idle timer is left as it was.
  if (written < length) return false;
  // Every complete write restarts the idle time, so a keep-alive is only queued after a stretch
  // without sending.
  m_idleTimer.SetInterval(m_idleMs);
  return true;
}

// Takes ownership: afterwards the frame is either deleted or held in m_pendingU or the window, so
// callers must not use it again.
bool CHdlcFramer::Transmit(CHdlcFrame* frame) {
  switch (frame->GetType()) {
    case kTypeU:
      return TransmitU(frame);
    case kTypeS:
      return TransmitS(frame);
    default:
      return TransmitI(frame);
  }
}

bool CHdlcFramer::TransmitU(CHdlcFrame* frame) {
  // Only one U command may await its answer, because m_pendingU holds a single frame. Responses
  // are not held and pass.
  if (m_pendingU != nullptr && frame->IsCommand()) {
    delete frame;
    return false;
  }
  if (FCTraceEnabled(FC_TRACE_RARE)) {
    FC_TRACE(FC_TRACE_RARE, kCategory,
             "CHdlcFramer: sending U-Frame: " << HexBytes(frame->GetRaw(), frame->GetRawLength()));
  }
  frame->Dump();
  if (!Write(frame)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer: Failed to transmit U-Frame");
    delete frame;
    return false;
  }
  // Nobody answers a response, so it needs no resend and ends here.
  if (!frame->IsCommand()) {
    delete frame;
    return true;
  }
  frame->InitializeResend(this);
  m_pendingU = frame;
  return true;
}

bool CHdlcFramer::TransmitS(CHdlcFrame* frame) {
  // The acknowledge number is the next one expected: after receiving 4 it is 5, and before
  // anything has arrived it is 0.
  frame->SetAckSequence(Next(m_lastReceived));
  if (FCTraceEnabled(FC_TRACE_RARE)) {
    FC_TRACE(FC_TRACE_RARE, kCategory,
             "CHdlcFramer: sending S-Frame: " << HexBytes(frame->GetRaw(), frame->GetRawLength()));
  }
  frame->Dump();
  const bool sent = Write(frame);
  if (!sent) FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer: Failed to transmit S-Frame");
  delete frame;
  return sent;
}

bool CHdlcFramer::TransmitSupervisory(uint8_t address, uint8_t code, bool pollFinal) {
  // Built on the stack, since nothing is kept for a resend. With 4 received last, the second
  // control byte is 5 << 1, or 0x0A, and 0x0B with poll/final set.
  const uint8_t raw[kSFrameSize] = {kFlag,
                                    address,
                                    static_cast<uint8_t>(code | 0x01),
                                    static_cast<uint8_t>((Next(m_lastReceived) << 1) | (pollFinal ? 1 : 0)),
                                    0,
                                    0,
                                    kFlag};
  if (FCTraceEnabled(FC_TRACE_RARE)) {
    FC_TRACE(FC_TRACE_RARE, kCategory, "CHdlcFramer: sending S-Frame: " << HexBytes(raw, kSFrameSize));
  }
  FrameView(raw, kSFrameSize).Dump();
  // Twice the raw size is the room Stuff requires of its output.
  uint8_t stuffed[2 * kSFrameSize];
  const int length = Stuff(raw, kSFrameSize, stuffed);
  const int written = m_packetizer ? m_packetizer->Write(stuffed, length) : -1;
  if (written < length) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer: Failed to transmit S-Frame");
    return false;
  }
  m_idleTimer.SetInterval(m_idleMs);
  return true;
}

bool CHdlcFramer::TransmitI(CHdlcFrame* frame) {
  frame->SetAckSequence(Next(m_lastReceived));
  // The number is part of the bytes written, so it is taken before the write and given back if
  // that fails; otherwise the peer would wait for a number that was never sent.
  m_lastSent = Next(m_lastSent);
  frame->SetSendSequence(m_lastSent);
  if (FCTraceEnabled(FC_TRACE_RARE)) {
    FC_TRACE(FC_TRACE_RARE, kCategory,
             "CHdlcFramer: sending I-Frame: " << HexBytes(frame->GetRaw(), frame->GetRawLength()));
  }
  frame->Dump();
  if (!Write(frame)) {
    FC_TRACE(FC_TRACE_ERROR, kCategory, "CHdlcFramer: Failed to transmit I-Frame");
    delete frame;
    m_lastSent = Previous(m_lastSent);
    return false;
  }
  frame->InitializeResend(this);
  // Run takes a frame from the ring only while the window has room, so this slot is free.
  m_unacked[(m_unackedHead + m_unackedCount) % kWindow] = frame;
  ++m_unackedCount;
  return true;
}

void CHdlcFramer::Resend(CHdlcFrame* frame) {
  // Run calls this on each pass for the oldest frame, so only the mark set by the timer or
  // StopTimer lets a copy go out.
  if (!frame->IsTimedOut()) return;
  const bool isU = frame->GetType() == kTypeU;
  // Only the acknowledge number is brought up to date. The send number stays, since the peer is
  // waiting for exactly that one.
  if (!isU) frame->SetAckSequence(Next(m_lastReceived));
  frame->Dump();
  if (!m_recovery && !isU) {
    // Recovery stops new frames from leaving the ring until AckSentFrames has emptied the window.
    m_recovery = true;
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CHdlcFramer: entering recovery");
  }
  // A failed write leaves the frame marked for the next run.
  if (Write(frame)) frame->InitializeResend(this);
}

// Each pass makes one step: set up the link, wait for the UA, clear the period, or send one frame
// from the ring. Due resends follow in the same pass.
bool CHdlcFramer::Run() {
  if (!m_started) return true;
  bool ringEmpty = false;
  if (!m_established) {
    FC_TRACE(FC_TRACE_LINK, kCategory, "CHdlcFramer::Run - Attempting to establish communication mode");
    // Transmit would drop a second SABME anyway; no frame is built for it.
    if (m_pendingU == nullptr) SendSabme();
    SetPeriod(PTimeInterval(kEstablishPeriodMs));
  } else if (m_pendingU != nullptr) {
    // Settling: the ring waits until the peer has answered our SABME.
    SetPeriod(PTimeInterval(kEstablishPeriodMs));
  } else if (GetPeriod() != 0) {
    // This pass only returns to period 0; the ring is served from the next one on.
    SetPeriod(PTimeInterval(0));
  } else if (!m_recovery) {
    CHdlcFrame* next = nullptr;
    {
      std::lock_guard<std::mutex> lock(m_ringLock);
      if (m_unackedCount < kWindow && !RingEmpty()) {
        next = m_ring[m_readIndex];
        m_ring[m_readIndex] = nullptr;
        m_readIndex = (m_readIndex + 1) % kRingSlots;
      }
      // Stays false in the other branches, so the action is suspended only after a pass that
      // looked at the ring.
      ringEmpty = RingEmpty();
    }
    if (next != nullptr) Transmit(next);
  }
  if (m_pendingU != nullptr) Resend(m_pendingU);
  if (IsSettled() && m_unackedCount > 0) {
    // Only the oldest frame is tried, because the peer accepts frames strictly in order.
    Resend(UnackedAt(0));
    if (m_recovery) {
      SetPeriod(PTimeInterval(kRecoveryPeriodMs));
      // Returns before the suspend check, so recovery keeps running at its own period.
      return true;
    }
  }
  if (ringEmpty) {
    // Checked again under the lock: a Send since the look above must not be
    // left asleep in the ring.
    std::lock_guard<std::mutex> lock(m_ringLock);
    // Send inserts under this lock and wakes afterwards. Either the new frame is seen here, or the
    // wake comes after this suspend.
    if (RingEmpty()) SetSuspended(true);
  }
  return true;
}

void CHdlcFramer::DropOldestUnacked(int count) {
  // Deletes before the head moves, as UnackedAt counts from the head.
  for (int i = 0; i < count; ++i) delete UnackedAt(i);
  m_unackedHead = (m_unackedHead + count) % kWindow;
  m_unackedCount -= count;
}

void CHdlcFramer::AckSentFrames(uint8_t ackSequence) {
  if (m_unackedCount == 0) return;
  // N(R) names the next frame the peer expects, so it confirms the one before. With 2, 3, 4 and 5
  // open, N(R) 5 finds 4 at index 2 and drops three frames, leaving 5. A number that matches
  // nothing drops nothing.
  const uint8_t lastAcked = Previous(ackSequence);
  for (int i = m_unackedCount - 1; i >= 0; --i) {
    if (UnackedAt(i)->GetSendSequence() == lastAcked) {
      DropOldestUnacked(i + 1);
      break;
    }
  }
  // One acknowledged frame is not enough; recovery ends when the whole window is confirmed.
  if (m_unackedCount == 0 && m_recovery) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CHdlcFramer: finished recovery");
    m_recovery = false;
  }
  // The window may have room again, so Run gets a chance to send from the ring.
  Wake();
}

bool CHdlcFramer::AckReceivedFrame(uint8_t sendSequence) {
  const uint8_t expected = Next(m_lastReceived);
  const bool accepted = sendSequence == expected;
  if (accepted) {
    m_lastReceived = expected;
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kCategory,
             "Send AckReceivedFrame() FAILURE!! i_expected=" << static_cast<int>(expected)
                                                             << " i_sequence=" << static_cast<int>(sendSequence));
  }
  // Answers in both cases. After 4, frame 5 is accepted and answered with 6; a 7 is refused and
  // answered with 5, which tells the peer what is still expected.
  TransmitSupervisory(kAddressResponse, kSReceiveReady, false);
  return accepted;
}

void CHdlcFramer::Retransmit(uint8_t ackSequence) {
  FC_TRACE(FC_TRACE_LINK, kCategory, "Asked to retransmit " << static_cast<int>(ackSequence));
  for (int i = 0; i < m_unackedCount; ++i) {
    CHdlcFrame* frame = UnackedAt(i);
    if (frame->GetSendSequence() != ackSequence) continue;
    // Marks the frame as timed out; without this Resend would return at once if its timer were
    // still running.
    frame->StopTimer();
    FC_TRACE(FC_TRACE_LINK, kCategory, "\tResending Sequence: " << static_cast<int>(frame->GetSendSequence()));
    Resend(frame);
    return;
  }
}

void CHdlcFramer::OnUnnumberedAck() {
  if (m_pendingU == nullptr) {
    if (m_started && m_established) {
      // The peer renumbered on a SABME we did not send now (a late copy of
      // an old one), or this is a copy of an old UA: either way only a fresh
      // exchange of ours tells both ends to restart together.
      FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CHdlcFramer: unexpected UA, setting the link up again");
      // The link stays marked as established, but Run holds the ring back while this SABME is
      // pending.
      SendSabme();
    }
    return;
  }
  CHdlcFrame* frame = m_pendingU;
  // Cleared first, because Run does not serve the ring while a U-frame is pending.
  m_pendingU = nullptr;
  if (frame->GetControlCode() == kUSabme) {
    FC_TRACE(FC_TRACE_PROTOCOL, kCategory, "CHdlcFramer: set to extended asynchronous balanced mode");
    // The peer numbers from zero since it took our SABME; so do we.
    OnReset();
    // On a link that is already up, OnConnected returns before it resets the period, so that is
    // done here.
    if (m_established) SetPeriod(PTimeInterval(0));
    OnConnected();
  }
  delete frame;
}
