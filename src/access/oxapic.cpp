#include "access/oxapic.h"

#include <openssl/crypto.h>
#include <sys/socket.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <istream>
#include <mutex>
#include <ostream>

#include "oxapi/soapH.h"
#include "platform/paths.h"
#include "twfc/fctrace.h"

// The runtime looks the namespace table up by this global name.
SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns3", "urn:gtwpl", nullptr, nullptr},
    {"ns5", "urn:icapi", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace {

const char* const kOxapiCategory = "ICL-MGR";
// The board's own certificate authorities, used when no certificate file is
// given.
const char* const kDefaultCaDirectory = "/etc/ssl/certs";
// No reply of this service comes near this size; a larger one is refused
// before it is read whole.
const unsigned kMaxReplyBytes = 1024 * 1024;

std::once_flag g_runtimeInitOnce;
// The runtime's own HTTP header parser, the same for every context.
int (*g_runtimeParseHeader)(struct soap*, const char*, const char*) = nullptr;

// The text as the runtime takes it: it reads the strings it serialises and
// never writes them.
char* SoapText(const std::string& text) { return const_cast<char*>(text.c_str()); }

std::string CopyText(const char* text) { return text ? std::string(text) : std::string(); }

// A fault string read as a decimal number the way atoi reads it (leading
// blanks, a sign, digits up to the first other character). 0 when it holds
// no number or one outside the range of int.
int FaultNumber(const char* text) {
  if (text == nullptr) return 0;
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

bool IsSoapFault(int r) { return r == SOAP_CLI_FAULT || r == SOAP_SVR_FAULT || r == SOAP_FAULT; }

int ConnectFromStreams(struct soap*, const char*, const char*, int) { return SOAP_OK; }

// A Content-Length the runtime can be trusted with: decimal digits only
// (blanks around them allowed) and no more than a reply may hold. The
// runtime sizes the buffer of an error body by it unchecked.
bool IsSaneContentLength(const char* value) {
  while (*value == ' ' || *value == '\t') ++value;
  unsigned long long length = 0;
  const char* digits = value;
  for (; *value >= '0' && *value <= '9'; ++value) {
    length = length * 10 + static_cast<unsigned>(*value - '0');
    if (length > kMaxReplyBytes) return false;
  }
  while (*value == ' ' || *value == '\t') ++value;
  return value != digits && *value == '\0';
}

int ParseHeaderChecked(struct soap* soap, const char* key, const char* value) {
  if (soap_tag_cmp(key, "Content-Length") == 0 && !IsSaneContentLength(value)) {
    FC_TRACE(FC_TRACE_ERROR, kOxapiCategory, "COxapiC: reply refused, Content-Length '" << value << "'");
    return soap->error = SOAP_LENGTH;
  }
  return g_runtimeParseHeader(soap, key, value);
}

}  // namespace

COxapiC::COxapiC(const std::string& endpoint) : COxapiC(endpoint, nullptr) {}

COxapiC::COxapiC(const std::string& endpoint, const char* certificateFile, const OxapiTimeouts& timeouts) {
  if (endpoint.empty() || endpoint[0] == ':' || endpoint.size() > kMaxEndpointLength) {
    FC_TRACE(FC_TRACE_LIFE, kOxapiCategory, "COxapiC::COxapiC: no valid server address");
    return;
  }
  const bool secure = endpoint.compare(0, 8, "https://") == 0;
  // A bare "host:port" is a plain HTTP endpoint.
  std::string url = secure || endpoint.compare(0, 7, "http://") == 0 ? endpoint : "http://" + endpoint;

  m_soap = soap_new1(SOAP_XML_TREE | SOAP_C_UTFSTRING);
  std::call_once(g_runtimeInitOnce, [this] {
    soap_ssl_init();
    g_runtimeParseHeader = m_soap->fparsehdr;
  });
  m_soap->fparsehdr = ParseHeaderChecked;
  FC_TRACE(FC_TRACE_DETAIL, kOxapiCategory, "COxapiC - initializing SOAP connection to server('" << url << "')");
  m_soap->recv_timeout = timeouts.receiveSeconds;
  m_soap->send_timeout = timeouts.sendSeconds;
  m_soap->connect_timeout = timeouts.connectSeconds;
  m_soap->socket_flags = MSG_NOSIGNAL;
  m_soap->recv_maxlength = kMaxReplyBytes;
  soap_set_namespaces(m_soap, namespaces);
  // No DIME callbacks are installed: nothing a service sends can name a
  // file on the station.

  if (secure) {
    if (certificateFile != nullptr && *certificateFile != '\0') {
      m_caFile = certificateFile;
    } else {
      m_caDirectory = platform::BoardPath(kDefaultCaDirectory);
    }
    // The runtime keeps the two pointers: they point into members.
    const int r = soap_ssl_client_context(m_soap, SOAP_SSL_DEFAULT, nullptr, nullptr,
                                          m_caFile.empty() ? nullptr : m_caFile.c_str(),
                                          m_caDirectory.empty() ? nullptr : m_caDirectory.c_str(), nullptr);
    if (r != SOAP_OK) {
      const char* reason = soap_fault_string(m_soap);
      FC_TRACE(FC_TRACE_ERROR, kOxapiCategory,
               "COxapiC::COxapiC: TLS set-up failed for '" << url << "', certificates '"
                                                           << (m_caFile.empty() ? m_caDirectory : m_caFile)
                                                           << "': " << (reason ? reason : "no reason"));
      Release();
      return;
    }
  }
  m_endpoint = url;
}

COxapiC::~COxapiC() {
  if (m_soap == nullptr) return;
  FC_TRACE(FC_TRACE_PROTOCOL, kOxapiCategory, "[ICAPIC]Cleaning up Soap");
  Release();
}

void COxapiC::Release() {
  soap_destroy(m_soap);
  soap_end(m_soap);
  soap_free(m_soap);
  m_soap = nullptr;
  // The runtime's TLS library keeps state per thread (its error queue, made
  // by the first call) and frees it through a thread-exit hook that does not
  // always run: a thread that ended during the station's stop left it
  // behind. This thread's state is released with its SOAP context instead;
  // a later call on the thread makes it afresh.
  OPENSSL_thread_stop();
}

void COxapiC::EndCall() {
  soap_destroy(m_soap);
  soap_end(m_soap);
}

void COxapiC::UseStreamsInsteadOfNetwork(std::istream* reply, std::ostream* requestSink) {
  if (m_soap == nullptr) return;
  m_soap->is = reply;
  m_soap->os = requestSink;
  m_soap->fconnect = ConnectFromStreams;
}

int COxapiC::MapAuthenticationResult(int r, const char* prefix, const char* eofText, const char* defaultText) {
  if (r == SOAP_OK) return 0;
  if (r == SOAP_EOF) {
    FC_TRACE(FC_TRACE_ERROR, kOxapiCategory, eofText);
    return -1;
  }
  if (IsSoapFault(r) || r == SOAP_DUPLICATE_ID) {
    const char* faultString = soap_fault_string(m_soap);
    const char* faultDetail = soap_fault_detail(m_soap);
    FC_TRACE(FC_TRACE_ERROR, kOxapiCategory,
             prefix << "Error - soap_faultstring: "
                    << (faultString ? "\"" + std::string(faultString) + "\"" : "no explicit fault string")
                    << " soap_faultdetail: " << (faultDetail ? "\"" + std::string(faultDetail) + "\"" : "no details"));
    // A fault is never a success: one without a usable number is -123.
    const int code = IsSoapFault(r) ? FaultNumber(faultString) : 0;
    return code != 0 ? code : -123;
  }
  FC_TRACE(FC_TRACE_ERROR, kOxapiCategory, defaultText << r << ")");
  return r;
}

int COxapiC::HandleFault(int r) {
  FC_TRACE(FC_TRACE_VERBOSE, kOxapiCategory, "COxapiC::HandleFault( " << r << " )");
  if (r == SOAP_EOF) {
    FC_TRACE(FC_TRACE_ERROR, kOxapiCategory, "COxapiC::HandleFault(): EOF Error - probably timed out!");
  }
  const char* faultString = soap_fault_string(m_soap);
  const char* faultDetail = soap_fault_detail(m_soap);
  FC_TRACE(FC_TRACE_DETAIL, kOxapiCategory,
           "COxapiC::HandleFault(): '" << (faultString ? faultString : "no explicit fault string") << " -- "
                                       << (faultDetail ? faultDetail : "no details"));
  if (!IsSoapFault(r)) return r;
  // A fault is never a success: one without a usable number is -1234.
  const int code = FaultNumber(faultString);
  return code != 0 ? code : -1234;
}

int COxapiC::AuthenticateSoftsetUser(const std::string& userName, const std::string& passwordDigest,
                                     const std::string& version, const std::string& localAddress, int callNumber,
                                     OxapiUserAuthResponse* response) {
  if (m_soap == nullptr) return -1;
  ns3__gtwpl_authresponse_t answer;
  soap_default_ns3__gtwpl_authresponse_t(m_soap, &answer);
  const int r = soap_call_ns3__gtwpl_authenticatesoftsetuser(m_soap, m_endpoint.c_str(), "", SoapText(userName),
                                                             SoapText(passwordDigest), SoapText(version),
                                                             SoapText(localAddress), callNumber, &answer);
  const int result = MapAuthenticationResult(
      r, "COxapiC::AuthenticateSoftsetUser(): ", "COxapiC::AuthenticateSoftsetUser(): EOF Error - probably timed out!",
      "COxapiC::AuthenticateSoftsetUser(): DEFAULT case met for result(");
  if (result == 0 && response != nullptr) {
    response->userStatus = CopyText(answer.userStatus);
    response->userId = answer.userId;
    response->softsetVersionStatus = CopyText(answer.softsetVersionStatus);
    response->softsetVersionName = CopyText(answer.softsetVersionName);
    response->softsetVersionUrl = CopyText(answer.softsetVersionUrl);
    response->softsetAddressStatus = CopyText(answer.softsetAddressStatus);
    response->routerOxpAddress = CopyText(answer.routerOxpAddress);
    response->routerInitialKey = CopyText(answer.routerInitialKey);
  }
  EndCall();
  return result;
}

int COxapiC::AuthenticateChannel(const std::string& channelName, const std::string& password,
                                 const std::string& version, const std::string& localAddress, int callNumber,
                                 OxapiChannelAuthResponse* response) {
  if (m_soap == nullptr) return -1;
  ns3__gtwpl_channel_authresponse_t answer;
  soap_default_ns3__gtwpl_channel_authresponse_t(m_soap, &answer);
  const int r = soap_call_ns3__gtwpl_authenticatechannel(m_soap, m_endpoint.c_str(), "", SoapText(channelName),
                                                         SoapText(password), SoapText(version), SoapText(localAddress),
                                                         callNumber, &answer);
  const int result = MapAuthenticationResult(r, "COxapiC::AuthenticateChannel() ",
                                             "COxapiC::AuthenticateChannel() EOF Error - probably timed out!",
                                             "COxapiC::AuthenticateChannel(): DEFAULT case met for result(");
  if (result == 0 && response != nullptr) {
    response->status = CopyText(answer.status);
    response->channelId = answer.channelId;
    response->channelVersionStatus = CopyText(answer.channelVersionStatus);
    response->channelVersionName = CopyText(answer.channelVersionName);
    response->channelVersionUrl = CopyText(answer.channelVersionUrl);
    response->channelAddressStatus = CopyText(answer.channelAddressStatus);
    response->routerOxpAddress = CopyText(answer.routerOxpAddress);
    response->routerInitialKey = CopyText(answer.routerInitialKey);
  }
  EndCall();
  return result;
}

int COxapiC::SetUpdateStatus(const std::string& userName, int status, std::string* result) {
  if (m_soap == nullptr) return -1;
  FC_TRACE(FC_TRACE_DETAIL, kOxapiCategory, "COxapiC::SetUpdateStatus - status " << status);
  ns3__gtwpl_setUpdateStatusResponse answer;
  soap_default_ns3__gtwpl_setUpdateStatusResponse(m_soap, &answer);
  int r = soap_call_ns3__gtwpl_setUpdateStatus(m_soap, m_endpoint.c_str(), "", SoapText(userName), status, &answer);
  if (r != SOAP_OK) {
    r = HandleFault(r);
  } else if (result != nullptr) {
    *result = CopyText(answer.result);
  }
  EndCall();
  return r;
}

int COxapiC::GetAvailableSoftware(const std::string& fromVersion, std::vector<OxapiSoftwareFile>* list) {
  if (m_soap == nullptr) return -1;
  FC_TRACE(FC_TRACE_BANNER, kOxapiCategory, "COxapiC::GetAvailableSoftware - fromVersion " << fromVersion);
  ns5__icapi_arraysoftware_t answer;
  soap_default_ns5__icapi_arraysoftware_t(m_soap, &answer);
  int r = soap_call_ns5__icapi_getAvailableSoftware(m_soap, m_endpoint.c_str(), "", SoapText(fromVersion), &answer);
  FC_TRACE(FC_TRACE_VERBOSE, kOxapiCategory, "Result:" << r);
  if (r != SOAP_OK) {
    r = HandleFault(r);
  } else if (list != nullptr) {
    list->clear();
    for (int i = 0; answer.item != nullptr && i < answer.__size; ++i) {
      const ns5__icapi_softwarefile_t& item = answer.item[i];
      list->push_back({CopyText(item.filename), CopyText(item.version), item.isCompatible});
    }
  }
  EndCall();
  return r;
}
