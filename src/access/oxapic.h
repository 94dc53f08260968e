// COxapiC: the station's client of the host's authentication and
// software-update service (SOAP 1.1 over HTTP, HTTPS for the logins). One
// instance wraps one SOAP runtime context; the login client makes one per
// login, the update client one per series of calls.
// Thread rules: an instance is used by one thread at a time and takes no
// lock; different instances are independent.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

struct soap;

// Answer of the user authentication.
struct OxapiUserAuthResponse {
  std::string userStatus;
  int userId = 0;
  std::string softsetVersionStatus;
  std::string softsetVersionName;
  std::string softsetVersionUrl;
  std::string softsetAddressStatus;
  std::string routerOxpAddress;
  std::string routerInitialKey;
};

// Answer of the channel authentication.
struct OxapiChannelAuthResponse {
  std::string status;
  int channelId = 0;
  std::string channelVersionStatus;
  std::string channelVersionName;
  std::string channelVersionUrl;
  std::string channelAddressStatus;
  std::string routerOxpAddress;
  std::string routerInitialKey;
};

// One entry of the software list.
struct OxapiSoftwareFile {
  std::string filename;
  std::string version;
  int isCompatible = 0;
};

// Time-outs of one SOAP exchange.
struct OxapiTimeouts {
  int receiveSeconds = 10;
  int sendSeconds = 10;
  int connectSeconds = 3;
};

class COxapiC {
 public:
  // Longest endpoint kept; a longer one is refused like an invalid one.
  static constexpr size_t kMaxEndpointLength = 1023;

  // The update client's form: no certificate file.
  explicit COxapiC(const std::string& endpoint);
  // endpoint: "https://host:port" (logins), "http://host:port", or "host:port"
  // (sent as plain HTTP with "http://" put in front). An empty endpoint, one
  // beginning with ':' or one longer than kMaxEndpointLength is refused: no
  // context is kept and every call returns -1 without network traffic.
  // certificateFile: the CA certificates (PEM) that an HTTPS service's
  // certificate must chain to; null or empty: the board's default CA
  // directory. The service's host name (or IP address) must match its
  // certificate; nothing relaxes either check.
  COxapiC(const std::string& endpoint, const char* certificateFile, const OxapiTimeouts& timeouts = OxapiTimeouts());
  ~COxapiC();
  COxapiC(const COxapiC&) = delete;
  COxapiC& operator=(const COxapiC&) = delete;

  // False when the endpoint (or its TLS set-up) was refused.
  bool IsValid() const { return m_soap != nullptr; }
  // The address the requests go to, scheme included ("" when refused).
  const std::string& GetEndpoint() const { return m_endpoint; }

  // The authentication calls: 0 on success with *response filled; -1 without
  // a context or on a time-out; for a SOAP fault the service's numeric fault
  // string, or -123 when it has none (or one that reads as 0); the runtime's
  // own error code otherwise.
  int AuthenticateSoftsetUser(const std::string& userName, const std::string& passwordDigest,
                              const std::string& version, const std::string& localAddress, int callNumber,
                              OxapiUserAuthResponse* response);
  int AuthenticateChannel(const std::string& channelName, const std::string& password, const std::string& version,
                          const std::string& localAddress, int callNumber, OxapiChannelAuthResponse* response);
  // 0 on success; -1 without a context; otherwise the code of HandleFault.
  int SetUpdateStatus(const std::string& userName, int status, std::string* result = nullptr);
  int GetAvailableSoftware(const std::string& fromVersion, std::vector<OxapiSoftwareFile>* list);

  // For tests and fuzzing only: requests are written to *requestSink and the
  // reply is read from *reply instead of the network. Both non-null; the
  // streams must outlive the calls made meanwhile.
  void UseStreamsInsteadOfNetwork(std::istream* reply, std::ostream* requestSink);

 private:
  int MapAuthenticationResult(int r, const char* prefix, const char* eofText, const char* defaultText);
  int HandleFault(int r);
  // Frees what the last call left in the context.
  void EndCall();
  // Ends and frees the context.
  void Release();

  struct soap* m_soap = nullptr;
  std::string m_endpoint;
  // The runtime keeps pointers to these two for the life of the context.
  std::string m_caFile;
  std::string m_caDirectory;
};
