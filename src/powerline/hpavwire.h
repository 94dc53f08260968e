// What the request engine needs of the wire to the powerline chip: a raw
// packet socket of ethertype 0x88E1 on an interface that admits only frames
// from one chip, and the frame layer's send and receive on it. The station
// uses the raw sockets (RawHpavWire); tests put a simulated chip on a wire of
// their own with an injected clock, so that the engine's time-outs (31 polls
// of 100 ms) pass without waiting.
// Thread rules: a wire is used by one request at a time (the engine's
// caller); RawHpavWire keeps no state and may be shared.
#pragma once

#include <cstdint>
#include <string>

namespace powerline {

class IHpavWire {
 public:
  // How far an open got: the first step that failed, or kOpened.
  enum class OpenStep {
    kRefused,          // raw frames are not allowed here (a PC outside a namespace of its own)
    kSocket,           // the raw socket
    kInterfaceIndex,   // the interface's index
    kHardwareAddress,  // the interface's own MAC address
    kFilter,           // the packet filter on the chip's MAC address
    kBind,             // binding to the interface
    kOpened,
  };
  struct OpenResult {
    OpenStep failedAt = OpenStep::kSocket;
    int fd = -1;  // kept even when a later step failed, so that it is closed
    int interfaceIndex = 0;
    uint8_t hostMac[6] = {};
  };

  virtual ~IHpavWire() = default;
  // Opens a socket on the interface (at most 16 characters of its name) that
  // receives only frames whose source is sourceMac.
  virtual OpenResult Open(const std::string& interfaceName, const uint8_t sourceMac[6]) = 0;
  virtual void Close(int fd) = 0;
  // hpav_send_request and hpav_receive_confirmation on the socket.
  virtual int Send(int fd, const uint8_t source[6], const uint8_t destination[6], int command, const uint8_t* data) = 0;
  virtual int Receive(int fd, int timeoutMs) = 0;
};

// The raw AF_PACKET sockets. Open is refused (kRefused, nothing opened)
// where platform::NetworkChangesAllowed() is false.
class RawHpavWire : public IHpavWire {
 public:
  OpenResult Open(const std::string& interfaceName, const uint8_t sourceMac[6]) override;
  void Close(int fd) override;
  int Send(int fd, const uint8_t source[6], const uint8_t destination[6], int command, const uint8_t* data) override;
  int Receive(int fd, int timeoutMs) override;
};

// The station's one raw wire.
IHpavWire& DefaultHpavWire();

}  // namespace powerline
