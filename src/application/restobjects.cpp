#include "application/restobjects.h"

#include "application/appclient.h"
#include "core/config/zelconfig.h"
#include "presence/manager.h"
#include "presence/participant.h"
#include "rest/restroutes.h"
#include "rest/schemacache.h"

CRestObjects::CRestObjects(CAppClient& application, REST::api::DevicesClient* devices)
    : m_application(application),
      m_devices(devices),
      m_powerline(application.GetPowerlineDevice()),
      m_liveStatus(*this),
      // The credential the station presents to its hosts: the hosts hold it.
      m_authorization([this] { return m_application.Config().GetHostCredential(); }) {}

CRestObjects::~CRestObjects() = default;

const http::RouteNode* CRestObjects::Routes(REST::api::PortsClient* ports, StackingRoutes::Interface* stacking) {
  return GetRestRoutes(&m_capabilities, m_devices.get(), ports, &m_endpoints, &m_liveStatus, &m_utilities, stacking,
                       &m_powerline, &m_authorization);
}

std::unique_ptr<http::SchemaResolver> CRestObjects::MakeSchemaResolver() {
  return std::unique_ptr<http::SchemaResolver>(new REST::utils::SchemaCache());
}

bool CRestObjects::GetMainParticipant(Participant& participant) {
  if (!m_application.GetMainClient()) return false;
  const Presence::ParticipantKey key = m_application.GetMainParticipantKey();
  const FCSharedPtr<Presence::Participant> found = m_application.PresenceModel().GetParticipant(key);
  if (!found) return false;
  participant.key = key.GetId();
  participant.name = found->GetName();
  participant.status = found->StatusToString();
  return true;
}

uint32_t CRestObjects::GetUserId() { return m_application.Config().GetUserId(); }

std::string CRestObjects::GetStationName() { return m_application.Config().GetStationName(); }

void CRestObjects::AddKeysets(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) {
  m_application.KeysetsToJson(object, allocator);
}
