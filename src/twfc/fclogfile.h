// A log file of time-stamped lines that rotates by size and count: at the
// size limit the file moves to name.0 (name.0 to name.1 ...), keeping at most
// the given number of files. FCLogFile::Instance is the trace log file; the
// error log file is a second instance owned by FCLogger.
//
// Names are board paths (mapped through platform::BoardPath).
// Thread rules: any thread may write; one mutex per file keeps each line
// whole and covers the size check and the rotation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class FCLogFile {
 public:
  FCLogFile() = default;
  ~FCLogFile();
  FCLogFile(const FCLogFile&) = delete;
  FCLogFile& operator=(const FCLogFile&) = delete;

  // The trace log file: created on first use, never destroyed.
  static FCLogFile& Instance();

  // Opens (creating when missing) for appending and writes the line
  // "----------->Log Reinitialized Here<-----------". Names longer than 255
  // characters are cut to 255. A file that cannot be opened is not reported;
  // writes then do nothing.
  void Open(const std::string& fileName, int32_t sizeLimit, int32_t numberOfFiles);

  // Appends one line: time stamp, thread and process ids, the source's base
  // name (right-aligned in 24 characters), line, level bits and the text.
  // Rotates first when the file has reached its size limit.
  void Write(uint32_t level, const char* sourcePath, int line, const std::string& text);

  // Moves the files on by one (see above) and opens a fresh file.
  void Rotate();

  // "YYYY/MM/DD hh:mm:ss.mmm " of the local time, into buffer (at least 32
  // bytes).
  static void FormatTimestamp(char* buffer, size_t size);

  std::string GetFileName() const;

 private:
  void OpenLocked(bool announce);
  void RotateLocked();

  mutable std::mutex m_mutex;
  std::string m_fileName;
  int32_t m_sizeLimit = 0;
  int32_t m_numberOfFiles = 0;
  std::FILE* m_file = nullptr;
};
