// How the runtime reports what it cannot hand back to a caller (a thread
// that cannot start or stop, a key that cannot be stored). The runtime sits
// below the logger, so it writes through a sink that the logger installs when
// it starts; until then, and after the logger stops, lines go to standard
// error as "runtime: <file>(<line>) <text>".
// Thread rules: any thread may report; the sink is replaced whole, and a sink
// must not report through the runtime again.
#pragma once

#include <sstream>
#include <string>

using PReportSink = void (*)(const char* sourcePath, int line, const std::string& text);

// Installs the sink of every later report; null restores standard error.
void PSetReportSink(PReportSink sink);

void PReportError(const char* sourcePath, int line, const std::string& text);

// P_REPORT_ERROR("PThread::Restart() cannot create thread " << name << ": " << rc);
#define P_REPORT_ERROR(message)                               \
  do {                                                        \
    std::ostringstream p_report_stream_;                      \
    p_report_stream_ << message;                              \
    PReportError(__FILE__, __LINE__, p_report_stream_.str()); \
  } while (0)
