#include "update/softwareversion.h"

#include <cstdlib>
#include <vector>

#include "platform/system.h"

namespace {

// Leading decimal digits as strtol reads them; no digits give 0. Values
// beyond 32 bits keep their low bits, as the unsigned fields would.
uint32_t ReadNumber(const std::string& token) { return static_cast<uint32_t>(std::strtol(token.c_str(), nullptr, 10)); }

// Empty pieces are dropped, so "4..5" gives two tokens and 5 becomes the minor number.
std::vector<std::string> SplitAtDots(const std::string& text) {
  std::vector<std::string> tokens;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('.', start);
    const size_t stop = end == std::string::npos ? text.size() : end;
    if (stop > start) tokens.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return tokens;
}

}  // namespace

// The built-in numbers stand unless the running image's name starts with "zel-" and parses to a
// major other than 0. The text constructor does that parsing, so this one never calls itself.
CSoftwareVersion::CSoftwareVersion() : major(4), minor(5), patch(46), build(0) {
  // The simulated board runs the version of the bank it booted.
  const std::string running = platform::RunningImageVersion();
  if (running.compare(0, 4, "zel-") == 0) {
    const CSoftwareVersion image(running);
    if (image.major != 0) *this = image;
  }
  Format();
}

CSoftwareVersion::CSoftwareVersion(const std::string& text) : major(0), minor(0), patch(0), build(0) {
  const std::vector<std::string> tokens = SplitAtDots(text);
  if (!tokens.empty()) {
    const bool prefixed = text.compare(0, 4, "zel-") == 0;
    // The prefix is cut from the first token alone: "zel-4" gives 4.
    major = ReadNumber(prefixed && tokens[0].size() >= 4 ? tokens[0].substr(4) : tokens[0]);
    if (tokens.size() > 1) minor = ReadNumber(tokens[1]);
    if (tokens.size() > 2) patch = ReadNumber(tokens[2]);
    if (tokens.size() > 3) build = ReadNumber(tokens[3]);
  }
  Format();
}

void CSoftwareVersion::Format() {
  text = "zel-" + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
         std::to_string(build);
}

// Since text is not compared, a caller that changes a number must call Format itself.
bool CSoftwareVersion::operator==(const CSoftwareVersion& other) const {
  return major == other.major && minor == other.minor && patch == other.patch && build == other.build;
}
