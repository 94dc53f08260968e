// The front every caller uses for requests to the REST APIs of its hosts
// (main stations and the voice router): it finds the HTTP client through
// the application, always talks to the host's port 80, and offers an
// asynchronous and a blocking send; beside it the request helpers (the
// authorization header, a JSON request sender, resource URIs).
// Thread rules: sends may be called from any thread; the blocking send never
// from the web server thread (the client refuses it, fatally).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/client.h"
#include "twfc/jsonutils.h"

// What the front needs of the application: its HTTP client (the web
// server's), or null before the web server exists.
class IAppHttpClientSource {
 public:
  virtual ~IAppHttpClientSource() = default;
  virtual http::Client* GetHttpClient() = 0;
};

class COxrHttpClient {
 public:
  static const int kHostPort = 80;

  explicit COxrHttpClient(IAppHttpClientSource& application) : m_application(&application) {}

  // The application's client; it must exist (fatal otherwise).
  http::Client& GetClient() const;
  // Queues the request to host:80; handler gets every outcome, a full queue
  // included. Returns true.
  bool SendRequest(const http::Request& request, http::ResponseHandler* handler, const std::string& host);
  // The same with a handler the request owns and deletes after its call.
  bool SendRequest(const http::Request& request, std::unique_ptr<http::ResponseHandler> handler,
                   const std::string& host);
  // Waits for the answer (or a client error); the caller owns the result.
  http::ResponseContext* SendBlockingRequest(const http::Request& request, const std::string& host);
  static http::ResponseContext* SendBlockingRequest(http::Client& client, const http::Request& request,
                                                    const std::string& host);

  // The port all hosts are reached on: 80. Tests reach a loopback peer on a
  // port of its own; 0 restores 80.
  static int HostPort();
  static void SetHostPortForTests(int port);

 private:
  IAppHttpClientSource* m_application;
};

// Adds "Authorization: Basic <credential>". The credential is a secret:
// callers send it only to the host it belongs to and never log it.
void AddAuthorizationHeader(http::RequestBuilder& builder, const std::string& credential);

// Adds the authorization and "Content-Type: application/json" headers, the
// document's compact text as body, and sends asynchronously; returns the
// send's result.
bool SendJSONRequest(COxrHttpClient& client, http::RequestBuilder& builder, const std::string& credential,
                     const JSONValue& document, const std::string& host, http::ResponseHandler* handler);

// "/api/1/devices/<d>/interfaces/<d*256+i>".
std::string BuildInterfaceResourceUri(uint32_t device, uint32_t interfaceIndex);
// The interface URI followed by "/ports/<(d*256+i)*256+p>".
std::string BuildPortResourceUri(uint32_t device, uint32_t interfaceIndex, uint32_t port);
