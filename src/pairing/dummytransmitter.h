// A small UDP stream (4 zero bytes every 10 ms, to port 55555) towards the
// voice router while a powerline link is used, so that the powerline bridge
// keeps its path to the router learnt even when nobody talks.
//
// Thread rules: Start and Stop run on any thread (the link threads, the
// network monitor's); the sending runs as the scheduler action
// "DummyTransmitter" on the scheduler thread ("OxpProcessing"), where it
// never blocks: when Start or Stop holds the state at that moment, the turn
// is skipped. Lock: the shared state's mutex, taken alone and only around
// the socket and destination.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class DummyTransmitter {
 public:
  static constexpr uint16_t kPort = 55555;
  static constexpr int kPeriodMs = 10;
  static constexpr int kNoSocket = -1;

  // schedule: register the sending action with the station's scheduler
  // (false: the owner calls RunOnce, as tests do). port: where to send.
  explicit DummyTransmitter(bool schedule = true, uint16_t port = kPort);
  // Stops; the scheduler drops the action on its next cycle.
  ~DummyTransmitter();
  DummyTransmitter(const DummyTransmitter&) = delete;
  DummyTransmitter& operator=(const DummyTransmitter&) = delete;

  // Opens the socket towards the IPv4 address and resumes the sending
  // (a running stream is stopped first). False, stopped and logged, for an
  // invalid address or a socket that cannot be made.
  bool Start(const std::string& address);
  void Stop();
  // One turn of the action: sends one datagram while started. A failed send
  // stops the stream until the next Start. Scheduler thread (or tests).
  void RunOnce();

  bool IsRunning() const;
  int GetSocket() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    int socket = kNoSocket;
    sockaddr_in destination{};
  };
  class Action;
  static void StopLocked(Shared& state);
  static void Send(Shared& state);

  const uint16_t m_port;
  std::shared_ptr<Shared> m_state;
  Action* m_action = nullptr;  // owned by the scheduler once registered
};
