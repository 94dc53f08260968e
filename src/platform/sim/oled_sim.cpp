// The simulated OLED keeps display RAM per display id in memory and mirrors
// the picture into the board root at the end of each writer pass; a change
// of brightness or orientation reaches the root's files when it is made, as
// a person sees the panel dim or turn at once.
// Thread rules: any thread. Locks, in order: the file lock (one writer of
// the root's files at a time, so an older picture never replaces a newer
// one), then the record lock (never held while writing a file).
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/oled.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace platform {

namespace {

constexpr int kWidth = kOledColumns;
constexpr int kHeight = kOledPages * 8;
constexpr int kPngScale = 4;

struct SimOledState {
  std::mutex fileMutex;  // held while the root's files are written
  std::mutex mutex;      // guards records
  std::map<int, SimOledRecord> records;
  bool writeFailureLogged = false;
};

SimOledState& State() {
  static SimOledState* state = new SimOledState;
  return *state;
}

// The pixel a person sees at (x, y) of the panel.
bool SeenPixel(const SimOledRecord& r, int x, int y) {
  if (r.flipped) {
    x = kWidth - 1 - x;
    y = kHeight - 1 - y;
  }
  return (r.ram[y >> 3][x] >> (y & 7)) & 1;
}

std::string Pbm(const SimOledRecord& r) {
  std::string out = "P4\n128 64\n";
  for (int y = 0; y < kHeight; ++y) {
    for (int byte = 0; byte < kWidth / 8; ++byte) {
      uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (SeenPixel(r, byte * 8 + bit, y)) bits |= static_cast<uint8_t>(0x80 >> bit);
      }
      out.push_back(static_cast<char>(bits));
    }
  }
  return out;
}

void PutU32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

void PngChunk(std::string& out, const char* type, const std::string& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  PutU32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// One-bit greyscale, lit pixels white, each pixel a 4 x 4 square.
std::string Png(const SimOledRecord& r) {
  constexpr int width = kWidth * kPngScale;
  constexpr int height = kHeight * kPngScale;
  constexpr int rowBytes = width / 8;
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * rowBytes);
  for (int y = 0; y < height; ++y) {
    for (int byte = 0; byte < rowBytes; ++byte) {
      uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (SeenPixel(r, (byte * 8 + bit) / kPngScale, y / kPngScale)) bits |= static_cast<uint8_t>(0x80 >> bit);
      }
      raw.push_back(static_cast<char>(bits));
    }
  }
  return EncodeSimPng(width, height, false, raw);
}

std::string StateText(const SimOledRecord& r) {
  std::ostringstream out;
  out << "orientation=" << (r.flipped ? "flipped" : "normal") << "\nbrightness=" << r.brightness
      << "\nframe=" << r.frames << "\n";
  return out.str();
}

// Temporary file and rename: readers see the old file or the new one whole.
bool WriteWhole(const std::string& boardPath, const std::string& contents) {
  const std::string path = BoardPath(boardPath);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Writes the root's files of a display from a copy of its record; the
// caller holds the file lock. The picture only when it changed: a brightness
// changes the state file alone.
void Publish(int id, const SimOledRecord& r, bool picture) {
  SimOledState& s = State();
  const bool ok = (!picture || (WriteWhole(SimOledFilePath(id, "pbm"), Pbm(r)) &&
                                WriteWhole(SimOledFilePath(id, "png"), Png(r)))) &&
                  WriteWhole(SimOledFilePath(id, "state"), StateText(r));
  if (!ok) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.writeFailureLogged) {
      s.writeFailureLogged = true;
      PlatformLog("simulated OLED: cannot write the picture below " + BoardPath("/run"));
    }
  }
}

class SimOledDevice : public OledDevice {
 public:
  explicit SimOledDevice(int id) : m_id(id) {}

  bool Open(OledFile file) override {
    (file == OledFile::kCommand ? m_commandOpen : m_dataOpen) = true;
    return true;
  }

  void Close() override { m_commandOpen = m_dataOpen = false; }

  void WritePage(int page, const uint8_t* data) override {
    if (!m_commandOpen || !m_dataOpen || page < 0 || page >= kOledPages) return;
    SimOledState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    SimOledRecord& r = s.records[m_id];
    std::copy(data, data + kOledColumns, r.ram[page]);
    ++r.pageWrites;
  }

  void SetOrientation(bool flipped) override {
    if (!m_commandOpen) return;
    SimOledState& s = State();
    std::lock_guard<std::mutex> files(s.fileMutex);
    SimOledRecord r;
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      SimOledRecord& live = s.records[m_id];
      changed = live.flipped != flipped;
      live.flipped = flipped;
      ++live.orientationWrites;
      r = live;
    }
    // The panel turns the picture it shows at once, not with the next pass.
    if (changed && r.frames > 0) Publish(m_id, r, true);
  }

  int SetBrightness(int value) override {
    if (!m_commandOpen) return -1;
    SimOledState& s = State();
    std::lock_guard<std::mutex> files(s.fileMutex);
    SimOledRecord r;
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      SimOledRecord& live = s.records[m_id];
      changed = live.brightness != value;
      live.brightness = value;
      r = live;
    }
    if (changed && r.frames > 0) Publish(m_id, r, false);
    return 0;
  }

  int GetBrightness() override {
    if (!m_commandOpen) return -1;
    SimOledState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.records[m_id].brightness;
  }

  void EndPass() override {
    SimOledState& s = State();
    std::lock_guard<std::mutex> files(s.fileMutex);
    SimOledRecord r;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      SimOledRecord& live = s.records[m_id];
      ++live.frames;
      r = live;
    }
    Publish(m_id, r, true);
  }

 private:
  const int m_id;
  bool m_commandOpen = false;
  bool m_dataOpen = false;
};

}  // namespace

std::unique_ptr<OledDevice> CreatePlatformOledDevice(int displayId) {
  return std::unique_ptr<OledDevice>(new SimOledDevice(displayId));
}

SimOledRecord GetSimOledRecord(int displayId) {
  SimOledState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.records.find(displayId);
  return it == s.records.end() ? SimOledRecord() : it->second;
}

void ResetSimOledForTests() {
  SimOledState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.records.clear();
  s.writeFailureLogged = false;
}

std::string SimOledHalfBlocks(const SimOledRecord& record) {
  static const char* const kBlocks[4] = {" ", "\u2580", "\u2584", "\u2588"};  // by upper | lower << 1
  std::string out;
  for (int y = 0; y < kHeight; y += 2) {
    for (int x = 0; x < kWidth; ++x) out += kBlocks[SeenPixel(record, x, y) | (SeenPixel(record, x, y + 1) << 1)];
    out += '\n';
  }
  return out;
}

std::string EncodeSimPng(int width, int height, bool rgb, const std::string& scanlines) {
  const size_t rowBytes = rgb ? static_cast<size_t>(width) * 3 : (static_cast<size_t>(width) + 7) / 8;
  if (width <= 0 || height <= 0 || scanlines.size() != rowBytes * static_cast<size_t>(height)) return std::string();
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (rowBytes + 1));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    raw.append(scanlines, static_cast<size_t>(y) * rowBytes, rowBytes);
  }
  uLongf packedSize = compressBound(raw.size());
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(raw.data()),
                raw.size(), Z_BEST_SPEED) != Z_OK) {
    return std::string();
  }
  packed.resize(packedSize);

  std::string header;
  PutU32(header, static_cast<uint32_t>(width));
  PutU32(header, static_cast<uint32_t>(height));
  // Depth 1 greyscale or depth 8 RGB; deflate, no filter, no interlace.
  header += rgb ? std::string("\x08\x02\x00\x00\x00", 5) : std::string("\x01\x00\x00\x00\x00", 5);
  std::string out = "\x89PNG\r\n\x1a\n";
  PngChunk(out, "IHDR", header);
  PngChunk(out, "IDAT", packed);
  PngChunk(out, "IEND", std::string());
  return out;
}

bool ReadSimOledFiles(int displayId, SimOledRecord* record, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  auto slurp = [](const std::string& boardPath, std::string* text) {
    std::ifstream in(BoardPath(boardPath), std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
  };
  std::string state;
  std::string pbm;
  if (!slurp(SimOledFilePath(displayId, "state"), &state)) return fail("no " + SimOledFilePath(displayId, "state"));
  if (!slurp(SimOledFilePath(displayId, "pbm"), &pbm)) return fail("no " + SimOledFilePath(displayId, "pbm"));

  SimOledRecord r;
  bool haveOrientation = false;
  bool haveFrame = false;
  std::istringstream lines(state);
  for (std::string line; std::getline(lines, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    char* end = nullptr;
    if (key == "orientation") {
      if (value != "normal" && value != "flipped") return fail("bad orientation in the state file: " + value);
      r.flipped = value == "flipped";
      haveOrientation = true;
    } else if (key == "brightness" || key == "frame") {
      const long long n = std::strtoll(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') return fail("bad " + key + " in the state file: " + value);
      if (key == "frame") {
        r.frames = n;
        haveFrame = true;
      } else {
        r.brightness = static_cast<int>(n);
      }
    }
  }
  if (!haveOrientation || !haveFrame) return fail("incomplete state file " + SimOledFilePath(displayId, "state"));

  const std::string header = "P4\n128 64\n";
  if (pbm.size() != header.size() + kWidth / 8 * kHeight || pbm.compare(0, header.size(), header) != 0) {
    return fail("not a 128x64 picture: " + SimOledFilePath(displayId, "pbm"));
  }
  // The picture is as seen; display RAM holds it unturned.
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool lit = (static_cast<uint8_t>(pbm[header.size() + y * (kWidth / 8) + x / 8]) >> (7 - x % 8)) & 1;
      const int ramX = r.flipped ? kWidth - 1 - x : x;
      const int ramY = r.flipped ? kHeight - 1 - y : y;
      if (lit) r.ram[ramY >> 3][ramX] |= static_cast<uint8_t>(1 << (ramY & 7));
    }
  }
  *record = r;
  return true;
}

std::string SimOledFilePath(int displayId, const std::string& extension) {
  return "/run/oled" + std::to_string(displayId) + "." + extension;
}

}  // namespace platform
