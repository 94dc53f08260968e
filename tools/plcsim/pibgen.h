// Makes PIB containers as the chip and the station's reference files hold
// them: a header for the version records, a header for the PIB image, the
// images, and every checksum. Tests shape the fields and the chain to show a
// fault; the chip simulator serves such a container as its PIB, and the
// board root's reference files are written with it.
// Thread rules: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plcsim {

// The fields of a generated AR7420 PIB (the rest of the 8660 bytes is zero
// but for a few fixed priorities and time-to-live values).
struct PibFields {
  uint8_t mac[6] = {0x00, 0xb0, 0x52, 0x00, 0x00, 0x01};
  std::string userHfid = "1.1.2.1385-01_twr_1_tb330";
  uint8_t ccoSelection = 1;  // NEVER
  uint8_t mduConfiguration = 1;
  uint8_t mduRole = 0;  // SLAVE
  uint8_t unicastPriority = 1;
  uint8_t mduStaticSnid = 0;
  uint8_t major = 1;
  uint8_t minor = 4;
  uint32_t pibLength = 8660;
  // Written at container offsets 996 (serial number) and 1076 (custom
  // version text), where the coordinator's serial number is read.
  std::string serialNumber;
  std::string customVersion;
};

// The 8660 (pibLength) bytes of the PIB image.
std::vector<uint8_t> MakePibImage(const PibFields& fields);
// The container: header 0 at 0 (records image: major, minor), header 1 (the
// PIB image), the images, all checksums.
std::vector<uint8_t> MakePibContainer(const PibFields& fields);
// The PIB image's offset inside a generated container.
size_t PibOffsetInContainer();
// The reference PIB the station carries for the AR7420 (its MAC address is
// the placeholder the station replaces).
std::vector<uint8_t> MakeReferencePib();
// Writes bytes to a file; false when it cannot.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace plcsim
