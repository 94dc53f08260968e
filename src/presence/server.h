// The presence item of a host the station is connected to (a main station
// or a voice router): its versioned data, its connection status and the
// participants that belong to it.
// Thread rules: data and connection status are guarded by the server type's
// data lock; m_Participants has its own lock. Hooks run after the data lock
// is released.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "presence/collection.h"
#include "presence/itemdata.h"
#include "presence/keys.h"
#include "presence/modelowner.h"
#include "presence/oxpaddress.h"
#include "presence/participant.h"
#include "twfc/fcsharedptr.h"

namespace Presence {

class Server : public FcItem<ServerKey, ServerData>, public FCEnableSharedFromThis<Server> {
 public:
  enum ConnectionStatus : uint32_t { Connecting = 0, Connected = 1, Disconnecting = 2, Disconnected = 3 };

  static const char* GetTypeName() { return "Server"; }

  // Starts Disconnected, without participants.
  Server(const ServerKey& key, ServerData& data);
  ~Server() override;

  void SerializeKey(JSONValue& object, JSONAllocator& allocator) override;
  // On success: OnNameChanged when the name changed, then OnStatusChanged
  // when the key-value map changed.
  bool Update(ServerData& data) override;

  ConnectionStatus GetConnectionStatus() const;
  OXPAddress GetOXPAddress() const;
  std::string GetName() const;
  std::string GetVersion() const;
  std::string GetIP() const;
  uint32_t GetUdpPort() const;
  std::string GetKeyValueText() const;

  // Each stores a changed value and runs its hook; an equal value does
  // nothing.
  void SetConnectionStatus(ConnectionStatus status);  // OnStatusChanged
  void SetOXPAddress(const OXPAddress& address);      // OnOXPAddressChanged
  void SetIP(const std::string& ip);                  // OnIPAddressChanged

  // False for an empty pointer or once torn down.
  bool AddParticipant(const FCSharedPtr<Participant>& participant);
  void RemoveParticipant(const FCSharedPtr<Participant>& participant);
  // Closes and empties the participants, deleting each through owner. True
  // when no deletion failed.
  bool TearDownRelationships(ModelOwner& owner);

  LocalItemCollection<Participant>& GetParticipants() { return m_Participants; }
  const LocalItemCollection<Participant>& GetParticipants() const { return m_Participants; }

  static const char* ConnectionStatusToString(ConnectionStatus status);
  void PrintOn(std::ostream& out) const;

  // Change hooks for derived classes; OnPotentiallyOfflineChanged is not
  // called here.
  virtual void OnNameChanged() = 0;
  virtual void OnStatusChanged() = 0;
  virtual void OnOXPAddressChanged() = 0;
  virtual void OnIPAddressChanged() = 0;
  virtual void OnPotentiallyOfflineChanged() = 0;

 protected:
  const char* GetItemTypeName() const override { return GetTypeName(); }

 private:
  ConnectionStatus m_connectionStatus = Disconnected;  // guarded by DataLock()
  LocalItemCollection<Participant> m_Participants;
};

std::ostream& operator<<(std::ostream& out, const Server& server);

}  // namespace Presence
