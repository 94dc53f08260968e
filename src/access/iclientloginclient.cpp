/*
 * Logs a station in to its login service on a background thread, one login at a time.
 * SendAuthenticationRequest checks the task, claims the busy flag and hands a context to a
 * detached thread, which picks the procedure by connection type and then clears the flag. User and
 * channel logins share one path: create the SOAP client, probe the local address, send the
 * request, judge the reply and drop the client. Callers learn the outcome from the status and
 * reason stored in the task, not from a return value.
 */
#include "access/iclientloginclient.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <sys/socket.h>

#include <cstdio>

#include "access/logindigest.h"
#include "platform/paths.h"
#include "runtime/threadstart.h"
#include "twfc/fcassert.h"
#include "twfc/fcsock.h"
#include "twfc/fctrace.h"

namespace {

const char* const kLoginCategory = "ICL-MGR";

// Indexed by the numeric task status, so the order must match the status values; it is used for
// trace text.
const char* const kTaskStatusNames[] = {
    "TaskStatus_Idle",          "TaskStatus_ToBeAuthenticated",    "TaskStatus_Authenticating",
    "TaskStatus_Authenticated", "TaskStatus_AuthenticationFailed", "TaskStatus_ToDoCallSetup",
    "TaskStatus_SettingUpCall", "TaskStatus_CallInProgress",       "TaskStatus_ClearingCall",
    "TaskStatus_CallCleared",   "TaskStatus_CallSetupFailed",      "TaskStatus_ToBeReconnected",
};

// The station's own address towards the login service: the local end of a
// TCP connection to it. "Unknown Address" when the login address is not
// dotted IPv4 text or the connection fails.
std::string ProbeLocalAddress(const LoginRequest& request, int connectTimeoutSeconds, bool logFailures) {
  std::string local = "Unknown Address";
  in_addr server{};
  // Only a result of 1 means a valid address. Host names are not resolved here, so they end as
  // "Unknown Address" too.
  if (inet_pton(AF_INET, request.loginAddress.c_str(), &server) != 1) {
    if (logFailures) FC_TRACE(FC_TRACE_ERROR, kLoginCategory, "ProcessChannelLogin: Error in Sock.Connect");
    return local;
  }
  FCSock sock;
  if (!sock.Create(false)) {
    if (logFailures) FC_TRACE(FC_TRACE_ERROR, kLoginCategory, "ProcessChannelLogin: Error in Sock.Open");
    return local;
  }
  // The connection serves only to make the system choose a route and with it a local address; no
  // data is sent. The address from inet_pton is already in network byte order, while the port
  // still needs htons.
  if (!sock.Connect(server.s_addr, htons(request.loginPort), connectTimeoutSeconds)) {
    if (logFailures) FC_TRACE(FC_TRACE_ERROR, kLoginCategory, "ProcessChannelLogin: Error in Sock.Connect");
    return local;
  }
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  // Large enough for the longest dotted IPv4 text, 15 characters plus the NUL.
  char text[INET_ADDRSTRLEN];
  // If either call fails, the placeholder text stays and nothing is traced, even with logFailures
  // set.
  if (getsockname(sock.GetDescriptor(), reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)) != nullptr) {
    local = text;
  }
  return local;
}

// A status the service denies a login with: empty, or beginning with "KO".
bool IsDenial(const std::string& status) { return status.empty() || status.compare(0, 2, "KO") == 0; }

}  // namespace

const char* LoginTaskStatusName(int status) {
  // Derived from the table, so the bounds check follows when names are added. Position 3 gives
  // "TaskStatus_Authenticated"; a number outside the table gives an empty string and not null, so
  // it can be streamed into a trace.
  const int count = static_cast<int>(sizeof(kTaskStatusNames) / sizeof(kTaskStatusNames[0]));
  return status >= 0 && status < count ? kTaskStatusNames[status] : "";
}

// What the login thread needs after SendAuthenticationRequest has returned. The request is a copy,
// so the caller may drop its own, and the shared pointer keeps the task alive. The client is a
// plain pointer that keeps nothing alive by itself.
struct IClientLoginClient::LoginThreadContext {
  IClientLoginClient* client;
  std::shared_ptr<IClientLoginTask> task;
  LoginRequest request;
  uint16_t callNumber;
};

IClientLoginClient::IClientLoginClient(const std::string& versionText) : IClientLoginClient(versionText, Options()) {}

IClientLoginClient::IClientLoginClient(const std::string& versionText, const Options& options)
    : m_versionText(versionText), m_options(options) {}

IClientLoginClient::~IClientLoginClient() = default;

// Returns a copy made under the lock, so the caller's text is not affected by later changes to the
// member.
std::string IClientLoginClient::GetMatrixDigest() const {
  std::lock_guard<std::mutex> lock(m_digestMutex);
  return m_matrixDigest;
}

// Checks the status first, then the address, then the user name, and stops at the first failure.
// Each failure is also written to the task with its own reason, so a task sent in a wrong state
// ends as authentication failed.
bool IClientLoginClient::ValidateAuthenticationParams(IClientLoginTask& task, const LoginRequest& request) {
  const int status = task.GetLoginTaskStatus();
  if (status != kLoginTaskToBeAuthenticated) {
    task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, kLoginWrongStatus);
    FC_TRACE(
        FC_TRACE_DETAIL, kLoginCategory,
        "VerifyAuthenticationParams() TaskStatus wrong status=" << LoginTaskStatusName(status) << "(" << status << ")");
    return false;
  }
  if (request.loginAddress.empty()) {
    task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, kLoginNoAddress);
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory, "VerifyAuthenticationParams() LoginServerAddress is NULL or length==0");
    return false;
  }
  if (request.userName.empty()) {
    task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, kLoginNoUserName);
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory, "VerifyAuthenticationParams() UserName is NULL or length==0");
    return false;
  }
  return true;
}

// A true result says nothing about whether the login is granted; the login thread writes that to
// the task. A null task gives false without any status being written.
bool IClientLoginClient::SendAuthenticationRequest(uint16_t callNumber, const std::shared_ptr<IClientLoginTask>& task,
                                                   const LoginRequest& request) {
  if (!task || !ValidateAuthenticationParams(*task, request)) return false;
  bool expected = false;
  // Test and claim are one atomic step, so two callers cannot both get past it. The loser leaves
  // its task in the to-be-authenticated state, which lets the caller send it again later.
  if (!m_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory, "SendAuthenticationRequest() UNSUCCESSFUL - thread still running");
    return false;
  }
  // The status is read again because the task may have been changed between validation and the
  // claim. No thread starts in that case, so the flag must be given back here or later logins
  // would be refused.
  if (task->GetLoginTaskStatus() != kLoginTaskToBeAuthenticated) {
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory, "Task was terminated recently, ");
    m_busy.store(false, std::memory_order_release);
    return true;
  }
  // Both are set before the thread starts. Set afterwards, the running status could overwrite a
  // final one that a fast login had already stored.
  task->SetLoginCallNumber(callNumber);
  task->SetLoginTaskStatus(kLoginTaskAuthenticating, kLoginRunning);

  // Ownership passes to the login thread, which deletes the context at the end of LoginThreadMain.
  auto* context = new LoginThreadContext{this, task, request, callNumber};
  // A detached thread is never joined, so the busy flag is what shows that a login is still
  // running. The lambda holds just the pointer to the context.
  const pruntime::Thread thread =
      pruntime::StartThread(pruntime::ThreadOptions("LoginThread").Detached(), [context] { LoginThreadMain(context); });
  if (!thread.Started()) {
    const int rc = thread.CreateError();
    FC_TRACE(FC_TRACE_ERROR, kLoginCategory, "SendAuthenticationRequest() cannot start a login thread, error " << rc);
    twfc_print_stack_trace();
  }
  return true;
}

void* IClientLoginClient::LoginThreadMain(void* argument) {
  auto* context = static_cast<LoginThreadContext*>(argument);
  IClientLoginClient* client = context->client;
  // Runs the whole login before returning, so the flag below is cleared only when the SOAP
  // exchange is over.
  client->LoginThreadProcessing(*context->task, context->request, context->callNumber);
  // Must come before the delete, which may destroy the client and this flag with it. The release
  // order pairs with the acquire in SendAuthenticationRequest, so the next login sees what this
  // one wrote.
  client->m_busy.store(false, std::memory_order_release);
  // The context holds the task, which may be the last owner of the task and
  // of this login client: nothing of either is touched after this.
  delete context;
  return nullptr;
}

void IClientLoginClient::LoginThreadProcessing(IClientLoginTask& task, const LoginRequest& request,
                                               uint16_t callNumber) {
  FC_TRACE(FC_TRACE_VERBOSE, kLoginCategory, "LoginThreadProcessing() taskId=" << request.taskId);
  // A matrix login does not use the client made by SetupGtwp. For the other types a client that
  // already exists is treated as an error and the login fails without sending anything.
  if (request.connectionType != kLoginTypeMatrix) {
    if (m_soapClient) {
      FC_TRACE(FC_TRACE_DETAIL, kLoginCategory, "LoginThreadProcessing() FAILED to setup GTWP");
      task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, kLoginSoapClientPresent);
      return;
    }
    SetupGtwp(request);
  }
  switch (request.connectionType) {
    case kLoginTypeUser:
      ProcessUserLogin(task, request, callNumber);
      break;
    case kLoginTypeChannel:
      ProcessChannelLogin(task, request, callNumber);
      break;
    case kLoginTypeMatrix:
      ProcessSlvLogin(task, request);
      break;
    default:
      // An unknown type still gets a final status, so the task does not remain in the
      // authenticating state.
      task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, kLoginNoProcedure);
      FC_TRACE(FC_TRACE_LIFE, kLoginCategory,
               "LoginThreadProcessing() ERROR: no applicable login procedure for connection type, type="
                   << request.connectionType);
      break;
  }
  // The release stands first in the condition and therefore runs for matrix logins too. They
  // skipped SetupGtwp, so finding nothing to release is normal for them and is not traced.
  if (!ReleaseGtwp() && request.connectionType != kLoginTypeMatrix) {
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory,
             "IClientLoginClient::LoginThreadProcessing() "
                 << "FAILED to tear down GTWP");
  }
}

void IClientLoginClient::SetupGtwp(const LoginRequest& request) {
  const std::string caPath = platform::BoardPath(m_options.caCertificateFile);
  bool haveCaFile = false;
  // Opening the file is just a test that it exists and can be read; its content is not used here.
  // If the test fails, the SOAP client is given a null path.
  if (FILE* file = std::fopen(caPath.c_str(), "r")) {
    std::fclose(file);
    haveCaFile = true;
  }
  FC_TRACE(FC_TRACE_DETAIL, kLoginCategory, "SetupGtwp() cacertPath = '" << (haveCaFile ? caPath : "NULL") << "'");
  const std::string endpoint = "https://" + request.loginAddress + ":" + std::to_string(request.loginPort);
  FC_TRACE(FC_TRACE_DETAIL, kLoginCategory, "SetupGtwp() remote GTWPL server at address('" << endpoint << "')");
  m_soapClient.reset(new COxapiC(endpoint, haveCaFile ? caPath.c_str() : nullptr, m_options.soapTimeouts));
}

bool IClientLoginClient::ReleaseGtwp() {
  // Remembered before the reset, since the caller wants to know whether there was a client to
  // drop.
  const bool had = m_soapClient != nullptr;
  m_soapClient.reset();
  return had;
}

// Needs the client made by SetupGtwp. The password goes out as a digest made with the request's
// digest key, and the reply is judged in FinishSoapLogin.
void IClientLoginClient::ProcessUserLogin(IClientLoginTask& task, const LoginRequest& request, uint16_t callNumber) {
  // Sent as hexadecimal text: raw digest bytes cannot travel in XML 1.0.
  const std::string digest = UserLoginDigest(request.loginDigestKey, request.password);
  // A failed probe does not stop the login: the request then carries "Unknown Address". Failures
  // are kept out of the trace here, unlike in ProcessChannelLogin.
  const std::string localAddress = ProbeLocalAddress(request, m_options.soapTimeouts.connectSeconds, false);
  FC_TRACE(FC_TRACE_DETAIL, kLoginCategory,
           "LoginThreadProcessing() sending GTWP-L (soap) request to authenticate user,"
               << " callNo=" << callNumber << " userName=" << request.userName << " versionString=" << m_versionText
               << " localAddress=" << localAddress);
  OxapiUserAuthResponse response;
  const int result = m_soapClient->AuthenticateSoftsetUser(request.userName, digest, m_versionText, localAddress,
                                                           callNumber, &response);
  // The reply fields are traced only after a successful call. The router's initial key is left out
  // of the trace and passed on as the call key.
  if (result == 0) {
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory,
             "LoginThreadProcessing() userStatus=" << response.userStatus << " userId=" << response.userId
                                                   << " softsetVersionStatus=" << response.softsetVersionStatus
                                                   << " softsetVersionName=" << response.softsetVersionName
                                                   << " softsetVersionUrl=" << response.softsetVersionUrl
                                                   << " softsetAddressStatus=" << response.softsetAddressStatus
                                                   << " routerOxpAddress=" << response.routerOxpAddress);
  }
  FinishSoapLogin(task, result, response.userStatus, response.userId, response.routerInitialKey);
}

// Same course as ProcessUserLogin, but it passes request.password itself, uses the channel request
// and reads the participant key from channelId.
void IClientLoginClient::ProcessChannelLogin(IClientLoginTask& task, const LoginRequest& request, uint16_t callNumber) {
  const std::string localAddress = ProbeLocalAddress(request, m_options.soapTimeouts.connectSeconds, true);
  FC_TRACE(FC_TRACE_DETAIL, kLoginCategory,
           "LoginThreadProcessing() sending GTWP-L (soap) request to authenticate channel, callNo="
               << callNumber << " userName=" << request.userName << " versionString=" << m_versionText
               << " localAddress=" << localAddress);
  OxapiChannelAuthResponse response;
  const int result = m_soapClient->AuthenticateChannel(request.userName, request.password, m_versionText, localAddress,
                                                       callNumber, &response);
  if (result == 0) {
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory,
             "LoginThreadProcessing() status=" << response.status << " channelId=" << response.channelId
                                               << " channelVersionStatus=" << response.channelVersionStatus
                                               << " channelVersionName=" << response.channelVersionName
                                               << " channelVersionUrl=" << response.channelVersionUrl
                                               << " channelAddressStatus=" << response.channelAddressStatus
                                               << " routerOxpAddress=" << response.routerOxpAddress);
  }
  FinishSoapLogin(task, result, response.status, response.channelId, response.routerInitialKey);
}

// Common end of user and channel logins, with two stages of failure: a nonzero result means the
// SOAP call failed and the reply is not looked at, while a denial means the service answered and
// refused.
void IClientLoginClient::FinishSoapLogin(IClientLoginTask& task, int result, const std::string& status,
                                         int participantKey, const std::string& callKey) {
  if (result != 0) {
    task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, kLoginSoapFailed);
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory,
             "LoginThreadProcessing() "
                 << "FAILED to authenticate with GTWP-L server (QSM), "
                 << "Result=" << result);
    return;
  }
  // An empty status counts as a refusal, so a reply that lacks the field cannot log anyone in.
  // "KO" with any text after it is refused as well; "OK" passes.
  if (IsDenial(status)) {
    task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, kLoginDenied);
    FC_TRACE(FC_TRACE_DETAIL, kLoginCategory,
             "LoginThreadProcessing() "
                 << "Authentication Denial, statusLength=" << status.size() << ", status=" << status);
    return;
  }
  // Both keys are stored before the status changes, so code that acts on the authenticated status
  // finds them in place.
  task.SetLoginParticipantKey(static_cast<uint32_t>(participantKey));
  task.SetLoginCallKey(callKey);
  task.SetLoginTaskStatus(kLoginTaskAuthenticated, kLoginAuthenticated);
}
