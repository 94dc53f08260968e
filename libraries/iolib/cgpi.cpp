/*
 * Reads kernel input records on a real-time thread and passes key and encoder events to the
 * installed listener. StartEventThread stores the listener and starts the thread, whose reader
 * picks the device, assembles whole records from the bytes it reads and dispatches them one by
 * one. The only state shared with other threads is atomic: the listener pointer, the stop flag and
 * the open count. Once the device has been opened, read failures lead to a re-open after a delay,
 * not to the end of the thread.
 */
#include "iolib/cgpi.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <boost/throw_exception.hpp>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "platform/boardio.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "runtime/threadstart.h"
#include "twfc/boardidentity.h"
#include "twfc/fcfileutils.h"
#include "twfc/fctrace.h"

namespace {

// The release store pairs with the acquire load, so the input thread sees a listener fully
// constructed before it was installed.
std::atomic<CGPIEventListener*> g_listener{nullptr};

const char* const kDevicesList = "/proc/bus/input/devices";

uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift, so a high top byte does not overflow a signed int, and
  // the result does not depend on the host's byte order.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint32_t v, uint8_t* p) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void* EventThreadMain(void*) {
  FC_TRACE(FC_TRACE_BANNER, "General", "EventThread - PID:" << ::getpid() << " - TID:0x" << std::hex << FCThreadId32());
  // Lives for the process: the thread is detached and never ends while the
  // device delivers.
  CGPIInputReader* reader = new CGPIInputReader;
  reader->Run();
  delete reader;
  return nullptr;
}

}  // namespace

CGPIEventListener* GetCGPIEventListener() { return g_listener.load(std::memory_order_acquire); }

void SetCGPIEventListener(CGPIEventListener* listener) { g_listener.store(listener, std::memory_order_release); }

void StartEventThread(CGPIEventListener* listener) {
  // Stored before the thread starts, so that the first record already finds its listener.
  SetCGPIEventListener(listener);
  const pruntime::Thread thread = pruntime::StartThread(
      pruntime::ThreadOptions("EventThread").Scheduling(SCHED_FIFO, sched_get_priority_max(SCHED_FIFO) - 5).Detached(),
      [] { EventThreadMain(nullptr); });
  if (!thread.Started()) {
    const int rc = thread.CreateError();
    boost::throw_exception(std::runtime_error(std::string("thread_resource_error: EventThread: ") + std::strerror(rc)));
  }
}

CGPIInputRecord DecodeInputRecord(const uint8_t* bytes) {
  CGPIInputRecord r;
  r.seconds = Le32(bytes);
  r.micros = Le32(bytes + 4);
  r.type = static_cast<uint16_t>(bytes[8] | bytes[9] << 8);
  r.code = static_cast<uint16_t>(bytes[10] | bytes[11] << 8);
  // The cast restores the sign: an encoder turned one step back arrives as ff ff ff ff and becomes
  // -1.
  r.value = static_cast<int32_t>(Le32(bytes + 12));
  return r;
}

void EncodeInputRecord(const CGPIInputRecord& record, uint8_t* bytes) {
  PutLe32(record.seconds, bytes);
  PutLe32(record.micros, bytes + 4);
  bytes[8] = static_cast<uint8_t>(record.type);
  bytes[9] = static_cast<uint8_t>(record.type >> 8);
  bytes[10] = static_cast<uint8_t>(record.code);
  bytes[11] = static_cast<uint8_t>(record.code >> 8);
  PutLe32(static_cast<uint32_t>(record.value), bytes + 12);
}

void DispatchInputRecord(const CGPIInputRecord& record, CGPIEventListener* listener) {
  if (record.type == CGPIInputRecord::kTypeKey) {
    switch (record.code) {
      case 2:
      case 3:
      case 7:
      case 8:
      case 10:
      case 11:
      case 23:
      case 24:
        // The keys report 0 while held; 1 on release (2 would be a repeat).
        if (listener) listener->OnCGPIEvent(record.code, record.value, record.value == 0 ? CGPI_PRESS : CGPI_RELEASE);
        return;
      default:
        FC_TRACE(FC_TRACE_ERROR, "General", "EventThread() Unknown event of button type - ev.code:" << record.code);
        return;
    }
  }
  if (record.type == CGPIInputRecord::kTypeRelative) {
    if (record.code > 1) {
      FC_TRACE(FC_TRACE_ERROR, "General", "EventThread() Unknown event of encoder type - ev.code:" << record.code);
      return;
    }
    // The offset puts encoder ids right after the highest key code, 24: axis 0 becomes input 25
    // and axis 1 input 26.
    if (listener) listener->OnCGPIEvent(25 + record.code, record.value, CGPI_ENCODER_STEP);
  }
  // Synchronisation and every other record type carry nothing for the panel.
}

std::string ChooseInputDevice(const std::string& devicesText) {
  std::string names;
  std::istringstream lines(devicesText);
  for (std::string line; std::getline(lines, line);) {
    // Collecting only the name lines, in order, lets the two searches below compare positions, and
    // keeps a match in another field of the list from counting.
    if (line.compare(0, 8, "N: Name=") == 0) names += line + "\n";
  }
  const size_t panel = names.find("rotaryAndbutton");
  if (panel == std::string::npos) return "";
  const size_t gpioKeys = names.find("gpio-keys");
  return gpioKeys != std::string::npos && gpioKeys < panel ? "/dev/input/event1" : "/dev/input/event0";
}

CGPIInputReader::CGPIInputReader(Opener opener) : m_opener(std::move(opener)) {
  if (!m_opener) m_opener = [](const std::string& path) { return platform::OpenInputDevice(path); };
}

void CGPIInputReader::Run() {
  std::string device;
  // On other boards the device name stays empty, so Run logs that the thread has stopped and
  // returns.
  if (BoardIdentity::GetBoardType() == BoardIdentity::kBoardBeltpack) {
    std::string devices;
    if (FcFileUtils::ReadFromFile(platform::BoardPath(kDevicesList), devices)) device = ChooseInputDevice(devices);
    if (device.empty()) {
      FC_TRACE(FC_TRACE_ERROR, "General", "EventThread() no front-panel input device named in " << kDevicesList);
    }
  }
  // ReadDevice is false only when the very first open fails; a return caused by Stop logs nothing
  // here.
  if (device.empty() || !ReadDevice(device)) {
    FC_TRACE(FC_TRACE_LIFE, "General", "Event thread stopped !!!");
  }
}

void CGPIInputReader::Backoff(const std::string& boardPath, const char* what, int error) {
  // The flag is cleared only when bytes arrive, so a device that opens but fails on each read
  // stays in the same outage, with one log line and growing delays.
  if (!m_inOutage) {
    m_inOutage = true;
    FC_TRACE(FC_TRACE_ERROR, "General",
             "EventThread() " << what << " on " << boardPath << (error ? " - " : "")
                              << (error ? std::strerror(error) : "") << "; re-opening it with back-off");
  }
  platform::GetClock().SleepMicros(m_backoffMicros);
  // The waits run 100, 200, 400, 800, 1600 and 3200 ms; doubling again would give 6400, so the
  // limit of 5000 applies from then on.
  m_backoffMicros = m_backoffMicros * 2 > kMaxBackoffMicros ? kMaxBackoffMicros : m_backoffMicros * 2;
}

bool CGPIInputReader::ReadDevice(const std::string& boardPath) {
  std::unique_ptr<platform::InputDevice> device = m_opener(boardPath);
  if (!device) {
    FC_TRACE(FC_TRACE_ERROR, "General", "EventThread() cannot open " << boardPath << " - " << std::strerror(errno));
    return false;
  }
  ++m_opens;
  CGPIRecordAssembler assembler;
  uint8_t buffer[CGPIInputRecord::kSize * 8];
  // Stop is noticed only between reads and waits; a read that blocks delays the return until it
  // ends.
  while (!m_stop.load()) {
    if (!device) {
      device = m_opener(boardPath);
      if (!device) {
        Backoff(boardPath, "cannot re-open the input device", errno);
        continue;
      }
      ++m_opens;
      // Bytes held from before the outage would be joined to the new stream and shift every later
      // record.
      assembler.Reset();
    }
    const int n = device->Read(buffer, sizeof(buffer));
    if (n > 0) {
      m_inOutage = false;
      m_backoffMicros = kFirstBackoffMicros;
      // The listener is looked up for each record, so a swap takes effect even between records of
      // the same read.
      assembler.Feed(buffer, static_cast<size_t>(n),
                     [](const CGPIInputRecord& record) { DispatchInputRecord(record, GetCGPIEventListener()); });
      continue;
    }
    // An interrupted read is no device failure, so the device stays open and the held bytes are
    // kept.
    if (n < 0 && errno == EINTR) continue;
    // Taken before the device is released, since closing it may overwrite errno. End of file sets
    // no errno and is passed as 0, which leaves the error text out of the log.
    const int error = n < 0 ? errno : 0;
    device.reset();
    Backoff(boardPath, n == 0 ? "end of file" : "read error", error);
  }
  return true;
}

namespace {
int KeysetEventId(unsigned index, int first, int stride) {
  // The index is unsigned, so a negative argument wraps to a large number and also gives
  // dplInvalidType. With stride 3, talk key index 2 is dplTalk1 + 6; the encoder ids are
  // consecutive and use stride 1.
  return index > 3 ? static_cast<int>(fcEventUI::dplInvalidType) : first + static_cast<int>(index) * stride;
}
}  // namespace

int GetCallKeyEventId(unsigned keysetIndex) { return KeysetEventId(keysetIndex, fcEventUI::dplCall1, 3); }
int GetTalkKeyEventId(unsigned keysetIndex) { return KeysetEventId(keysetIndex, fcEventUI::dplTalk1, 3); }
int GetEncoderPushEventId(unsigned keysetIndex) { return KeysetEventId(keysetIndex, fcEventUI::dplEnc1Button, 3); }
int GetEncoderEventId(unsigned keysetIndex) { return KeysetEventId(keysetIndex, fcEventUI::dplEnc1, 1); }
