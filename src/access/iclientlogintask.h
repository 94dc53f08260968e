// The side of a client task that the login client fills: the task's status
// with its result code, the call number, the participant key, the call key
// and the media server. The client task of the host connection manager
// implements it; what a login needs to know of the task comes as values
// (LoginRequest), copied when the login is requested.
// Thread rules: the login thread calls the setters while the task is
// Authenticating, a status in which the task's state machine only waits;
// SetLoginTaskStatus takes the task's status lock.
#pragma once

#include <cstdint>
#include <string>

// The task status values the login client reads and writes: the numbers of
// the task's own status (TaskStatus).
enum LoginTaskStatus : int {
  kLoginTaskIdle = 0,
  kLoginTaskToBeAuthenticated = 1,
  kLoginTaskAuthenticating = 2,
  kLoginTaskAuthenticated = 3,
  kLoginTaskAuthenticationFailed = 4,
};

// The name of a task status value ("TaskStatus_Idle" ...), "" for a value
// outside the twelve states.
const char* LoginTaskStatusName(int status);

// Result codes that go with a status change of a login.
enum LoginResult : int {
  kLoginRunning = 129,             // Authenticating: the login thread started
  kLoginAuthenticated = 130,       // Authenticated
  kLoginDenied = 131,              // the service's status was empty or began with "KO"
  kLoginSoapFailed = 132,          // the SOAP call failed
  kLoginNoProcedure = 134,         // no login procedure for the connection type
  kLoginSoapClientPresent = 135,   // a SOAP client was left from an earlier login
  kLoginNoAddress = 142,           // login address empty
  kLoginNoUserName = 143,          // user name empty
  kLoginWrongStatus = 145,         // task not in ToBeAuthenticated
  kMatrixLoginNoSocket = 147,      // the TCP socket could not be made
  kMatrixLoginNoConnection = 148,  // no connection within the connect time-out
  kMatrixLoginShortSend = 149,     // the request went out short
  kMatrixLoginNoAnswer = 150,      // no answer within the receive time-out
  kMatrixLoginDeniedByCpu = 151,   // the CPU denied the panel
  kMatrixLoginSucceeded = 153,     // last matrix result of a successful login
};

// Connection types that log in.
enum : int { kLoginTypeUser = 1, kLoginTypeChannel = 2, kLoginTypeMatrix = 4 };

// What one login needs of its task and of the configuration.
struct LoginRequest {
  int taskId = -1;
  int connectionType = 0;
  std::string userName;
  std::string password;
  // Dotted IPv4 text or a host name.
  std::string loginAddress;
  uint16_t loginPort = 0;
  // User login: the setting mixed into the password digest; it must equal
  // the authentication service's.
  std::string loginDigestKey;
  // Matrix login: the station's panel type setting and the matrix network
  // type of the task's participant.
  uint16_t panelType = 0x8012;
  uint32_t networkType = 3;
};

class IClientLoginTask {
 public:
  virtual ~IClientLoginTask() = default;

  // The task's status (a LoginTaskStatus value or another TaskStatus).
  virtual int GetLoginTaskStatus() const = 0;
  // Changes status and result together under the task's status lock.
  virtual void SetLoginTaskStatus(int status, int result) = 0;
  virtual void SetLoginCallNumber(uint16_t callNumber) = 0;
  virtual void SetLoginParticipantKey(uint32_t participantKey) = 0;
  virtual void SetLoginCallKey(const std::string& callKey) = 0;
  virtual void SetLoginMediaServer(const std::string& address, uint16_t port) = 0;
};
