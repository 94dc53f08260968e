// Small helpers of the session message tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "message/sxmessage.h"

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
    text += digits;
  }
  return text;
}

// The header and payload bytes of a message, without the address header.
inline std::vector<uint8_t> Packed(const CSxMessage& message) {
  std::vector<uint8_t> bytes;
  message.Serialize(bytes, 0);
  return bytes;
}
