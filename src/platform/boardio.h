// The board I/O driver's files and the front-panel input device: the key and
// encoder event device ("/dev/input/event0"), the sysfs value files of the
// LEDs, haptic motor, USB power switch and microphone ("/sys/class/twios/"),
// and the audio driver's control files ("/proc/audio/"). Paths are board
// paths; these functions map them.
//
// The simulated board keeps the files under the board root: the input device
// is a FIFO opened read-write (so it never reports end of file and opening
// never blocks); a value file is written at offset 0 and truncated, so it
// shows the last value written; a driver file (control record or value
// written once) is replaced whole. Every write is also recorded for tests,
// and a driver file's write is appended to the journal
// "<root>/var/log/driver-writes" (one line: micros, board path, bytes in hex;
// moved to "driver-writes.1" past 1 MiB) for tests of the running station.
// Thread rules: a device object belongs to one thread; the free functions and
// the sim record may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// The kernel's input event device of the front panel.
class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Blocks until input is there; returns the bytes read (whole records on
  // the board, possibly part of one in the sim), 0 at end of file, -1 on an
  // error (errno kept; EINTR means: read again).
  virtual int Read(void* buffer, size_t bytes) = 0;
};

// Opens the input device for reading; null when it cannot be opened (errno
// kept).
std::unique_ptr<InputDevice> OpenInputDevice(const std::string& boardPath);

// A value file of the I/O driver, kept open by its owner for its life.
class ValueFile {
 public:
  virtual ~ValueFile() = default;
  // Writes one value, as the driver takes it (at offset 0). Returns the bytes
  // written or -1 (errno kept).
  virtual int Write(const void* data, size_t bytes) = 0;
};

// Opens a value file write-only (read-write when readWrite is set); null when
// it cannot be opened (errno kept). The file is never created.
std::unique_ptr<ValueFile> OpenValueFile(const std::string& boardPath, bool readWrite = false);

// Opens an existing driver file write-only, writes the bytes with one write
// and closes it: a control record of the audio driver, or a value file that
// its owner does not keep open. False when the file cannot be opened or the
// write is short (errno kept); nothing is created.
bool WriteDriverFile(const std::string& boardPath, const void* data, size_t bytes);

#if ZEL_PLATFORM_SIM
// One write to a value or driver file of the simulated board.
struct SimBoardWrite {
  std::string path;   // the board path as the station named it
  std::string bytes;  // exactly what was written
  int64_t micros;     // platform clock time of the write
};
// Every write since the start or the last clear, oldest first.
std::vector<SimBoardWrite> GetSimBoardWrites();
void ClearSimBoardWritesForTests();
// Puts bytes into the simulated input device (the FIFO under the root) the
// way a key press of the panel tool does; false when nobody has the device
// open or the FIFO is full.
bool SimWriteInput(const std::string& boardPath, const void* data, size_t bytes);
#endif

}  // namespace platform
