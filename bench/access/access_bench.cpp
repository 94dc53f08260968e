// Logins run on their own thread, off the audio path, once per connection
// attempt; these figures show that their own work stays far below the
// network's time-outs (milliseconds to seconds) on the board's core.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "access/iclientloginclient.h"
#include "access/logindigest.h"
#include "access/oxapic.h"

namespace {

void BM_MatrixLoginRequest(benchmark::State& state) {
  LoginRequest request;
  request.userName = "PANEL01";
  uint8_t buffer[kMatrixLoginRequestBytes];
  for (auto _ : state) {
    IClientLoginClient::LoginRequestToNetBuff(request, buffer);
    benchmark::DoNotOptimize(buffer);
  }
}
BENCHMARK(BM_MatrixLoginRequest);

void BM_MatrixLoginResponse(benchmark::State& state) {
  const uint8_t answer[] = {26, 20, 127, 0, 0, 1, 0x17, 0x70, 10, 1, 2, 3, 0x1b, 0x58, 10, 4, 5, 6, 0x1f, 0x40};
  MatrixLoginResponse response;
  for (auto _ : state) {
    IClientLoginClient::NetBuffToLoginResponse(answer, sizeof(answer), &response);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_MatrixLoginResponse);

void BM_UserLoginDigest(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(UserLoginDigest("k9Salt#42", "s3cret"));
}
BENCHMARK(BM_UserLoginDigest);

// One user authentication: request written, reply read and copied out, the
// SOAP context made and freed as a login does.
void BM_SoapUserAuthentication(benchmark::State& state) {
  const std::string reply =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n\r\n"
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns3=\"urn:gtwpl\"><SOAP-ENV:Body>"
      "<ns3:gtwpl-authresponse-t><userStatus>OK</userStatus><userId>4711</userId><softsetVersionStatus>current"
      "</softsetVersionStatus><softsetVersionName>4.5.6</softsetVersionName><softsetVersionUrl></softsetVersionUrl>"
      "<softsetAddressStatus>known</softsetAddressStatus><routerOxpAddress>10.0.0.9:6001</routerOxpAddress>"
      "<routerInitialKey>0123abcd0123abcd0123abcd0123abcd</routerInitialKey></ns3:gtwpl-authresponse-t>"
      "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  for (auto _ : state) {
    std::istringstream in(reply);
    std::ostringstream sent;
    COxapiC client("127.0.0.1:6001");
    client.UseStreamsInsteadOfNetwork(&in, &sent);
    OxapiUserAuthResponse response;
    if (client.AuthenticateSoftsetUser("beltpack-7", "0123456789abcdef0123456789abcdef", "3.2.1.7", "10.0.0.5", 7,
                                       &response) != 0) {
      state.SkipWithError("reply not read");
      break;
    }
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_SoapUserAuthentication);

}  // namespace
