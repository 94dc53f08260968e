/*
 * Chooses the kind of data link for a host call and passes the link's notifications on to the
 * client OXP manager. The choice rests on the connection kind that the manager's MakeCall stores
 * on the connection, so that kind has to be set before the call is established. The endpoint keeps
 * only a reference to the manager, which must outlive it.
 */
#include "core/hostlink/clientoxpdataendpoint.h"

#include "core/hostlink/clientoxpmanager.h"
#include "interface/oxpconnectiondatacall.h"
#include "oxp/oxp_connection.h"
#include "sess/sessdataconnection.h"
#include "sess/tarnwickdataconnection.h"
#include "twfc/fctrace.h"

namespace {
constexpr const char* kDataEndpointCategory = "Collections";
}

IClientOxpDataEndpoint::IClientOxpDataEndpoint(IClientOxpManager& manager)
    : IClientHostMessageEndpoint(manager.HostMessages()), m_manager(manager) {
  FC_TRACE(FC_TRACE_LINK, kDataEndpointCategory, "IClientOxpDataEndpoint::CTOR");
}

IClientOxpDataEndpoint::~IClientOxpDataEndpoint() {
  FC_TRACE(FC_TRACE_LINK, kDataEndpointCategory, "IClientOxpDataEndpoint::DTOR");
}

// Only an empty call gives an empty result. A call of another class, or one without a connection,
// is not a matrix call and gets a session link. Connection types 4 and 5 both arrive here as kind
// 1.
FCSharedPtr<CDataConnection> IClientOxpDataEndpoint::CreateConnection(WORD token,
                                                                      const FCSharedPtr<IOxpDataCall>& call) {
  FC_TRACE(FC_TRACE_VERBOSE, kDataEndpointCategory, "IClientOxpDataEndpoint::CreateConnection()");
  if (!call) return FCSharedPtr<CDataConnection>();
  const auto* oxpCall = dynamic_cast<const OxpConnectionDataCall*>(call.get());
  const bool matrix =
      oxpCall != nullptr && oxpCall->GetConnection() && oxpCall->GetConnection()->GetConnectionKind() == 1;
  if (matrix) return std::make_shared<CTarnwickDataConnection>(*this, token, call);
  return std::make_shared<CSessDataConnection>(*this, token, call);
}

void IClientOxpDataEndpoint::OnDataConnected(const WORD& token) { m_manager.OnDataConnected(token); }
void IClientOxpDataEndpoint::OnDataDisconnected(const WORD& token) { m_manager.OnDataDisconnected(token); }
void IClientOxpDataEndpoint::OnKeepAliveMissed(const WORD& token) { m_manager.OnKeepAliveMissed(token); }
void IClientOxpDataEndpoint::OnKeepAliveRecovered(const WORD& token) { m_manager.OnKeepAliveRecovered(token); }

// The false return is the refusal; the text array and the reply are left untouched.
bool IClientOxpDataEndpoint::OnPanelTypeRequest(const WORD& token, FCStringArray&, Datacom::pan_type_var_reply_t&) {
  FC_TRACE(FC_TRACE_ERROR, kDataEndpointCategory,
           "IClientOxpDataEndpoint::OnPanelTypeRequest() variable reply not supported, refused, token=" << token);
  return false;
}
