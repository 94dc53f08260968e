// The walk through one datagram of the kernel's routing netlink socket: the
// messages it holds and, for IPv4 address messages, the attributes that
// carry the interface's local address. Pure: it reads only the bytes it is
// given (lengths that claim more than is there end the walk), keeps nothing,
// and reports what it finds to a visitor in datagram order.
// Thread rules: any thread; the visitor is called on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace network {

// Message types of the routing family the monitor tells apart.
enum NetlinkType : uint16_t {
  kNewLink = 16,
  kDelLink = 17,
  kNewAddress = 20,
  kDelAddress = 21,
  kNewRoute = 24,
  kDelRoute = 25,
};

// Sizes of the kernel's records (fixed by its ABI).
constexpr size_t kMessageHeaderSize = 16;
constexpr size_t kAddressHeaderSize = 8;
constexpr size_t kAttributeHeaderSize = 4;
// The address family of IPv4 in an address header.
constexpr uint8_t kFamilyIPv4 = 2;
// IFA_LOCAL: the interface's own address.
constexpr uint16_t kAttributeLocal = 2;

class NetlinkVisitor {
 public:
  virtual ~NetlinkVisitor() = default;
  // RTM_NEWLINK (added true) or RTM_DELLINK; the message is not decoded.
  virtual void OnLink(bool added) = 0;
  // RTM_NEWADDR or RTM_DELADDR of IPv4, before its attributes.
  virtual void OnAddressMessage(bool added) = 0;
  // RTM_NEWADDR or RTM_DELADDR of another family (IPv6 above all).
  virtual void OnOtherFamilyAddress(bool added) = 0;
  // An IFA_LOCAL attribute of 4 bytes in an IPv4 address message: the
  // address in network byte order, as it stood in the datagram.
  virtual void OnLocalAddress(bool added, uint32_t interfaceIndex, uint8_t prefixLength, const uint8_t address[4]) = 0;
  // Any other attribute of an IPv4 address message: its type and the length
  // of its payload.
  virtual void OnOtherAttribute(uint16_t type, size_t payloadLength) = 0;
  // RTM_NEWROUTE or RTM_DELROUTE.
  virtual void OnRoute(bool added) = 0;
  // Any other message type.
  virtual void OnOtherMessage(uint16_t type) = 0;
};

// Walks the messages of one datagram. A message whose length is shorter than
// its header or longer than what remains ends the walk, as does an address
// message too short for its address header (its attributes are not read);
// an attribute that lies about its length ends the walk of that message's
// attributes. Returns the number of messages handed to the visitor.
size_t WalkNetlinkDatagram(const uint8_t* data, size_t length, NetlinkVisitor& visitor);

}  // namespace network
