// Received session messages: whatever bytes a host sends, the factory either
// refuses them or builds a complete message whose printed form and packed
// form exist, and whose packed form the factory reads back as the same class
// and command, packing to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <typeinfo>
#include <vector>

#include "factory/sxMsgCreator.h"

namespace {

void Check(const CSxMessage& message) {
  if (!message.IsComplete() || message.GetCommand() == 0) std::abort();
  std::ostringstream printed;
  printed << message;

  std::vector<uint8_t> packed;
  message.Serialize(packed, 0);
  std::unique_ptr<CSxMessage> again(sxMsgCreator::Create(packed.data(), static_cast<uint32_t>(packed.size())));
  if (!again || again->GetCommand() != message.GetCommand() || typeid(*again) != typeid(message)) std::abort();
  std::vector<uint8_t> repacked;
  again->Serialize(repacked, 0);
  std::unique_ptr<CSxMessage> third(sxMsgCreator::Create(repacked.data(), static_cast<uint32_t>(repacked.size())));
  if (!third) std::abort();
  std::vector<uint8_t> stable;
  third->Serialize(stable, 0);
  if (stable != repacked) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::unique_ptr<CSxMessage> message(sxMsgCreator::Create(data, static_cast<uint32_t>(size)));
  if (message) Check(*message);

  OXPAddress from, to;
  std::unique_ptr<CSxMessage> framed(sxMsgCreator::CreateFromFrame(data, size, &from, &to));
  if (framed) Check(*framed);
  return 0;
}
