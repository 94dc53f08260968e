/*
 * Appends lines to one open file and shifts it along a numbered series once it has reached the
 * size limit. Open stores the name and limits that later rotations reuse; Write checks the size
 * before each line and rotates first when needed. The functions ending in Locked need m_mutex held
 * by the caller. A null m_file means that no log is open, and lines are then dropped.
 */
#include "twfc/fclogfile.h"

#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <ctime>

#include "platform/paths.h"

namespace {
constexpr size_t kMaxFileName = 255;

std::string Numbered(const std::string& path, int number) { return path + "." + std::to_string(number); }
}  // namespace

FCLogFile::~FCLogFile() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

FCLogFile& FCLogFile::Instance() {
  // Never destroyed: threads may log while the program exits.
  static FCLogFile* instance = new FCLogFile;
  return *instance;
}

std::string FCLogFile::GetFileName() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fileName;
}

void FCLogFile::Open(const std::string& fileName, int32_t sizeLimit, int32_t numberOfFiles) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_sizeLimit = sizeLimit;
  m_numberOfFiles = numberOfFiles;
  m_fileName = fileName.substr(0, kMaxFileName);
  OpenLocked(true);
}

void FCLogFile::OpenLocked(bool announce) {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  if (m_fileName.empty()) return;
  // Append mode creates a missing file and puts every write at its end.
  m_file = std::fopen(platform::BoardPath(m_fileName).c_str(), "ae");
  if (m_file != nullptr && announce) {
    std::fputs("----------->Log Reinitialized Here<-----------\n", m_file);
    std::fflush(m_file);
  }
}

void FCLogFile::FormatTimestamp(char* buffer, size_t size) {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  struct tm local;
  ::localtime_r(&now.tv_sec, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 print as "2024/03".
  std::snprintf(buffer, size, "%d/%.2d/%.2d %.2d:%.2d:%.2d.%.3d ", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
}

void FCLogFile::Write(uint32_t level, const char* sourcePath, int line, const std::string& text) {
  char timestamp[64];
  FormatTimestamp(timestamp, sizeof timestamp);
  // A backslash is looked for only when there is no slash; a path with neither is printed whole.
  const char* base = std::strrchr(sourcePath, '/');
  if (base == nullptr) base = std::strrchr(sourcePath, '\\');
  base = base != nullptr ? base + 1 : sourcePath;
  // Thread handles are 64-bit on the PC: the low 32 bits identify them.
  const uint32_t tid = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(pthread_self())));

  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file == nullptr) return;
  const long size = std::ftell(m_file);
  // The size is tested before the line is added, so a file may pass the limit by its last line:
  // with a limit of 1000, a file at 990 still takes a 100-byte line. A failed ftell gives -1 and
  // skips the rotation.
  if (size >= 0 && size >= m_sizeLimit) {
    RotateLocked();
    // The rotation may have failed to reopen the file.
    if (m_file == nullptr) return;
  }
  std::fprintf(m_file, "%sTID=0x%08" PRIx32 " PID=%d %24s(%04d) L%03" PRIx32 " %s\n", timestamp, tid,
               static_cast<int>(::getpid()), base, line, level, text.c_str());
  std::fflush(m_file);
}

void FCLogFile::Rotate() {
  std::lock_guard<std::mutex> lock(m_mutex);
  RotateLocked();
}

void FCLogFile::RotateLocked() {
  if (m_numberOfFiles <= 0) return;  // no rotation: the file grows on
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
  const std::string path = platform::BoardPath(m_fileName);
  const int n = m_numberOfFiles;
  // Frees the highest number first. With n = 3, name.1 is removed, name.0 becomes name.1 and the
  // current file becomes name.0, which leaves three files with the new one. With n = 1 the current
  // file itself is removed.
  std::remove(n == 1 ? path.c_str() : Numbered(path, n - 2).c_str());
  // Runs from the highest number down, so each target name is already free.
  for (int i = n - 2; i >= 1; --i) std::rename(Numbered(path, i - 1).c_str(), Numbered(path, i).c_str());
  if (n >= 2) std::rename(path.c_str(), Numbered(path, 0).c_str());
  OpenLocked(false);
}
