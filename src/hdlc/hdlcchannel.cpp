/*
 * Builds the two halves of a link, starts and ends them in a fixed order, and passes their events
 * to the listener. Outgoing data goes from Send to the framer, and received bytes go from
 * OnReceiveData to the processor. Initialise must succeed before Open can; after Destroy both
 * pointers are null, so Send, Open and the timer setters do nothing or report failure.
 */
#include "hdlc/hdlcchannel.h"

#include "hdlc/hdlcframer.h"
#include "hdlc/hdlcprocessor.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kChannelCategory = "Collections";
}

CHdlcChannel::CHdlcChannel(IHdlcLinkListener* listener) : m_listener(listener) {}

// The qualified call runs this class's Destroy; an override in a derived class is not reached from
// here.
CHdlcChannel::~CHdlcChannel() { CHdlcChannel::Destroy(); }

bool CHdlcChannel::Initialise(IHdlcPacketizer* packetizer) {
  if (packetizer == nullptr) {
    FC_TRACE(FC_TRACE_ERROR, kChannelCategory, "CHdlcChannel::Initialise() no packetizer");
    return false;
  }
  // Each half is created only when missing, so a repeated call keeps what exists. The framer comes
  // first because the processor is built on it.
  if (m_framer == nullptr) m_framer = CreateFramer(packetizer);
  if (m_processor == nullptr && m_framer != nullptr) m_processor = CreateProcessor(m_framer);
  return m_framer != nullptr && m_processor != nullptr;
}

CHdlcProcessor* CHdlcChannel::CreateProcessor(CHdlcFramer* framer) { return new CHdlcProcessor(this, framer, 0); }

CHdlcFramer* CHdlcChannel::CreateFramer(IHdlcPacketizer* packetizer) { return new CHdlcFramer(packetizer, this); }

void CHdlcChannel::Destroy() {
  // Makes a second call harmless, such as the destructor's after an explicit Destroy.
  if (m_processor == nullptr && m_framer == nullptr) return;
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Destroy(): Closing");
  // Closing comes first, while both halves still exist, so a link that was up can still report
  // OnDisconnected.
  Close();
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Destroy(): Deleting Processor");
  // The processor was given the framer's pointer, so it is ended before the framer.
  if (m_processor) m_processor->Terminate();
  m_processor = nullptr;
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Destroy(): Deleting Framer");
  if (m_framer) m_framer->Terminate();
  m_framer = nullptr;
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Destroy(): Destroyed");
}

bool CHdlcChannel::Open() {
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Open(): Opening connection");
  if (m_processor == nullptr || m_framer == nullptr) return false;
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Open(): starting processor");
  m_processor->Start();
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Open(): starting framer");
  m_framer->Start();
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Open(): Open completed");
  return true;
}

void CHdlcChannel::Close() {
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::Close(): Stopping Framer");
  if (m_framer != nullptr && m_framer->IsStarted()) m_framer->Stop();
}

void CHdlcChannel::SetNetworkTimeout(unsigned seconds) {
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::SetNetworkTimeout( " << seconds << " )");
  if (m_processor) m_processor->SetInactiveTimeout(seconds);
}

void CHdlcChannel::SetKeepAliveTime(unsigned seconds) {
  FC_TRACE(FC_TRACE_DETAIL, kChannelCategory, "CHdlcChannel::SetKeepAliveTime( " << seconds << " )");
  if (m_framer) {
    m_framer->SetKeepAliveTime(seconds);
    // The extra second leaves room for the idle frame: with 10, the framer sends after 10 idle
    // seconds and the processor waits 11.
    if (m_processor) m_processor->SetKeepAliveTimeout(seconds + 1);
  }
}

int CHdlcChannel::Send(const uint8_t* data, int length) { return m_framer ? m_framer->Send(data, length) : -1; }

bool CHdlcChannel::IsConnected() const { return m_processor != nullptr && m_processor->IsLinkUp(); }

void CHdlcChannel::OnConnected() {
  if (m_listener) m_listener->OnConnected();
}

void CHdlcChannel::OnDisconnected() {
  if (m_listener) m_listener->OnDisconnected();
}

void CHdlcChannel::OnConnectionTimeout() {
  if (m_listener) m_listener->OnConnectionTimeout();
}

void CHdlcChannel::OnKeepAliveMissed() {
  if (m_listener) m_listener->OnKeepAliveMissed();
}

void CHdlcChannel::OnKeepAliveRecovered() {
  if (m_listener) m_listener->OnKeepAliveRecovered();
}

void CHdlcChannel::OnReceive(const uint8_t* data, int length) {
  if (m_listener) m_listener->OnReceive(data, length);
}

void CHdlcChannel::OnReceiveData(const uint8_t* data, size_t length) {
  // Bytes that arrive before Initialise or after Destroy are dropped here.
  if (m_processor) m_processor->OnReceiveData(data, length);
}
