// Captures the trace lines that a test's statements write, with a trace
// mask of the test's choice. Lines reach the capture through the trace
// sink's standard error output.
// Thread rules: one capture at a time per process; trace lines of other
// threads written meanwhile are captured too.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "twfc/fctrace.h"

namespace test_support {

class TraceCapture {
 public:
  explicit TraceCapture(uint32_t mask = 0xFF) : m_oldMask(g_fcTraceMask.exchange(mask)) {
    testing::internal::CaptureStderr();
  }
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  ~TraceCapture() {
    if (!m_taken) testing::internal::GetCapturedStderr();
    g_fcTraceMask.store(m_oldMask);
  }
  // Everything traced since construction; ends the capture.
  std::string Take() {
    m_taken = true;
    return testing::internal::GetCapturedStderr();
  }

 private:
  uint32_t m_oldMask;
  bool m_taken = false;
};

}  // namespace test_support
