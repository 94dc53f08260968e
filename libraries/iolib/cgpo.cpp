/*
 * Drives the board's outputs by writing short values to driver files and turns raw ADC readings
 * into volts. A table lookup yields a path, CGPO::Open turns it into a file handle, and writes
 * then pass through CGPO::WriteBytes, which returns -1 while nothing is open. A key LED is three
 * such outputs, whose colour comes from the shared active and idle brightness plus the key's own
 * looks. Opening has to come before writing, and brightness changes reach a key only at its next
 * Show call, since setting them writes to no file.
 */
#include "iolib/cgpo.h"

#include <atomic>
#include <boost/assert.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/boardio.h"
#include "platform/paths.h"
#include "twfc/fcfileutils.h"
#include "twfc/fctrace.h"

namespace {

// Has no leading slash, which is how CGPO::Open tells an absent output from a board path.
const char* const kMissing = "???";

// The position is the output number, so entries must stay in step with eGpoIndex. The LED entries
// are prefixes to which C3LEDButton::Open adds the colour and "/value", whereas entry 33 is a
// complete file path.
const char* const kGpoPaths[GPO_PATH_COUNT] = {
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    "/sys/class/twios/led_opt",  // 5
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    "/sys/class/twios/led_talk_a",  // 12
    "/sys/class/twios/led_talk_b",  // 13
    kMissing,
    kMissing,                       // 14, 15: keysets 3 and 4
    "/sys/class/twios/led_call_a",  // 16
    "/sys/class/twios/led_call_b",  // 17
    kMissing,
    kMissing,  // 18, 19
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    kMissing,
    "/sys/class/twios/haptic/value",  // 33
    kMissing,
    kMissing,
    kMissing,
    kMissing,                     // 37: buzzer
    "/sys/class/twios/led_menu",  // 38
    kMissing,
    kMissing,
    kMissing,
    kMissing,
};

const char* const kLegacyDevicePaths[kLegacyDevicePathCount] = {
    "/dev/mainenc", "/dev/auxenc",    "/dev/mainencpush", "/dev/enc1",    "/dev/enc2",   "/dev/enc3",
    "/dev/enc4",    "/dev/talk1push", "/dev/dipsw",       "/dev/hssense", "/dev/hsptt1", "/dev/hsptt2",
    kMissing,       kMissing,         kMissing,           kMissing,
};

const char* const kUsbPowerPath = "/sys/class/twios/usb_flash/value";
const char* const kVoltagePlusPath = "/sys/bus/iio/devices/iio:device0/in_voltage2_raw";
const char* const kVoltageMinusPath = "/sys/bus/iio/devices/iio:device0/in_voltage3_raw";

std::atomic<int> g_activeBrightness{LED_COLOUR_FULL};
std::atomic<int> g_idleBrightness{LED_COLOUR_ALT};

// "0" and NUL: the value that turns a channel off.
const char kOffValue[2] = {'0', '\0'};

}  // namespace

const char* GetGpoPath(int index) { return index >= 0 && index < GPO_PATH_COUNT ? kGpoPaths[index] : kMissing; }

const char* GetLegacyDevicePath(int index) {
  return index >= 0 && index < kLegacyDevicePathCount ? kLegacyDevicePaths[index] : kMissing;
}

// Constructor and destructor are defined here because the header only forward-declares
// platform::ValueFile, and unique_ptr needs the complete type to delete it.
CGPO::CGPO() = default;
CGPO::~CGPO() = default;

bool CGPO::Open(const std::string& path, bool readWrite) {
  // An open output keeps its file: path and readWrite are ignored until Close is called.
  if (m_file) return true;
  // Only board paths: a "???" entry must never name a file of the current
  // directory.
  if (!path.empty() && path[0] == '/') {
    m_file = platform::OpenValueFile(path, readWrite);
  } else {
    // Nothing was tried on the system here, so errno is set by hand to give the message below a
    // fitting reason.
    errno = ENOENT;
  }
  if (!m_file) std::printf("Error opening CGPO device %s - %s\r\n", path.c_str(), std::strerror(errno));
  return m_file != nullptr;
}

void CGPO::Close() { m_file.reset(); }

int CGPO::Write(uint8_t byte) { return WriteBytes(&byte, 1); }

int CGPO::WriteBytes(const void* data, size_t bytes) { return m_file ? m_file->Write(data, bytes) : -1; }

int CLED::Write(bool on) {
  // The complement is cut back to one byte: on is 1 and gives 0xFE, off is 0 and gives 0xFF.
  const uint8_t bytes[2] = {static_cast<uint8_t>(~static_cast<uint8_t>(on)), m_level};
  m_lit = on;
  return WriteBytes(bytes, sizeof(bytes));
}

bool C3LEDButton::Open(const std::string& prefix) {
  // The && chain stops at the first failure; channels opened before it stay open until Close.
  return m_channels[0].Open(prefix + "_red/value") && m_channels[1].Open(prefix + "_green/value") &&
         m_channels[2].Open(prefix + "_blue/value");
}

void C3LEDButton::Close() {
  for (CLED& channel : m_channels) channel.Close();
}

void C3LEDButton::SetFullLook(int red, int green, int blue) {
  m_red = red;
  m_green = green;
  m_blue = blue;
}

void C3LEDButton::SetAltLook(int red, int green, int blue) {
  m_altRed = red;
  m_altGreen = green;
  m_altBlue = blue;
}

// Changes only the files; lit marks and levels are left to the callers.
void C3LEDButton::WriteOff() {
  for (CLED& channel : m_channels) channel.WriteBytes(kOffValue, sizeof(kOffValue));
}

void C3LEDButton::WriteColour(int colour) {
  if (colour == LED_COLOUR_OFF) {
    WriteOff();
    return;
  }
  int32_t values[3];
  bool terminated = true;
  if (m_fixedColours) {
    if (colour == LED_COLOUR_FULL) {
      values[0] = m_red, values[1] = m_green, values[2] = m_blue;
    } else if (colour == LED_COLOUR_ALT) {
      values[0] = m_altRed, values[1] = m_altGreen, values[2] = m_altBlue;
    } else {
      // With fixed colours any other value has no look, so the channels keep what was last
      // written.
      return;
    }
    terminated = false;
  } else {
    // Level 16 gives the full look and lower levels a share rounded towards zero: a red of 200
    // becomes 100 at level 8 and 187 at level 15.
    const int32_t level = static_cast<uint8_t>(colour);
    values[0] = m_red * level / 16, values[1] = m_green * level / 16, values[2] = m_blue * level / 16;
  }
  for (int i = 0; i < 3; ++i) {
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%d", static_cast<int>(values[i]));
    // The longest int takes 11 characters, so the text fits and the byte after it, sent only for
    // scaled levels, is the NUL.
    m_channels[i].WriteBytes(text, static_cast<size_t>(length) + (terminated ? 1 : 0));
  }
}

// The marks follow the call and not the colour, so IsLit is true afterwards even for
// LED_COLOUR_OFF.
void C3LEDButton::SetColour(int colour) {
  WriteColour(colour);
  for (CLED& channel : m_channels) channel.On();
}

void C3LEDButton::SetColourBlink(int colour, int mode) {
  if (colour == LED_COLOUR_OFF || mode == 1) {
    WriteOff();
  } else {
    WriteColour(colour);
  }
  // The idle look may glow and still count as not lit, because mode 0 clears the marks after
  // writing a colour.
  if (mode == 0 || mode == 1) {
    for (CLED& channel : m_channels) {
      channel.Off();
      if (mode == 1) channel.SetLevel(0);
    }
  }
}

bool C3LEDButton::IsLit() const { return m_channels[0].IsLit() && m_channels[1].IsLit() && m_channels[2].IsLit(); }

void C3LEDButton::ShowActive() { SetColour(GetActiveKeyBrightness()); }

// The dark-when-idle flag is 0 or 1 and serves directly as the blink mode, so 1 forces the key off
// whatever the idle brightness.
void C3LEDButton::ShowIdle() { SetColourBlink(GetIdleKeyBrightness(), m_darkWhenIdle); }

// With active at 15, a talking key shows 15 here and others show 2. With active at 2 or off, this
// phase is off.
void C3LEDButton::ShowTallyBright() {
  const int active = GetActiveKeyBrightness();
  int colour = active;
  if (active == LED_COLOUR_ALT) {
    colour = LED_COLOUR_OFF;
  } else if (active == LED_COLOUR_FULL) {
    colour = m_talkingMark ? LED_COLOUR_FULL : LED_COLOUR_ALT;
  }
  SetColour(colour);
}

// Counterpart of ShowTallyBright. At brightness 15/2 a talking key alternates between 15 and 2,
// any other key between 2 and off. With active at 2 both phases are off.
void C3LEDButton::ShowTallyDim() {
  const int active = GetActiveKeyBrightness();
  int colour = GetIdleKeyBrightness();
  if (active == LED_COLOUR_ALT) {
    colour = LED_COLOUR_OFF;
  } else if (active == LED_COLOUR_FULL) {
    colour = m_talkingMark ? GetIdleKeyBrightness() : LED_COLOUR_OFF;
  }
  SetColourBlink(colour, colour == LED_COLOUR_OFF ? 1 : 0);
}

void SetKeyBrightness(int active, int idle) {
  // The values are stored separately with relaxed order, so they are not published as one pair.
  g_activeBrightness.store(active, std::memory_order_relaxed);
  g_idleBrightness.store(idle, std::memory_order_relaxed);
}

void SetKeyBrightnessChoice(int choice) {
  static const int kPairs[4][2] = {{LED_COLOUR_FULL, LED_COLOUR_ALT},
                                   {LED_COLOUR_FULL, LED_COLOUR_OFF},
                                   {LED_COLOUR_ALT, LED_COLOUR_OFF},
                                   {LED_COLOUR_OFF, LED_COLOUR_OFF}};
  if (choice < 0 || choice > 3) return;
  SetKeyBrightness(kPairs[choice][0], kPairs[choice][1]);
}

int GetActiveKeyBrightness() { return g_activeBrightness.load(std::memory_order_relaxed); }
int GetIdleKeyBrightness() { return g_idleBrightness.load(std::memory_order_relaxed); }

bool Vibrator::Open() { return CGPO::Open(GetGpoPath(GPO_HAPTIC)); }

CBUZZER::CBUZZER() { CGPO::Open(GetGpoPath(GPO_BUZZER)); }

CUSBPOWER::CUSBPOWER() {
  if (!m_file.Open(kUsbPowerPath, true)) {
    FC_TRACE(FC_TRACE_ERROR, "General", "CUSBPOWER::CUSBPOWER - failed to open !!!");
  }
}

CUSBPOWER::~CUSBPOWER() = default;

void CUSBPOWER::On() { m_file.WriteBytes("1", 1); }
void CUSBPOWER::Off() { m_file.WriteBytes("0", 1); }

void CUSBPOWER::SetMode(int mode) {
  if (mode < 1 || mode > 3) return;
  // The range check above keeps the second character a single digit; mode 2 sends "12" without a
  // NUL.
  const char text[2] = {'1', static_cast<char>('0' + mode)};
  m_file.WriteBytes(text, sizeof(text));
}

namespace {
// The raw reading of an ADC input: the decimal number at the start of the
// file, 0 (logged) when the file cannot be read.
int32_t ReadRaw(const char* boardPath) {
  std::string text;
  if (!FcFileUtils::ReadFromFile(platform::BoardPath(boardPath), text)) {
    FC_TRACE(FC_TRACE_ERROR, "General", "CPOWERMON::ReadVoltage() cannot read " << boardPath);
    return 0;
  }
  // Parsing stops at the first character that is no digit, so a trailing newline does no harm;
  // text without a leading number gives 0.
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}
}  // namespace

// Linear up to the cap: a raw 1700 gives 15 V.
float CPOWERMON::PositiveVolts(int32_t raw) { return raw < 3400 ? static_cast<float>(raw) / 3400.0f * 30.0f : 30.0f; }

// The scale starts at an offset of 300 and both ends meet the limits without a jump: a raw 2000
// gives -30 + 1700 / 3400 * 30 = -15 V.
float CPOWERMON::NegativeVolts(int32_t raw) {
  if (raw <= 300) return -30.0f;
  if (raw >= 3700) return 0.0f;
  return -30.0f + static_cast<float>(raw - 300) / 3400.0f * 30.0f;
}

void CPOWERMON::ReadVoltage(int powerIndex, float* plus, float* minus) {
  BOOST_ASSERT(powerIndex == LINEA_INDEX);
  const int32_t p = ReadRaw(kVoltagePlusPath);
  // An unreadable file counts as 0, which becomes 0 V on the positive side but -30 V on this one.
  const int32_t n = ReadRaw(kVoltageMinusPath);
  *plus = PositiveVolts(p);
  *minus = NegativeVolts(n);
  // The text is formatted only when verbose tracing is on; snprintf fixes it at two decimals.
  if (FCTraceEnabled(FC_TRACE_VERBOSE)) {
    char volts[64];
    std::snprintf(volts, sizeof(volts), "volts: +%.2fV / %.2f", *plus, *minus);
    FC_TRACE(FC_TRACE_VERBOSE, "General",
             "ReadVoltage"
                 << " - positive_int=" << p << ", negative_int=" << n << " " << volts);
  }
}

int32_t ReadFrontPanelADC() { return 0; }
