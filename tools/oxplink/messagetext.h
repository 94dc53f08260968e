// The one-line text form of session messages that oxpcall and hostsim print
// and read: "COMMAND CLASS FIELDS", the class being the one the station's
// message factory builds for the command and the fields its trace form.
// Lines of the classes with plain values (numbers, a text, a chat line, an
// invitation) read back into the same message; any message can be given as
// "hex BYTES" (header and payload, without the address header).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace oxplink {

// A received link payload (address header first) as one line.
std::string FormatMessageLine(const uint8_t* payload, size_t length);
// A line into a whole link payload from `from` to `to`; false with a reason.
bool ParseMessageLine(const std::string& line, uint64_t from, uint64_t to, std::vector<uint8_t>* payload,
                      std::string* error);

}  // namespace oxplink
