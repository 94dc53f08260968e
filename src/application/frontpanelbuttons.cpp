/*
 * Turns a front-panel key code with its keyset and value into a UI event and posts it. The mapping
 * tries the per-keyset keys first, then the single ones, and an unknown key or a keyset out of
 * range is dropped before an event is made. No state is kept between calls.
 */
#include "application/frontpanelbuttons.h"

#include "twfc/fcevent.h"
#include "twfc/fceventmanager.h"
#include "twfc/fctrace.h"

namespace {

enum FrontPanelKeyCode : int32_t {
  kShift = 60,
  kMenu = 61,
  kTalkAnnouncer = 62,
  kTalkAll = 63,
  kRemoteMicKill = 64,
  kCall = 65,
  kTalk = 66,
  kEncoderButton = 67,
  kMainEncoderButton = 68,
  kAuxEncoderButton = 69,
  kEncoder = 70,
  kHeadsetSelect = 71,
  kMicOn = 72,
  kMainEncoder = 73,
  kAuxEncoder = 74,
};

// Event ids of the per-keyset keys: the first keyset's id and the distance
// between two keysets.
struct KeysetKey {
  int firstId;
  int stride;
};

// False means the key has no id per keyset, and out is left untouched.
bool KeysetKeyOf(int32_t key, KeysetKey& out) {
  switch (key) {
    case kCall:
      out = {fcEventUI::dplCall1, 3};
      return true;
    case kTalk:
      out = {fcEventUI::dplTalk1, 3};
      return true;
    case kEncoderButton:
      out = {fcEventUI::dplEnc1Button, 3};
      return true;
    case kEncoder:
      out = {fcEventUI::dplEnc1, 1};
      return true;
    default:
      return false;
  }
}

int SingleKeyEventId(int32_t key) {
  switch (key) {
    case kShift:
      return fcEventUI::dplShift;
    case kMenu:
      return fcEventUI::dplMenu;
    case kTalkAnnouncer:
      return fcEventUI::dplTalkAnnouncer;
    case kTalkAll:
      return fcEventUI::dplTalkAll;
    case kRemoteMicKill:
      return fcEventUI::dplRMK;
    case kMainEncoderButton:
      return fcEventUI::dplEncMainButton;
    case kAuxEncoderButton:
      return fcEventUI::dplEncAuxButton;
    case kHeadsetSelect:
      return fcEventUI::dplHSSelectInput;
    case kMicOn:
      return fcEventUI::dplMicOn;
    case kMainEncoder:
      return fcEventUI::dplEncMain;
    case kAuxEncoder:
      return fcEventUI::dplEncAux;
    default:
      return -1;
  }
}

}  // namespace

bool MapFrontPanelButton(int32_t key, int32_t keyset, int32_t value, FrontPanelKeyEvent& out) {
  int eventId = -1;
  KeysetKey keysetKey{};
  if (KeysetKeyOf(key, keysetKey)) {
    // Keysets count from 1, so 0 and 5 are refused; the single keys below ignore the keyset.
    if (keyset < 1 || keyset > 4) return false;
    // kCall on keyset 3 gives dplCall1 + 6, kEncoder on keyset 3 gives dplEnc1 + 2.
    eventId = keysetKey.firstId + (keyset - 1) * keysetKey.stride;
  } else {
    eventId = SingleKeyEventId(key);
    if (eventId < 0) return false;
  }
  out.eventId = eventId;
  // kEncoder hands its value on in word, so 2 gives subclass 3 and word 2. The other keys keep
  // just zero or non-zero: a kCall value of 5 gives subclass 1 and word 0.
  if (key == kEncoder) {
    out.subclass = 3;
    out.word = value;
  } else {
    out.subclass = value != 0 ? 1 : 2;
    out.word = 0;
  }
  return true;
}

bool PostFrontPanelButton(int32_t key, int32_t keyset, int32_t value, const std::function<void(fcEvent*, bool)>& post) {
  FC_TRACE(FC_TRACE_DETAIL, "ZELAppClient",
           "CAppClient::FrontPanelButtons key = " << key << ", val = " << value << ", keyset = " << keyset);
  FrontPanelKeyEvent mapped;
  if (!MapFrontPanelButton(key, keyset, value, mapped)) return false;
  // Not deleted here: whoever receives the event has to take it over.
  fcEvent* event = new fcEventUI(mapped.eventId, mapped.word, mapped.subclass);
  // Calling an empty std::function would throw, hence the fallback to the event manager.
  if (post) {
    post(event, true);
  } else {
    fcEventManager::PostEvent(event, true);
  }
  return true;
}
