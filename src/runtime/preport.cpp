/*
 * Hands each report to the sink in an atomic pointer, loaded once so that a concurrent reset
 * cannot null it before the call.
 */
#include "runtime/preport.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<PReportSink> g_reportSink{nullptr};
}  // namespace

void PSetReportSink(PReportSink sink) { g_reportSink.store(sink); }

void PReportError(const char* sourcePath, int line, const std::string& text) {
  if (PReportSink sink = g_reportSink.load()) {
    sink(sourcePath, line, text);
    return;
  }
  // Only this fallback shortens the path; a sink gets it whole.
  const char* base = std::strrchr(sourcePath, '/');
  base = base != nullptr ? base + 1 : sourcePath;
  std::fprintf(stderr, "runtime: %s(%d) %s\n", base, line, text.c_str());
}
