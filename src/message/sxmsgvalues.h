// The numeric session messages: one to five 64-bit values. The narrow
// classes (x4, 8_4, 8_4_4) carry 32-bit values in the same 64-bit fields,
// upper half zero, and read back the lower 32 bits; they add no data, only
// their constructors, accessors and printed form.
// Thread rules: as CSxMessage.
#pragma once

#include "message/sxmessage.h"

// The names are enough here, as they serve as template arguments of Payload; the source file
// includes the generated protobuf-c header with the full structures.
struct SxMessage__CSxMsg1x8;
struct SxMessage__CSxMsg2x8;
struct SxMessage__CSxMsg3x8;
struct SxMessage__CSxMsg4x8;
struct SxMessage__CSxMsg5x8;

// The payload is a private base, so classes derived from this one cannot touch the structure. They
// go through the public methods, which is why CSxMsg1x4 calls this class's GetValue.
class CSxMsg1x8 : public CSxMessage, private Payload<SxMessage__CSxMsg1x8> {
 private:
  // Lets the methods name the payload base briefly, as in Body::m_data.
  typedef Payload<SxMessage__CSxMsg1x8> Body;

 public:
  CSxMsg1x8(Command command, uint64_t value);
  // Adopts the header and unpacks the payload bytes; see IsComplete.
  CSxMsg1x8(CSxMessage& header, const uint8_t* data, size_t length);
  // Not virtual: called through a CSxMsg1x8 reference, it gives all 64 bits even when the object
  // is a CSxMsg1x4.
  uint64_t GetValue() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;
};

class CSxMsg1x4 : public CSxMsg1x8 {
 public:
  CSxMsg1x4(Command command, uint32_t value);
  CSxMsg1x4(CSxMessage& header, const uint8_t* data, size_t length);
  // Hides the base's GetValue instead of overriding it, so the static type of the object decides
  // which width the caller gets.
  uint32_t GetValue() const;
};

class CSxMsg2x8 : public CSxMessage, private Payload<SxMessage__CSxMsg2x8> {
 private:
  typedef Payload<SxMessage__CSxMsg2x8> Body;

 public:
  CSxMsg2x8(Command command, uint64_t value1, uint64_t value2);
  CSxMsg2x8(CSxMessage& header, const uint8_t* data, size_t length);
  uint64_t GetValue1() const;
  uint64_t GetValue2() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;
};

class CSxMsg2x4 : public CSxMsg2x8 {
 public:
  CSxMsg2x4(Command command, uint32_t value1, uint32_t value2);
  CSxMsg2x4(CSxMessage& header, const uint8_t* data, size_t length);
  uint32_t GetValue1() const;
  uint32_t GetValue2() const;
};

// A mixed pair: value1 at 64 bits through the inherited accessor, value2 at 32 bits through its
// own.
class CSxMsg8_4 : public CSxMsg2x8 {
 public:
  CSxMsg8_4(Command command, uint64_t value1, uint32_t value2);
  CSxMsg8_4(CSxMessage& header, const uint8_t* data, size_t length);
  uint32_t GetValue2() const;
  void Print(std::ostream& out) const override;
};

// Made only from a header and payload bytes; there is no constructor that takes a command and
// values, and no setter.
class CSxMsg3x8 : public CSxMessage, private Payload<SxMessage__CSxMsg3x8> {
 private:
  typedef Payload<SxMessage__CSxMsg3x8> Body;

 public:
  CSxMsg3x8(CSxMessage& header, const uint8_t* data, size_t length);
  uint64_t GetValue1() const;
  uint64_t GetValue2() const;
  uint64_t GetValue3() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;
};

// Narrows all three values on reading. Print is virtual while the accessors are not, so it is
// overridden to show the narrow values.
class CSxMsg3x4 : public CSxMsg3x8 {
 public:
  CSxMsg3x4(CSxMessage& header, const uint8_t* data, size_t length);
  uint32_t GetValue1() const;
  uint32_t GetValue2() const;
  uint32_t GetValue3() const;
  void Print(std::ostream& out) const override;
};

// Redefines just the second and third accessors; value1 may use its full 64 bits.
class CSxMsg8_4_4 : public CSxMsg3x8 {
 public:
  CSxMsg8_4_4(CSxMessage& header, const uint8_t* data, size_t length);
  uint32_t GetValue2() const;
  uint32_t GetValue3() const;
  void Print(std::ostream& out) const override;
};

class CSxMsg4x8 : public CSxMessage, private Payload<SxMessage__CSxMsg4x8> {
 private:
  typedef Payload<SxMessage__CSxMsg4x8> Body;

 public:
  CSxMsg4x8(Command command, uint64_t value1, uint64_t value2, uint64_t value3, uint64_t value4);
  CSxMsg4x8(CSxMessage& header, const uint8_t* data, size_t length);
  uint64_t GetValue1() const;
  uint64_t GetValue2() const;
  uint64_t GetValue3() const;
  uint64_t GetValue4() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;
};

// Has both constructors, like its base, so it serves for sending as well as for receiving 32-bit
// values.
class CSxMsg4x4 : public CSxMsg4x8 {
 public:
  CSxMsg4x4(Command command, uint32_t value1, uint32_t value2, uint32_t value3, uint32_t value4);
  CSxMsg4x4(CSxMessage& header, const uint8_t* data, size_t length);
  uint32_t GetValue1() const;
  uint32_t GetValue2() const;
  uint32_t GetValue3() const;
  uint32_t GetValue4() const;
  void Print(std::ostream& out) const override;
};

// Like CSxMsg3x8, made from received bytes only. It has no narrow variant here, so its five values
// are read at full width.
class CSxMsg5x8 : public CSxMessage, private Payload<SxMessage__CSxMsg5x8> {
 private:
  typedef Payload<SxMessage__CSxMsg5x8> Body;

 public:
  CSxMsg5x8(CSxMessage& header, const uint8_t* data, size_t length);
  uint64_t GetValue1() const;
  uint64_t GetValue2() const;
  uint64_t GetValue3() const;
  uint64_t GetValue4() const;
  uint64_t GetValue5() const;
  void Serialize(std::vector<uint8_t>& out, size_t reserve) const override;
  bool IsComplete() const override;
  void Print(std::ostream& out) const override;
};
