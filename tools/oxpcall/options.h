// Command line of oxpcall: what to call or where to listen, the call's
// settings, where its audio comes from and goes to, and the data link.
#pragma once

#include <cstdint>
#include <string>

namespace oxpcall {

struct Options {
  bool listen = false;     // else call
  std::string remoteHost;  // call: the peer; listen: the address to bind
  uint16_t remotePort = 0;
  std::string bindHost = "127.0.0.1";  // call: the local address
  uint16_t bindPort = 0;               // 0: a free port
  uint64_t oxpAddress = 1;             // the station's own session address
  std::string key;                     // empty: the system's call key
  std::string user = "oxpcall";
  uint16_t codecFamily = 0;
  uint32_t codecRate = 0;
  uint16_t framesPerPacket = 0;  // 0: the codec's default
  double durationSeconds = 10;   // 0: until the peer hangs up
  double waitSeconds = 0;        // listen: how long to wait for a call, 0 = no limit
  std::string playFile;          // WAV or raw (.raw/.pcm) 16-bit mono
  double toneHz = 0;             // > 0: send a generated tone
  double toneAmplitude = 8000;
  std::string recordFile;  // WAV of what arrives
  bool data = false;       // bring up the HDLC data link
  double timeScale = 1;    // > 1: the engine's clock runs that much faster (tests)
};

enum class ParseResult { kOk, kHelp, kError };

ParseResult ParseOptions(int argc, char** argv, Options* options, std::string* error);
// The help text; its codec line lists the rates the codec table carries
// audio at.
std::string Usage();
// "pcm/48000" and the like; false with a reason for anything the codec
// table has no audio row for.
bool ParseCodec(const std::string& text, uint16_t* family, uint32_t* rate, std::string* error);
const char* CodecName(uint16_t family);

}  // namespace oxpcall
