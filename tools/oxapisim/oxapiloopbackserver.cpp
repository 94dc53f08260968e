/*
 * Serves SOAP operations on a background thread, one connection at a time, with replies taken from
 * a script set by the owner. Serve gives every accepted connection its own gSOAP context and hooks
 * its receive function, so the raw bytes pile up in a Connection reached through soap->user. gSOAP
 * then calls the matching ns3__ or ns5__ operation, which goes through Begin to record the request
 * and fetch the script before it fills the response. Script and request list are shared with other
 * threads under m_mutex.
 */
#include "oxapisim/oxapiloopbackserver.h"

#include <sys/socket.h>

#include <cstring>

#include "oxapi/soapH.h"

namespace {

// What one connection's service operations see through soap->user.
struct Connection {
  OxapiLoopbackServer* server;
  // Every byte read on the connection: HTTP header and body.
  std::string raw;
  // The receive function that was in place before the hook; RecordingRecv forwards to it.
  size_t (*recv)(struct soap*, char*, size_t);
};

// Takes the place of the context's frecv. It passes the byte count back unchanged, so gSOAP parses
// as if unhooked; a count of 0 adds nothing to the record.
size_t RecordingRecv(struct soap* soap, char* buffer, size_t length) {
  auto* connection = static_cast<Connection*>(soap->user);
  const size_t n = connection->recv(soap, buffer, length);
  connection->raw.append(buffer, n);
  return n;
}

Connection& ConnectionOf(struct soap* soap) { return *static_cast<Connection*>(soap->user); }

// A null pointer becomes an empty string, so the record doesn't tell an absent element from an
// empty one.
std::string Text(const char* text) { return text ? text : ""; }
// The copy belongs to the soap context and lasts until soap_end. Responses need that, because
// gSOAP serializes them after the operation has returned and its local script is gone.
char* Copy(struct soap* soap, const std::string& text) { return soap_strdup(soap, text.c_str()); }

// The request as received: the body after the HTTP header.
std::string Body(const std::string& raw) {
  const size_t end = raw.find("\r\n\r\n");
  // The 4 skips the blank-line marker itself: found at offset 120, the body starts at 124. Without
  // a marker the whole text is returned.
  return end == std::string::npos ? raw : raw.substr(end + 4);
}

// Records the request; answers with the script's fault when one is set.
int Begin(struct soap* soap, OxapiLoopbackServer::Request request, OxapiLoopbackServer::Script* script) {
  Connection& connection = ConnectionOf(soap);
  request.body = Body(connection.raw);
  // Recording comes before the fault check, so requests answered with a fault are listed too.
  connection.server->Record(std::move(request));
  *script = connection.server->GetScript();
  const OxapiLoopbackServer::Fault& fault = script->fault;
  if (!fault.active) return SOAP_OK;
  // Null, unlike an empty string, stands for no fault string at all.
  const char* faultString = fault.hasFaultString ? fault.faultString.c_str() : nullptr;
  const char* detail = fault.detail.empty() ? nullptr : fault.detail.c_str();
  return fault.sender ? soap_sender_fault(soap, faultString, detail) : soap_receiver_fault(soap, faultString, detail);
}

OxapiLoopbackServer::Request AuthenticationRequest(const char* operation, const char* userName, const char* password,
                                                   const char* version, const char* ipAddress, int callId) {
  OxapiLoopbackServer::Request request;
  request.operation = operation;
  request.userName = Text(userName);
  request.password = Text(password);
  request.version = Text(version);
  request.ipAddress = Text(ipAddress);
  request.callId = callId;
  return request;
}

}  // namespace

int ns3__gtwpl_authenticatesoftsetuser(struct soap* soap, char* username, char* hexPaSsmd5Pswd, char* version,
                                       char* ipAddress, int srcCallId, struct ns3__gtwpl_authresponse_t* response) {
  OxapiLoopbackServer::Script script;
  // A nonzero result is the scripted fault; it goes back to gSOAP at once and the response stays
  // unfilled.
  if (int r = Begin(
          soap,
          AuthenticationRequest("authenticatesoftsetuser", username, hexPaSsmd5Pswd, version, ipAddress, srcCallId),
          &script)) {
    return r;
  }
  const OxapiUserAuthResponse& a = script.userAuth;
  response->userStatus = Copy(soap, a.userStatus);
  response->userId = a.userId;
  response->softsetVersionStatus = Copy(soap, a.softsetVersionStatus);
  response->softsetVersionName = Copy(soap, a.softsetVersionName);
  response->softsetVersionUrl = Copy(soap, a.softsetVersionUrl);
  response->softsetAddressStatus = Copy(soap, a.softsetAddressStatus);
  response->routerOxpAddress = Copy(soap, a.routerOxpAddress);
  response->routerInitialKey = Copy(soap, a.routerInitialKey);
  return SOAP_OK;
}

int ns3__gtwpl_authenticatechannel(struct soap* soap, char* username, char* hexPaSsmd5Pswd, char* version,
                                   char* ipAddress, int srcCallId, struct ns3__gtwpl_channel_authresponse_t* response) {
  OxapiLoopbackServer::Script script;
  if (int r = Begin(
          soap, AuthenticationRequest("authenticatechannel", username, hexPaSsmd5Pswd, version, ipAddress, srcCallId),
          &script)) {
    return r;
  }
  const OxapiChannelAuthResponse& a = script.channelAuth;
  response->status = Copy(soap, a.status);
  response->channelId = a.channelId;
  response->channelVersionStatus = Copy(soap, a.channelVersionStatus);
  response->channelVersionName = Copy(soap, a.channelVersionName);
  response->channelVersionUrl = Copy(soap, a.channelVersionUrl);
  response->channelAddressStatus = Copy(soap, a.channelAddressStatus);
  response->routerOxpAddress = Copy(soap, a.routerOxpAddress);
  response->routerInitialKey = Copy(soap, a.routerInitialKey);
  return SOAP_OK;
}

int ns3__gtwpl_setUpdateStatus(struct soap* soap, char* username, int status,
                               struct ns3__gtwpl_setUpdateStatusResponse* response) {
  OxapiLoopbackServer::Request request;
  request.operation = "setUpdateStatus";
  request.userName = Text(username);
  request.status = status;
  OxapiLoopbackServer::Script script;
  // The request is passed by value, so Begin adds the body to its own copy.
  if (int r = Begin(soap, request, &script)) return r;
  response->result = Copy(soap, script.updateStatusResult);
  return SOAP_OK;
}

int ns5__icapi_getAvailableSoftware(struct soap* soap, char* mySoftwareVersion,
                                    struct ns5__icapi_arraysoftware_t* response) {
  OxapiLoopbackServer::Request request;
  request.operation = "getAvailableSoftware";
  request.softwareVersion = Text(mySoftwareVersion);
  OxapiLoopbackServer::Script script;
  if (int r = Begin(soap, request, &script)) return r;
  response->__size = static_cast<int>(script.software.size());
  // One element more than needed keeps the allocation size above zero when the list is empty. The
  // array lives in the soap context, like the strings in it.
  response->item = static_cast<ns5__icapi_softwarefile_t*>(
      soap_malloc(soap, sizeof(ns5__icapi_softwarefile_t) * (script.software.size() + 1)));
  for (size_t i = 0; i < script.software.size(); ++i) {
    response->item[i].filename = Copy(soap, script.software[i].filename);
    response->item[i].version = Copy(soap, script.software[i].version);
    int compatible = script.software[i].isCompatible;
    if (compatible == OxapiLoopbackServer::kCompatibleWhenRunning) {
      const std::string& version = script.software[i].version;
      const std::string asked = request.softwareVersion;
      // For an entry with version "2.1", a station asking with "2.1" or "zel-2.1" gets 1 and one
      // asking with "2.0" gets 0.
      compatible = asked == version || asked == "zel-" + version ? 1 : 0;
    }
    response->item[i].isCompatible = compatible;
  }
  return SOAP_OK;
}

OxapiLoopbackServer::OxapiLoopbackServer(const Options& options) : m_options(options) {}

OxapiLoopbackServer::~OxapiLoopbackServer() { Stop(); }

bool OxapiLoopbackServer::Start(std::string* error) {
  if (!m_options.ownNetworkNamespace && m_options.address.compare(0, 4, "127.") != 0) {
    *error = "the server listens on loopback addresses only";
    return false;
  }
  soap_ssl_init();
  m_listener = soap_new1(SOAP_XML_TREE | SOAP_C_UTFSTRING);
  // Lets a new server bind a port that still has old connections in TIME_WAIT.
  m_listener->bind_flags = SO_REUSEADDR;
  // Sending to a peer that has closed gives an error instead of a SIGPIPE, which would end the
  // process.
  m_listener->socket_flags = MSG_NOSIGNAL;
  // Wakes every 50 ms to look at the stop flag.
  m_listener->accept_timeout = -50000;
  if (!m_options.keyFile.empty() &&
      soap_ssl_server_context(m_listener, SOAP_SSL_NO_AUTHENTICATION, m_options.keyFile.c_str(), nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr)) {
    *error = std::string("TLS set-up failed: ") + (soap_fault_string(m_listener) ?: "");
    soap_free(m_listener);
    m_listener = nullptr;
    return false;
  }
  if (!soap_valid_socket(soap_bind(m_listener, m_options.address.c_str(), m_options.port, 16))) {
    *error = std::string("bind failed: ") + (soap_fault_string(m_listener) ?: "");
    soap_free(m_listener);
    m_listener = nullptr;
    return false;
  }
  sockaddr_storage bound{};
  socklen_t length = sizeof(bound);
  // With port 0 the system picks the port at bind time, so the real number has to be read back
  // from the socket.
  getsockname(m_listener->master, reinterpret_cast<sockaddr*>(&bound), &length);
  m_port = ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  // Cleared before the thread starts: Stop leaves the flag set, and Serve would otherwise return
  // at once after a restart.
  m_stop = false;
  m_thread = pruntime::StartThread(pruntime::ThreadOptions("OxapiServer"), [this] { Serve(); });
  return true;
}

// The thread is joined before the listener is freed, because Serve uses it until it returns. A
// connection being served is finished first, as the flag is looked at only between connections.
// With no listener left, the cleanup is skipped.
void OxapiLoopbackServer::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  if (m_listener != nullptr) {
    soap_destroy(m_listener);
    soap_end(m_listener);
    soap_free(m_listener);
    m_listener = nullptr;
  }
}

void OxapiLoopbackServer::Serve() {
  while (!m_stop) {
    // An accept that timed out or failed leads back to the stop flag.
    if (!soap_valid_socket(soap_accept(m_listener))) continue;
    struct soap* copy = soap_copy(m_listener);
    // The old frecv is saved before line-up of the hook; taken afterwards, RecordingRecv would
    // call itself without end. The context points at this local, so it must be freed within the
    // same pass.
    Connection connection{this, std::string(), copy->frecv};
    copy->user = &connection;
    copy->frecv = RecordingRecv;
    // Positive values are seconds. They keep a silent client from blocking the only serving
    // thread, and with it Stop, indefinitely.
    copy->recv_timeout = 5;
    copy->send_timeout = 5;
    // A failed TLS handshake skips serving but still reaches the cleanup below.
    if (m_options.keyFile.empty() || soap_ssl_accept(copy) == SOAP_OK) soap_serve(copy);
    // Managed objects go first, then temporary data such as the copied strings, and the context
    // last.
    soap_destroy(copy);
    soap_end(copy);
    soap_free(copy);
  }
}

void OxapiLoopbackServer::SetScript(const Script& script) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_script = script;
}

// Returns a copy, so a script set while a request is being answered doesn't alter that answer.
OxapiLoopbackServer::Script OxapiLoopbackServer::GetScript() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_script;
}

std::vector<OxapiLoopbackServer::Request> OxapiLoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

void OxapiLoopbackServer::Record(Request request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requests.push_back(std::move(request));
}
