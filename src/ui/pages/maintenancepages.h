// Information and service pages of the menus: the powerline chip's lines,
// the trace levels of the hidden menu, the functional tests, and the text of
// the USB backup and restore screen.
//
// A functional test runs for minutes and blocks while it runs: it gets a
// thread of its own, so the UI dispatcher (and the menu lock) stay free and
// the bounded UI queues keep flowing while it runs; its end comes back to
// the UI dispatcher as an executable UI event.
// Thread rules: callbacks run under the menu lock; the test thread touches
// only its test object and posts its end; everything else of the functional
// tests page runs on the UI dispatcher thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "runtime/threadstart.h"
#include "twfc/fcevent.h"
#include "ui/menu/menuhandler.h"

class MenuController;
class ZELConfig;
template <class T, class Event>
class UIEventHandler;

// ---- Powerline information ----

// What the powerline lines show of the chip (the powerline manager
// implements it).
class IPowerlineDeviceInfo {
 public:
  virtual ~IPowerlineDeviceInfo() = default;
  virtual std::string GetStateName() const = 0;  // "Busy", "OK", "Error", "Invalid"
  virtual std::string GetDeviceMacText() const = 0;
  virtual void GetHostMac(uint8_t mac[6]) const = 0;
  virtual void GetCcoMac(uint8_t mac[6]) const = 0;
  // Mbps; negative while unknown.
  virtual int GetRxRate() const = 0;
  virtual int GetTxRate() const = 0;
};

class IntellonInfoMenu : public MenuHandler {
 public:
  // Reads the positive and negative supply of a power index (0 based).
  using VoltageReader = std::function<void(int index, float* plus, float* minus)>;

  // device: the chip under "Powerline" (value 1); voltages: the power
  // monitor's reader (the board's by default).
  explicit IntellonInfoMenu(IPowerlineDeviceInfo& device, VoltageReader voltages = VoltageReader());

  // The texts of the lines.
  static std::string MacText(const uint8_t mac[6]);
  static std::string RateText(const char* label, int rate);
  static std::string VoltagesText(float plus, float minus);

 private:
  static bool Text(MenuHandler& handler, TCallbackParams& params, const std::string& text);
  static bool StatusCb(MenuHandler& handler, TCallbackParams& params);
  static bool DMCCb(MenuHandler& handler, TCallbackParams& params);
  static bool HMCCb(MenuHandler& handler, TCallbackParams& params);
  static bool MMCCb(MenuHandler& handler, TCallbackParams& params);
  static bool RxRateCb(MenuHandler& handler, TCallbackParams& params);
  static bool TxRateCb(MenuHandler& handler, TCallbackParams& params);
  static bool VoltagesCb(MenuHandler& handler, TCallbackParams& params);

  IPowerlineDeviceInfo& m_device;
  VoltageReader m_voltages;
};

// ---- Trace levels ----

// UI event 26 "uiRemoteProcessorAddRemove": a processor of another station
// (slot 0 to 3, port 1 or 2) came or went; set flag: nothing to show.
class CRemoteProcEvent : public fcEventUI {
 public:
  CRemoteProcEvent(int slotId, int portId, bool flag)
      : fcEventUI(uiRemoteProcessorAddRemove), m_slot(slotId), m_port(portId), m_flag(flag) {}
  fcEvent* Clone() const override { return new CRemoteProcEvent(*this); }
  int GetSlotId() const { return m_slot; }
  int GetPortId() const { return m_port; }
  bool GetFlag() const { return m_flag; }

 private:
  CRemoteProcEvent(const CRemoteProcEvent&) = default;
  int m_slot;
  int m_port;
  bool m_flag;
};

class TraceLevelsMenu : public MenuHandler {
 public:
  static constexpr int NB_SLOTS = 3;
  static constexpr int NB_PORTS_PER_SLOT = 2;

  // controller: refreshed when another station's processor is first
  // reported; with one the page listens to UI event 26.
  explicit TraceLevelsMenu(ZELConfig& config, MenuController* controller = nullptr);
  ~TraceLevelsMenu() override;

  // UI event 26 (the UI dispatcher thread).
  void OnRemoteProcEvent(const CRemoteProcEvent& event);

 private:
  // The station's own mask when the list two levels above the entry is one
  // of this station's processors, else 0.
  uint32_t MaskOf(const TCallbackParams& params) const;
  static bool IsOwnProcessor(const FCString& label);
  void SetTraceLevelFromAnyProcessor(const TCallbackParams& params, uint32_t mask);
  static bool SetBitCb(MenuHandler& handler, TCallbackParams& params, bool enabled);
  static bool SetEnabledCb(MenuHandler& handler, TCallbackParams& params);
  static bool SetDisabledCb(MenuHandler& handler, TCallbackParams& params);

  ZELConfig& m_config;
  MenuController* m_controller;
  unsigned m_menuId = 0;
  bool m_refreshed[NB_SLOTS + 1][NB_PORTS_PER_SLOT] = {};
  std::unique_ptr<UIEventHandler<TraceLevelsMenu, CRemoteProcEvent>> m_eventHandler;
};

// ---- Functional tests ----

// A factory diagnostic as the functional tests page runs it (the
// diagnostics implement it).
class IFunctionalTest {
 public:
  virtual ~IFunctionalTest() = default;
  virtual void OpenTestReport(const std::string& identity) = 0;
  virtual void Setup() = 0;
  // One step; called until IsDone.
  virtual void Diagnose() = 0;
  virtual bool IsDone() const = 0;
  virtual void TearDown() = 0;
  // Any thread: ends the waits for the operator at once (the station stops
  // while a test waits for a key that may never come).
  virtual void Abort() {}
  // After TearDown, on the test thread: the work of the end that may block
  // (storing and sending the report), kept off the UI dispatcher.
  virtual void Finish() {}
};

// What the page needs of the station around a test.
class IFunctionalTestHost {
 public:
  virtual ~IFunctionalTestHost() = default;
  // Diagnostic 1 the front-panel test, 3 the audio test; null for others.
  virtual std::unique_ptr<IFunctionalTest> CreateTest(int diagnostic) = 0;
  // The menu time-out, the screen saver and the tick service: stopped while
  // a test runs, started again after it.
  virtual void StopIdleServices() = 0;
  virtual void RestartIdleServices() = 0;
  // Hands work to the UI dispatcher thread.
  virtual void PostToUIThread(std::function<void()> work) = 0;
  // Pauses the test thread (500 ms between steps, 2 s before the tear-down).
  virtual void Pause(int milliseconds) = 0;
};

class FunctionalTestsMenu : public MenuHandler {
 public:
  // identity: the board serial number, for the test report.
  FunctionalTestsMenu(IFunctionalTestHost& host, std::string identity);
  ~FunctionalTestsMenu() override;

  // Starts diagnostic n unless one runs; false when none was started.
  bool RunDiagnostic(int diagnostic);
  bool IsRunning() const { return m_running; }
  // Waits for the test thread. Requires: the UI dispatcher thread, which
  // also joins it when the end arrives (shutdown and tests).
  void Join();
  // Ends a running test at once (aborting its waits) and deletes it; its end
  // is not handed to the UI thread. For the station's stop: afterwards the
  // test uses nothing of the station. The UI dispatcher or, once it has
  // stopped handing work, the main thread.
  void Stop();

 private:
  static bool StartCb(MenuHandler& handler, TCallbackParams& params, int diagnostic);
  static bool StartCb1(MenuHandler& handler, TCallbackParams& params);
  static bool StartCb3(MenuHandler& handler, TCallbackParams& params);
  // The test thread: steps until done, then hands the end to the UI thread.
  void RunTest();
  // On the UI thread after the test thread ended.
  void OnTestEnded();

  IFunctionalTestHost& m_host;
  std::string m_identity;
  std::unique_ptr<IFunctionalTest> m_test;  // owned by the test thread while it runs (Abort excepted)
  pruntime::Thread m_thread;
  bool m_running = false;
  std::atomic<bool> m_stop{false};
};

// ---- Registration ----
// Each registers its page with the factory (a second registration of a type
// is fatal) and returns it.

// The powerline lines (the powerline manager's InitMenus).
IntellonInfoMenu* RegisterIntellonInfoMenu(MenuFactory& factory, IPowerlineDeviceInfo& device);
// The hidden menu's trace levels and functional tests (the beltpack
// application).
TraceLevelsMenu* RegisterTraceLevelsMenu(MenuFactory& factory, ZELConfig& config, MenuController& controller);
FunctionalTestsMenu* RegisterFunctionalTestsMenu(MenuFactory& factory, IFunctionalTestHost& host, std::string identity);

// ---- USB backup and restore ----

// The text of the backup and restore screen for a progress state; states 5
// and 8 and above keep the current text.
std::string UsbBackupRestoreText(int state, const std::string& eventText, const std::string& currentText);
