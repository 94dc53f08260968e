// What the client manager needs of the client OXP side (the client OXP
// thread and the client OXP manager, which derives from the OXP engine's
// manager): call numbers, the scheduling of a task's call and
// conference-link actions on the "OxpProcessing" thread, socket
// communication, transmit errors, per-call statistics and the connection of
// a task. The client OXP side implements it; tests use fakes.
// Thread rules: every operation may be called from any thread. The
// scheduling operations are called with the client manager's list lock
// held, so they must neither block on the scheduler thread nor call back
// into the client manager; they take a reference on the task (AddRef) for
// as long as a scheduled action may use it.
#pragma once

#include <cstdint>
#include <memory>

class IClientManager;
class IClientTask;
class OXPConnection;

// Statistics of one host call, copied from the client OXP manager's
// figures of that call.
struct IClientConnectionStatistics {
  uint64_t packetsSent = 0;
  uint64_t packetsReceived = 0;
  uint64_t packetsLost = 0;
  uint64_t bytesSent = 0;
  uint64_t bytesReceived = 0;
  uint32_t jitterMs = 0;
  uint32_t roundTripMs = 0;
};

class IClientOxpServices {
 public:
  virtual ~IClientOxpServices() = default;
  // The client OXP thread object learns its manager (from Init).
  virtual void Init(IClientManager& manager) = 0;
  // Starts / stops the "OxpProcessing" thread.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // A new OXP call number for a task's next call.
  virtual uint16_t NewCallNumber() = 0;
  // Schedules the task's call action: set-up, hang-up or the execution of
  // its queued requests, as the task's status and lifecycle say.
  virtual void QueueCallAction(IClientTask& task) = 0;
  virtual void QueueConferenceLinkAction(IClientTask& task) = 0;
  virtual bool StopCommunication() = 0;
  // Listens again from the port upward.
  virtual bool StartCommunication(uint16_t listenPort) = 0;
  // Whether sending failed since the last check; clears the flag.
  virtual bool CheckTransmitError() = 0;
  virtual std::shared_ptr<OXPConnection> GetConnectionByRemoteAddress(uint64_t remoteOxpAddress) = 0;
  // False when the call has no statistics.
  virtual bool GetStatistics(uint16_t localCallNumber, IClientConnectionStatistics& statistics) = 0;
};
