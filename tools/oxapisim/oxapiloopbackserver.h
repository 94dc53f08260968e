// A loopback server of the host's authentication and software-update
// service (SOAP over HTTP or HTTPS on 127.0.0.1), generated from the same
// interface as the station's client. It answers every operation from a
// script and records each request as it arrived (fields and raw XML), for
// the tests of the login and SOAP clients and for a host simulator.
// Thread rules: Start, Stop and the destructor on the owner's thread; the
// script and the record are guarded, so they may be set and read while the
// server thread serves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/oxapic.h"
#include "runtime/threadstart.h"

struct soap;

class OxapiLoopbackServer {
 public:
  struct Options {
    // PEM file with the server's private key followed by its certificate;
    // empty serves plain HTTP.
    std::string keyFile;
    // A loopback address; port 0 takes a free port.
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    // The caller runs in a network namespace of its own (a test's host
    // behind a station's interface), where any of its addresses reaches
    // nothing of the PC: a non-loopback address is served too.
    bool ownNetworkNamespace = false;
  };

  // A SOAP fault sent in place of an answer.
  struct Fault {
    bool active = false;
    // Sender (client) fault, else receiver (server) fault.
    bool sender = true;
    // Sent as the fault string unless hasFaultString is false.
    bool hasFaultString = true;
    std::string faultString;
    std::string detail;
  };

  // An isCompatible of the script's software list answered as a host with
  // one image does: 1 to a station that runs the version the entry names,
  // else 0 (the station takes it).
  static constexpr int kCompatibleWhenRunning = -1;

  struct Script {
    OxapiUserAuthResponse userAuth;
    OxapiChannelAuthResponse channelAuth;
    std::string updateStatusResult = "OK";
    std::vector<OxapiSoftwareFile> software;
    Fault fault;
  };

  struct Request {
    // "authenticatesoftsetuser", "authenticatechannel", "setUpdateStatus" or
    // "getAvailableSoftware".
    std::string operation;
    std::string userName;
    std::string password;
    std::string version;
    std::string ipAddress;
    int callId = 0;
    int status = 0;
    std::string softwareVersion;
    // The HTTP body as received: the SOAP envelope.
    std::string body;
  };

  explicit OxapiLoopbackServer(const Options& options);
  ~OxapiLoopbackServer();
  OxapiLoopbackServer(const OxapiLoopbackServer&) = delete;
  OxapiLoopbackServer& operator=(const OxapiLoopbackServer&) = delete;

  // Binds and starts the server thread; false with a reason when it cannot.
  bool Start(std::string* error);
  void Stop();
  uint16_t Port() const { return m_port; }

  void SetScript(const Script& script);
  Script GetScript() const;
  std::vector<Request> Requests() const;

  // Used by the service operations on the server thread.
  void Record(Request request);

 private:
  void Serve();

  const Options m_options;
  struct soap* m_listener = nullptr;
  uint16_t m_port = 0;
  pruntime::Thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  Script m_script;
  std::vector<Request> m_requests;
};
