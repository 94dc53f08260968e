// The simulated board's flash: the MTD partitions and UBI volumes are files
// under the board root with NOR rules (erase fills with 0xFF, a write ANDs),
// and the board's update scripts are emulated on them, each writing the
// status file the real script writes. A test (or a person) makes a script
// fail, corrupt or stop half way through a marker file
// <root>/run/sim-faults/<script name> holding lines "fail N", "corrupt N" or
// "half N": each run of the script takes one from the first line whose N is
// above 0.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/flash.h"
#include "platform/paths.h"
#include "platform/sim/sim_runner.h"
#include "platform/system.h"

namespace platform {
namespace {

constexpr size_t kBlock = 64 * 1024;  // the erase block of the bank partitions
constexpr uint64_t kMiB = 1024 * 1024;
// The update attaches the bank it writes as this UBI device (ubi0 is the root).
constexpr int kUpdateUbiDevice = 1;

std::mutex g_flashMutex;  // one flash operation at a time, as the one MTD driver
std::atomic<long> g_steps{0};

CommandResult Result(int status, std::string output = std::string()) {
  CommandResult r;
  r.status = status;
  r.output = std::move(output);
  return r;
}

void WriteText(const std::string& boardPath, const std::string& text, bool append = false) {
  std::ofstream out(BoardPath(boardPath), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << text;
}

std::string Base(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The fault a marker file asks of this run of the script: "fail", "corrupt",
// "half" or "".
std::string TakeFault(const std::string& script) {
  const std::string file = BoardPath("/run/sim-faults/" + Base(script));
  std::ifstream in(file);
  if (!in) return std::string();
  std::vector<std::pair<std::string, long>> lines;
  for (std::string kind; in >> kind;) {
    long count = 0;
    in >> count;
    lines.emplace_back(kind, count);
  }
  in.close();
  std::string taken;
  std::ostringstream out;
  for (auto& line : lines) {
    if (taken.empty() && line.second > 0) {
      taken = line.first;
      --line.second;
    }
    out << line.first << " " << line.second << "\n";
  }
  std::ofstream rewrite(file, std::ios::trunc);
  rewrite << out.str();
  return taken;
}

// ANDs data into the open flash file at offset (NOR: bits only clear).
bool AndInto(int fd, uint64_t offset, const uint8_t* data, size_t length) {
  std::vector<uint8_t> cell(length);
  const ssize_t got = ::pread(fd, cell.data(), length, static_cast<off_t>(offset));
  if (got < 0) return false;
  for (size_t i = 0; i < length; ++i) {
    cell[i] = (i < static_cast<size_t>(got) ? cell[i] : 0xFF) & data[i];
  }
  return ::pwrite(fd, cell.data(), length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

uint64_t FileSize(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Fills a whole partition file with 0xFF, block by block; each block is a
// step a cut may stop before. progress gets the percentage after each block.
template <typename Progress>
bool EraseFile(const std::string& hostPath, Progress progress) {
  const int fd = ::open(hostPath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const uint64_t size = FileSize(hostPath);
  const std::vector<uint8_t> ones(kBlock, 0xFF);
  bool ok = true;
  for (uint64_t offset = 0; offset < size && ok; offset += kBlock) {
    FlashStep("erase block");
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, size - offset));
    ok = ::pwrite(fd, ones.data(), n, static_cast<off_t>(offset)) == static_cast<ssize_t>(n);
    progress(size == 0 ? 100 : static_cast<int>((offset + n) * 100 / size), offset / kBlock);
  }
  ::fsync(fd);
  ::close(fd);
  return ok;
}

bool IsBankPartition(const std::string& bank) { return bank == "3" || bank == "4"; }

CommandResult FlashErase(const Command& c) {
  const std::string& device = c.argv[1];
  if (device.compare(0, 8, "/dev/mtd") != 0) return Result(1, "flash_erase: " + device + ": not an MTD device");
  if (TakeFault(c.argv[0]) == "fail") return Result(1, "flash_erase: " + device + ": erase error (simulated)");
  std::lock_guard<std::mutex> lock(g_flashMutex);
  if (!std::filesystem::exists(BoardPath(device))) return Result(1, "flash_erase: " + device + ": No such device");
  if (!EraseFile(BoardPath(device), [](int, uint64_t) {})) return Result(1, "flash_erase: " + device + ": I/O error");
  return Result(0, "Erasing 64 Kibyte @ 0 -- 100 % complete\n");
}

// "erasebank.sh 3|4": ubiformat of the bank partition (progress lines in
// /tmp/ubiformat_status) and ubiattach as the update's UBI device
// (/tmp/ubiattach_status, /dev/ubi1_0 naming the partition).
CommandResult EraseBank(const Command& c) {
  const std::string& bank = c.argv[1];
  const std::string mtd = "/dev/mtd" + bank;
  const std::string formatStatus = "/tmp/ubiformat_status";
  const std::string attachStatus = "/tmp/ubiattach_status";
  WriteText(formatStatus, "");
  WriteText(attachStatus, "");
  const std::string fault = TakeFault(c.argv[0]);
  if (!IsBankPartition(bank) || fault == "fail") {
    WriteText(formatStatus, "ubiformat: error!: cannot open " + mtd + "\n");
    return Result(1);
  }
  std::lock_guard<std::mutex> lock(g_flashMutex);
  const std::string volume = "/dev/ubi" + std::to_string(kUpdateUbiDevice) + "_0";
  std::error_code error;
  std::filesystem::remove(BoardPath(volume), error);  // ubidetach of an earlier attach
  WriteText(formatStatus, "ubiformat: mtd" + bank + " (nor), size " + std::to_string(FileSize(BoardPath(mtd))) + "\n");
  const bool erased = EraseFile(BoardPath(mtd), [&](int percent, uint64_t block) {
    WriteText(formatStatus,
              "ubiformat: formatting eraseblock " + std::to_string(block) + " -- " + std::to_string(percent) +
                  " % complete\n",
              true);
  });
  if (!erased || fault == "half") {
    WriteText(formatStatus, "ubiformat: error!: write failed\n", true);
    return Result(1);
  }
  std::filesystem::create_symlink("mtd" + bank, BoardPath(volume), error);
  if (error) return Result(1, "ubiattach: cannot attach " + mtd);
  WriteText(attachStatus, "UBI device number " + std::to_string(kUpdateUbiDevice) + ", total " +
                              std::to_string(FileSize(BoardPath(mtd)) / kBlock) + " LEBs, attached mtd" + bank + "\n");
  return Result(0);
}

// "mkvolbank.sh DEVICE BANK SIZE": volume 0 of SIZE MiB on the attached
// device, which must be the bank's partition and hold the size.
CommandResult MakeVolume(const Command& c) {
  const std::string status = "/tmp/ubimkvol_status";
  WriteText(status, "");
  const std::string volume = "/dev/ubi" + c.argv[1] + "_0";
  std::error_code error;
  const auto target = std::filesystem::read_symlink(BoardPath(volume), error);
  const uint64_t size = std::strtoull(c.argv[3].c_str(), nullptr, 10) * kMiB;
  if (error || target.string() != "mtd" + c.argv[2] || TakeFault(c.argv[0]) == "fail") {
    WriteText(status, "ubimkvol: error!: UBI device " + c.argv[1] + " is not attached to bank " + c.argv[2] + "\n");
    return Result(1);
  }
  if (size == 0 || size > FileSize(BoardPath(volume))) {
    WriteText(status, "ubimkvol: error!: cannot create volume: no space\n");
    return Result(1);
  }
  WriteText(status, "Volume ID 0, size " + std::to_string(size / kBlock) + " LEBs (" + std::to_string(size) +
                        " bytes), LEB size 65536 bytes, dynamic, name \"p" + c.argv[2] + "\"\n");
  return Result(0);
}

// "writebank.sh DEVICE IMAGE": the image into volume 0 of the device, block
// by block (NOR: ANDed, so an unerased bank reads back wrong).
CommandResult WriteBank(const Command& c) {
  const std::string status = "/tmp/ubiupdatevol_status";
  WriteText(status, "");
  const std::string volume = "/dev/ubi" + c.argv[1] + "_0";
  const std::string fault = TakeFault(c.argv[0]);
  std::ifstream image(BoardPath(c.argv[2]), std::ios::binary);
  std::lock_guard<std::mutex> lock(g_flashMutex);
  const int fd = ::open(BoardPath(volume).c_str(), O_RDWR | O_CLOEXEC);
  if (!image || fd < 0 || fault == "fail") {
    if (fd >= 0) ::close(fd);
    WriteText(status, "ubiupdatevol: error!: cannot open " + (image ? volume : c.argv[2]) + "\n");
    return Result(1);
  }
  const uint64_t imageSize = FileSize(BoardPath(c.argv[2]));
  if (imageSize > FileSize(BoardPath(volume))) {
    ::close(fd);
    WriteText(status, "ubiupdatevol: error!: image is larger than the volume\n");
    return Result(1);
  }
  const uint64_t limit = fault == "half" ? imageSize / 2 : imageSize;
  std::vector<uint8_t> block(kBlock);
  bool ok = true;
  for (uint64_t offset = 0; offset < limit && ok; offset += kBlock) {
    FlashStep("write block");
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, limit - offset));
    image.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(n));
    ok = image.gcount() == static_cast<std::streamsize>(n) && AndInto(fd, offset, block.data(), n);
  }
  if (ok && fault == "corrupt" && limit > 0) {
    const uint8_t flip = 0xFE;  // clears bit 0 of the middle byte
    ok = AndInto(fd, limit / 2, &flip, 1);
  }
  ::fsync(fd);
  ::close(fd);
  if (!ok) {
    WriteText(status, "ubiupdatevol: error!: write failed\n");
    return Result(1);
  }
  WriteText(status, "ubiupdatevol: " + std::to_string(limit) + " bytes written to " + volume + "\n");
  return Result(0);
}

// "gunzip FILE.gz": FILE from it, the .gz removed; a damaged stream (zlib
// checks the trailer's CRC-32) fails and leaves no FILE.
CommandResult Gunzip(const Command& c) {
  const std::string& packed = c.argv[1];
  if (packed.size() < 4 || packed.compare(packed.size() - 3, 3, ".gz") != 0) {
    return Result(1, "gunzip: " + packed + ": unknown suffix -- ignored");
  }
  const std::string unpacked = packed.substr(0, packed.size() - 3);
  const std::string fault = TakeFault(c.argv[0]);
  gzFile in = ::gzopen(BoardPath(packed).c_str(), "rb");
  if (in == nullptr || fault == "fail") {
    if (in) ::gzclose(in);
    return Result(1, "gunzip: " + packed + ": No such file or directory");
  }
  std::ofstream out(BoardPath(unpacked), std::ios::binary | std::ios::trunc);
  std::vector<char> buffer(kBlock);
  bool ok = static_cast<bool>(out);
  uint64_t total = 0;
  for (;;) {
    const int n = ::gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (n < 0) ok = false;
    if (n <= 0) break;
    total += static_cast<uint64_t>(n);
    out.write(buffer.data(), n);
    if (fault == "half" && total >= kBlock) break;  // stopped half way: a truncated file is left
  }
  ::gzclose(in);
  out.close();
  std::error_code error;
  if (!ok || !out) {
    std::filesystem::remove(BoardPath(unpacked), error);
    return Result(1, "gunzip: " + packed + ": invalid compressed data--crc error");
  }
  std::filesystem::remove(BoardPath(packed), error);
  return Result(0);
}

// "loadbanksw.sh ADDRESS FILE": fetches http://ADDRESS/<name of FILE> into
// FILE, writing wget's progress lines to /tmp/wget_status. The host's HTTP
// port is ZEL_SIM_HOST_HTTP_PORT when set (the station holds port 80 inside
// a run), else 80.
CommandResult LoadBank(const Command& c) {
  const std::string status = "/tmp/wget_status";
  const std::string& address = c.argv[1];
  const std::string& file = c.argv[2];
  WriteText(status, "Connecting to " + address + "\n");
  if (TakeFault(c.argv[0]) == "fail") {
    WriteText(status, "wget: server returned error: HTTP/1.1 404 Not Found\n", true);
    return Result(1);
  }
  const char* portText = std::getenv("ZEL_SIM_HOST_HTTP_PORT");
  const int port = portText != nullptr && *portText != '\0' ? std::atoi(portText) : 80;
  struct sockaddr_in peer;
  std::memset(&peer, 0, sizeof(peer));
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1) return Result(1);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result(1);
  struct timeval timeout = {10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) == 0) {
    const std::string request = "GET /" + Base(file) + " HTTP/1.0\r\nHost: " + address + "\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buffer[16384];
      for (ssize_t n; (n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  const auto bodyAt = reply.find("\r\n\r\n");
  const bool http = reply.compare(0, 9, "HTTP/1.1 ") == 0 || reply.compare(0, 9, "HTTP/1.0 ") == 0;
  if (bodyAt == std::string::npos || !http || reply.compare(9, 3, "200") != 0) {
    WriteText(status, "wget: server returned error or no answer\n", true);
    return Result(1);
  }
  const std::string body = reply.substr(bodyAt + 4);
  std::ofstream out(BoardPath(file), std::ios::binary | std::ios::trunc);
  for (size_t at = 0; at < body.size() || at == 0; at += kBlock) {
    const size_t n = std::min(kBlock, body.size() - at);
    out.write(body.data() + at, static_cast<std::streamsize>(n));
    const size_t percent = body.empty() ? 100 : (at + n) * 100 / body.size();
    char line[64];
    std::snprintf(line, sizeof(line), "%s %3zu%%\n", Base(file).c_str(), percent);
    WriteText(status, line, true);
    if (body.empty()) break;
  }
  out.close();
  return out ? Result(0) : Result(1);
}

}  // namespace

bool WriteFlash(const std::string& boardPath, uint64_t offset, const void* data, size_t length, std::string* error) {
  FlashStep("flag write");
  std::lock_guard<std::mutex> lock(g_flashMutex);
  const int fd = ::open(BoardPath(boardPath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::string("open: ") + std::strerror(errno);
    return false;
  }
  const bool ok = AndInto(fd, offset, static_cast<const uint8_t*>(data), length);
  ::fsync(fd);
  ::close(fd);
  if (!ok && error) *error = "write: cannot write the flash file";
  return ok;
}

namespace {

std::once_flag g_cutOnce;
std::atomic<long> g_cutAt{0};

void ReadCutFromEnvironment() {
  std::call_once(g_cutOnce, [] {
    const char* text = std::getenv("ZEL_SIM_CUT_AT");
    if (text != nullptr) g_cutAt.store(std::atol(text));
  });
}

}  // namespace

void FlashStep(const char* what) {
  ReadCutFromEnvironment();
  const long step = g_steps.fetch_add(1) + 1;
  const long cutAt = g_cutAt.load();
  if (cutAt > 0 && step == cutAt) {
    PlatformLog("simulated power cut at step " + std::to_string(step) + " (" + what + ")");
    std::_Exit(kSimPowerCutExitCode);
  }
}

namespace sim {

void SetPowerCutForTests(long step) {
  ReadCutFromEnvironment();
  g_cutAt.store(step);
  g_steps.store(0);
}

long FlashStepsForTests() { return g_steps.load(); }

bool EmulateFlashTool(const Command& c, CommandResult* result) {
  const std::string& program = c.argv[0];
  using Handler = CommandResult (*)(const Command&);
  Handler handler = nullptr;
  if (c.kind == CommandKind::kProgram && program == "flash_erase") handler = FlashErase;
  if (c.kind == CommandKind::kProgram && program == "gunzip") handler = Gunzip;
  if (c.kind == CommandKind::kBoardScript && program == "/usr/sbin/loadbanksw.sh") handler = LoadBank;
  if (c.kind == CommandKind::kBoardScript && program == "/usr/sbin/erasebank.sh") handler = EraseBank;
  if (c.kind == CommandKind::kBoardScript && program == "/usr/sbin/mkvolbank.sh") handler = MakeVolume;
  if (c.kind == CommandKind::kBoardScript && program == "/usr/sbin/writebank.sh") handler = WriteBank;
  if (handler == nullptr) return false;
  FlashStep(program.c_str());
  *result = handler(c);
  return true;
}

}  // namespace sim
}  // namespace platform
