// In-use tallies: one per conference on which some keyset has its in-use
// tally enabled. A tally follows the conference's audio detection, stays on
// for a hold time after the audio stops, and reports every change (on, off)
// to its delegate, the keyset list.
// Thread rules: UI dispatcher thread only (its UI events and the keyset
// list); no locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "ui/keysets/keysetservices.h"

class fcEvent;

class InUseTally {
 public:
  static constexpr uint32_t kHoldMs = 2000;

  InUseTally(InUseTallyDelegate& delegate, const Presence::ConferenceKey& key) : m_delegate(delegate), m_key(key) {}
  // Audio detected or not; a change reports only when the tally goes on.
  void OnAudio(bool detected);
  // The hold runs down; the tick that ends it reports off.
  void OnTick(uint32_t elapsedMs);
  // Off at once (reported when it was on).
  void Clear();
  bool IsActive() const { return m_active || m_hold != 0; }
  // Sets the audio state without reporting (initialisation).
  void SetAudio(bool detected) { m_active = detected; }
  uint32_t GetHold() const { return m_hold; }

 private:
  InUseTallyDelegate& m_delegate;
  Presence::ConferenceKey m_key;
  bool m_active = false;
  uint32_t m_hold = 0;
};

class InUseTallies : public IKeysetInUseTallies, public std::enable_shared_from_this<InUseTallies> {
 public:
  static constexpr uint32_t kTickMs = 500;

  // presence: where the audio state of a new tally is read. Neither is
  // owned; both outlive the tallies.
  InUseTallies(InUseTallyDelegate& delegate, const IKeysetPresenceModel& presence);
  ~InUseTallies() override;

  // Handlers for "uiConferenceAudio" (value word: audio detected, non-zero
  // yes; second word: the conference key) and "ui500msTick".
  // REQUIRES: owned by a shared pointer.
  void Subscribe();
  void Unsubscribe();

  void AddConference(const Presence::ConferenceKey& key) override;
  void RemoveConference(const Presence::ConferenceKey& key) override;
  // The conference's audio detection changed (nothing without a tally).
  void OnConferenceAudio(const Presence::ConferenceKey& key, bool detected);
  void OnTick();

  bool HasTally(const Presence::ConferenceKey& key) const { return m_tallies.count(key) != 0; }
  bool IsOn(const Presence::ConferenceKey& key) const;

 private:
  static void OnConferenceAudioEvent(void* self, const fcEvent& event);
  static void OnTickEvent(void* self, const fcEvent& event);

  InUseTallyDelegate& m_delegate;
  const IKeysetPresenceModel& m_presence;
  std::map<Presence::ConferenceKey, std::unique_ptr<InUseTally>> m_tallies;
  bool m_subscribed = false;
};
