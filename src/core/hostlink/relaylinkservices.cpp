/*
 * Finds or makes conference links for whichever participant currently stands behind the relays'
 * connection. Lookup and join both ask m_connection for the connection key on every call, turn it
 * into a participant key through the client manager, and address the presence layer with the pair
 * of participant and conference. UpdateConference skips that translation and passes its caller's
 * connection key on.
 */
#include "core/hostlink/relaylinkservices.h"

#include "base/clientpresencemanager.h"
#include "core/hostlink/iclientmanager.h"
#include "twfc/fctrace.h"

namespace {
const char* const kRelayLinkCategory = "ICL-MGR";
}

ClientRelayConferenceLinkServices::ClientRelayConferenceLinkServices(IClientManager& clients,
                                                                     IClient::Manager& presence,
                                                                     ConnectionSource connection)
    : m_clients(clients), m_presence(presence), m_connection(std::move(connection)) {}

uint32_t ClientRelayConferenceLinkServices::PrincipalParticipant(uint32_t connectionKey) {
  // Key 0 stands for no connection, so it is answered without asking the client manager.
  if (connectionKey == 0) return 0;
  return m_clients.GetParticipantKey(static_cast<int32_t>(connectionKey));
}

std::shared_ptr<Presence::ParticipantConfLink> ClientRelayConferenceLinkServices::GetParticipantConfLink(
    uint32_t conferenceKey) {
  const uint32_t participant = PrincipalParticipant(m_connection());
  // No participant means no key to look up. This returns null silently, whereas the join below
  // traces an error in the same case.
  if (participant == 0) return nullptr;
  return m_presence.GetParticipantConfLink(
      Presence::ParticipantConfLinkKey(Presence::ParticipantKey(participant), Presence::ConferenceKey(conferenceKey)));
}

void ClientRelayConferenceLinkServices::UpdateConference(uint32_t connectionKey, uint32_t conferenceKey, int mode) {
  m_clients.UpdateConference(static_cast<int32_t>(connectionKey), conferenceKey, static_cast<uint32_t>(mode));
}

std::shared_ptr<Presence::ParticipantConfLink> ClientRelayConferenceLinkServices::JoinConferenceAndTrackIncomplete(
    uint32_t conferenceKey) {
  // Read once, so that the participant lookup, the trace and the join all use the same connection
  // even if the source's answer changes meanwhile.
  const uint32_t connection = m_connection();
  const uint32_t participant = PrincipalParticipant(connection);
  if (participant == 0) {
    FC_TRACE(FC_TRACE_ERROR, kRelayLinkCategory,
             "ClientRelayConferenceLinkServices::JoinConferenceAndTrackIncomplete() no task for connection "
                 << connection << ", conference " << conferenceKey << " not joined");
    return nullptr;
  }
  return m_presence.JoinConferenceAndTrackIncomplete(
      connection,
      Presence::ParticipantConfLinkKey(Presence::ParticipantKey(participant), Presence::ConferenceKey(conferenceKey)),
      Presence::CONF_REQUEST_LISTEN);
}
