// Received link payloads, as a host or a matrix sends them, through the
// session and the matrix panel connections: whatever the bytes, the
// connections raise hooks or drop the payload, and never read past it.
// The first input byte chooses the connection; the rest is the payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sess/sessdataconnection.h"
#include "sess/tarnwickdataconnection.h"

namespace {

// Serves everything a matrix may ask, and checks what the hooks are given.
class FuzzEndpoint : public OxpDataEndpoint {
 public:
  FCSharedPtr<CDataConnection> CreateConnection(WORD, const FCSharedPtr<IOxpDataCall>&) override { return {}; }
  bool OnPanelTypeRequest(const WORD&, FCStringArray& texts, Datacom::pan_type_reply_t& reply) override {
    reply.panelType = 0x8012;
    texts = {"1.2.3", "4.5", "info"};
    return true;
  }
  void OnReceiveSipDialOut(const FCString& text, const WORD&) override { Touch(text.data(), text.size()); }
  void OnReceiveSipDisconnectOutboundCall(const WORD&) override {}
  void OnReceiveSipDialInfoOutboundCall(const FCString& text, const WORD&) override { Touch(text.data(), text.size()); }
  void OnReceiveSipIncomingCallReply(bool, const WORD&) override {}
  void OnReceiveSipDisconnectInboundCallReply(bool, const WORD&) override {}
  void OnReceiveTextDataUnicode(const WORD&, uint32_t, const uint16_t* chars, uint32_t count) override {
    Touch(chars, count * sizeof(uint16_t));
  }
  void OnReceiveMultiPotPos(const WORD&, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t* further,
                            uint32_t count) override {
    Touch(further, count);
  }
  void OnReceiveRawData(const WORD&, const std::vector<uint8_t>& bytes) override { Touch(bytes.data(), bytes.size()); }

  uint32_t sum = 0;

 private:
  // Reads every byte a hook was handed, so the sanitizer sees any overrun.
  void Touch(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) sum += p[i];
  }
};

struct Links {
  FuzzEndpoint endpoint;
  std::shared_ptr<CSessDataConnection> session = std::make_shared<CSessDataConnection>(endpoint, 1, nullptr);
  std::shared_ptr<CTarnwickDataConnection> panel = std::make_shared<CTarnwickDataConnection>(endpoint, 2, nullptr);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Links* links = new Links();
  if (size < 1 || size > 8192) return 0;
  // A copy of exactly the payload, so any read beyond it is caught.
  std::vector<uint8_t> payload(data + 1, data + size);
  const uint8_t* bytes = payload.empty() ? reinterpret_cast<const uint8_t*>("") : payload.data();
  if (data[0] & 1) {
    links->panel->OnReceive(bytes, static_cast<uint32_t>(payload.size()));
  } else {
    links->session->OnReceive(bytes, static_cast<uint32_t>(payload.size()));
  }
  return 0;
}
