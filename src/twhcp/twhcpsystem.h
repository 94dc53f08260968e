// What the twhcp protocol client needs of the system: the powerline
// interface's identity, its address, netmask, broadcast address and default
// route, and packet sockets of the IPv4 ethertype on it. Behind this narrow
// interface so that tests replace it and run the exchange in virtual time.
//
// The platform's implementation changes an interface or opens a packet
// socket only when platform::NetworkChangesAllowed() says so (always on the
// board; on the simulated board only inside a user namespace of the
// process's own); otherwise it refuses with a log line that says what it
// would have done. Reading the interface's identity is always allowed.
// Thread rules: one run uses a system at a time; the platform's
// implementation keeps no state and may be shared.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class ITwhcpSystem {
 public:
  virtual ~ITwhcpSystem() = default;

  enum class InfoResult { kOk, kNoSocket, kNoIndex, kNoHardwareAddress };
  struct InterfaceInfo {
    uint32_t address = 0;  // host byte order; 0 when it has none
    int index = 0;
    uint8_t hwaddr[6] = {0, 0, 0, 0, 0, 0};
  };
  // The interface's current address, index and hardware address.
  virtual InfoResult ReadInterface(const std::string& name, InterfaceInfo* info) = 0;

  // Each returns 0 or the failing call's result (negative).
  virtual int SetAddress(const std::string& name, uint32_t address) = 0;
  virtual int SetNetmask(const std::string& name, uint32_t mask) = 0;
  virtual int SetBroadcast(const std::string& name, uint32_t broadcast) = 0;
  // Route to 0.0.0.0/0 through the gateway (flags up and gateway).
  virtual int AddDefaultRoute(uint32_t gateway) = 0;

  // A datagram packet socket of the IPv4 ethertype bound to the interface;
  // a descriptor, or -1 (logged) when it cannot be opened or bound.
  virtual int OpenPacketSocket(int ifindex) = 0;
  virtual void Close(int fd) = 0;

  enum class WaitResult { kReadable, kTimeout, kInterrupted, kError, kStopped };
  // Waits at most timeoutMicros for fd to become readable (fd -1: only
  // waits). Returns early with kStopped once *stop is set (stop may be null).
  virtual WaitResult WaitReadable(int fd, int64_t timeoutMicros, const std::atomic<bool>* stop) = 0;
  // Reads one datagram (IPv4 header first); -1 with *error set on failure.
  virtual ssize_t Receive(int fd, uint8_t* buffer, size_t capacity, int* error) = 0;
  // Sends one IPv4 packet to the MAC address on a packet socket of its own;
  // bytes sent or -1.
  virtual ssize_t SendPacket(int ifindex, const uint8_t destinationMac[6], const uint8_t* packet, size_t length) = 0;
};

// The platform's system: ioctls on an IPv4 socket and AF_PACKET sockets.
std::unique_ptr<ITwhcpSystem> MakeTwhcpSystem();
