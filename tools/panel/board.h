// What the panel tool reads from and writes into a board root: the picture
// and state of the simulated OLED, the key LED, haptic and USB power value
// files, and the front-panel input FIFO. Everything goes through board paths
// below the root in force, and nothing is opened that resolves outside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oled.h"

namespace panel {

// The front-panel keys, as the board's input driver numbers them.
struct PanelKey {
  const char* name;   // script name ("talk-a")
  const char* label;  // shown name ("talk A")
  uint16_t code;      // kernel key code
  char tapKey;        // terminal key that taps it
  char holdKey;       // terminal key that toggles a hold
};
// The two encoders (relative axis codes 0 and 1).
struct PanelEncoder {
  const char* name;
  const char* label;
  uint16_t code;
  char downKey, upKey;          // one step down / up
  char fastDownKey, fastUpKey;  // kFastSteps down / up
};
// The RGB LEDs of the keys (sysfs prefixes under /sys/class/twios/).
struct PanelLed {
  const char* name;
  const char* label;
  const char* prefix;
};

constexpr int kFastSteps = 5;
constexpr int kDefaultTapMs = 150;

const std::vector<PanelKey>& Keys();
const std::vector<PanelEncoder>& Encoders();
const std::vector<PanelLed>& Leds();
const PanelKey* FindKey(const std::string& name);
const PanelEncoder* FindEncoder(const std::string& name);
int FindLed(const std::string& name);  // index into Leds(), -1 when unknown

// Makes root (or, when empty, $ZEL_ROOT) the board root in force. False with
// a reason when it is no board root: missing, "/", or without the marker.
bool OpenBoardRoot(const std::string& root, std::string* error);

// Reads a regular file at a board path whose real location lies inside the
// root. False when it is missing, is no regular file or leads outside.
bool ReadBoardFile(const std::string& boardPath, std::string* contents);

// A driver value as the station wrote it: decimal text ending at the first
// NUL (or a line end). An empty file (never written) reads 0. False when the
// text is no number.
bool ParseValue(const std::string& bytes, int* value);

struct LedValue {
  int rgb[3] = {0, 0, 0};
  bool valid = true;  // false: a channel file is missing or holds no number
};

// Everything the panel shows, read from the root at one moment.
struct PanelSnapshot {
  bool haveFrame = false;
  std::string frameError;  // why there is no frame
  platform::SimOledRecord oled;
  std::vector<LedValue> leds;  // in the order of Leds()
  int haptic = -1;             // -1 unknown, else the value
  std::string usb;             // the USB power value text, "" when unknown
};
PanelSnapshot ReadSnapshot();

// The station counts a display as dimmed at brightness 10; anything between
// off and the lowest setting (85) looks dimmed on the panel.
bool IsDimmed(const platform::SimOledRecord& oled);

// The USB flasher value in words ("off", "on", "blink A" ...).
std::string UsbWords(const std::string& value);

// Writes one key or encoder record followed by a sync record into the input
// FIFO. False with a reason when the FIFO is not there, is no FIFO, lies
// outside the root, or nobody reads it (the station is not running).
bool WriteKey(uint16_t code, bool pressed, std::string* error);
bool WriteTurn(uint16_t code, int steps, std::string* error);

// The board path of the input FIFO.
extern const char* const kInputDevice;

}  // namespace panel
