// Builds routing netlink datagrams byte by byte, as the kernel lays them
// out, for the monitor's tests, benchmark and fuzz seeds.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace netlink_test {

class Datagram {
 public:
  // Starts a message of the type; returns its offset.
  size_t Message(uint16_t type) {
    Align();
    const size_t at = m_bytes.size();
    Put32(16);
    Put16(type);
    Put16(0);
    Put32(0);
    Put32(0);
    m_open = at;
    return at;
  }
  // An address header: family, prefix length, interface index.
  void AddressHeader(uint8_t family, uint8_t prefix, uint32_t index) {
    m_bytes.push_back(family);
    m_bytes.push_back(prefix);
    m_bytes.push_back(0);
    m_bytes.push_back(0);
    Put32(index);
    Close();
  }
  void Attribute(uint16_t type, const std::vector<uint8_t>& payload) {
    Align();
    Put16(static_cast<uint16_t>(4 + payload.size()));
    Put16(type);
    m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
    Close();
  }
  // A whole IPv4 address message with IFA_ADDRESS and IFA_LOCAL.
  void Address(bool added, uint32_t index, const std::vector<uint8_t>& address, uint8_t prefix = 24) {
    Message(added ? 20 : 21);
    AddressHeader(2, prefix, index);
    Attribute(1, address);
    Attribute(2, address);
  }
  void Link(bool added) {
    Message(added ? 16 : 17);
    for (int i = 0; i < 16; ++i) m_bytes.push_back(0);
    Close();
  }
  // Overwrites the length field of the message at the offset.
  void SetLength(size_t message, uint32_t length) { std::memcpy(&m_bytes[message], &length, 4); }
  void SetAttributeLength(size_t attribute, uint16_t length) { std::memcpy(&m_bytes[attribute], &length, 2); }
  size_t Size() const { return m_bytes.size(); }
  const std::vector<uint8_t>& Bytes() const { return m_bytes; }

 private:
  void Put16(uint16_t v) {
    uint8_t b[2];
    std::memcpy(b, &v, 2);
    m_bytes.insert(m_bytes.end(), b, b + 2);
  }
  void Put32(uint32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    m_bytes.insert(m_bytes.end(), b, b + 4);
  }
  void Align() {
    while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
  }
  // The open message's length covers everything written so far.
  void Close() { SetLength(m_open, static_cast<uint32_t>(m_bytes.size() - m_open)); }

  std::vector<uint8_t> m_bytes;
  size_t m_open = 0;
};

}  // namespace netlink_test
