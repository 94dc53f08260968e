// What the station's presence classes need of a keyset that shows a
// conference group: its call and remote-mic-kill handling, whether other
// keysets are bound to a conference, and the program-assignment refresh.
// The keyset control of the UI implements it.
// Thread rules: every call runs on the UI dispatcher thread; callers on
// other threads post them there.
#pragma once

#include <cstdint>

#include "presence/keys.h"

class IStationKeyset {
 public:
  virtual ~IStationKeyset() = default;
  // A member conference of the keyset's group calls (or stops calling).
  virtual void OnGroupCallSignal(bool on, const Presence::ConferenceKey& member) = 0;
  // A member conference's participant killed the station's microphone.
  virtual void OnRemoteMicKill(const Presence::ConferenceKey& member) = 0;
  // The number of keysets other than this one bound to the conference.
  virtual uint32_t CountOtherKeysetsOnConference(const Presence::ConferenceKey& key) const = 0;
  // The program assignment of the keyset's conferences may have changed.
  virtual void OnProgramAssignedUpdated() = 0;
};
