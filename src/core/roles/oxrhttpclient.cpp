/*
 * Sends REST requests through the application's HTTP client and builds the headers, bodies and
 * URIs that go into them. The instance methods ask the application for its client on each call, so
 * a COxrHttpClient can be a short-lived local. The asynchronous sends return true unconditionally;
 * the outcome reaches only the handler.
 */
#include "core/roles/oxrhttpclient.h"

#include <atomic>
#include <boost/assert.hpp>

namespace {
// Shared by the whole process; 0 means no override. Relaxed ordering is enough because no other
// data is published through this value.
std::atomic<int> g_hostPortOverride{0};
}  // namespace

http::Client& COxrHttpClient::GetClient() const {
  http::Client* client = m_application->GetHttpClient();
  BOOST_ASSERT(client);
  return *client;
}

bool COxrHttpClient::SendRequest(const http::Request& request, http::ResponseHandler* handler,
                                 const std::string& host) {
  GetClient().SendRequest(host, HostPort(), request, handler);
  return true;
}

bool COxrHttpClient::SendRequest(const http::Request& request, std::unique_ptr<http::ResponseHandler> handler,
                                 const std::string& host) {
  GetClient().SendRequest(host, HostPort(), request, std::move(handler));
  return true;
}

http::ResponseContext* COxrHttpClient::SendBlockingRequest(const http::Request& request, const std::string& host) {
  return SendBlockingRequest(GetClient(), request, host);
}

http::ResponseContext* COxrHttpClient::SendBlockingRequest(http::Client& client, const http::Request& request,
                                                           const std::string& host) {
  return client.SendRequest(host, HostPort(), request);
}

int COxrHttpClient::HostPort() {
  const int port = g_hostPortOverride.load(std::memory_order_relaxed);
  return port != 0 ? port : kHostPort;
}

void COxrHttpClient::SetHostPortForTests(int port) { g_hostPortOverride.store(port, std::memory_order_relaxed); }

void AddAuthorizationHeader(http::RequestBuilder& builder, const std::string& credential) {
  builder.AddHeader("Authorization", "Basic " + credential);
}

bool SendJSONRequest(COxrHttpClient& client, http::RequestBuilder& builder, const std::string& credential,
                     const JSONValue& document, const std::string& host, http::ResponseHandler* handler) {
  // The caller's builder is changed in place and keeps these headers and the body afterwards. Its
  // method and URI must already be set.
  AddAuthorizationHeader(builder, credential);
  builder.AddHeader("Content-Type", "application/json");
  builder.SetData(JSONUtils::ToString(document));
  http::Request request(builder);
  return client.SendRequest(request, handler, host);
}

std::string BuildInterfaceResourceUri(uint32_t device, uint32_t interfaceIndex) {
  // Widened to 64 bits before multiplying, so large device numbers do not wrap. Device 3 with
  // interface 2 gives 770; an index of 256 or more would run into the next device's range.
  const uint64_t interfaceId = uint64_t(device) * 256 + interfaceIndex;
  return "/api/1/devices/" + std::to_string(device) + "/interfaces/" + std::to_string(interfaceId);
}

std::string BuildPortResourceUri(uint32_t device, uint32_t interfaceIndex, uint32_t port) {
  const uint64_t interfaceId = uint64_t(device) * 256 + interfaceIndex;
  // Continuing that example, port 1 gives 770 * 256 + 1 = 197121.
  return BuildInterfaceResourceUri(device, interfaceIndex) + "/ports/" + std::to_string(interfaceId * 256 + port);
}
