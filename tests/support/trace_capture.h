// Captures the trace lines written while it lives, with every level enabled
// (or the given mask), so tests can look for the lines a unit must write.
// Lines reach the capture through the trace sink's standard error output.
// Thread rules: one capture at a time per process; trace lines of other
// threads written meanwhile are captured too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "twfc/fctrace.h"

namespace test_support {

class TraceCapture {
 public:
  explicit TraceCapture(uint32_t mask = 0xffffffffu) : m_savedMask(g_fcTraceMask.exchange(mask)) {
    testing::internal::CaptureStderr();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  ~TraceCapture() {
    Text();
    g_fcTraceMask.store(m_savedMask);
  }

  // Everything traced so far; the first call ends the capture.
  const std::string& Text() {
    if (!m_done) {
      m_text = testing::internal::GetCapturedStderr();
      m_done = true;
    }
    return m_text;
  }
  std::string Take() { return Text(); }
  const std::string& Stop() { return Text(); }
  // The captured lines that contain the given text.
  std::vector<std::string> LinesWith(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  size_t CountLines() { return LinesWith("").size(); }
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

}  // namespace test_support

using test_support::TraceCapture;
