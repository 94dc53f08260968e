// Keys of the presence model: small value types that identify servers,
// participants, conferences and the two kinds of link between them. They
// order the item collections, appear in every presence log line and are
// written into the inventory JSON.
// Thread rules: plain values, no shared state; any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "presence/json.h"

namespace Presence {

// Flags of the ToString operations (a bit set).
enum KeyFormat : unsigned {
  KEY_FORMAT_PLAIN = 0,  // bare lower-case hexadecimal id
  KEY_FORMAT_PAD = 1,    // zero-filled to at least 8 digits
  KEY_FORMAT_LOG = 2,    // type prefix before and " ]" after, for log text
};

// A participant: a station, a user of a client program or a device.
class ParticipantKey {
 public:
  constexpr ParticipantKey() = default;
  constexpr explicit ParticipantKey(uint32_t id) : m_id(id) {}

  constexpr uint32_t GetId() const { return m_id; }
  constexpr bool IsValid() const { return m_id != 0; }
  // Text of the id in the form the flags (KeyFormat bits) select.
  std::string ToString(unsigned flags = KEY_FORMAT_PLAIN) const;
  // Adds the member "id" (unsigned number) to the JSON object.
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  constexpr bool operator==(const ParticipantKey& o) const { return m_id == o.m_id; }
  constexpr bool operator!=(const ParticipantKey& o) const { return m_id != o.m_id; }
  constexpr bool operator<(const ParticipantKey& o) const { return m_id < o.m_id; }

 private:
  uint32_t m_id = 0;
};

// A server (a host the station is connected to).
class ServerKey {
 public:
  constexpr ServerKey() = default;
  constexpr explicit ServerKey(uint32_t id) : m_id(id) {}

  constexpr uint32_t GetId() const { return m_id; }
  constexpr bool IsValid() const { return m_id != 0; }
  std::string ToString(unsigned flags = KEY_FORMAT_PLAIN) const;
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  constexpr bool operator==(const ServerKey& o) const { return m_id == o.m_id; }
  constexpr bool operator!=(const ServerKey& o) const { return m_id != o.m_id; }
  constexpr bool operator<(const ServerKey& o) const { return m_id < o.m_id; }

 private:
  uint32_t m_id = 0;
};

// A conference: a partyline channel (static), a private conference or a
// program. The id ranges decide which.
class ConferenceKey {
 public:
  static constexpr uint32_t kStaticFirst = 1;
  static constexpr uint32_t kStaticLast = 0x8FFF;
  static constexpr uint32_t kPrivateFirst = 0x9000;
  static constexpr uint32_t kPrivateLast = 0xFFFF;
  static constexpr uint32_t kProgramFirst = 0x10000;
  static constexpr uint32_t kStackedFirst = 252;
  static constexpr uint32_t kStackedLast = 255;

  constexpr ConferenceKey() = default;
  constexpr explicit ConferenceKey(uint32_t id) : m_id(id) {}

  constexpr uint32_t GetId() const { return m_id; }
  constexpr bool IsValid() const { return m_id != 0; }
  constexpr bool IsUnassigned() const { return m_id == 0; }
  constexpr bool IsStatic() const { return m_id >= kStaticFirst && m_id <= kStaticLast; }
  constexpr bool IsPrivate() const { return m_id >= kPrivateFirst && m_id <= kPrivateLast; }
  constexpr bool IsProgram() const { return m_id >= kProgramFirst; }
  // Stacked conference groups lie inside the static range.
  constexpr bool IsStacked() const { return m_id >= kStackedFirst && m_id <= kStackedLast; }

  // Log form prefixes by range: " null-key[ ", " conf-key[ ", " priv-key[ ",
  // " prog-key[ ".
  std::string ToString(unsigned flags = KEY_FORMAT_PLAIN) const;
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  constexpr bool operator==(const ConferenceKey& o) const { return m_id == o.m_id; }
  constexpr bool operator!=(const ConferenceKey& o) const { return m_id != o.m_id; }
  constexpr bool operator<(const ConferenceKey& o) const { return m_id < o.m_id; }

 private:
  uint32_t m_id = 0;
};

// Restricted conference keys. Making one from an id outside its range is a
// programming error (fatal assertion). Ids from outside the station (host
// messages, files, REST bodies) must be checked with IsInRange first.
class StaticConferenceKey : public ConferenceKey {
 public:
  StaticConferenceKey() = default;
  explicit StaticConferenceKey(uint32_t id);
  explicit StaticConferenceKey(const ConferenceKey& key);
  // 0 (unassigned) or the static range.
  static constexpr bool IsInRange(uint32_t id) { return id < kPrivateFirst; }
  void validate_invariants() const;
};

class ProgramKey : public ConferenceKey {
 public:
  ProgramKey() = default;
  explicit ProgramKey(uint32_t id);
  explicit ProgramKey(const ConferenceKey& key);
  // 0 (unassigned) or the program range.
  static constexpr bool IsInRange(uint32_t id) { return id == 0 || id >= kProgramFirst; }
  void validate_invariants() const;
};

class ConferenceGroupKey : public ConferenceKey {
 public:
  explicit ConferenceGroupKey(uint32_t id);
  explicit ConferenceGroupKey(const ConferenceKey& key);
  static constexpr bool IsInRange(uint32_t id) { return id >= kStackedFirst && id <= kStackedLast; }
  void validate_invariants() const;
};

// A participant's membership in a conference: (participant, conference).
class ParticipantConfLinkKey {
 public:
  constexpr ParticipantConfLinkKey() = default;
  constexpr ParticipantConfLinkKey(const ParticipantKey& participant, const ConferenceKey& conference)
      : m_participant(participant), m_conference(conference) {}

  constexpr const ParticipantKey& GetParticipantKey() const { return m_participant; }
  constexpr const ConferenceKey& GetConferenceKey() const { return m_conference; }
  constexpr bool IsValid() const { return m_participant.IsValid() && m_conference.IsValid(); }
  // The plain id text: participant "-" conference, e.g. "1a-5".
  std::string ToString() const;
  // Adds the member "id" holding the plain id text.
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  constexpr bool operator==(const ParticipantConfLinkKey& o) const {
    return m_participant == o.m_participant && m_conference == o.m_conference;
  }
  constexpr bool operator!=(const ParticipantConfLinkKey& o) const { return !(*this == o); }
  constexpr bool operator<(const ParticipantConfLinkKey& o) const {
    return m_participant < o.m_participant || (m_participant == o.m_participant && m_conference < o.m_conference);
  }

 private:
  ParticipantKey m_participant;
  ConferenceKey m_conference;
};

// A conference bound to a program (or to the conference an IFB link dims):
// (conference, program).
class ConferenceConfLinkKey {
 public:
  constexpr ConferenceConfLinkKey() = default;
  constexpr ConferenceConfLinkKey(const ConferenceKey& conference, const ConferenceKey& program)
      : m_conference(conference), m_program(program) {}

  constexpr const ConferenceKey& GetConferenceKey() const { return m_conference; }
  constexpr const ConferenceKey& GetProgramKey() const { return m_program; }
  constexpr bool IsValid() const { return m_conference.IsValid() && m_program.IsValid(); }
  std::string ToString() const;
  void SerializeTo(JSONValue& object, JSONAllocator& allocator) const;

  constexpr bool operator==(const ConferenceConfLinkKey& o) const {
    return m_conference == o.m_conference && m_program == o.m_program;
  }
  constexpr bool operator!=(const ConferenceConfLinkKey& o) const { return !(*this == o); }
  constexpr bool operator<(const ConferenceConfLinkKey& o) const {
    return m_conference < o.m_conference || (m_conference == o.m_conference && m_program < o.m_program);
  }

 private:
  ConferenceKey m_conference;
  ConferenceKey m_program;
};

// Log forms: the simple keys as ToString(KEY_FORMAT_LOG); the link keys as
// " link[" first " -" second " ]".
std::ostream& operator<<(std::ostream& out, const ParticipantKey& key);
std::ostream& operator<<(std::ostream& out, const ServerKey& key);
std::ostream& operator<<(std::ostream& out, const ConferenceKey& key);
std::ostream& operator<<(std::ostream& out, const ParticipantConfLinkKey& key);
std::ostream& operator<<(std::ostream& out, const ConferenceConfLinkKey& key);

}  // namespace Presence
