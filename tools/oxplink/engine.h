// What oxpcall and hostsim share around the station's OXP engine: a data
// endpoint that hands each received session message and each link that
// came up to its owner, a private simulated board for the engine's
// devices, and the scheduler helpers of an orderly stop. Tools only; not
// part of the station.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "interface/dataendpoint.h"

namespace oxplink {

class LinkEndpoint : public OxpDataEndpoint {
 public:
  // Both run on the scheduler thread.
  using ReceiveHook = std::function<void(WORD token, const uint8_t* data, uint32_t size)>;
  using UpHook = std::function<void(WORD token)>;
  LinkEndpoint(ReceiveHook onReceive, UpHook onUp);
  FCSharedPtr<CDataConnection> CreateConnection(WORD token, const FCSharedPtr<IOxpDataCall>& call) override;
  void OnDataConnected(const WORD& token) override;
  // One link payload (address header first) on the call of `token`; false
  // when that call has no link any more.
  bool Send(WORD token, const std::vector<uint8_t>& payload);

 private:
  ReceiveHook m_onReceive;
  UpHook m_onUp;
};

// Waits until the scheduler thread has run what was queued before (a data
// link's release), at most a few seconds.
void DrainScheduler();

// A free UDP port on the address (the kernel's pick); 0 when none.
uint16_t FreePort(const std::string& host);

// The simulated board the engine's devices live in: a private directory
// named after the tool, removed at the end.
class PrivateRoot {
 public:
  explicit PrivateRoot(std::string tool) : m_tool(std::move(tool)) {}
  PrivateRoot(const PrivateRoot&) = delete;
  PrivateRoot& operator=(const PrivateRoot&) = delete;
  ~PrivateRoot();
  bool Create(std::string* error);
  const std::string& Path() const { return m_path; }

 private:
  std::string m_tool;
  std::string m_path;
};

// What the engine's simulated capture device hands a call: the samples
// (repeated; written into the root), else a tone of toneHz, else silence.
// False with a reason when audio is asked of a build without simulated
// devices (recording included).
bool SetSimAudio(const PrivateRoot& root, const std::vector<int16_t>& samples, double toneHz, double toneAmplitude,
                 bool record, std::string* error);
// What the simulated playback device played so far.
std::vector<int16_t> ReadSimPlayback();

}  // namespace oxplink
