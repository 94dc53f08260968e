// Generated test signals and their measurement: sine tones, RMS level and the
// frequency of the strongest tone (zero crossings refined by Goertzel), the
// independent check with sox's "stat" effect, and the samples of a raw file.
// Thread rules: pure functions; SoxStat runs one child process per call.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/checker.h"

namespace test_support {

inline std::vector<int16_t> Tone(double hz, int rate, size_t samples, double amplitude = 10000.0) {
  std::vector<int16_t> out(samples);
  for (size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate)));
  }
  return out;
}

inline double Rms(const int16_t* s, size_t n) {
  if (n == 0) return 0.0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(n));
}
inline double Rms(const std::vector<int16_t>& s) { return Rms(s.data(), s.size()); }

// Power of one frequency in a signal (Goertzel), normalised to the RMS² of a
// pure tone at that frequency.
inline double TonePower(const int16_t* s, size_t n, double hz, int rate) {
  double coeff = 2.0 * std::cos(2.0 * M_PI * hz / rate);
  double q1 = 0, q2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double q0 = coeff * q1 - q2 + s[i];
    q2 = q1;
    q1 = q0;
  }
  double power = q1 * q1 + q2 * q2 - coeff * q1 * q2;
  return 2.0 * power / (static_cast<double>(n) * static_cast<double>(n));
}

// The frequency (1 Hz steps between lo and hi) with the most power.
inline double DominantFrequency(const std::vector<int16_t>& s, int rate, double lo, double hi) {
  double best = lo, bestPower = -1;
  for (double f = lo; f <= hi; f += 1.0) {
    double p = TonePower(s.data(), s.size(), f, rate);
    if (p > bestPower) {
      bestPower = p;
      best = f;
    }
  }
  return best;
}

// The 16-bit samples of a raw file (a trailing odd byte left out), read in
// one piece: the simulated devices' files grow to megabytes, and a test that
// reads one byte at a time spends seconds in the unoptimised test build.
inline std::vector<int16_t> ReadRawSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const std::streamoff bytes = in.tellg();
  if (bytes <= 0) return {};
  std::vector<int16_t> s(static_cast<size_t>(bytes) / 2);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
  s.resize(static_cast<size_t>(in.gcount()) / 2);
  return s;
}

inline bool SoxAvailable() { return ::access("/usr/bin/sox", X_OK) == 0; }

// sox's "stat" of raw 16-bit mono samples: keys such as "RMS amplitude" and
// "Rough frequency" (amplitudes as fractions of full scale). Empty when sox
// could not run.
inline std::map<std::string, double> SoxStat(const std::vector<int16_t>& samples, int rate) {
  std::map<std::string, double> stats;
  char path[] = "/tmp/zel-sox-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return stats;
  size_t bytes = samples.size() * sizeof(int16_t);
  bool written = ::write(fd, samples.data(), bytes) == static_cast<ssize_t>(bytes);
  ::close(fd);
  std::string output;
  if (written) {
    RunChecker(
        {"sox", "-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", "1", path, "-n", "stat"},
        &output, STDERR_FILENO);
  }
  ::unlink(path);
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key;
    for (char c : line.substr(0, colon)) {
      if (c == ' ' && (key.empty() || key.back() == ' ')) continue;
      key += c;
    }
    while (!key.empty() && key.back() == ' ') key.pop_back();
    stats[key] = std::strtod(line.c_str() + colon + 1, nullptr);
  }
  return stats;
}

}  // namespace test_support
