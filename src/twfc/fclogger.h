// The logger's configuration: the trace log and "Error" log settings, the
// error log file, and the global trace mask that every trace statement tests
// (always the union of the two settings' masks).
//
// Thread rules: FCLogger is a ThreadSafeSingleton; WriteToErrorLog may run on
// any thread at any time and takes no lock of the logger's; the configuring
// operations (Set/Reset levels, Configure*, start/stop) are serialised by the
// logger's own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "twfc/singleton.h"

class FCLogFile;

// One log sink's settings. Bit n of the mask enables level number n.
class FCLogSettings {
 public:
  // Sets or clears level n; n above 31 is ignored.
  void SetLevel(unsigned level, bool on);

  uint32_t m_levelMask = 0;
  std::string m_fileName;
  int32_t m_fileSize = 1000000;
  int32_t m_numberOfFiles = 2;
};

// Where the logger reads its settings: an INI store (or an adapter over one).
// Keys "traceLevel", "filesize", "numberfiles", "filename" of a section.
class FCLogConfig {
 public:
  virtual ~FCLogConfig() = default;
  // The text of section/key, or the default when the key is absent.
  virtual std::string GetString(const std::string& section, const std::string& key,
                                const std::string& defaultValue) = 0;
  // The integer of section/key (decimal text), or the default when absent.
  virtual int GetInt(const std::string& section, const std::string& key, int defaultValue) = 0;
  virtual void SetString(const std::string& section, const std::string& key, const std::string& value) = 0;
  // The store's main section ("Settings" for the station's file).
  virtual std::string GetMainSection() const = 0;
};

class FCLogger : public ThreadSafeSingleton<FCLogger> {
 public:
  ~FCLogger() override;

  // Trace mask = mask; global mask = mask | error mask.
  void SetTraceLevels(uint32_t mask);
  // Trace levels 15 (banners, errors, life cycle, detail).
  void ResetTraceLevels() { SetTraceLevels(15); }
  uint32_t GetTraceLevels() const { return m_traceMask.load(std::memory_order_relaxed); }
  // The error log's mask (0 until the error log is configured).
  uint32_t GetErrorLevels() const { return m_errorMask.load(std::memory_order_relaxed); }

  // Reads the main section (level list default "0,1,2,3") and opens
  // FCLogFile::Instance with the resulting name, size and count.
  void ConfigureTraceLog(FCLogConfig* config, const std::string& defaultFileName, int32_t defaultSize,
                         int32_t defaultNumberOfFiles);
  // Reads section "Error" (level list default "1") and opens the error log.
  void ConfigureErrorLog(FCLogConfig* config, const std::string& defaultFileName, int32_t defaultSize,
                         int32_t defaultNumberOfFiles);

  // Settings of one section: "traceLevel" (a "-" list of level numbers; a
  // "," list is rewritten with "-" and stored back), "filesize",
  // "numberfiles", "filename". Without a configuration: the defaults.
  static std::unique_ptr<FCLogSettings> ReadLogSettings(FCLogConfig* config, const std::string& section,
                                                        const std::string& defaultLevels,
                                                        const std::string& defaultFileName, int32_t defaultSize,
                                                        int32_t defaultNumberOfFiles);

  // Writes the line to the error log when its level is in the error mask.
  void WriteToErrorLog(uint32_t level, const char* sourcePath, int line, const std::string& text);

  // Writes "FCLogger::start file" into "logger_debug" in the working
  // directory and marks the logger started; the platform's diagnostics and
  // the runtime's reports are traced from then on.
  void start();
  void stop();
  bool IsStarted() const { return m_started.load(); }

 private:
  friend class Singleton<FCLogger>;
  FCLogger();
  void UpdateGlobalMask();

  std::mutex m_mutex;
  std::unique_ptr<FCLogSettings> m_traceSettings;
  std::unique_ptr<FCLogSettings> m_errorSettings;
  // Created once and kept until the logger goes: WriteToErrorLog reads it
  // without a lock.
  std::atomic<FCLogFile*> m_errorLogFile{nullptr};
  std::atomic<uint32_t> m_traceMask{0};
  std::atomic<uint32_t> m_errorMask{0};
  std::atomic<bool> m_started{false};
};
