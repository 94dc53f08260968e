// The station's warning event: tells the user interface that something needs
// attention. The watchdog posts it on every look of the scheduler monitor,
// with the flag set while the scheduler is stuck.
// Thread rules: as every event (built by the poster, then owned by the
// event manager).
#pragma once

#include <cstdint>

#include "twfc/fcevent.h"

class ZELWarningEvent : public fcEventUI {
 public:
  // The warning code of the scheduler monitor.
  static constexpr uint32_t kSchedulerWarning = 2048;

  ZELWarningEvent(uint32_t warningCode, uint8_t flag)
      : fcEventUI(uiWarning), m_warningCode(warningCode), m_flag(flag) {}

  uint32_t GetWarningCode() const { return m_warningCode; }
  // Scheduler deadlocked or checkpoint missed.
  uint8_t GetFlag() const { return m_flag; }

 private:
  uint32_t m_warningCode;
  uint8_t m_flag;
};
