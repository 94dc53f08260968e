/*
 * Turns the keys of the presence model into text and JSON ids, and checks that a conference key
 * fits the narrower type it is converted to. Single keys share FormatId for their text and write a
 * numeric "id"; link keys join the texts of their two halves and write that as a string "id". The
 * stream operators use the log form, which the checks rely on when they trace a wrong key.
 */
#include "presence/keys.h"

#include <boost/assert.hpp>
#include <iomanip>
#include <ostream>
#include <sstream>

#include "twfc/fctrace.h"

namespace Presence {
namespace {

// The flags combine. For id 26, no flags give "1a", padding gives "0000001a", and the log flag
// with a participant prefix gives " part-key[ 1a ]".
std::string FormatId(uint32_t id, unsigned flags, const char* prefix) {
  std::ostringstream out;
  if (flags & KEY_FORMAT_LOG) out << prefix;
  // setw affects only the next output, so it has to come after the prefix and directly before the
  // id.
  if (flags & KEY_FORMAT_PAD) out << std::setfill('0') << std::setw(8);
  out << std::hex << id << std::dec;
  if (flags & KEY_FORMAT_LOG) out << " ]";
  return out.str();
}

// A JSON number, unlike the hexadecimal text form: id 26 is written as 26, not "1a".
void AddUIntId(uint32_t id, JSONValue& object, JSONAllocator& allocator) {
  object.AddMember("id", JSONValue(id), allocator);
}

// Copies the text into the allocator, as callers pass the temporary result of ToString.
void AddTextId(const std::string& id, JSONValue& object, JSONAllocator& allocator) {
  object.AddMember("id", JSONValue(id.c_str(), static_cast<rapidjson::SizeType>(id.size()), allocator), allocator);
}

// The tests must stay in ascending order, with 0 first, because each one checks only its upper
// bound. Stacked groups have no prefix of their own.
const char* ConferencePrefix(uint32_t id) {
  if (id == 0) return " null-key[ ";
  if (id <= ConferenceKey::kStaticLast) return " conf-key[ ";
  if (id <= ConferenceKey::kPrivateLast) return " priv-key[ ";
  return " prog-key[ ";
}

}  // namespace

std::string ParticipantKey::ToString(unsigned flags) const { return FormatId(m_id, flags, " part-key[ "); }
void ParticipantKey::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddUIntId(m_id, object, allocator);
}

std::string ServerKey::ToString(unsigned flags) const { return FormatId(m_id, flags, " server-key[ "); }
void ServerKey::SerializeTo(JSONValue& object, JSONAllocator& allocator) const { AddUIntId(m_id, object, allocator); }

// The prefix follows the range of the id, not the C++ type holding it.
std::string ConferenceKey::ToString(unsigned flags) const { return FormatId(m_id, flags, ConferencePrefix(m_id)); }
void ConferenceKey::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddUIntId(m_id, object, allocator);
}

StaticConferenceKey::StaticConferenceKey(uint32_t id) : ConferenceKey(id) { validate_invariants(); }
StaticConferenceKey::StaticConferenceKey(const ConferenceKey& key) : ConferenceKey(key) { validate_invariants(); }

// An unassigned key passes. The trace comes before the assertion, so a program key is logged even
// in builds where BOOST_ASSERT does nothing; other unfitting ids meet only the assertion.
void StaticConferenceKey::validate_invariants() const {
  if (IsProgram()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "Converted ProgramKey as StaticConferenceKey" << *this);
  }
  BOOST_ASSERT(IsUnassigned() || IsStatic());
}

ProgramKey::ProgramKey(uint32_t id) : ConferenceKey(id) { validate_invariants(); }
ProgramKey::ProgramKey(const ConferenceKey& key) : ConferenceKey(key) { validate_invariants(); }

// Mirrors the static check: unassigned passes, and a static key is traced before the assertion.
void ProgramKey::validate_invariants() const {
  if (IsStatic()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections", "Converted StaticConferenceKey as ProgramKey" << *this);
  }
  BOOST_ASSERT(IsUnassigned() || IsProgram());
}

ConferenceGroupKey::ConferenceGroupKey(uint32_t id) : ConferenceKey(id) { validate_invariants(); }
ConferenceGroupKey::ConferenceGroupKey(const ConferenceKey& key) : ConferenceKey(key) { validate_invariants(); }

// Stricter than the two checks above, with no exception for an unassigned key and no trace.
void ConferenceGroupKey::validate_invariants() const { BOOST_ASSERT(IsStacked()); }

// The participant half comes first; this text is also the link's JSON id, so order and separator
// are part of what readers see.
std::string ParticipantConfLinkKey::ToString() const {
  return m_participant.ToString() + "-" + m_conference.ToString();
}
void ParticipantConfLinkKey::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddTextId(ToString(), object, allocator);
}

// Here the conference comes first and the program second.
std::string ConferenceConfLinkKey::ToString() const { return m_conference.ToString() + "-" + m_program.ToString(); }
void ConferenceConfLinkKey::SerializeTo(JSONValue& object, JSONAllocator& allocator) const {
  AddTextId(ToString(), object, allocator);
}

std::ostream& operator<<(std::ostream& out, const ParticipantKey& key) { return out << key.ToString(KEY_FORMAT_LOG); }
std::ostream& operator<<(std::ostream& out, const ServerKey& key) { return out << key.ToString(KEY_FORMAT_LOG); }
std::ostream& operator<<(std::ostream& out, const ConferenceKey& key) { return out << key.ToString(KEY_FORMAT_LOG); }
// Each half prints with its own prefix and brackets, so participant 0x1a starts the text as "
// link[ part-key[ 1a ] -".
std::ostream& operator<<(std::ostream& out, const ParticipantConfLinkKey& key) {
  return out << " link[" << key.GetParticipantKey() << " -" << key.GetConferenceKey() << " ]";
}
std::ostream& operator<<(std::ostream& out, const ConferenceConfLinkKey& key) {
  return out << " link[" << key.GetConferenceKey() << " -" << key.GetProgramKey() << " ]";
}

}  // namespace Presence
