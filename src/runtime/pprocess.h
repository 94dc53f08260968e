// The process object, the count-down timer PTimer and the "Housekeeper"
// thread that counts timers down.
//
// Exactly one PProcess exists in the station: main creates it on its stack
// and destroys it before returning. It names the program and its version,
// makes the main thread a PThread record, and installs the signal handling
// (SIGHUP, SIGINT and SIGTERM kill the process at once; SIGPIPE, SIGUSR1,
// SIGUSR2, SIGWINCH and SIGPROF only wake the housekeeper).
//
// PTimer has no callback: it is a count-down that its owner polls. The
// housekeeper thread is created on first need and decrements running timers.
// Timers and thread waits also work in programs without a process object
// (tests); the housekeeper then lives until the program ends.
//
// Thread rules: every operation may be called from any thread. Signal
// handlers only write to a non-blocking pipe and kill the own process.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

#include "runtime/pthread.h"
#include "runtime/ptime.h"

class PTimerList;

class PTimer : public PTimeInterval {
 public:
  enum State { Stopped = 0, Starting = 1, Running = 2 };

  // Starts counting down at once unless the count is 0 (a 0 timer never runs
  // and never creates the housekeeper).
  explicit PTimer(int64_t milliseconds = 0);
  // Leaves the timer list; waits for a housekeeping pass that is processing
  // this very timer.
  ~PTimer() override;
  PTimer(const PTimer&) = delete;
  PTimer& operator=(const PTimer&) = delete;

  // The time left, read under the timer's lock (0 once run down).
  int64_t GetMilliSeconds() const;
  State GetState() const;
  bool IsRunning() const { return GetState() != Stopped; }
  // A run-down timer compares equal to 0.
  bool operator==(long milliseconds) const { return GetMilliSeconds() == milliseconds; }
  bool operator!=(long milliseconds) const { return GetMilliSeconds() != milliseconds; }

  // One housekeeping step: a starting timer becomes running, a running one
  // loses the elapsed time and stops below 1 ms. Lowers minLeft to what this
  // timer needs. No callback is made.
  void Process(const PTimeInterval& elapsed, PTimeInterval& minLeft);

 private:
  PTimeInterval m_resetTime;
  State m_state;
  PTimerList* m_list;
};

class PProcess : public PThread {
 public:
  // The manufacturer is accepted and not kept; a null name gives "".
  PProcess(const char* manufacturer = "", const char* name = nullptr, uint16_t majorVersion = 1,
           uint16_t minorVersion = 0, uint32_t codeStatus = 0, uint16_t buildNumber = 1, uint16_t extraNumber = 0);
  // Stops the housekeeper, restores the signals' default actions.
  ~PProcess() override;

  // The process object. Without one the program writes
  // "Catastrophic failure, PProcess::Current() = NULL!!" and exits with 1.
  static PProcess& Current();

  // The product name.
  virtual std::string GetName() const;
  // "zel-" major.minor.build.extra; the code status is not shown.
  virtual std::string GetVersion() const;
  // Runs Main on the calling thread and returns 0.
  virtual int InternalMain();
  // SIGHUP, SIGINT and SIGTERM kill the process at once; others do nothing.
  virtual void OnAsyncSignal(int signalNumber);

  // Ends the program with exit status 0.
  void Terminate() override;
  // The product name.
  std::string GetThreadName() const override;
  // The process's name is its product name; the argument is ignored.
  void SetThreadName(const std::string& name) override;

  static std::string GetOSClass();
  static std::string GetOSName();
  static std::string GetOSVersion();
  static std::string GetOSHardware();

  // Wakes the housekeeper (creating it on first use).
  static void SignalTimerChange();
  // The list of all PTimer objects.
  static PTimerList& GetTimerList();
  // Stored from the constructor, never printed.
  uint32_t GetCodeStatus() const { return m_codeStatus; }
  // The soft limit of open files read at construction.
  int GetMaxHandles() const { return m_maxHandles; }

 private:
  static void HandleSignal(int signalNumber);

  std::string m_productName;
  uint16_t m_majorVersion;
  uint16_t m_minorVersion;
  uint32_t m_codeStatus;
  uint16_t m_buildNumber;
  uint16_t m_extraNumber;
  int m_maxHandles;
};
