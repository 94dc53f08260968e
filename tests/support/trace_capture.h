// Collects the trace lines written while it lives, with every level enabled
// (or the given mask), so tests can look for the lines a unit must write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "twfc/fctrace.h"

class TraceCapture {
 public:
  explicit TraceCapture(uint32_t mask = 0xffffffffu) : m_savedMask(g_fcTraceMask.load()) {
    g_fcTraceMask.store(mask);
    testing::internal::CaptureStderr();
  }
  ~TraceCapture() {
    Text();
    g_fcTraceMask.store(m_savedMask);
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;

  // Everything written so far; ends the capture on the first call.
  const std::string& Text() {
    if (!m_done) {
      m_text = testing::internal::GetCapturedStderr();
      m_done = true;
    }
    return m_text;
  }
  bool Contains(const std::string& needle) { return Text().find(needle) != std::string::npos; }
  int Count(const std::string& needle) {
    int n = 0;
    for (size_t pos = Text().find(needle); pos != std::string::npos; pos = m_text.find(needle, pos + 1)) ++n;
    return n;
  }

 private:
  uint32_t m_savedMask;
  bool m_done = false;
  std::string m_text;
};
