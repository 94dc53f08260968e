// The powerline chip's parameter information block (PIB): the container it
// travels in (a chain of 96-byte image headers, each with its image's and
// its own checksum; the first image a list of typed records holding the PIB
// version, the image the first header points to the PIB itself), the fields
// of the AR7420 PIB the station reads, writes and validates, and the PIB
// objects the update compares.
//
// Every offset and length in a container comes from a file or from a chip:
// the header chain and the record walk are bounded by the buffer and by the
// number of headers the buffer can hold, so a looping or overlong chain is
// refused, never followed.
// Thread rules: none of their own; the owner (the powerline monitoring
// thread) serialises use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "powerline/intellondata.h"

namespace PIBVer4_3 {

// Return codes (callers test only for 0).
enum : int {
  kOk = 0,
  kInvalid = 2,
  kWrongVersion = 3,
  kNotValid = 4,
  kNoPib = 5,
  kWrongAccessVersion = 6,
  kWrongLength = 7,
  kOutOfRange = 8,
};

constexpr size_t kHeaderSize = 96;
constexpr uint32_t kEndOfChain = 0xFFFFFFFFu;
constexpr size_t kPibLength = 8660;
constexpr size_t kPibCapacity = 16384;
constexpr uint8_t kMajor = 1;
constexpr uint8_t kMinor = 4;
constexpr uint32_t kRecordMajor = 2;
constexpr uint32_t kRecordMinor = 3;
// Header words.
constexpr size_t kWordImageOffset = 2;
constexpr size_t kWordImageLength = 4;
constexpr size_t kWordImageChecksum = 5;
constexpr size_t kWordNextHeader = 7;
constexpr size_t kWordHeaderChecksum = 23;

// AR7420 field offsets in the PIB image.
constexpr size_t kMacOffset = 12;
constexpr size_t kUserHfidOffset = 116;
constexpr size_t kUserHfidSize = 64;
constexpr size_t kCcoSelectionOffset = 244;
constexpr size_t kMduConfigurationOffset = 256;
constexpr size_t kMduRoleOffset = 257;
constexpr size_t kTableOffset = 640;
constexpr size_t kUnicastPriorityOffset = 1792;
constexpr size_t kPriorityTtlOffset = 1796;
constexpr size_t kMmeTtlOffset = 1812;
constexpr size_t kMduStaticSnidOffset = 5835;

// The user HFID the station's chip must carry: the PIB version it expects.
constexpr const char* kExpectedUserHfid = "1.1.2.1385-01_twr_1_tb330";

// 0x0401: low byte major, next byte minor.
uint16_t GetApiVersion();

// The complement of the XOR of count little-endian 32-bit words.
uint32_t Checksum32(const uint8_t* bytes, size_t count);

// What an opened container holds.
struct PibState {
  bool present = false;  // a PIB image was found
  size_t offset = 0;     // of the PIB in the container
  bool valid = false;
  uint16_t length = 0;
  uint32_t checksum = 0;
  uint8_t major = 0;
  uint8_t minor = 0;
};

// The image-chain check: every header inside the buffer with its checksum,
// image offsets and lengths multiples of 4 and inside the buffer, image
// checksums right, the chain ending within as many headers as the buffer
// holds.
int CheckImageChain(const uint8_t* data, size_t size);
// The first record of the type in the image [offset, offset + length):
// its first four data bytes in value.
int FindRecord(const uint8_t* data, size_t size, size_t offset, size_t length, uint32_t type, uint32_t* value);
// Opens a container: chain, version records, PIB image and its fields.
int Open(const uint8_t* data, size_t size, PibState* state);
// Recomputes every image checksum, then every header checksum, along the
// chain (as far as it stays inside the buffer).
void UpdateChecksums(uint8_t* data, size_t size);
// The validity rules of the fields (the PIB at pib, kPibLength bytes).
bool FieldsValid(const uint8_t* pib);

}  // namespace PIBVer4_3

class CPIBAPI_base {
 public:
  virtual ~CPIBAPI_base() = default;
};

// Field access to an AR7420 PIB inside its container. The setters check the
// state and the value, write the field and recompute the checksums.
class CPIBAPI_ar7420 : public CPIBAPI_base {
 public:
  virtual void Dump(std::ostream& stream, const std::vector<uint8_t>& container) const;
  virtual int Open(const std::vector<uint8_t>& container);
  virtual int SetMacAddress(std::vector<uint8_t>& container, const uint8_t mac[6]);
  virtual int SetMduRole(std::vector<uint8_t>& container, int role);
  virtual int SetUnicastPriority(std::vector<uint8_t>& container, int deviceType);
  virtual int SetMduStaticSnid(std::vector<uint8_t>& container, int deviceType, int snid);
  virtual int SetCcoSelection(std::vector<uint8_t>& container, int deviceType);
  virtual int SetUserHfid(std::vector<uint8_t>& container);
  virtual uint32_t Checksum(const uint8_t* bytes, size_t count) const;

  const PIBVer4_3::PibState& State() const { return m_state; }

 private:
  int Access(const std::vector<uint8_t>& container) const;
  int WriteByte(std::vector<uint8_t>& container, size_t offset, uint8_t value);

  PIBVer4_3::PibState m_state;
};

// A PIB of a chipset read from a file or a chip, with its field access
// (AR7420 only: no field layout exists for the INT6400).
class CPowerlinePIB : public CIntellonData {
 public:
  explicit CPowerlinePIB(int chipset);
  ~CPowerlinePIB() override;

  // The reference file of the chipset under the board root.
  static std::string ReferencePath(int chipset);
  bool ReadFromFile() { return CIntellonData::ReadFromFile(ReferencePath(m_chipset)); }
  // Opens the access with the image-chain check; the valid flag.
  bool CreateApi();
  bool IsValid() const { return m_valid; }
  int SetMacAddress(const uint8_t mac[6]);
  int SetMduRole(int role);
  int SetUnicastPriority(int deviceType);
  int SetMduStaticSnid(int deviceType, int snid);
  int SetCcoSelection(int deviceType);
  int SetUserHfid();
  uint32_t Checksum() const;
  void Dump(std::ostream& stream) const;
  std::string DumpText() const;

 private:
  int m_chipset;
  bool m_valid = false;
  std::unique_ptr<CPIBAPI_ar7420> m_api;
};
