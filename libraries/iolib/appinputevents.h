// The standard input listener: every front-panel input becomes the UI event
// of its key (61 + input id: "dplTalk1", "dplMenu", "dplEnc1" ...) with the
// input's value as value word and its kind as second word, posted urgent so
// the UI dispatcher takes it before ordinary UI events. Keys, encoders and
// menus subscribe to those ids; nothing else reads the input device.
// Thread rules: OnCGPIEvent runs on "EventThread"; it only builds and posts.
#pragma once

#include "iolib/cgpi.h"

class CGPIHandler : public CGPIEventListener {
 public:
  // Requires: id 0 to 77 (fatal otherwise). Kinds 1 to 7 are copied, any
  // other is posted as 0.
  void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override;
  // The one handler of the process, installed by StartInputEvents.
  static CGPIHandler& Instance();
};

// The UI event a handler posts for an input (the caller owns it).
fcEventUI* NewInputUIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind);

// Starts "EventThread" with the standard handler. Called once by the
// application's start step, after the UI event manager exists.
void StartInputEvents();

// Start-up step of the GPIO inputs; this board has none to set up.
void InitGPIOInputs();
