// The factory tests' common part: an operator-driven step machine shows an
// instruction on four status lines of its own display, the operator answers
// with a front-panel key, and every line shown and every answer ("PASS" or
// "FAIL") goes into a test report. The report is stored under "/var/tmp/",
// posted to the main station's "/_api/diagnostics" with the host credential
// and moved to "/mnt/tests/"; its number survives restarts in
// "/mnt/flash/currentReportNumber".
//
// While a test exists its input listener replaces the station's: keys and
// encoders reach the test's records straight from "EventThread" and nothing
// else (the normal key handling is suspended). The test's display sits on top
// of the station's display in the display writer, which shows the station's
// pictures again when the test goes.
//
// Thread rules: the functional tests page constructs the test, opens its
// report and calls Setup on the UI dispatcher thread; Diagnose and TearDown
// run on the page's test thread, which polls the input records (every wait
// sleeps on the platform clock); the destructor runs on the UI dispatcher
// thread after the test thread has ended. The input listener runs on
// "EventThread" and only stores into the process-wide atomic records. No
// lock of this unit is held while the owner's operations run.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "iolib/cgpi.h"
#include "ui/pages/maintenancepages.h"

class COxrHttpClient;
class MLabel;
class MPanel;
class ZELDisplay;

// What a factory test needs of the station around it; the application
// implements it over its configuration and its REST client for hosts.
class IDiagnosticOwner {
 public:
  virtual ~IDiagnosticOwner() = default;
  // The REST client towards the hosts (the blocking send is used).
  virtual COxrHttpClient& GetHostHttpClient() = 0;
  // The main station's address; "" when none is known (no upload then).
  virtual std::string GetMainStationAddress() = 0;
  // The HTTP Basic credential the station presents to its hosts (base64 of
  // "user:password"); a secret, never logged.
  virtual std::string GetHostCredential() = 0;
  // The station's user id, which names the report when no identity is given.
  virtual uint32_t GetUserId() = 0;
};

// The test's input listener: records presses, releases, encoder steps and
// GPIO changes for the test to poll. One per process (the input thread keeps
// every listener it was given for the life of the process).
class CDiagnosticEventHandler : public CGPIEventListener {
 public:
  static constexpr int kInputIds = kMaxInputEventId + 1;
  static CDiagnosticEventHandler& Instance();

  // "EventThread".
  void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override;

  // The test's side (any thread).
  bool TakePressed(int id);   // true once the key was pressed; clears all presses then
  bool TakeReleased(int id);  // the same for releases
  bool IsPressed(int id) const;
  void ClearPressed();
  void ClearReleased();
  int GetLastEncoderId() const { return m_lastEncoderId.load(); }
  int GetLastEncoderStep() const { return m_lastEncoderStep.load(); }
  void ClearLastEncoderId() { m_lastEncoderId.store(-1); }
  void ClearLastEncoderStep() { m_lastEncoderStep.store(0); }
  int GetLastGpioId() const { return m_lastGpioId.load(); }
  void ClearLastGpioId() { m_lastGpioId.store(-1); }

 private:
  CDiagnosticEventHandler() = default;
  std::atomic<bool> m_pressed[kInputIds] = {};
  std::atomic<bool> m_released[kInputIds] = {};
  std::atomic<int> m_lastEncoderId{-1};
  std::atomic<int> m_lastEncoderStep{0};
  std::atomic<int> m_lastGpioId{-1};
};

class CDiagnostic : public IFunctionalTest {
 public:
  // Input ids of the keys the operator answers with.
  enum { kKeyOption = 2, kKeyMenu = 3, kKeyCallA = 7, kKeyTalkA = 8 };
  static constexpr int STATUS_LINES = 4;
  static constexpr int kReportBytesPosted = 4096;
  static constexpr int kKeyPollMs = 250;
  static constexpr int kInputPollMs = 10;
  static constexpr int kInputPolls = 26;
  // The highest report number (eight digits in the name); a counter outside
  // 1 to this starts again at 1.
  static constexpr int kMaxReportNumber = 99999999;
  static const char* const kReportNumberPath;  // "/mnt/flash/currentReportNumber"
  static const char* const kReportDirectory;   // "/var/tmp/"
  static const char* const kStoreDirectory;    // "/mnt/tests/"
  static const char* const kUploadUri;         // "/_api/diagnostics"

  // Builds the status lines and the displays, and installs the test's input
  // listener (the current one is put back by the destructor).
  CDiagnostic(IDiagnosticOwner& owner, std::string sectionName);
  ~CDiagnostic() override;
  CDiagnostic(const CDiagnostic&) = delete;
  CDiagnostic& operator=(const CDiagnostic&) = delete;

  // IFunctionalTest
  void OpenTestReport(const std::string& identity) override;
  bool IsDone() const override { return m_done.load(); }
  // Ends every wait at once; an aborted test's report is stored, not posted
  // (the station is stopping and its HTTP client with it).
  void Abort() override { m_aborted.store(true); }
  bool IsAborted() const { return m_aborted.load(); }
  // Closes, stores, posts and moves the report on the test thread (the
  // destructor does it when the page did not).
  void Finish() override { CloseTestReport(); }

  // Shows a text on a status line (0 to 3; fatal otherwise) and writes it to
  // the report.
  void UpdateStatus(int statusLineIndex, const std::string& text, bool inverted = false);
  void WriteResult(const std::string& text);
  // The final message; the page stops calling Diagnose.
  void ShowDone();

  // Waits for the operator (polling on the platform clock); every wait
  // ends when the test is aborted.
  // WaitForKey takes a key pressed since the presses were last cleared, and
  // clears them again: a step clears them before it shows its question, so
  // an answer given as soon as the question shows counts, and a press before
  // it does not.
  bool WaitForKey(int yesId, int noId);  // true for yes; no time-out (the same id twice: any answer)
  bool WasPressed(int id);
  bool WasReleased(int id);
  // False after about 260 ms without a step of that encoder (a step since
  // the last one taken counts).
  bool WaitForEncoder(int id);
  bool WaitForGpio(int id);

  // The texts shown (tests and the report).
  std::string GetStatusText(int statusLineIndex) const;
  const std::string& GetReportPath() const { return m_reportPath; }
  int GetReportNumber() const { return m_reportNumber; }
  // The report's file name for a number and identity (characters that could
  // leave the folder or the name become '_').
  static std::string ReportFileName(const std::string& identity, int number, const std::string& section);

 protected:
  static void Sleep(int milliseconds);
  CDiagnosticEventHandler& Input() { return CDiagnosticEventHandler::Instance(); }
  // The displays of the test (one on this station).
  size_t DisplayCount() const { return m_displays.size(); }
  ZELDisplay& Display(size_t index) { return *m_displays[index]; }
  // Paints every status line again (after a test drew on the displays).
  void RepaintStatus();
  int LinesPerDisplay() const { return m_linesPerDisplay; }

 private:
  void CloseTestReport();
  void PostReport();
  std::string ReadReportHead() const;

  IDiagnosticOwner& m_owner;
  std::string m_sectionName;
  std::string m_reportPath;  // board path; empty when none
  std::atomic<bool> m_done{false};
  std::atomic<bool> m_aborted{false};
  int m_linesPerDisplay = STATUS_LINES;
  CGPIEventListener* m_savedListener = nullptr;
  std::FILE* m_report = nullptr;
  int m_reportNumber = 1;
  bool m_reportOpened = false;  // OpenTestReport ran: the counter moves on
  bool m_reportClosed = false;
  std::vector<std::unique_ptr<MLabel>> m_lines;
  std::vector<std::unique_ptr<ZELDisplay>> m_displays;
  std::vector<std::unique_ptr<MPanel>> m_panels;
};
