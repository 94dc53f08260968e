// The relays' conference links as the host connection manager and the
// presence client layer make them: the conference request goes through the
// client manager, the link is looked up and made for the station's own
// participant of the relays' connection (the task's participant key), and
// followed until the host completes it. The application installs it with
// ZELConfig::SetRelayConferenceLinkServices.
// Thread rules: any thread; it keeps no state of its own beyond the
// references handed in.
#pragma once

#include <functional>
#include <memory>

#include "core/config/configservices.h"

class IClientManager;
namespace IClient {
class Manager;
}

class ClientRelayConferenceLinkServices : public IRelayConferenceLinkServices {
 public:
  // The connection of the relays' links (the station configuration's GPIO
  // connection key).
  typedef std::function<uint32_t()> ConnectionSource;

  ClientRelayConferenceLinkServices(IClientManager& clients, IClient::Manager& presence, ConnectionSource connection);

  std::shared_ptr<Presence::ParticipantConfLink> GetParticipantConfLink(uint32_t conferenceKey) override;
  void UpdateConference(uint32_t connectionKey, uint32_t conferenceKey, int mode) override;
  std::shared_ptr<Presence::ParticipantConfLink> JoinConferenceAndTrackIncomplete(uint32_t conferenceKey) override;

 private:
  // 0 when the connection has no task (or none is set).
  uint32_t PrincipalParticipant(uint32_t connectionKey);

  IClientManager& m_clients;
  IClient::Manager& m_presence;
  ConnectionSource m_connection;
};
