#include "twfc/fctrace.h"

#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "twfc/fclogger.h"
#include "twfc/fcsyslog.h"

std::atomic<uint32_t> g_fcTraceMask{0};

int TraceLevelToPriority(uint32_t level) {
  if (level & 0x1c0) return 7;
  if (level & 0x30) return 6;
  if (level & 0x0c) return 5;
  if (level & 0x02) return 4;
  if (level & 0x01) return 2;
  return 3;
}

uint32_t FCThreadId32() {
  // glibc's pthread_t is an unsigned long on the board and on the PC; the
  // low 32 bits are what the log lines print.
  static_assert(std::is_integral<pthread_t>::value, "pthread_t is an integer with glibc");
  return static_cast<uint32_t>(pthread_self());
}

void TraceLog(const char* sourcePath, int line, uint32_t level, const char* category,
              const std::ostringstream& stream) {
  const std::string message = stream.str();
  const char* base = std::strrchr(sourcePath, '/');
  base = base != nullptr ? base + 1 : sourcePath;
  SyslogWrite(TraceLevelToPriority(level), "tid:%x, pid:%d, %s(%d) %s:%s", FCThreadId32(), static_cast<int>(::getpid()),
              base, line, category, message.c_str());
  // Lines traced from destructors that run after the logger's own at exit
  // still reach syslog; the error log is gone with the logger.
  if (!Singleton<FCLogger>::is_destructed) {
    ThreadSafeSingleton<FCLogger>::Instance().WriteToErrorLog(level, sourcePath, line, "MODULE: " + message);
  }
}
