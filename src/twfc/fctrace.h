// Trace statements: the one way every module reports. A statement names its
// source file and line, one level bit, a category and the text, and costs one
// load and one test of the global trace mask when its level is off.
// Thread rules: any thread may trace; the mask is replaced whole by writers.
#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>

// Level bits of the trace mask.
enum : uint32_t {
  FC_TRACE_BANNER = 0x01,    // banners, milestones, thread start lines
  FC_TRACE_ERROR = 0x02,     // errors and warnings
  FC_TRACE_LIFE = 0x04,      // objects and threads starting and stopping
  FC_TRACE_DETAIL = 0x08,    // detail
  FC_TRACE_VERBOSE = 0x10,   // verbose output and statistics
  FC_TRACE_PROTOCOL = 0x20,  // protocol and event traces
  FC_TRACE_LINK = 0x40,      // low-level link and frame traces
  FC_TRACE_RARE = 0x80,      // the rarest frame traces
};

// The global trace mask: zero until start-up sets it.
extern std::atomic<uint32_t> g_fcTraceMask;

inline bool FCTraceEnabled(uint32_t level) { return (g_fcTraceMask.load(std::memory_order_relaxed) & level) != 0; }

// The trace sink. Callers test the mask first (FC_TRACE does); TraceLog does
// not test it again. Sends "tid:<thread>, pid:<pid>, <file>(<line)
// <category>:<message>" to syslog and "MODULE: <message>" to the error log
// when the level is in the error log's mask.
void TraceLog(const char* sourcePath, int line, uint32_t level, const char* category, const std::ostringstream& stream);

// Syslog priority of a level word: 7 for any of 0x1c0, else 6 for 0x30, 5 for
// 0x0c, 4 for 0x02, 2 for 0x01, else 3 (first match wins).
int TraceLevelToPriority(uint32_t level);

// The calling thread's handle as printed in log lines: its low 32 bits.
uint32_t FCThreadId32();

// FC_TRACE(FC_TRACE_ERROR, "General", "CFoo::Bar() failed: " << rc);
#define FC_TRACE(level, category, message)                                 \
  do {                                                                     \
    if (FCTraceEnabled(level)) {                                           \
      std::ostringstream fc_trace_stream_;                                 \
      fc_trace_stream_ << message;                                         \
      TraceLog(__FILE__, __LINE__, (level), (category), fc_trace_stream_); \
    }                                                                      \
  } while (0)
