// The base of the rotary encoders: a key for the push button plus a second
// UI event for the turns, whose value word is the signed step count.
// Thread rules: UI dispatcher thread only.
#pragma once

#include "presence/keys.h"
#include "ui/keysets/buttons.h"
#include "ui/keysets/volumetables.h"

class CAppEncoder : public CAppButton, public CVolumeTables {
 public:
  static constexpr int kInitialLevel = 10;

  CAppEncoder(IKeyActivity& ui, int pushEventId, int rotationEventId);
  ~CAppEncoder() override;

  // The push button's subscription, then the turns'.
  void Enable() override;
  void Disable() override;

  virtual void OnEncoderEvent(int steps) = 0;
  virtual void SetLevel(int step) { m_level = step; }
  virtual void OnLevelHook() {}
  virtual void SetDimLevel(int attenuation, const Presence::ConferenceKey& key);
  virtual void UnSetDimLevel(const Presence::ConferenceKey& key);
  // Moves the turn handler to the new rotation id (also while disabled),
  // then the push button to the push id.
  virtual void SetEventIds(int pushEventId, int rotationEventId);
  // The keyset index of the rotation id ("dplEnc1" is 0).
  virtual unsigned GetIndex() const;

  int GetLevel() const { return m_level; }
  int GetRotationEventId() const { return m_rotationEventId; }

 protected:
  int m_level = kInitialLevel;

 private:
  static void InvokeRotation(void* subscriber, const fcEvent& event);

  int m_rotationEventId;
  bool m_rotationSubscribed = false;
};
