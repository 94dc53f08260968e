// The presence texts that come from the hosts: OXP addresses and server
// address texts ("ip" or "ip:port"). Whatever the text, parsing must not
// crash, and a parsed address must print back to a text that parses to it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "presence/itemdata.h"
#include "presence/oxpaddress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const OXPAddress address = OXPAddress::FromString(text);
  if (!address.IsNone() && OXPAddress::FromString(address.ToString()) != address) std::abort();

  Presence::ServerData server("host", "1.0", address, text);
  if (text.find(':') == std::string::npos && server.GetIP() != text) std::abort();
  if (text.find(':') == std::string::npos && server.GetUdpPort() != Presence::ServerData::kDefaultUdpPort) std::abort();
  return 0;
}
