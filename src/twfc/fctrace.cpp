// Placeholder sink until the syslog client and log files stand: lines go to
// standard error so nothing is lost.
#include "twfc/fctrace.h"

#include <cstdio>
#include <cstring>

std::atomic<uint32_t> g_fcTraceMask{0};

void TraceLog(const char* sourcePath, int line, uint32_t level, const char* category,
              const std::ostringstream& stream) {
  const char* base = std::strrchr(sourcePath, '/');
  base = base ? base + 1 : sourcePath;
  std::fprintf(stderr, "%s(%d) L%03x %s:%s\n", base, line, level, category, stream.str().c_str());
}
