// The front-panel factory test: with an operator it checks the key LEDs (one
// colour, or red, blue and green on boards of version 2 and later), the
// program level keys, the encoders, the headset detection of older boards,
// the display and the haptic motor. Each step lights or moves something,
// asks its question on the status lines and waits for a "good" or a "fail"
// key; the answer goes into the report.
// Thread rules: as CDiagnostic (diagnostics.h). The LEDs and the motor are
// written from the test thread while the station's own key handling is
// suspended (the hold flag and the test's input listener).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "diagnostic/diagnostics.h"
#include "iolib/cgpo.h"

// Held by the functional tests page: set while the front-panel test drives
// the key LEDs, so the station leaves them to the test.
class IDiagnosticHoldFlag {
 public:
  virtual ~IDiagnosticHoldFlag() = default;
  virtual void SetHold(bool hold) = 0;
};

class CDiagFrontPanel : public CDiagnostic {
 public:
  // Input ids of the program level keys (the answer keys: CDiagnostic).
  enum { kKeyUp = 23, kKeyDown = 24 };
  // The numbers of the first question of each stage.
  enum {
    kRgbBase = 1,
    kSingleBase = 101,
    kProgramKeysBase = 201,
    kEncoderBase = 301,
    kHeadsetBase = 401,
    kDisplayBase = 501,
    kVibratorBase = 701
  };
  static constexpr int kEncoderTarget = 5;
  static constexpr int kHeadsetGpio = 35;
  static constexpr int kSetupWaitMs = 1000;
  static constexpr int kFailedOpenWaitMs = 5000;

  struct LedRow {
    const char* prefix;
    const char* label;
    const char* prompt;
    int key;
  };
  struct EncoderRow {
    int id;
    const char* device;
    const char* name;
    int pushKey;
  };
  // The board tables; null when the prefix or device is not in them.
  static const LedRow* FindLed(const std::string& prefix);
  static const EncoderRow* FindEncoder(const std::string& device);
  // The LEDs of this station in test order (menu, option, call A, talk A,
  // call B, talk B), at most count of them.
  static std::vector<std::string> StationLeds(int count);
  static std::vector<std::string> StationEncoders(int count);

  CDiagFrontPanel(IDiagnosticOwner& owner, IDiagnosticHoldFlag* holdFlagOwner);
  ~CDiagFrontPanel() override;

  void Setup() override;
  void Diagnose() override;
  void TearDown() override;

 private:
  // A stage's state: off (not on this board), running, done.
  enum StageState { kOff = 0, kRunning = 1, kDone = 2 };
  enum Stage {
    kStageSingle,
    kStageRgb,
    kStageProgramKeys,
    kStageEncoders,
    kStageHeadset,
    kStageDisplay,
    kStageUsb,
    kStageVibrator,
    kStageCount
  };

  void OpenLEDs(const std::vector<std::string>& list);
  void CloseLEDs();
  void Question(int number, const std::string& line1, const std::string& line2, const std::string& line3, int goodKey,
                int failKey);
  // Each test runs one step and returns true, or ends its stage (false).
  bool EndStage(Stage stage);
  bool TestSingleLEDs();
  bool TestThreeLEDsButton();
  bool TestProgramKeys();
  bool TestEncoders();
  bool TestHeadset();
  bool TestDisplays();
  bool TestVibrator();
  // One phase of an encoder: turns until the value reaches the target or the
  // menu key is pressed.
  void TurnEncoder(const EncoderRow& encoder, bool clockwise);

  IDiagnosticHoldFlag* m_holdFlagOwner;
  int m_step = 0;
  std::array<StageState, kStageCount> m_stages{};
  std::vector<std::string> m_singleLedList;
  std::vector<std::string> m_rgbLedList;
  std::vector<std::string> m_encoderList;
  int m_encoderValue = 0;
  std::vector<std::unique_ptr<C3LEDButton>> m_leds;  // parallel to the LED list; null when it did not open
  bool m_boardSupported = false;
};
