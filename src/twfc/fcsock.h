// A thin IPv4 TCP or UDP socket (connect with a time-out, bind, send,
// receive with a time-out) and the functions that read and set the address,
// netmask, default route and hardware address of a network interface and
// resolve host names.
// Thread rules: an FCSock object belongs to one thread at a time; the static
// functions keep no state and may run on any thread.
#pragma once

#include <netinet/in.h>
#include <sys/time.h>

#include <cstdint>
#include <string>

class FCSock {
 public:
  enum { kTypeNone = -1, kTypeStream = 1, kTypeDatagram = 2 };

  FCSock();
  // Closes the descriptor when it is open.
  ~FCSock();
  FCSock(const FCSock&) = delete;
  FCSock& operator=(const FCSock&) = delete;

  // Opens an IPv4 UDP socket with udp set, a TCP socket otherwise.
  bool Create(bool udp);
  // address and port in network byte order. UDP: only stores the peer for
  // Send and returns true. TCP: timeoutSeconds -1 connects blocking; with a
  // time-out the connect waits at most that many whole seconds and the socket
  // is blocking again on success (after a failure it may stay non-blocking:
  // close it).
  bool Connect(uint32_t address, uint16_t port, int timeoutSeconds = -1);
  // Binds to the port (host byte order) on any address; TCP then listens
  // with a backlog of 1.
  bool Bind(uint16_t port);
  // send on TCP, sendto the stored peer on UDP: the count sent or -1.
  int Send(const void* buffer, int length);
  // Waits for data (timeout null: without bound). Returns 0 when nothing came
  // within the time-out, -1 on an error, a closed socket or (TCP) a peer that
  // closed, else the count read. UDP reports the sender (network byte order)
  // where asked.
  int Receive(void* buffer, int capacity, const struct timeval* timeout, uint32_t* senderAddress = nullptr,
              uint16_t* senderPort = nullptr);
  // Closes the descriptor; true when it was closed.
  bool Close();
  bool SetLinger(int seconds);
  bool SetReuseAddr();

  int GetDescriptor() const { return m_descriptor; }
  int GetType() const { return m_type; }

  // Interface functions; names have at most 15 characters.
  // The dotted IPv4 address, "" when the interface has none (asked 6 times,
  // 1 ms apart, before giving up with one log line).
  static std::string GetIP(const std::string& interfaceName);
  // The address the interface has now, "" when it has none, at once and
  // without a log line: for readers to whom a link without an address yet
  // is a normal state (a status line shown while DHCP runs).
  static std::string FindIP(const std::string& interfaceName);
  // Sets the address, then the netmask when given, and brings the interface
  // up, keeping its other flags. Nothing for an empty address. True when
  // every step worked.
  static bool SetIP(const std::string& interfaceName, const std::string& netmask, const std::string& address);
  static std::string GetNetmask(const std::string& interfaceName);
  // Sets the netmask and brings the interface up, keeping its other flags.
  // Nothing for an empty netmask.
  static bool SetNetmask(const std::string& interfaceName, const std::string& netmask);
  // The gateway of the default route in the board's route table, or "".
  static std::string GetDefaultGateway();
  // Deletes the default route and, for a non-empty gateway, adds one
  // through it. True when the new route (if any) was added.
  static bool SetDefaultGateway(const std::string& gateway);
  // The 6-byte hardware address; all zero on failure.
  static void GetMAC(const std::string& interfaceName, uint8_t mac[6]);
  // The first IPv4 address of a host name (a dotted address passes), or ""
  // with one log line when the name cannot be resolved.
  static std::string GetIPByName(const std::string& hostName);

 private:
  int m_type = kTypeNone;
  int m_descriptor = -1;
  struct sockaddr_in m_peer;
};
