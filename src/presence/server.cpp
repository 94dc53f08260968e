/*
 * Keeps the record and connection status of one host, together with the participants that belong
 * to it. Changes are compared and stored under the data lock, and the hooks run once it is
 * released, so they may use the getters. The participants live in a collection with its own lock,
 * filled and emptied by AddParticipant and RemoveParticipant. TearDownRelationships closes that
 * collection and deletes its participants through the owner; it belongs before destruction, since
 * the destructor merely logs participants that are still present.
 */
#include "presence/server.h"

#include <boost/assert.hpp>
#include <ostream>

#include "presence/locks.h"
#include "twfc/fctrace.h"

namespace Presence {

Server::Server(const ServerKey& key, ServerData& data) : FcItem(key, data) {}

Server::~Server() {
  if (!m_Participants.IsEmpty()) {
    FC_TRACE(FC_TRACE_ERROR, "Collections",
             "~Server() ALERT: Server destruction while participants still referenced" << m_key);
  }
}

void Server::SerializeKey(JSONValue& object, JSONAllocator& allocator) { m_key.SerializeTo(object, allocator); }

bool Server::Update(ServerData& data) {
  bool nameChanged = false;
  bool kvpChanged = false;
  {
    WriteLock lock(DataLock());
    // Merge overwrites m_data, so the old texts are copied for the comparison. Only the name and
    // the key-value text are compared; a merge that alters neither returns true without running a
    // hook.
    const std::string name = m_data.GetName();
    const std::string kvp = m_data.GetKeyValueText();
    if (!m_data.Merge(data)) return false;
    nameChanged = name != m_data.GetName();
    kvpChanged = kvp != m_data.GetKeyValueText();
  }
  if (nameChanged) OnNameChanged();
  if (kvpChanged) OnStatusChanged();
  return true;
}

Server::ConnectionStatus Server::GetConnectionStatus() const {
  ReadLock lock(DataLock());
  return m_connectionStatus;
}

OXPAddress Server::GetOXPAddress() const {
  ReadLock lock(DataLock());
  return m_data.GetOXPAddress();
}

std::string Server::GetName() const {
  ReadLock lock(DataLock());
  return m_data.GetName();
}

std::string Server::GetVersion() const {
  ReadLock lock(DataLock());
  return m_data.GetAppVersion();
}

std::string Server::GetIP() const {
  ReadLock lock(DataLock());
  return m_data.GetIP();
}

uint32_t Server::GetUdpPort() const {
  ReadLock lock(DataLock());
  return m_data.GetUdpPort();
}

std::string Server::GetKeyValueText() const {
  ReadLock lock(DataLock());
  return m_data.GetKeyValueText();
}

void Server::SetConnectionStatus(ConnectionStatus status) {
  {
    WriteLock lock(DataLock());
    // The connection status lives beside m_data, not in it. Its hook is the one Update runs for a
    // new key-value text, so an OnStatusChanged implementation cannot tell from the call which of
    // the two changed.
    if (m_connectionStatus == status) return;
    m_connectionStatus = status;
  }
  OnStatusChanged();
}

void Server::SetOXPAddress(const OXPAddress& address) {
  {
    WriteLock lock(DataLock());
    if (m_data.GetOXPAddress() == address) return;
    m_data.SetOXPAddress(address);
  }
  OnOXPAddressChanged();
}

void Server::SetIP(const std::string& ip) {
  {
    WriteLock lock(DataLock());
    if (m_data.GetIP() == ip) return;
    m_data.SetIP(ip);
  }
  OnIPAddressChanged();
}

bool Server::AddParticipant(const FCSharedPtr<Participant>& participant) {
  if (!participant) {
    FC_TRACE(FC_TRACE_VERBOSE, "Collections", "AddParticipant(NULL)");
    return false;
  }
  FC_TRACE(FC_TRACE_VERBOSE, "Collections",
           "AddParticipant( " << participant->GetKey() << " name:" << participant->GetName());
  // AddOrUpdate refuses once teardown has closed the collection, so a late participant cannot join
  // a server that is leaving the model.
  if (!m_Participants.AddOrUpdate(participant)) {
    FC_TRACE(FC_TRACE_LIFE, "Collections", "m_Participants.Add() failed, collection closed");
    return false;
  }
  return true;
}

void Server::RemoveParticipant(const FCSharedPtr<Participant>& participant) {
  if (!participant) {
    FC_TRACE(FC_TRACE_VERBOSE, "Collections", "RemoveParticipant(NULL)");
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, "Collections", "RemoveParticipant( " << participant->GetKey() << " )");
  m_Participants.Remove(participant);
}

bool Server::TearDownRelationships(ModelOwner& owner) {
  struct ParticipantCleanUp : CollectionIteratorDelegate<Participant> {
    explicit ParticipantCleanUp(ModelOwner& o) : owner(o) {}
    bool Visit(FCSharedPtr<Participant>& participant) override {
      // A failed deletion is remembered but does not end the walk, so one failure among three
      // participants still lets the other two be tried, and the result is false.
      if (!owner.DeleteParticipant(participant->GetKey())) failed = true;
      return true;
    }
    ModelOwner& owner;
    bool failed = false;
  } cleanUp(owner);
  m_Participants.RemoveAll(cleanUp, true);
  return !cleanUp.failed;
}

const char* Server::ConnectionStatusToString(ConnectionStatus status) {
  switch (status) {
    case Connecting:
      return "Connecting";
    case Connected:
      return "Connected";
    case Disconnecting:
      return "Disconnecting";
    case Disconnected:
      return "Disconnected";
  }
  // Reached only by a value outside the enumeration, for example a cast number such as 4. Where
  // assertions are compiled out, the caller gets an empty text.
  BOOST_ASSERT(false);
  return "";
}

void Server::PrintOn(std::ostream& out) const {
  // Each getter takes the data lock for itself, so it must not be held here, and the printed
  // values may stem from different moments.
  out << "[" << m_key << " name=\"" << GetName() << "\""
      << " oxp=" << GetOXPAddress() << " ip=" << GetIP() << ":" << std::dec << GetUdpPort()
      << " version=" << GetVersion() << " status=" << ConnectionStatusToString(GetConnectionStatus());
  const std::string kvp = GetKeyValueText();
  if (kvp != "{}") out << " kvp=" << kvp;
  out << " ]";
}

std::ostream& operator<<(std::ostream& out, const Server& server) {
  server.PrintOn(out);
  return out;
}

}  // namespace Presence
