// The matrix login: one request of 58 bytes describing the station as a
// panel, one response naming the media server to call. Multi-byte fields
// are big-endian, addresses four bytes in network order.
#include <arpa/inet.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "access/iclientloginclient.h"
#include "access/logindigest.h"
#include "twfc/fcsock.h"
#include "twfc/fctrace.h"

namespace {

const char* const kMatrixLoginCategory = "ICL-MGR";

// The first two values fill bytes 0 and 1 of the request; the third is compared with byte 0 of the
// answer.
enum : uint8_t { kMatrixLoginRequestType = 11, kMatrixLoginRequestLengthByte = 55, kMatrixLoginDenied = 255 };
// Response types that carry the login server's address before the media
// servers.
enum : uint8_t { kMatrixResponseV101 = 26, kMatrixResponseV009 = 24 };
// From this size on an unknown response type is read as version 1.01.
const uint8_t kMatrixV101MinimumSize = 53;
const size_t kMatrixPanelNameBytes = 10;

// The bytes are promoted to int before the shift, so the high one is not lost: 0x1F, 0x90 gives
// 0x1F90, port 8080.
uint16_t ReadU16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]); }

// Dotted decimal text of four bytes in network order.
std::string IPv4BytesToText(const uint8_t* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
         std::to_string(bytes[3]);
}

std::string HexDump(const uint8_t* bytes, size_t length) {
  std::ostringstream text;
  text << std::hex << std::setfill('0');
  // The cast makes the stream print a number instead of a character, and setw is repeated because
  // it holds for one output only.
  for (size_t i = 0; i < length; ++i) text << (i ? " " : "") << std::setw(2) << static_cast<int>(bytes[i]);
  return text.str();
}

}  // namespace

void IClientLoginClient::LoginRequestToNetBuff(const LoginRequest& request, uint8_t* buffer) {
  // Every byte not set below goes out as zero, including the padding behind a short user name.
  std::memset(buffer, 0, kMatrixLoginRequestBytes);
  buffer[0] = kMatrixLoginRequestType;
  buffer[1] = kMatrixLoginRequestLengthByte;
  // A name longer than ten bytes is cut without notice; a shorter one is copied without reading
  // past its end.
  std::memcpy(buffer + 2, request.userName.data(), std::min(request.userName.size(), kMatrixPanelNameBytes));
  // Only the low two bits count: the default 3 is sent as 6, while 4 would be sent as 0.
  buffer[40] = static_cast<uint8_t>((request.networkType & 3) * 2);
  buffer[41] = 4;
  buffer[46] = static_cast<uint8_t>(request.panelType >> 8);
  buffer[47] = static_cast<uint8_t>(request.panelType);
}

void IClientLoginClient::NetBuffToLoginResponse(const uint8_t* buffer, size_t length, MatrixLoginResponse* response) {
  // The zeroed copy lets the fixed offsets below, the highest being 19, be read without length
  // checks however short the answer was.
  uint8_t message[kMatrixLoginRequestBytes] = {};
  if (length > 0) std::memcpy(message, buffer, std::min(length, sizeof(message)));
  *response = MatrixLoginResponse();
  response->messageType = message[0];
  response->size = message[1];
  FC_TRACE(FC_TRACE_VERBOSE, kMatrixLoginCategory,
           "[SLOGIN]SLV LOGIN MESSAGE TYPE " << static_cast<int>(message[0]) << " MESSAGE SIZE "
                                             << static_cast<int>(message[1]));
  // With a login server the fields start at bytes 2 (login), 8 (media) and 14 (second media), six
  // bytes each; without one, media is at 2 and second media at 8.
  const uint8_t* block = message + 2;
  bool hasLoginServer = true;
  if (message[0] == kMatrixResponseV101) {
    response->protocolVersion = "1.01";
    FC_TRACE(FC_TRACE_BANNER, kMatrixLoginCategory, "[SLOGIN] Login Protocol 1.01");
  } else if (message[0] == kMatrixResponseV009) {
    response->protocolVersion = "0.09";
    // The size byte decides only for types other than 26 and 24: an unknown type with size 52 is
    // read as 0.08, with 53 as 1.01. It is the size the message states, not the number of bytes
    // received.
    FC_TRACE(FC_TRACE_BANNER, kMatrixLoginCategory, "[SLOGIN] Login Protocol 0.09");
  } else if (message[1] < kMatrixV101MinimumSize) {
    response->protocolVersion = "0.08";
    hasLoginServer = false;
    FC_TRACE(FC_TRACE_BANNER, kMatrixLoginCategory, "[SLOGIN] Login Protocol 0.08");
  } else {
    response->protocolVersion = "1.01";
    response->versionKnown = false;
    FC_TRACE(FC_TRACE_ERROR, kMatrixLoginCategory, "[SLOGIN] Login Protocol UNKNOWN assuming 1.01");
  }
  if (hasLoginServer) {
    response->loginServerAddress = IPv4BytesToText(block);
    response->loginPort = ReadU16(block + 4);
    block += 6;
  } else {
    // This placeholder makes ProcessSlvLogin take the first media server, as if the answer had
    // named the contacted host.
    response->loginServerAddress = "255.255.255.255";
    response->loginPort = 0;
  }
  response->mediaAddress = IPv4BytesToText(block);
  response->mediaPort = ReadU16(block + 4);
  response->secondMediaAddress = IPv4BytesToText(block + 6);
  response->secondMediaPort = ReadU16(block + 10);
}

// For failures only. The result is stored before the status changes, so whoever reacts to the
// failed status already finds the matching last result.
void IClientLoginClient::SetMatrixResult(IClientLoginTask& task, int result) {
  m_lastMatrixResult.store(result);
  task.SetLoginTaskStatus(kLoginTaskAuthenticationFailed, result);
}

void IClientLoginClient::ProcessSlvLogin(IClientLoginTask& task, const LoginRequest& request) {
  const std::string serverAddress = FCSock::GetIPByName(request.loginAddress);
  FC_TRACE(FC_TRACE_DETAIL, kMatrixLoginCategory,
           "[SLOGIN] Server Name: " << request.loginAddress << " ServerIP: " << serverAddress);
  FC_TRACE(FC_TRACE_DETAIL, kMatrixLoginCategory,
           "[SLOGIN] Use Network type 0x" << std::hex << ((request.networkType & 3) * 2));
  FC_TRACE(FC_TRACE_DETAIL, kMatrixLoginCategory, "[SLOGIN] Use Panel type 0x" << std::hex << request.panelType);
  uint8_t buffer[kMatrixLoginRequestBytes];
  LoginRequestToNetBuff(request, buffer);

  FCSock sock;
  if (!sock.Create(false)) {
    FC_TRACE(FC_TRACE_ERROR, kMatrixLoginCategory, "[SLOGIN]ERROR: tcpSock.Open() failed, ioResult:" << -1);
    SetMatrixResult(task, kMatrixLoginNoSocket);
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kMatrixLoginCategory,
           "[SLOGIN]RequestAuthorization() - connecting to CPU: " << serverAddress << ":" << request.loginPort
                                                                  << " user=" << request.userName);
  // Text that is not dotted IPv4, such as an unresolved name, ends as 148 without a connection
  // attempt. s_addr is already in network order; only the port needs htons.
  in_addr server{};
  if (inet_pton(AF_INET, serverAddress.c_str(), &server) != 1 ||
      !sock.Connect(server.s_addr, htons(request.loginPort), m_options.matrixConnectTimeoutSeconds)) {
    SetMatrixResult(task, kMatrixLoginNoConnection);
    return;
  }
  FC_TRACE(FC_TRACE_VERBOSE, kMatrixLoginCategory, "[SLOGIN]RequestAuthorization() - connected to CPU, sending Buffer");
  if (sock.Send(buffer, sizeof(buffer)) != static_cast<int>(sizeof(buffer))) {
    FC_TRACE(FC_TRACE_ERROR, kMatrixLoginCategory, "[SLOGIN]WARNING: ioResult != " << sizeof(buffer));
    SetMatrixResult(task, kMatrixLoginShortSend);
    return;
  }
  // The buffer is reused for the answer, so the request is wiped first.
  std::memset(buffer, 0, sizeof(buffer));
  const timeval timeout{m_options.matrixReceiveTimeoutSeconds, 0};
  const int received = sock.Receive(buffer, sizeof(buffer), &timeout);
  sock.Close();
  // This check must stay ahead of the code below, which reads buffer[0] and converts the count to
  // size_t.
  if (received <= 0) {
    FC_TRACE(FC_TRACE_ERROR, kMatrixLoginCategory, "[SLOGIN]WARNING: ioResult <= 0 ");
    SetMatrixResult(task, kMatrixLoginNoAnswer);
    return;
  }
  FC_TRACE(FC_TRACE_PROTOCOL, kMatrixLoginCategory, "[SLOGIN] received " << HexDump(buffer, received));
  // A denial has to be caught before parsing, since the parser accepts every message and would
  // read type 255 as an unknown layout.
  if (buffer[0] == kMatrixLoginDenied) {
    FC_TRACE(FC_TRACE_ERROR, kMatrixLoginCategory,
             "[SLOGIN]WARNING: RequestAuthorization() - CPU denied user=" << request.userName);
    SetMatrixResult(task, kMatrixLoginDeniedByCpu);
    return;
  }
  MatrixLoginResponse response;
  NetBuffToLoginResponse(buffer, static_cast<size_t>(received), &response);
  if (response.loginServerAddress == serverAddress || response.loginServerAddress == "255.255.255.255") {
    task.SetLoginMediaServer(response.mediaAddress, response.mediaPort);
  } else {
    task.SetLoginMediaServer(request.loginAddress, response.secondMediaPort);
  }
  const std::string callKey = MatrixCallKey(request.password);
  {
    // The lock covers the string because GetMatrixDigest may be called from a thread other than
    // the login thread.
    std::lock_guard<std::mutex> lock(m_digestMutex);
    m_matrixDigest = callKey;
  }
  task.SetLoginCallKey(callKey);
  m_lastMatrixResult.store(kMatrixLoginSucceeded);
  // The status comes last, so that media server and call key are in place once the task is seen as
  // Authenticated. The task receives 130, while the last matrix result is 153.
  task.SetLoginTaskStatus(kLoginTaskAuthenticated, kLoginAuthenticated);
}
