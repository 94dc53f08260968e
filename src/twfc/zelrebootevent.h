// The station's reboot request: "uiReboot" (22), "uiRebootAll" (23) or
// "uiRebootOxr" (145), posted by the menus, the REST reboot route and the
// end of a firmware update; the application waits the delay and reboots.
// Thread rules: as every event (built by the poster, then owned by the
// event manager).
#pragma once

#include <cstdint>

#include "twfc/fcevent.h"

class ZELRebootEvent : public fcEventUI {
 public:
  ZELRebootEvent(int id, uint32_t delaySeconds, bool expansion)
      : fcEventUI(id), m_delaySeconds(delaySeconds), m_expansion(expansion) {}
  fcEvent* Clone() const override { return new ZELRebootEvent(*this); }

  uint32_t GetDelaySeconds() const { return m_delaySeconds; }
  bool GetExpansion() const { return m_expansion; }

 private:
  ZELRebootEvent(const ZELRebootEvent&) = default;

  uint32_t m_delaySeconds;
  bool m_expansion;
};
