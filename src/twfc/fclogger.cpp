/*
 * Keeps the settings of the trace log and the error log and decides by level bits which lines the
 * error log takes. Configuring a log reads its settings, then swaps them in, opens the file and
 * publishes the new mask under m_mutex. The union of both masks goes to g_fcTraceMask.
 * WriteToErrorLog takes no logger lock and relies on the atomic mask and file pointer alone.
 * Between start and stop, platform and runtime reports are also fed into the trace.
 */
#include "twfc/fclogger.h"

#include <cstdio>
#include <cstdlib>

#include "platform/system.h"
#include "runtime/preport.h"
#include "twfc/fclogfile.h"
#include "twfc/fcstring.h"
#include "twfc/fctrace.h"

namespace {
void TracePlatformLine(const std::string& line) { FC_TRACE(FC_TRACE_BANNER, "Platform", line); }

// The runtime's reports keep their own file and line in the trace.
void TraceRuntimeLine(const char* sourcePath, int line, const std::string& text) {
  if (!FCTraceEnabled(FC_TRACE_ERROR)) return;
  std::ostringstream stream;
  stream << text;
  TraceLog(sourcePath, line, FC_TRACE_ERROR, "General", stream);
}
}  // namespace

void FCLogSettings::SetLevel(unsigned level, bool on) {
  // Each level is one bit of a 32-bit mask, level 3 being 0x8; a shift by 32 or more would be
  // undefined.
  if (level > 31) return;
  if (on) {
    m_levelMask |= 1u << level;
  } else {
    m_levelMask &= ~(1u << level);
  }
}

// The destructor sets this flag, so it is cleared for a logger built after an earlier one was
// destroyed.
FCLogger::FCLogger() : m_traceSettings(new FCLogSettings) { Singleton<FCLogger>::is_destructed = false; }

FCLogger::~FCLogger() {
  // Marked first, so that lines traced from now on skip the error log.
  Singleton<FCLogger>::is_destructed = true;
  stop();
  // Cleared before the file is deleted, so calls to WriteToErrorLog that start afterwards return
  // at the mask test.
  m_errorMask.store(0);
  delete m_errorLogFile.exchange(nullptr);
}

void FCLogger::UpdateGlobalMask() {
  // A level wanted by either log must be in the union: trace mask 0x1 and error mask 0x2 give 0x3.
  const uint32_t mask = m_traceMask.load() | m_errorMask.load();
  g_fcTraceMask.store(mask, std::memory_order_relaxed);
}

void FCLogger::SetTraceLevels(uint32_t mask) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_traceSettings->m_levelMask = mask;
  m_traceMask.store(mask);
  UpdateGlobalMask();
}

// Touches no member of the logger, so callers run it before they take m_mutex and the
// configuration is read without that lock.
std::unique_ptr<FCLogSettings> FCLogger::ReadLogSettings(FCLogConfig* config, const std::string& section,
                                                         const std::string& defaultLevels,
                                                         const std::string& defaultFileName, int32_t defaultSize,
                                                         int32_t defaultNumberOfFiles) {
  std::unique_ptr<FCLogSettings> settings(new FCLogSettings);
  std::string levels = defaultLevels;
  if (config != nullptr) {
    levels = config->GetString(section, "traceLevel", defaultLevels);
    if (!levels.empty() && levels.find(',') != std::string::npos) {
      FCStringReplace(levels, ",", "-", true);
      // The hyphen form goes back into the configuration, matching what the split below expects.
      config->SetString(section, "traceLevel", levels);
    }
  } else {
    // Without a configuration a "," default list is read the same way.
    FCStringReplace(levels, ",", "-", true);
  }
  // "0-1-2-3" sets bits 0 to 3, mask 0xF. Empty elements, as in "1--2", are skipped, and SetLevel
  // ignores numbers above 31.
  for (const std::string& element : FCStringSplit(levels, "-")) {
    if (element.empty()) continue;
    // Text that is no number reads as level 0.
    settings->SetLevel(FCStringToUInt(element, 10), true);
  }
  if (config != nullptr) {
    settings->m_fileSize = config->GetInt(section, "filesize", defaultSize);
    settings->m_numberOfFiles = config->GetInt(section, "numberfiles", defaultNumberOfFiles);
    settings->m_fileName = config->GetString(section, "filename", defaultFileName);
  } else {
    settings->m_fileSize = defaultSize;
    settings->m_numberOfFiles = defaultNumberOfFiles;
    settings->m_fileName = defaultFileName;
  }
  return settings;
}

void FCLogger::ConfigureTraceLog(FCLogConfig* config, const std::string& defaultFileName, int32_t defaultSize,
                                 int32_t defaultNumberOfFiles) {
  // Without a configuration the section name is not used by ReadLogSettings.
  const std::string section = config != nullptr ? config->GetMainSection() : std::string("Settings");
  std::unique_ptr<FCLogSettings> settings =
      ReadLogSettings(config, section, "0,1,2,3", defaultFileName, defaultSize, defaultNumberOfFiles);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_traceSettings = std::move(settings);
  FCLogFile::Instance().Open(m_traceSettings->m_fileName, m_traceSettings->m_fileSize,
                             m_traceSettings->m_numberOfFiles);
  // Published after Open, so levels that are newly switched on go to the new file.
  m_traceMask.store(m_traceSettings->m_levelMask);
  UpdateGlobalMask();
}

void FCLogger::ConfigureErrorLog(FCLogConfig* config, const std::string& defaultFileName, int32_t defaultSize,
                                 int32_t defaultNumberOfFiles) {
  std::unique_ptr<FCLogSettings> settings =
      ReadLogSettings(config, "Error", "1", defaultFileName, defaultSize, defaultNumberOfFiles);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_errorSettings = std::move(settings);
  FCLogFile* file = m_errorLogFile.load();
  // Created once and reopened on later calls: WriteToErrorLog loads the pointer without m_mutex
  // and may still be using the object.
  if (file == nullptr) {
    file = new FCLogFile;
    m_errorLogFile.store(file);
  }
  file->Open(m_errorSettings->m_fileName, m_errorSettings->m_fileSize, m_errorSettings->m_numberOfFiles);
  m_errorMask.store(m_errorSettings->m_levelMask);
  UpdateGlobalMask();
}

void FCLogger::WriteToErrorLog(uint32_t level, const char* sourcePath, int line, const std::string& text) {
  // The level is a bit, not a number; one bit in common with the mask is enough.
  if ((m_errorMask.load(std::memory_order_relaxed) & level) == 0) return;
  // The pointer is null until the first ConfigureErrorLog and again after destruction.
  if (FCLogFile* file = m_errorLogFile.load()) file->Write(level, sourcePath, line, text);
}

void FCLogger::start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The marker file has a relative name, so it lands in the current directory; failing to open it
  // does not stop the start.
  if (std::FILE* debug = std::fopen("logger_debug", "we")) {
    std::fputs("FCLogger::start file\n", debug);
    std::fclose(debug);
  }
  platform::SetPlatformLogSink(&TracePlatformLine);
  PSetReportSink(&TraceRuntimeLine);
  m_started.store(true);
}

void FCLogger::stop() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The exchange lets only the first stop after a start detach the sinks, so the destructor may
  // call it again.
  if (m_started.exchange(false)) {
    platform::SetPlatformLogSink(nullptr);
    PSetReportSink(nullptr);
  }
}
