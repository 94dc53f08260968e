// A board root with the audio driver's files and the microphone value
// files, a station configuration over the firmware's default roles, and a
// private audio driver aggregate: what the audio settings controller, the
// sidetone control and their menu pages act on. Driver records are decoded
// with Python's struct module, apart from the station's own encoder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/caudio.h"
#include "core/config/zelconfig.h"
#include "platform/boardio.h"
#include "support/checker.h"
#include "support/local_singleton.h"
#include "support/sim_root.h"
#include "twfc/boardidentity.h"
#include "twfc/fcevent.h"

namespace audio_test {

class AudioRoot {
 public:
  AudioRoot() {
    BoardIdentity::ResetForTests();
    const std::string dir = SourceDir();
    std::ifstream in(dir + "/src/core/default_roles.json");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty());
    sim.Write("/etc/default_roles.json", text.str());
    for (const char* file :
         {kAudioDriverCoefficientsPath, kAudioLimiterValuesPath, kAudioGainValuesPath, kAudioContourCoefficientsPath,
          "/sys/class/twios/mic_bias/value", "/sys/class/twios/mic_gain/value"}) {
      sim.Write(file, "");
    }
    config = std::make_unique<LocalSingleton<ZELConfig>>();
    (**config).SetupConfigsJSON();
    platform::ClearSimBoardWritesForTests();
  }
  ~AudioRoot() {
    config.reset();
    BoardIdentity::ResetForTests();
  }
  static std::string SourceDir() {
    const char* dir = std::getenv("ZEL_SOURCE_DIR");
    return dir ? dir : ".";
  }
  ZELConfig& Config() { return **config; }

  // Each write to a board file since the last clear, decoded with the
  // struct format.
  std::vector<std::vector<long>> Records(const std::string& format, const char* boardPath) {
    std::vector<std::vector<long>> out;
    int n = 0;
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path != boardPath) continue;
      const std::string copy = "/tmp/record" + std::to_string(n++);
      sim.Write(copy, w.bytes);
      std::string output;
      EXPECT_EQ(RunChecker({"python3", SourceDir() + "/tests/audio/read_record.py", format, sim.Path(copy)}, &output),
                0)
          << output;
      std::vector<long> values;
      std::istringstream text(output);
      for (long v; text >> v;) values.push_back(v);
      out.push_back(values);
    }
    return out;
  }
  // The bytes of each write to a value file, oldest first.
  std::vector<std::string> Values(const char* boardPath) {
    std::vector<std::string> out;
    for (const auto& w : platform::GetSimBoardWrites()) {
      if (w.path == boardPath) out.push_back(w.bytes);
    }
    return out;
  }
  size_t WritesTo(const char* boardPath) { return Values(boardPath).size(); }
  void ClearWrites() { platform::ClearSimBoardWritesForTests(); }

  testsupport::SimRoot sim;
  std::unique_ptr<LocalSingleton<ZELConfig>> config;
  CAudio audio;
};

// Keeps what the controller posts for the UI dispatcher.
struct PostedEvents {
  ~PostedEvents() {
    for (fcEvent* e : events) delete e;
  }
  std::function<void(fcEvent*)> Poster() {
    return [this](fcEvent* e) { events.push_back(e); };
  }
  std::vector<fcEvent*> events;
};

}  // namespace audio_test
