/*
 * Cuts the received byte stream into HDLC frames, acts on each one and watches the link for
 * silence. OnReceiveData restarts the supervision timer and sends the bytes through ReceiveBytes,
 * Copy and CompleteFrame to ProcessFrame, which picks the handler for the frame type. The parse
 * state survives between packets, so a frame or an escape pair may be split across them. Numbering
 * and answers are left to the framer, payloads go to the channel. Run stands apart from this path
 * and tells the framer what a silence, or its end, means.
 */
#include "hdlc/hdlcprocessor.h"

#include <cstring>
#include <iomanip>
#include <sstream>

#include "hdlc/hdlcchannel.h"
#include "hdlc/hdlcframer.h"
#include "twfc/fctrace.h"

using namespace hdlc;

namespace {
constexpr const char* kProcessorCategory = "DCOM-HDLC";
}

CHdlcProcessor::CHdlcProcessor(CHdlcChannel* channel, CHdlcFramer* framer, int channelNumber)
    : FCPeriodicAction("OXPDataProc", PTimeInterval(0), kLowPriority, -1, true),
      m_channel(channel),
      m_framer(framer),
      m_supervision(PCREATE_NOTIFIER(OnInactiveTimeout)),
      m_channelNumber(channelNumber) {
  // Content is stored from index 1 on, so this opening flag stays in place for every frame.
  m_buffer[0] = kFlag;
  m_supervision.SetInterval(m_keepAliveMs);
  RegisterToScheduler(true);
}

void CHdlcProcessor::OnReceiveData(const uint8_t* data, size_t length) {
  // An oversized packet is dropped before it reaches the timer and so is no sign of life; an
  // accepted packet is one even when it holds no valid frame.
  if (length > static_cast<size_t>(kMaxPacketSize)) {
    FC_TRACE(FC_TRACE_ERROR, kProcessorCategory, "OnReceiveData: Unexpected frame size: " << length);
    return;
  }
  if (m_keepAliveMissed) {
    // The body reports the recovery.
    m_keepAliveMissed = false;
    // Run left the timer on the rest of the inactive time, 15000 ms with the defaults, so the
    // keep-alive interval must be set again here.
    m_supervision.SetInterval(m_keepAliveMs);
    Wake();
  } else {
    m_supervision.Restart();
  }
  ReceiveBytes(data, length);
}

void CHdlcProcessor::Start() {
  m_linkUp = false;
  ResetReceiver();
  SetSuspended(true);
}

void CHdlcProcessor::ResetReceiver() {
  m_state = kHunt;
  m_count = 0;
  m_afterFrame = false;
  m_keepAliveMissed = false;
  m_supervision.SetInterval(m_keepAliveMs);
}

void CHdlcProcessor::SetKeepAliveTimeout(unsigned seconds) {
  // Widened before multiplying, as 4294968 s in milliseconds no longer fits 32 bits. While a
  // keep-alive is missed the value is only stored, and it applies once data arrives or the link
  // comes up.
  m_keepAliveMs = static_cast<int64_t>(seconds) * 1000;
  if (!m_keepAliveMissed) {
    FC_TRACE(
        FC_TRACE_VERBOSE, kProcessorCategory,
        "SetKeepAliveTimeout - restarting inactive timer for " << seconds << " seconds (no keep alive missed) !!!");
    m_supervision.SetInterval(m_keepAliveMs);
  }
}

void CHdlcProcessor::SetInactiveTimeout(unsigned seconds) {
  m_inactiveMs = static_cast<int64_t>(seconds) * 1000;
  if (m_keepAliveMissed) {
    FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
             "SetInactiveTimeout - restarting inactive timer for " << seconds << " seconds (keep alive missed) !!!");
    m_supervision.SetInterval(m_inactiveMs);
  }
}

void CHdlcProcessor::OnLinkUp() {
  m_linkUp = true;
  m_connectTimeoutArmed = false;
  m_keepAliveMissed = false;
  m_supervision.SetInterval(m_keepAliveMs);
}

void CHdlcProcessor::Wake() { SetSuspended(false); }

void CHdlcProcessor::OnInactiveTimeout(PObject&, intptr_t) { Wake(); }

void CHdlcProcessor::NotifyLinkReset() {
  if (m_channel) m_channel->OnClosed();
}

void CHdlcProcessor::ReceiveBytes(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    if (m_state == kHunt) {
      if (byte == kFlag) {
        m_count = 0;
        m_afterFrame = false;
        m_state = kInFrame;
      }
      continue;
    }
    if (m_state == kInFrame && byte != kFlag) {
      // Plain bytes and complete escape pairs go straight into the buffer;
      // a flag, a broken or split escape and the byte that would fill the
      // buffer take the general path below, which logs and enforces limits.
      size_t at = i;
      int count = m_count;
      while (at < length && count < kMaxContentSize - 1) {
        const uint8_t b = data[at];
        if (b == kFlag) break;
        if (b == kEscape) {
          if (at + 1 >= length) break;
          const uint8_t next = data[at + 1];
          if (next != kEscapedFlag && next != kEscapedEscape) break;
          m_buffer[1 + count++] = next == kEscapedFlag ? kFlag : kEscape;
          at += 2;
        } else {
          m_buffer[1 + count++] = b;
          ++at;
        }
      }
      m_count = count;
      if (at > i) {
        // The loop's ++i must land on the first unread byte: from i = 4, six plain bytes give at =
        // 10, so i becomes 9. When nothing was taken, Copy consumes the byte instead, so the loop
        // still advances.
        i = at - 1;
        continue;
      }
    }
    Copy(byte);
    if (m_state == kFrameComplete) CompleteFrame();
  }
}

void CHdlcProcessor::Copy(uint8_t byte) {
  if (m_state == kEscapePending) {
    m_state = kInFrame;
    if (byte == kEscapedFlag) {
      byte = kFlag;
    } else if (byte == kEscapedEscape) {
      byte = kEscape;
    } else {
      FC_TRACE(
          FC_TRACE_VERBOSE, kProcessorCategory,
          "CHdlcProcessor::Copy Bad escape sequence. Received: " << std::hex << static_cast<int>(byte) << std::dec
                                                                 << ". Expecting 0x7D or 0x7E Ch:" << m_channelNumber);
      return;
    }
  } else if (byte == kFlag) {
    m_state = kFrameComplete;
    return;
  } else if (byte == kEscape) {
    m_state = kEscapePending;
    return;
  }
  m_buffer[1 + m_count++] = byte;
  if (m_count >= kMaxContentSize) {
    FC_TRACE(FC_TRACE_ERROR, kProcessorCategory,
             "CHdlcProcessor::Main(): warning - maximum frame size reached Ch:" << m_channelNumber);
    // Back in hunt, the rest of the oversized frame is skipped up to its closing flag, which then
    // counts as an opening one. If the next frame brings its own opening flag, that one ends an
    // empty frame and is traced as lost synchronisation, but the frame behind it is still
    // received.
    m_count = 0;
    m_state = kHunt;
  }
}

void CHdlcProcessor::CompleteFrame() {
  // From here on the closing flag is the opening flag of the next frame.
  m_state = kInFrame;
  // For "frame A, flag, flag, frame B" the first flag completes A and sets m_afterFrame, and the
  // second ends here silently. Clearing the mark means that a third flag in a row is traced as
  // lost synchronisation.
  if (m_count == 0 && m_afterFrame) {
    m_afterFrame = false;
    return;
  }
  if (m_count <= 3) {
    FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
             "CHdlcProcessor::Main(): warning - lost synchronisation Ch:" << m_channelNumber);
    m_count = 0;
    m_afterFrame = false;
    return;
  }
  ProcessFrame();
  m_count = 0;
  m_afterFrame = true;
}

// The framer's started state is asked for each frame, so when acting on one frame stops the link,
// the later frames of the same packet are ignored.
void CHdlcProcessor::ProcessFrame() {
  // With 6 content bytes the closing flag goes to index 7 and the view spans 8 bytes. The count
  // stays below kMaxContentSize here, so the flag fits.
  m_buffer[m_count + 1] = kFlag;
  const FrameView frame(m_buffer, m_count + 2);
  if (FCTraceEnabled(FC_TRACE_RARE)) {
    std::ostringstream hex;
    hex << std::hex << std::setfill('0');
    for (int i = 0; i < m_count + 2; ++i) hex << std::setw(2) << static_cast<int>(m_buffer[i]);
    FC_TRACE(FC_TRACE_RARE, kProcessorCategory,
             "CHdlcProcessor: Received Frame: " << hex.str() << " Ch: " << m_channelNumber);
  }
  if (!frame.IsComplete()) {
    FC_TRACE(
        FC_TRACE_ERROR, kProcessorCategory,
        "CHdlcProcessor: frame of " << m_count + 2 << " bytes too short for its type, dropped Ch: " << m_channelNumber);
    return;
  }
  // A closed link answers nothing.
  if (m_framer == nullptr || !m_framer->IsStarted()) return;
  frame.Dump();
  switch (frame.GetType()) {
    case kTypeU:
      OnUFrame(frame);
      break;
    case kTypeS:
      OnSFrame(frame);
      break;
    default:
      OnIFrame(frame);
      break;
  }
}

void CHdlcProcessor::OnUFrame(const FrameView& frame) {
  const uint8_t code = frame.GetControlCode();
  if (code == kUSabme) {
    if (m_linkUp) {
      FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
               "CHdlcProcessor: received additional U-frame (U_SABME): Remote Link Reset Ch:" << m_channelNumber);
    } else {
      FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
               "CHdlcProcessor: set to extended asynchronous balanced mode Ch:" << m_channelNumber);
    }
    // A SABME is accepted in any link state, first set-up and reset alike. The channel is told of
    // the close before the link is reported connected again, and the framer renumbers before the
    // UA leaves, so the peer sees the UA only when this end already counts from zero.
    NotifyLinkReset();
    m_framer->OnReset();
    OnLinkUp();
    m_framer->OnConnected();
    CHdlcFrame* ua = new CHdlcFrame(kTypeU, kAddressResponse, kUUa);
    ua->SetPollFinal(frame.GetPollFinal());
    m_framer->Transmit(ua);
  } else if (code == kUUa) {
    // The framer decides whether this UA answers its own SABME. m_linkUp becomes true in both
    // cases, which is why the S- and I-frame handlers ask the framer's IsSettled instead.
    m_framer->OnUnnumberedAck();
    OnLinkUp();
  } else {
    FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
             "CHdlcProcessor: Warning - received unhandled U-Frame: " << std::hex << static_cast<int>(code) << std::dec
                                                                      << " Ch: " << m_channelNumber);
  }
}

void CHdlcProcessor::OnSFrame(const FrameView& frame) {
  // Until both ends number alike, an N(R) could acknowledge the wrong frames.
  if (!m_framer->IsSettled()) return;
  m_framer->AckSentFrames(frame.GetAckSequence());
  // A response only acknowledges. Answering it as well would make the two ends reply to each
  // other's RRs without end.
  if (frame.GetAddress() != kAddressCommand) return;
  if (frame.GetControlCode() == kSRetransmit) {
    m_framer->Retransmit(frame.GetAckSequence());
    return;
  }
  m_framer->TransmitSupervisory(kAddressResponse, kSReceiveReady, frame.GetPollFinal());
}

void CHdlcProcessor::OnIFrame(const FrameView& frame) {
  FC_TRACE(FC_TRACE_LINK, kProcessorCategory, "CHdlcProcessor: received I frame Ch: " << m_channelNumber);
  if (!m_framer->IsSettled()) {
    FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
             "CHdlcProcessor: I frame before the link is established, dropped Ch: " << m_channelNumber);
    return;
  }
  m_framer->AckSentFrames(frame.GetAckSequence());
  // AckReceivedFrame must stay first in the condition: it also sends the RR, which is due without
  // a channel too. It refuses a repeated frame, so a payload is not delivered twice.
  if (m_framer->AckReceivedFrame(frame.GetSendSequence()) && m_channel) {
    m_channel->OnReceive(frame.GetPayload(), frame.GetPayloadSize());
  }
}

// The timer tells why the body was woken: still running means data came back, expired means
// silence. With the defaults, 5 s of silence report a missed keep-alive and set the timer to 20000
// - 5000 = 15000 ms; if that expires too, the link is taken down after 20 s in all. With the link
// down, only an expiry before the first link-up is reported.
bool CHdlcProcessor::Run() {
  const bool expired = !m_supervision.IsRunning();
  if (m_linkUp && !expired) {
    FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
             "CHdlcProcessor::Main() Keep alive recovered Ch:" << m_channelNumber);
    if (m_framer) m_framer->OnKeepAliveRecovered();
  } else if (m_linkUp && !m_keepAliveMissed) {
    FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory, "CHdlcProcessor::Main() Keep alive missed Ch:" << m_channelNumber);
    // An inactive timeout not above the keep-alive one still ends the link
    // at the next expiry.
    m_supervision.SetInterval(m_inactiveMs > m_keepAliveMs ? m_inactiveMs - m_keepAliveMs : 1);
    if (m_framer) m_framer->OnKeepAliveMissed();
    m_keepAliveMissed = true;
  } else if (m_linkUp) {
    FC_TRACE(FC_TRACE_VERBOSE, kProcessorCategory,
             "CHdlcProcessor::Main() TIMEOUT, inactive for too long, resetting framer Ch:" << m_channelNumber);
    if (m_framer) m_framer->OnDisconnected();
    m_linkUp = false;
  } else if (expired && m_connectTimeoutArmed) {
    if (m_framer) m_framer->OnConnectionTimeout();
  }
  SetPeriod(PTimeInterval(kSleepPeriodMs));
  SetSuspended(true);
  return true;
}
