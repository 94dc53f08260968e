// A PIB container comes from a file of the root file system or from a chip:
// whatever its bytes, the header chain and record walk stay inside the
// buffer and end; a container that opens takes every setter and still
// opens afterwards, and its dump can be made.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "powerline/pib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the end is seen.
  std::vector<uint8_t> container(data, data + size);
  PIBVer4_3::PibState state;
  const int rc = PIBVer4_3::Open(container.data(), container.size(), &state);
  if (rc != 0) {
    if (state.valid) std::abort();
    return 0;
  }
  if (!state.valid || state.length != PIBVer4_3::kPibLength) std::abort();
  CPIBAPI_ar7420 api;
  if (api.Open(container) != 0) std::abort();
  const uint8_t mac[6] = {0x00, 0xb0, 0x52, 0x12, 0x34, 0x56};
  if (api.SetMacAddress(container, mac) != 0 || api.SetMduRole(container, 0) != 0 ||
      api.SetUnicastPriority(container, 0) != 0 || api.SetMduStaticSnid(container, 0, 0) != 0 ||
      api.SetCcoSelection(container, 0) != 0 || api.SetUserHfid(container) != 0) {
    std::abort();
  }
  if (PIBVer4_3::Open(container.data(), container.size(), &state) != 0) std::abort();
  std::ostringstream dump;
  api.Dump(dump, container);
  return 0;
}
