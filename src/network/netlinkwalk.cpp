/*
 * Splits a netlink datagram into messages and, for IPv4 address messages, into attributes, and
 * reports each to the visitor as it is met. Both loops work alike: check that a header fits, check
 * the claimed length against what remains, report, then step to the next 4-byte boundary. No
 * offset passes the end, so the unsigned subtractions cannot wrap.
 */
#include "network/netlinkwalk.h"

#include <cstring>

namespace network {
namespace {

// The kernel's records are read byte-wise: a crafted or fuzzed buffer need
// not be aligned, and the walk must not assume it is.
uint32_t Read32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

uint16_t Read16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

// Rounds up to a multiple of 4: 17 gives 20, and 20 stays 20.
size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// The caller must have checked that messageLength covers both headers, 24 bytes; a smaller value
// would wrap the first subtraction.
void WalkAddressAttributes(const uint8_t* message, size_t messageLength, bool added, NetlinkVisitor& visitor) {
  // struct ifaddrmsg: family, prefix length, flags, scope, interface index.
  const uint8_t* header = message + kMessageHeaderSize;
  const uint8_t prefixLength = header[1];
  const uint32_t interfaceIndex = Read32(header + 4);
  size_t offset = kMessageHeaderSize + kAddressHeaderSize;
  while (messageLength - offset >= kAttributeHeaderSize) {
    const uint8_t* attribute = message + offset;
    const size_t attributeLength = Read16(attribute);
    const uint16_t type = Read16(attribute + 2);
    // A length below 4 would wrap payloadLength, and a length of 0 would also keep the loop in
    // place for ever.
    if (attributeLength < kAttributeHeaderSize || attributeLength > messageLength - offset) return;
    const size_t payloadLength = attributeLength - kAttributeHeaderSize;
    if (type == kAttributeLocal && payloadLength == 4) {
      visitor.OnLocalAddress(added, interfaceIndex, prefixLength, attribute + kAttributeHeaderSize);
    } else {
      visitor.OnOtherAttribute(type, payloadLength);
    }
    const size_t step = Align4(attributeLength);
    // The last attribute may lack its padding: with 10 bytes left and a length of 10, the step is
    // 12 and the walk ends here.
    if (step >= messageLength - offset) return;
    offset += step;
  }
}

}  // namespace

size_t WalkNetlinkDatagram(const uint8_t* data, size_t length, NetlinkVisitor& visitor) {
  size_t offset = 0;
  size_t messages = 0;
  while (data != nullptr && length - offset >= kMessageHeaderSize) {
    const uint8_t* message = data + offset;
    const size_t messageLength = Read32(message);
    const uint16_t type = Read16(message + 4);
    if (messageLength < kMessageHeaderSize || messageLength > length - offset) break;
    ++messages;
    switch (type) {
      case kNewLink:
      case kDelLink:
        visitor.OnLink(type == kNewLink);
        break;
      case kNewAddress:
      case kDelAddress: {
        const bool added = type == kNewAddress;
        // The message was counted above but not reported, hence the minus one.
        if (messageLength < kMessageHeaderSize + kAddressHeaderSize) {
          // Too short to say its family: nothing in it can be trusted.
          return messages - 1;
        }
        if (message[kMessageHeaderSize] != kFamilyIPv4) {
          visitor.OnOtherFamilyAddress(added);
          break;
        }
        visitor.OnAddressMessage(added);
        WalkAddressAttributes(message, messageLength, added, visitor);
        break;
      }
      case kNewRoute:
      case kDelRoute:
        visitor.OnRoute(type == kNewRoute);
        break;
      default:
        visitor.OnOtherMessage(type);
        break;
    }
    const size_t step = Align4(messageLength);
    if (step >= length - offset) break;
    offset += step;
  }
  return messages;
}

}  // namespace network
