/*
 * Connects the REST handler objects to the application: the handlers call back through the
 * interfaces this class implements privately, and most of these callbacks become one CAppClient
 * call inside the gate. Results leave the gated lambda through a local captured by reference and
 * preset to false or empty, which is therefore also the answer when the gate is closed. Routes
 * hands the members' addresses to the route tree, so this object must outlive the serving of those
 * routes.
 */
#include "application/restobjects.h"

#include "application/appclient.h"
#include "core/config/zelconfig.h"
#include "presence/manager.h"
#include "presence/participant.h"
#include "rest/restroutes.h"
#include "rest/schemacache.h"
#include "twfc/fcevent.h"
#include "twfc/fctrace.h"
#include "twfc/jsonutils.h"

// Base classes are built before members, so *this can already be passed to members as an interface
// reference. The credential is given as a function and is read from the configuration when that
// function runs, not here.
CRestObjects::CRestObjects(CAppClient& application, std::shared_ptr<CRestGate> gate)
    : m_application(application),
      m_gate(std::move(gate)),
      m_endpoints(*this),
      m_utilities(application.Config(), *this, application.GetPairingControl(), application.GetFirmwareUpdate()),
      m_powerline(application.GetPowerlineDevice()),
      m_liveStatus(*this),
      // The credential the station presents to its hosts: the hosts hold it.
      m_authorization([this] { return m_application.Config().GetHostCredential(); }) {}

CRestObjects::~CRestObjects() = default;

const http::RouteNode* CRestObjects::Routes() {
  return GetRestRoutes(&m_capabilities, &m_devices, &m_ports, &m_endpoints, &m_liveStatus, &m_utilities, &m_stacking,
                       &m_powerline, &m_authorization);
}

std::unique_ptr<http::SchemaResolver> CRestObjects::MakeSchemaResolver() {
  return std::unique_ptr<http::SchemaResolver>(new REST::utils::SchemaCache());
}

// ---- live status ----

bool CRestObjects::GetMainParticipant(Participant& participant) {
  // Stays false for a closed gate, no main client, or a key the presence model does not hold. The
  // returns inside leave only the lambda, and participant is not written before all checks have
  // passed.
  bool found = false;
  m_gate->Run([&] {
    if (!m_application.GetMainClient()) return;
    const Presence::ParticipantKey key = m_application.GetMainParticipantKey();
    const FCSharedPtr<Presence::Participant> item = m_application.PresenceModel().GetParticipant(key);
    if (!item) return;
    participant.key = key.GetId();
    participant.name = item->GetName();
    participant.status = item->StatusToString();
    found = true;
  });
  return found;
}

uint32_t CRestObjects::GetUserId() { return m_application.Config().GetUserId(); }

std::string CRestObjects::GetStationName() { return m_application.Config().GetStationName(); }

void CRestObjects::AddKeysets(JSONValue& object, TarnwickMemoryPoolAllocator& allocator) {
  // With the gate closed, an empty array is added instead, so the reply still has its "keysets"
  // member.
  if (!m_gate->Run([&] { m_application.KeysetsToJson(object, allocator); })) {
    object.AddMember("keysets", JSONValue(rapidjson::kArrayType), allocator);
  }
}

// ---- endpoint routes ----

void CRestObjects::SetStationName(const std::string& name) {
  m_gate->Run([&] { m_application.SetStationName(name); });
}

bool CRestObjects::LabelFitsDisplay(const std::string& label) { return m_application.Config().LabelFitsDisplay(label); }

void CRestObjects::LoadRole(const std::string& uri) {
  m_gate->Run([&] { m_application.LoadRole(uri); });
}

bool CRestObjects::ChangeState(const JSONDocument& body) {
  bool changed = false;
  // False means either that the gate was closed or that the application itself answered false.
  m_gate->Run([&] { changed = m_application.ChangeState(JSONUtils::GetInt(body, "state")); });
  return changed;
}

std::vector<int> CRestObjects::ReadOptos() {
  std::vector<int> values;
  m_gate->Run([&] { values = m_application.ReadOptos(); });
  return values;
}

// ---- maintenance routes ----

bool CRestObjects::PostUiEvent(fcEvent* event) {
  // Once the gate is closed nobody else takes the event, so it is deleted below. After false the
  // caller must neither use nor delete it.
  if (m_gate->Run([&] { m_application.Post(event, false); })) return true;
  FC_TRACE(FC_TRACE_ERROR, "ZELAppClient", "CRestObjects::PostUiEvent - the application is going; event dropped");
  delete event;
  return false;
}

bool CRestObjects::RunOnUiThread(std::function<void()> work) {
  // True means the work was handed to the application; it says nothing about the outcome of the
  // work.
  return m_gate->Run([&] { m_application.RunOnUiThread(std::move(work)); });
}

bool CRestObjects::DumpScreen(std::ostream& out, bool menu) {
  bool dumped = false;
  m_gate->Run([&] { dumped = m_application.DumpScreen(out, menu); });
  return dumped;
}

void CRestObjects::FrontPanelButtons(int32_t key, int32_t keyset, int32_t value) {
  m_gate->Run([&] { m_application.FrontPanelButtons(key, keyset, value); });
}

void CRestObjects::ApplyConfigs(const JSONValue& configs) {
  m_gate->Run([&] { m_application.ApplyConfigs(configs); });
}

void CRestObjects::WritePresence(std::ostream& out) {
  m_application.PresenceModel().PrintOn(out, true, Presence::Manager::DUMP_JSON);
}

bool CRestObjects::IsPaired() { return m_application.IsPaired(); }
