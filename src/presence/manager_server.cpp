// Server operations of the presence manager: servers coming online, being
// updated and leaving the model with their participants.
#include <boost/assert.hpp>

#include "presence/manager.h"
#include "twfc/fctrace.h"

namespace Presence {

namespace {
const char* const kServerCategory = "Presence";
}  // namespace

// BOOST_ASSERT expands to nothing when assertions are disabled, so the collection has to exist
// before this or another lookup here is called.
FCSharedPtr<Server> Manager::GetServerFromId(const ServerKey& key) const {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  return m_ServerCollection->Find(key);
}

// Compares all four groups, so a participant's address finds nothing until GetServerAddress() has
// cleared its last group.
FCSharedPtr<Server> Manager::GetServer(const OXPAddress& address) const {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  return m_ServerCollection->FindFirst([&](const Server& server) { return server.GetOXPAddress() == address; });
}

// Compares the texts exactly; two spellings of one IP address count as different servers.
FCSharedPtr<Server> Manager::GetServerByIp(const std::string& ip) const {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  return m_ServerCollection->FindFirst([&](const Server& server) { return server.GetIP() == ip; });
}

// Returns the server already known under the key or, failing that, under the IP; otherwise creates
// one. Null means that the key was invalid or the collection gave no server back.
FCSharedPtr<Server> Manager::AddServer(const ServerKey& key, const std::string& name, const std::string& ip,
                                       const OXPAddress& address, const std::string& version) {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  FC_TRACE(FC_TRACE_PROTOCOL, kServerCategory,
           "AddServer( '" << key << "', '" << name << "', '" << ip << "', '" << address << "', '" << version << " )");
  // Without an IP the search is skipped and the request goes straight to AddOrUpdate. The key is
  // tried before the IP, so a server that returns with a new IP is still recognised by its key.
  if (!ip.empty()) {
    FCSharedPtr<Server> known = GetServerFromId(key);
    if (!known) known = GetServerByIp(ip);
    if (known) {
      FC_TRACE(FC_TRACE_DETAIL, kServerCategory,
               "AddServer(): Server('" << key << "') already exists. "
                                       << "Updating OXPAddress/IP to '" << address << "-" << ip << "'");
      // Only address and IP are refreshed. A server found by IP keeps the key it was stored under,
      // the passed name and version are not applied, and DidAddServer() does not run.
      known->SetOXPAddress(address);
      known->SetIP(ip);
      return known;
    }
  }
  // Checked only after the search, so a caller with an invalid key can still reach a known server
  // through its IP.
  if (!key.IsValid()) {
    FC_TRACE(FC_TRACE_ERROR, kServerCategory, "AddServer(): refusing server with invalid key" << key);
    return nullptr;
  }
  ServerData data(name, version, address, ip);
  FCSharedPtr<Server> server = m_ServerCollection->AddOrUpdate(key, data);
  if (!server) {
    FC_TRACE(FC_TRACE_ERROR, kServerCategory,
             "AddServer(): Failed to instantiate new Server( " << key << ", '" << name << ", '" << ip << "', '"
                                                               << address << "', '" << version << "' )");
    return nullptr;
  }
  // Runs only after the collection has handed back a server, so the hook never receives null.
  DidAddServer(server);
  return server;
}

// Marks a server connected, registering it first if needed. The address is in and out: an unset
// one is replaced in the caller's variable too.
bool Manager::ServerOnline(const std::string& ip, OXPAddress& address, const std::string& version,
                           const std::string& name, const ServerKey& key) {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  FC_TRACE(FC_TRACE_DETAIL, kServerCategory,
           "ServerOnline("
               << " ip=" << ip << " oxp=" << address << " version=" << version << " name=" << name << " key=" << key
               << " )");
  if (!ip.empty()) {
    // Needs IP and address to match. If only the IP matches, AddServer() below finds the same
    // server and moves it to the new address.
    FCSharedPtr<Server> known = m_ServerCollection->FindFirst(
        [&](const Server& server) { return server.GetIP() == ip && server.GetOXPAddress() == address; });
    if (known) {
      FC_TRACE(FC_TRACE_DETAIL, kServerCategory,
               "ServerOnline(): Already registered status:" << static_cast<uint32_t>(known->GetConnectionStatus()));
      known->SetConnectionStatus(Server::Connected);
      return true;
    }
  }
  // Replaced before AddServer(), so 0:0:0:1 is stored as 0:0:1:0, whose last group is 0 as a
  // server address requires.
  if (address.IsUnset()) address = OXPAddress(OXPAddress::kDefaultServer);
  FCSharedPtr<Server> server = AddServer(key, name, ip, address, version);
  if (!server) return false;
  server->SetConnectionStatus(Server::Connected);
  return true;
}

// Relationships are torn down while the server is still in the collection, and the result is that
// of the removal alone.
bool Manager::DeleteServer(const FCSharedPtr<Server>& server) {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  if (!server) {
    FC_TRACE(FC_TRACE_VERBOSE, kServerCategory, "DeleteServer(NULL): NULL pointer to Server passed in.");
    return false;
  }
  // A participant that cannot be fully deleted still leaves the server; the
  // link deletion logs what failed.
  server->TearDownRelationships(*this);
  return m_ServerCollection->Remove(server);
}

// An IP without a server gives a null pointer, which the other overload turns into false.
bool Manager::DeleteServer(const std::string& ip) {
  FC_TRACE(FC_TRACE_PROTOCOL, kServerCategory, "DeleteServer( ip=" << ip << " )");
  return DeleteServer(GetServerByIp(ip));
}

bool Manager::ServerOffline(const std::string& ip) {
  FC_TRACE(FC_TRACE_DETAIL, kServerCategory, "ServerOffline( " << ip << " )");
  const bool deleted = DeleteServer(ip);
  if (!deleted) FC_TRACE(FC_TRACE_DETAIL, kServerCategory, "Server Not Found. Removed already?");
  return deleted;
}

// The callback returns false at the second connected server, when the answer is settled; one
// connected server among five still gives false.
bool Manager::HasMultipleConnectedServers() const {
  BOOST_ASSERT(m_ServerCollection != nullptr);
  int connected = 0;
  m_ServerCollection->ForEach([&](const FCSharedPtr<Server>& server) {
    if (server->GetConnectionStatus() == Server::Connected) ++connected;
    return connected < 2;
  });
  return connected >= 2;
}

}  // namespace Presence
