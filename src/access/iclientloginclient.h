// IClientLoginClient: logs one client task into its host, on a login thread
// of its own. Connection type 1 (user) and 2 (channel) log in at the host's
// authentication service over SOAP (COxapiC), type 4 at a matrix's CPU card
// by one request and one response over TCP. The outcome reaches the task
// only through IClientLoginTask: its status and result, and on success its
// participant key, call key and media server.
// Thread rules: SendAuthenticationRequest is called from the task loop's
// thread; at most one login thread runs per login client. The login thread
// holds a reference to its task, so the task (and the login client it
// embeds) lives until the thread has ended.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "access/iclientlogintask.h"
#include "access/oxapic.h"

// The matrix login request on the wire: always this long.
constexpr size_t kMatrixLoginRequestBytes = 58;

// A matrix CPU's login response, parsed.
struct MatrixLoginResponse {
  uint8_t messageType = 0;
  uint8_t size = 0;
  // "1.01", "0.09" or "0.08"; an unknown layout is read as "1.01".
  const char* protocolVersion = "";
  bool versionKnown = true;
  std::string loginServerAddress;
  uint16_t loginPort = 0;
  std::string mediaAddress;
  uint16_t mediaPort = 0;
  std::string secondMediaAddress;
  uint16_t secondMediaPort = 0;
};

class IClientLoginClient {
 public:
  struct Options {
    // Board path of the CA certificates the service's certificate must
    // chain to.
    std::string caCertificateFile = "/cacert.pem";
    OxapiTimeouts soapTimeouts;
    int matrixConnectTimeoutSeconds = 15;
    int matrixReceiveTimeoutSeconds = 10;
  };

  // versionText: the client version sent as "version".
  explicit IClientLoginClient(const std::string& versionText);
  IClientLoginClient(const std::string& versionText, const Options& options);
  ~IClientLoginClient();
  IClientLoginClient(const IClientLoginClient&) = delete;
  IClientLoginClient& operator=(const IClientLoginClient&) = delete;

  // Checks the request, marks the task Authenticating (129) and starts the
  // login thread. True when a thread started, or when the task left
  // ToBeAuthenticated meanwhile (nothing to do); false when the request was
  // refused: the task is then AuthenticationFailed (invalid request), or
  // still ToBeAuthenticated because a login thread is still running.
  bool SendAuthenticationRequest(uint16_t callNumber, const std::shared_ptr<IClientLoginTask>& task,
                                 const LoginRequest& request);

  // The first failing check sets AuthenticationFailed with its result and
  // returns false: status not ToBeAuthenticated (145), login address empty
  // (142), user name empty (143).
  bool ValidateAuthenticationParams(IClientLoginTask& task, const LoginRequest& request);

  // True while a login thread runs.
  bool IsBusy() const { return m_busy.load(std::memory_order_acquire); }
  // Result of the last matrix login, 132 before the first.
  int GetLastMatrixResult() const { return m_lastMatrixResult.load(); }
  // Call key of the last successful matrix login, "" before the first.
  std::string GetMatrixDigest() const;

  // Writes the matrix login request into buffer (kMatrixLoginRequestBytes).
  static void LoginRequestToNetBuff(const LoginRequest& request, uint8_t* buffer);
  // Parses a matrix login response of length bytes (missing bytes read as
  // zero); every message is accepted.
  static void NetBuffToLoginResponse(const uint8_t* buffer, size_t length, MatrixLoginResponse* response);

 private:
  struct LoginThreadContext;
  static void* LoginThreadMain(void* argument);

  void LoginThreadProcessing(IClientLoginTask& task, const LoginRequest& request, uint16_t callNumber);
  void ProcessUserLogin(IClientLoginTask& task, const LoginRequest& request, uint16_t callNumber);
  void ProcessChannelLogin(IClientLoginTask& task, const LoginRequest& request, uint16_t callNumber);
  void ProcessSlvLogin(IClientLoginTask& task, const LoginRequest& request);
  // The task's status from a SOAP login's result and the service's answer.
  void FinishSoapLogin(IClientLoginTask& task, int result, const std::string& status, int participantKey,
                       const std::string& callKey);
  void SetupGtwp(const LoginRequest& request);
  bool ReleaseGtwp();
  void SetMatrixResult(IClientLoginTask& task, int result);

  const std::string m_versionText;
  const Options m_options;
  // Set from the acceptance of a request until the login thread ends; the
  // login thread clears it.
  std::atomic<bool> m_busy{false};
  // Used by the login thread only.
  std::unique_ptr<COxapiC> m_soapClient;
  std::atomic<int> m_lastMatrixResult{kLoginSoapFailed};
  mutable std::mutex m_digestMutex;
  std::string m_matrixDigest;
};
