// Key records as the kernel's input device delivers them, for tests that
// write them into the simulated input FIFO.
#pragma once

#include <cstdint>
#include <string>

#include "iolib/cgpi.h"

inline std::string InputRecordBytes(uint16_t type, uint16_t code, int32_t value) {
  CGPIInputRecord r;
  r.type = type;
  r.code = code;
  r.value = value;
  uint8_t bytes[CGPIInputRecord::kSize];
  EncodeInputRecord(r, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof(bytes));
}
