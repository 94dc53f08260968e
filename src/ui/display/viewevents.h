// The UI events that the display controller and its views show: firmware
// update progress, the pairing state of the station with its main station,
// and the link and stack states of its interfaces. The network supervision
// and the firmware update post them; the views read them on the UI thread.
// Thread rules: as every event (built by the poster, then owned by the
// event manager).
#pragma once

#include <string>

#include "twfc/fcevent.h"

// A step of a firmware update: the stage (0 receiving or loading, 1 erasing,
// 2 writing, 3 verifying, 4 success, 5 failure, 6 extracting) and its value
// (a percentage, a failure code, or 666 "starting" and 777 "receiving" at
// stage 0).
class CUpdateEvent : public fcEventUI {
 public:
  CUpdateEvent(int stage, int value) : fcEventUI(uiFirmwareUpdate, value, stage) {}
  fcEvent* Clone() const override { return new CUpdateEvent(*this); }
  int GetStage() const { return GetData2(); }
  int GetValue() const { return GetData(); }

 protected:
  CUpdateEvent(const CUpdateEvent&) = default;
};

// The pairing state of the station with its main station, 0 to 6.
class ZELPairStatusUpdateEvent : public fcEventUI {
 public:
  explicit ZELPairStatusUpdateEvent(int status) : fcEventUI(uiPairStatusUpdate, status) {}
  fcEvent* Clone() const override { return new ZELPairStatusUpdateEvent(*this); }
  int GetStatus() const { return GetData(); }

 protected:
  ZELPairStatusUpdateEvent(const ZELPairStatusUpdateEvent&) = default;
};

// A link of the station ("ethernet", "powerline", "dhcp-powerline") and its
// state: 0 not yet reported, 1 down, 2 up.
class ZELLinkStatusUpdateEvent : public fcEventUI {
 public:
  ZELLinkStatusUpdateEvent(std::string link, int state)
      : fcEventUI(uiLinkStatusUpdate, state), m_link(std::move(link)) {}
  fcEvent* Clone() const override { return new ZELLinkStatusUpdateEvent(*this); }
  const std::string& GetLink() const { return m_link; }
  int GetState() const { return GetData(); }

 protected:
  ZELLinkStatusUpdateEvent(const ZELLinkStatusUpdateEvent&) = default;

 private:
  std::string m_link;
};

// The state of the station's stacking link.
class ZELStackStatusUpdateEvent : public fcEventUI {
 public:
  explicit ZELStackStatusUpdateEvent(int state) : fcEventUI(uiStackStatusUpdate, state) {}
  fcEvent* Clone() const override { return new ZELStackStatusUpdateEvent(*this); }
  int GetState() const { return GetData(); }

 protected:
  ZELStackStatusUpdateEvent(const ZELStackStatusUpdateEvent&) = default;
};
