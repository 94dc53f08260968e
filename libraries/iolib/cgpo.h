// Board outputs: thin objects over the value files of the board's I/O driver
// under "/sys/class/twios/" (key LEDs with red, green and blue channels, the
// haptic motor, the USB power switch), the table that names those files, the
// key brightness, and the power monitor that reads the supply voltages.
//
// An output whose file is missing ("???" entries of the table included)
// reports once when it is opened and stays closed; every later write to it
// is skipped, so a key without its LED still works.
// Thread rules: LEDs, vibrator and key brightness belong to the UI dispatcher
// thread; a CUSBPOWER to the thread that made it; ReadVoltage runs on any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class ValueFile;
}

// Output numbers of the GPO path table (43 entries; "???" = not on this
// board).
enum eGpoIndex {
  GPO_LED_OPTION = 5,   // LED prefix of the option key
  GPO_LED_TALK_A = 12,  // LED prefixes of the keysets' talk and call keys
  GPO_LED_TALK_B = 13,
  GPO_LED_TALK_C = 14,
  GPO_LED_TALK_D = 15,
  GPO_LED_CALL_A = 16,
  GPO_LED_CALL_B = 17,
  GPO_LED_CALL_C = 18,
  GPO_LED_CALL_D = 19,
  GPO_HAPTIC = 33,
  GPO_BUZZER = 37,
  GPO_LED_MENU = 38,  // LED prefix of the menu key
  GPO_PATH_COUNT = 43,
};
// The path of an output, "???" when the board has none (or out of range).
const char* GetGpoPath(int index);
// The device table of older boards (encoders, push keys, DIP switch, headset
// sense), read only by the factory test; "???" where absent.
constexpr int kLegacyDevicePathCount = 16;
const char* GetLegacyDevicePath(int index);

// A general-purpose output on one file.
class CGPO {
 public:
  CGPO();
  virtual ~CGPO();
  CGPO(const CGPO&) = delete;
  CGPO& operator=(const CGPO&) = delete;

  // Opens the file (a board path) write-only when not yet open; a failure is
  // printed once to standard output ("Error opening CGPO device ...") and
  // leaves it closed. Result: whether it is open.
  bool Open(const std::string& path, bool readWrite = false);
  void Close();
  bool IsOpen() const { return m_file != nullptr; }
  // Writes one byte; the write's result, -1 when not open.
  virtual int Write(uint8_t byte);
  // Writes the bytes as one value; -1 when not open.
  int WriteBytes(const void* data, size_t bytes);

 private:
  std::unique_ptr<platform::ValueFile> m_file;
};

// One LED channel.
class CLED : public CGPO {
 public:
  using CGPO::Write;
  // Writes two bytes: 0xFE for on or 0xFF for off, then the level; sets lit.
  int Write(bool on);
  virtual void On() { m_lit = 1; }  // the marks only; nothing is written
  virtual void Off() { m_lit = 0; }
  bool IsLit() const { return m_lit != 0; }
  uint8_t GetLevel() const { return m_level; }
  void SetLevel(uint8_t level) { m_level = level; }

 private:
  uint8_t m_level = 15;
  int32_t m_lit = 0;
};

// The factory test's LED.
class CMultiLED : public CLED {};

// Colour values of a key LED: off, the alternate look, the full look; without
// fixed colours any level 0 to 16 scales the full look.
enum : int { LED_COLOUR_OFF = -1, LED_COLOUR_ALT = 2, LED_COLOUR_FULL = 15 };

// The look of one key's LED as the buttons drive it. The with-LED buttons
// own a C3LEDButton; tests of the buttons fake this interface.
class CLEDBlinkingButton {
 public:
  virtual ~CLEDBlinkingButton() = default;
  // The look at the current active key brightness.
  virtual void ShowActive() = 0;
  // The look at the current idle key brightness (off when dark when idle).
  virtual void ShowIdle() = 0;
  // The two phases of the in-use tally blink.
  virtual void ShowTallyBright() = 0;
  virtual void ShowTallyDim() = 0;
  // Writes a colour value to the three channels and marks them lit.
  virtual void SetColour(int colour) = 0;
  // Writes a colour (off for mode 1); mode 0 clears the lit marks, mode 1
  // also sets the channel levels to 0.
  virtual void SetColourBlink(int colour, int mode) = 0;
  // All three channels marked lit.
  virtual bool IsLit() const = 0;
};

// The RGB LED of one key: files "<prefix>_red/value", "_green", "_blue".
class C3LEDButton : public CLEDBlinkingButton {
 public:
  // Opens red, then green only if red opened, then blue only if green did.
  bool Open(const std::string& prefix);
  void Close();

  void ShowActive() override;
  void ShowIdle() override;
  void ShowTallyBright() override;
  void ShowTallyDim() override;
  void SetColour(int colour) override;
  void SetColourBlink(int colour, int mode) override;
  bool IsLit() const override;

  // The full look (colour 15, and the base of scaled levels) and the
  // alternate look (colour 2) as channel intensities.
  void SetFullLook(int red, int green, int blue);
  void SetAltLook(int red, int green, int blue);
  // Fixed colours: only 15 (full) and 2 (alternate) are written, as plain
  // decimal text; otherwise levels scale the full look, text plus NUL.
  void SetFixedColours(bool fixed) { m_fixedColours = fixed; }
  void SetDarkWhenIdle(bool dark) { m_darkWhenIdle = dark; }
  bool IsDarkWhenIdle() const { return m_darkWhenIdle != 0; }
  // Set by the in-use tally: the key's own station talks.
  void SetTalkingMark(bool talking) { m_talkingMark = talking; }
  const CLED& Channel(int index) const { return m_channels[index]; }  // 0 red, 1 green, 2 blue

 private:
  void WriteColour(int colour);
  void WriteOff();

  int32_t m_darkWhenIdle = 0;
  bool m_talkingMark = false;
  int32_t m_red = 0, m_green = 0, m_blue = 0;
  CLED m_channels[3];
  bool m_fixedColours = false;
  int32_t m_altRed = 0, m_altGreen = 0, m_altBlue = 0;
};

// Key brightness of all key LEDs: the active and idle colour values (15/2,
// 15/off, 2/off or off/off for the choices 0 to 3); 15/2 at start.
void SetKeyBrightness(int active, int idle);
// Sets the pair of a choice 0 to 3; any other choice changes nothing.
void SetKeyBrightnessChoice(int choice);
int GetActiveKeyBrightness();
int GetIdleKeyBrightness();

// The haptic motor.
class Vibrator : public CGPO {
 public:
  bool Open();
  void On() { Write('1'); }
  void Off() { Write('0'); }
};

// A buzzer output (none on this board: its construction reports the missing
// file).
class CBUZZER : public CGPO {
 public:
  CBUZZER();
  void On() { Write(1); }
  void Off() { Write(0); }
};

// The USB power switch of the USB flasher.
class CUSBPOWER {
 public:
  // Opens "/sys/class/twios/usb_flash/value" read-write; a failure is logged.
  CUSBPOWER();
  ~CUSBPOWER();
  CUSBPOWER(const CUSBPOWER&) = delete;
  CUSBPOWER& operator=(const CUSBPOWER&) = delete;
  void On();
  void Off();
  // Modes 1 to 3 write "11" to "13"; any other mode writes nothing.
  void SetMode(int mode);

 private:
  CGPO m_file;
};

// The supply voltages from the board's ADC.
class CPOWERMON {
 public:
  enum { LINEA_INDEX = 0 };
  // Reads the two raw ADC inputs and converts them: positive supply
  // P / 3400 * 30 V (30 V from 3400 on), negative supply -30 V up to 300,
  // -30 + (N - 300) / 3400 * 30 V up to 3699, 0 V from 3700 on. Requires:
  // index LINEA_INDEX (fatal otherwise). An unreadable input counts as 0.
  static void ReadVoltage(int index, float* plus, float* minus);
  // The conversions alone.
  static float PositiveVolts(int32_t raw);
  static float NegativeVolts(int32_t raw);
};

// The front-panel ADC of other boards; 0 here.
int32_t ReadFrontPanelADC();
