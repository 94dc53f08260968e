// Any bytes read as an INI file must parse without fault, and what the store
// writes back must read back to the same sections (and write the same text).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "twfc/fcconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  FCConfig::Sections sections;
  FCConfig::Parse(in, &sections);

  std::ostringstream written;
  FCConfig::Serialise(sections, written);
  std::istringstream again(written.str());
  FCConfig::Sections reread;
  FCConfig::Parse(again, &reread);
  if (reread != sections) std::abort();

  std::ostringstream rewritten;
  FCConfig::Serialise(reread, rewritten);
  if (rewritten.str() != written.str()) std::abort();
  return 0;
}
