// Synthetic front-panel keys: the REST front-panel route names a key by its
// key code (and, for the per-keyset keys, the keyset 1 to 4) with a value;
// the station turns it into the UI event the real key or encoder would have
// posted, so the UI thread handles it exactly like a key of the panel.
// Thread rules: any thread (the web server thread in practice); posting
// never blocks.
#pragma once

#include <cstdint>
#include <functional>

class fcEvent;

struct FrontPanelKeyEvent {
  int eventId = 0;
  // The event's value word: encoder steps for an encoder, else 0.
  int32_t word = 0;
  // The input kind: 1 press, 2 release, 3 encoder steps.
  int32_t subclass = 0;
};

// The UI event of a key code; false (out untouched) for an unknown key code
// or a keyset outside 1 to 4 where the key code needs one.
bool MapFrontPanelButton(int32_t key, int32_t keyset, int32_t value, FrontPanelKeyEvent& out);

// Maps and posts the event urgently (through post when given, else the event
// manager). Logs every request. Returns whether an event was posted.
bool PostFrontPanelButton(int32_t key, int32_t keyset, int32_t value,
                          const std::function<void(fcEvent*, bool)>& post = nullptr);
