/*
 * Moves data between the panel tool and a board root: value and OLED files become one
 * PanelSnapshot, and key or encoder actions become input records. OpenBoardRoot has to succeed
 * first, since ResolveInsideRoot refuses every path while the root in force is empty. WriteKey and
 * WriteTurn build their records in WithSync and hand them to WriteInput. The key, encoder and LED
 * tables live as long as the process, so pointers from FindKey and FindEncoder stay valid.
 */
#include "panel/board.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "iolib/cgpi.h"
#include "platform/boardio.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace panel {

const char* const kInputDevice = "/dev/input/event0";

const std::vector<PanelKey>& Keys() {
  static const std::vector<PanelKey> keys = {
      {"talk-a", "talk A", 8, 'q', 'Q'},       {"call-a", "call A", 7, 'a', 'A'},
      {"talk-b", "talk B", 11, 'p', 'P'},      {"call-b", "call B", 10, 'l', 'L'},
      {"menu", "menu", 3, 'm', 'M'},           {"option", "option", 2, 'o', 'O'},
      {"program-up", "prog up", 23, 'u', 'U'}, {"program-down", "prog down", 24, 'd', 'D'},
  };
  return keys;
}

const std::vector<PanelEncoder>& Encoders() {
  static const std::vector<PanelEncoder> encoders = {
      {"enc-a", "enc A", 0, 'z', 'x', 'Z', 'X'},
      {"enc-b", "enc B", 1, ',', '.', '<', '>'},
  };
  return encoders;
}

// The order is shared by index: ReadSnapshot adds one LedValue per entry, and FindLed and the
// renderers use the same positions. RenderPng has eight slots, six for these LEDs and then haptic
// and USB, so a seventh entry would push USB off the strip.
const std::vector<PanelLed>& Leds() {
  static const std::vector<PanelLed> leds = {
      {"talk-a", "talk A", "/sys/class/twios/led_talk_a"}, {"talk-b", "talk B", "/sys/class/twios/led_talk_b"},
      {"call-a", "call A", "/sys/class/twios/led_call_a"}, {"call-b", "call B", "/sys/class/twios/led_call_b"},
      {"menu", "menu", "/sys/class/twios/led_menu"},       {"option", "option", "/sys/class/twios/led_opt"},
  };
  return leds;
}

const PanelKey* FindKey(const std::string& name) {
  for (const PanelKey& key : Keys()) {
    if (name == key.name) return &key;
  }
  return nullptr;
}

const PanelEncoder* FindEncoder(const std::string& name) {
  for (const PanelEncoder& encoder : Encoders()) {
    if (name == encoder.name) return &encoder;
  }
  return nullptr;
}

int FindLed(const std::string& name) {
  for (size_t i = 0; i < Leds().size(); ++i) {
    if (name == Leds()[i].name) return static_cast<int>(i);
  }
  return -1;
}

// A given root replaces ZEL_ROOT in this process, and the change stays even when InitBoardRoot
// then fails. An empty root leaves the variable as it was.
bool OpenBoardRoot(const std::string& root, std::string* error) {
  // The station's own check: the same rules decide what counts as a root.
  if (!root.empty() && ::setenv("ZEL_ROOT", root.c_str(), 1) != 0) {
    if (error) *error = std::string("cannot use the root: ") + std::strerror(errno);
    return false;
  }
  return platform::InitBoardRoot(error);
}

namespace {

// The real location of a board path, when it exists and lies inside the root
// (a link in the root must not lead the tool to a file of the PC).
bool ResolveInsideRoot(const std::string& boardPath, std::string* real) {
  const std::string& root = platform::BoardRoot();
  char resolved[PATH_MAX];
  // realpath follows links and ".." and fails when a component does not exist, so a missing file
  // is refused here too.
  if (root.empty() || ::realpath(platform::BoardPath(boardPath).c_str(), resolved) == nullptr) return false;
  const std::string path = resolved;
  // The prefix alone is not enough: with root /tmp/a, the path /tmp/ab/x begins with it but has
  // 'b' where the '/' must be. The root itself is refused as well. The comparison is by bytes, so
  // the root must already be in resolved form.
  if (path.compare(0, root.size(), root) != 0 || path.size() <= root.size() || path[root.size()] != '/') {
    errno = EACCES;
    return false;
  }
  *real = path;
  return true;
}

bool WriteInput(const std::vector<CGPIInputRecord>& records, std::string* error) {
  std::string real;
  struct stat st;
  if (!ResolveInsideRoot(kInputDevice, &real) || ::stat(real.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    if (error) *error = std::string("no input FIFO ") + kInputDevice + " in the board root";
    return false;
  }
  std::string bytes(records.size() * CGPIInputRecord::kSize, '\0');
  for (size_t i = 0; i < records.size(); ++i) {
    EncodeInputRecord(records[i], reinterpret_cast<uint8_t*>(&bytes[i * CGPIInputRecord::kSize]));
  }
  // One write of a few records: a FIFO never splits a write this small.
  if (!platform::SimWriteInput(kInputDevice, bytes.data(), bytes.size())) {
    if (error) {
      *error = std::string("nobody reads ") + kInputDevice + " (is the station running on this root?)";
    }
    return false;
  }
  return true;
}

// The sync record copies the time of the event. Type, code and value 0 are the kernel's
// SYN_REPORT, which closes a group of input events.
std::vector<CGPIInputRecord> WithSync(uint16_t type, uint16_t code, int32_t value) {
  const int64_t now = platform::GetClock().NowMicros();
  CGPIInputRecord record;
  // 1234567890 microseconds become 1234 seconds and 567890 micros.
  record.seconds = static_cast<uint32_t>(now / 1000000);
  record.micros = static_cast<uint32_t>(now % 1000000);
  record.type = type;
  record.code = code;
  record.value = value;
  CGPIInputRecord sync = record;
  sync.type = 0;
  sync.code = 0;
  sync.value = 0;
  return {record, sync};
}

}  // namespace

bool ReadBoardFile(const std::string& boardPath, std::string* contents) {
  std::string real;
  if (!ResolveInsideRoot(boardPath, &real)) return false;
  // Non-blocking and checked: a FIFO or device in the root is never read.
  const int fd = ::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st;
  // Checks the opened descriptor, not the path, so the answer is about the very file that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
    if (out.size() > (1u << 20)) break;  // no value or picture is this big
  }
  ::close(fd);
  *contents = out;
  return true;
}

bool ParseValue(const std::string& bytes, int* value) {
  // Without a NUL, find gives npos and the whole text is kept. "12", a NUL and "5" read as 12.
  std::string text = bytes.substr(0, bytes.find('\0'));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) {
    *value = 0;
    return true;
  }
  long n = 0;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    // The limit is tested before the multiplication: n may be 100000000 at most when a digit is
    // added, so the largest result is 1000000009, which fits a 32-bit int.
    if (text[i] < '0' || text[i] > '9' || n > 100000000) return false;
    n = n * 10 + (text[i] - '0');
  }
  *value = static_cast<int>(text[0] == '-' ? -n : n);
  return true;
}

PanelSnapshot ReadSnapshot() {
  PanelSnapshot s;
  std::string ignored;
  // ReadSimOledFiles opens the files by itself, so both are checked beforehand; the resolved paths
  // are not needed.
  if (!ResolveInsideRoot(platform::SimOledFilePath(0, "pbm"), &ignored) ||
      !ResolveInsideRoot(platform::SimOledFilePath(0, "state"), &ignored)) {
    s.frameError = "no picture yet (" + platform::SimOledFilePath(0, "pbm") + ")";
  } else {
    s.haveFrame = platform::ReadSimOledFiles(0, &s.oled, &s.frameError);
  }
  static const char* const kChannels[3] = {"_red/value", "_green/value", "_blue/value"};
  for (const PanelLed& led : Leds()) {
    LedValue value;
    for (int c = 0; c < 3; ++c) {
      std::string text;
      if (!ReadBoardFile(std::string(led.prefix) + kChannels[c], &text) || !ParseValue(text, &value.rgb[c])) {
        // One bad channel marks the whole LED invalid. The other channels are still read, and the
        // failed one keeps its 0.
        value.valid = false;
      }
    }
    // Invalid values are added too; leaving one out would shift the later LEDs against Leds().
    s.leds.push_back(value);
  }
  std::string text;
  int haptic = 0;
  if (ReadBoardFile("/sys/class/twios/haptic/value", &text) && ParseValue(text, &haptic)) s.haptic = haptic;
  if (ReadBoardFile("/sys/class/twios/usb_flash/value", &text)) {
    s.usb = text.substr(0, text.find('\0'));
    while (!s.usb.empty() && s.usb.back() == '\n') s.usb.pop_back();
    // A file that exists but is empty counts as off, which keeps "" free to mean that the file
    // could not be read.
    if (s.usb.empty()) s.usb = "0";
  }
  return s;
}

bool IsDimmed(const platform::SimOledRecord& oled) { return oled.brightness > 0 && oled.brightness < 85; }

std::string UsbWords(const std::string& value) {
  if (value.empty()) return "?";
  if (value == "0") return "off";
  if (value == "1") return "on";
  if (value == "11") return "blink A";
  if (value == "12") return "blink B";
  if (value == "13") return "blink A+B";
  return "\"" + value + "\"?";
}

bool WriteKey(uint16_t code, bool pressed, std::string* error) {
  // This board's keys report 0 while held and 1 on release.
  return WriteInput(WithSync(CGPIInputRecord::kTypeKey, code, pressed ? 0 : 1), error);
}

// A turn is a single record with the signed step count as its value: 5 steps are one record of
// value 5, not five records.
bool WriteTurn(uint16_t code, int steps, std::string* error) {
  return WriteInput(WithSync(CGPIInputRecord::kTypeRelative, code, steps), error);
}

}  // namespace panel
