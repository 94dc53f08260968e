// Any bytes a service sends back (HTTP header and SOAP envelope) must be
// read without fault by each of the four calls of the SOAP client. The
// first byte picks the call; the rest is the reply.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "access/oxapic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::istringstream reply(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::ostringstream sent;
  COxapiC client("127.0.0.1:6001");
  client.UseStreamsInsteadOfNetwork(&reply, &sent);
  int result = 0;
  switch (data[0] % 4) {
    case 0: {
      OxapiUserAuthResponse response;
      result = client.AuthenticateSoftsetUser("user", "0123456789abcdef0123456789abcdef", "1.2.3", "127.0.0.1", 7,
                                              &response);
      break;
    }
    case 1: {
      OxapiChannelAuthResponse response;
      result = client.AuthenticateChannel("channel", "", "1.2.3#4#none", "127.0.0.1:8009", 405, &response);
      break;
    }
    case 2: {
      std::string text;
      result = client.SetUpdateStatus("user", 4, &text);
      break;
    }
    default: {
      std::vector<OxapiSoftwareFile> list;
      result = client.GetAvailableSoftware("1.2.3", &list);
      if (result != 0 && !list.empty()) std::abort();
      break;
    }
  }
  (void)result;
  return 0;
}
