// What oxpcall and hostsim share around the station's OXP engine: a data
// endpoint that hands each received session message and each link that
// came up to its owner, a private simulated board for the engine's
// devices, and the scheduler helpers of an orderly stop. Tools only; not
// part of the station.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "interface/dataendpoint.h"

class OXPConnection;

namespace oxplink {

// The engine's device rate: files are read and written at it.
constexpr uint32_t kDeviceRate = 48000;
// The participant source of a peer's media (a station talks as source 1),
// and the volume that lets it be heard: a talker stays silent until set.
constexpr uint32_t kTalkerSource = 1;
constexpr int kUnityVolume = 10000;

// The tool's lines: Out on standard output, Err on standard error behind
// "NAME: ". One write per line: the engine's threads log to the same
// streams.
void SetToolName(const std::string& name);
void Out(const std::string& line);
void Err(const std::string& line);
// The error line of a bad command line and the hint to the help; returns
// the exit status of bad input.
int BadCommandLine(const std::string& error);
// SIGINT and SIGTERM call the handler (which only sets a flag).
void CatchStopSignals(void (*handler)(int));

// With the scheduler stopped: ends the calls that were still ending, so
// that every connection is released with its manager; clears the list.
// Returns how many were ended.
size_t EndStrayCalls(std::vector<std::weak_ptr<OXPConnection>>* calls);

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
