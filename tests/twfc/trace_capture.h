// Captures the trace lines a test provokes, with every level switched on, so
// tests can assert the wording and the count of log lines.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "twfc/fctrace.h"

class TraceCapture {
 public:
  explicit TraceCapture(uint32_t mask = 0xffffffffu) : m_savedMask(g_fcTraceMask.load()) {
    g_fcTraceMask.store(mask);
    testing::internal::CaptureStderr();
  }
  ~TraceCapture() {
    if (!m_stopped) Stop();
    g_fcTraceMask.store(m_savedMask);
  }
  // Ends the capture and returns everything written to standard error.
  const std::string& Stop() {
    if (!m_stopped) {
      m_text = testing::internal::GetCapturedStderr();
      m_stopped = true;
    }
    return m_text;
  }
  // The captured lines that contain the given text.
  std::vector<std::string> LinesWith(const std::string& text) {
    Stop();
    std::vector<std::string> lines;
    std::istringstream in(m_text);
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  size_t CountLines() { return LinesWith("").size(); }

 private:
  uint32_t m_savedMask;
  bool m_stopped = false;
  std::string m_text;
};
