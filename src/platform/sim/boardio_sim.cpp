// The board I/O files of the simulated board, under the board root. The
// writes are kept in a bounded record (a long run blinks LEDs for hours), so
// tests see exactly what the station wrote. The audio driver's records also
// go to a journal under the root: a driver file shows only its last record,
// and a test of the running station reads the ones before it from outside.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/boardio.h"
#include "platform/clock.h"
#include "platform/paths.h"

namespace platform {

namespace {

constexpr size_t kMaxRecordedWrites = 4096;
const char* const kDriverJournalPath = "/var/log/driver-writes";
// Past this size the journal moves to "<journal>.1" and starts anew.
constexpr off_t kMaxDriverJournalBytes = 1 << 20;

struct WriteRecord {
  std::mutex mutex;
  std::deque<SimBoardWrite> writes;
};

// Never destroyed: detached threads may write while the process ends.
WriteRecord& Record() {
  static WriteRecord* record = new WriteRecord;
  return *record;
}

// One line a record: "<micros> <board path> <bytes in hex>". Best effort: a
// root without /var/log has no journal. Called under the record's lock, so
// the lines keep the order of the record.
void JournalDriverWrite(const SimBoardWrite& write) {
  std::string line = std::to_string(write.micros) + " " + write.path + " ";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char c : write.bytes) {
    line += kHex[c >> 4];
    line += kHex[c & 15];
  }
  line += '\n';
  const std::string path = BoardPath(kDriverJournalPath);
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && st.st_size >= kMaxDriverJournalBytes) {
    ::rename(path.c_str(), (path + ".1").c_str());
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// A driver file's write also goes to the journal.
void RecordWrite(const std::string& boardPath, const void* data, size_t bytes, bool driverFile) {
  SimBoardWrite write{boardPath, std::string(static_cast<const char*>(data), bytes), GetClock().NowMicros()};
  WriteRecord& r = Record();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (driverFile) JournalDriverWrite(write);
  if (r.writes.size() >= kMaxRecordedWrites) r.writes.pop_front();
  r.writes.push_back(std::move(write));
}

// Writes at offset 0 and cuts the file there: the file shows the last value.
int WriteAtStart(int fd, const void* data, size_t bytes) {
  const ssize_t n = ::pwrite(fd, data, bytes, 0);
  if (n < 0) return -1;
  if (::ftruncate(fd, n) != 0) return -1;
  return static_cast<int>(n);
}

class SimInputDevice : public InputDevice {
 public:
  explicit SimInputDevice(int fd) : m_fd(fd) {}
  ~SimInputDevice() override { ::close(m_fd); }
  int Read(void* buffer, size_t bytes) override { return static_cast<int>(::read(m_fd, buffer, bytes)); }

 private:
  int m_fd;
};

class SimValueFile : public ValueFile {
 public:
  SimValueFile(int fd, std::string boardPath) : m_fd(fd), m_boardPath(std::move(boardPath)) {}
  ~SimValueFile() override { ::close(m_fd); }
  int Write(const void* data, size_t bytes) override {
    RecordWrite(m_boardPath, data, bytes, false);
    return WriteAtStart(m_fd, data, bytes);
  }

 private:
  int m_fd;
  std::string m_boardPath;
};

}  // namespace

std::unique_ptr<InputDevice> OpenInputDevice(const std::string& boardPath) {
  // Read-write: a FIFO opened so has a writer of its own, so reading never
  // sees end of file and opening never waits for the panel tool.
  const int fd = ::open(BoardPath(boardPath).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<InputDevice>(new SimInputDevice(fd));
}

std::unique_ptr<ValueFile> OpenValueFile(const std::string& boardPath, bool readWrite) {
  const int fd = ::open(BoardPath(boardPath).c_str(), (readWrite ? O_RDWR : O_WRONLY) | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ValueFile>(new SimValueFile(fd, boardPath));
}

bool WriteDriverFile(const std::string& boardPath, const void* data, size_t bytes) {
  const int fd = ::open(BoardPath(boardPath).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  RecordWrite(boardPath, data, bytes, true);
  const int n = WriteAtStart(fd, data, bytes);
  const int savedErrno = errno;
  ::close(fd);
  errno = savedErrno;
  return n == static_cast<int>(bytes);
}

std::vector<SimBoardWrite> GetSimBoardWrites() {
  WriteRecord& r = Record();
  std::lock_guard<std::mutex> lock(r.mutex);
  return std::vector<SimBoardWrite>(r.writes.begin(), r.writes.end());
}

void ClearSimBoardWritesForTests() {
  WriteRecord& r = Record();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.writes.clear();
}

bool SimWriteInput(const std::string& boardPath, const void* data, size_t bytes) {
  // Non-blocking: without a reader the open fails at once (ENXIO) instead of
  // waiting for one.
  const int fd = ::open(BoardPath(boardPath).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = ::write(fd, data, bytes);
  ::close(fd);
  return n == static_cast<ssize_t>(bytes);
}

}  // namespace platform
