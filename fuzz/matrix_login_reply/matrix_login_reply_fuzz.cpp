// Any answer of a matrix CPU to the login request must parse without fault
// into one of the known layouts with dotted addresses.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access/iclientloginclient.h"

namespace {

bool IsDotted(const std::string& text) {
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3 && text.size() >= 7 && text.size() <= 15;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MatrixLoginResponse response;
  IClientLoginClient::NetBuffToLoginResponse(data, size, &response);
  const std::string version = response.protocolVersion;
  if (version != "1.01" && version != "0.09" && version != "0.08") std::abort();
  if (!IsDotted(response.loginServerAddress) || !IsDotted(response.mediaAddress) ||
      !IsDotted(response.secondMediaAddress)) {
    std::abort();
  }
  if (size > 0 && response.messageType != data[0]) std::abort();
  return 0;
}
