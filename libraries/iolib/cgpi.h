// Front-panel input: the "EventThread" that reads the key and encoder event
// device and hands every key and encoder event to the current input
// listener, and the key-index tables of the keysets.
//
// A key press enters as a 16-byte kernel record; the thread turns key
// records (type 1, codes 2, 3, 7, 8, 10, 11, 23, 24) into input ids equal to
// the code with kind press (value 0) or release (any other value), and
// relative-axis records (type 2, codes 0 and 1) into input ids 25 and 26 with
// kind encoder step and the signed step count. Everything else is dropped.
// Thread rules: the listener is called on "EventThread" only; the listener
// pointer may be swapped from any thread, and every listener installed must
// live for the rest of the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "twfc/fcevent.h"

namespace platform {
class InputDevice;
}

// Front-panel input id, 0 to 77: a key's kernel code, or an encoder's code
// plus 25. UI event id = 61 + input id.
typedef int32_t kernelDPLInputEventId;
constexpr kernelDPLInputEventId kMaxInputEventId = 77;
constexpr int kFirstInputUiEventId = fcEventUI::dplMicOn;  // UI event of input id 0

// The kind of an input event (the second word of the UI event).
enum eCGPIEventSubclass : int32_t {
  CGPI_PRESS = 1,
  CGPI_RELEASE = 2,
  CGPI_ENCODER_STEP = 3,
  CGPI_OPTO_CHANGE = 4,  // made by the opto inputs, never by the input thread
};

// Receives front-panel input events on the input thread. Must not block: the
// next key waits behind it.
class CGPIEventListener {
 public:
  virtual ~CGPIEventListener() = default;
  virtual void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) = 0;
};

// The current listener (null before the thread starts).
CGPIEventListener* GetCGPIEventListener();
// Replaces the current listener; the next record goes to the new one.
void SetCGPIEventListener(CGPIEventListener* listener);

// Stores the listener and starts "EventThread" detached. A thread that
// cannot be created is fatal.
void StartEventThread(CGPIEventListener* listener);

// One kernel input record in the board's 32-bit layout.
struct CGPIInputRecord {
  static constexpr size_t kSize = 16;  // u32 s, u32 us, u16 type, u16 code, s32 value; little-endian
  static constexpr uint16_t kTypeKey = 1;
  static constexpr uint16_t kTypeRelative = 2;
  uint32_t seconds = 0;
  uint32_t micros = 0;
  uint16_t type = 0;
  uint16_t code = 0;
  int32_t value = 0;
};
CGPIInputRecord DecodeInputRecord(const uint8_t* bytes);
void EncodeInputRecord(const CGPIInputRecord& record, uint8_t* bytes);

// Hands one record to the listener as described above; unknown key and
// encoder codes are logged (level 2) and dropped. A null listener drops all.
void DispatchInputRecord(const CGPIInputRecord& record, CGPIEventListener* listener);

// Assembles records from reads of any length: a record split over two reads
// is completed by the second, never dropped.
class CGPIRecordAssembler {
 public:
  // Calls sink for every whole record in the bytes, in order.
  template <class Sink>
  void Feed(const uint8_t* data, size_t bytes, Sink&& sink) {
    while (bytes > 0) {
      if (m_held == 0 && bytes >= CGPIInputRecord::kSize) {
        sink(DecodeInputRecord(data));
        data += CGPIInputRecord::kSize;
        bytes -= CGPIInputRecord::kSize;
        continue;
      }
      const size_t take = bytes < CGPIInputRecord::kSize - m_held ? bytes : CGPIInputRecord::kSize - m_held;
      for (size_t i = 0; i < take; ++i) m_partial[m_held + i] = data[i];
      m_held += take;
      data += take;
      bytes -= take;
      if (m_held == CGPIInputRecord::kSize) {
        m_held = 0;
        sink(DecodeInputRecord(m_partial));
      }
    }
  }
  // Forgets a partial record (the device was re-opened).
  void Reset() { m_held = 0; }
  size_t HeldBytes() const { return m_held; }

 private:
  uint8_t m_partial[CGPIInputRecord::kSize] = {};
  size_t m_held = 0;
};

// The device to read, from the text of "/proc/bus/input/devices": only its
// "N: Name=" lines count. The device named "rotaryAndbutton" is
// "/dev/input/event1" when "gpio-keys" is named before it, else
// "/dev/input/event0"; "" when no line names it.
std::string ChooseInputDevice(const std::string& devicesText);

// The reading loop of "EventThread". End of file or a read error never makes
// it spin: the device is closed and re-opened after a back-off on the
// platform clock (100 ms, doubling up to 5 s, back to 100 ms once records
// arrive), with one log line per outage.
class CGPIInputReader {
 public:
  using Opener = std::function<std::unique_ptr<platform::InputDevice>(const std::string& boardPath)>;
  static constexpr int64_t kFirstBackoffMicros = 100000;
  static constexpr int64_t kMaxBackoffMicros = 5000000;

  // opener null: platform::OpenInputDevice.
  explicit CGPIInputReader(Opener opener = nullptr);
  // Chooses the device (board type 3 only) and reads it until Stop; logs
  // "Event thread stopped !!!" when no device can be used.
  void Run();
  // Reads the given device until Stop. False when it cannot be opened at all.
  bool ReadDevice(const std::string& boardPath);
  // Makes Run return after the current read (or back-off) ends.
  void Stop() { m_stop.store(true); }
  // Times the device was opened.
  int Opens() const { return m_opens.load(); }

 private:
  void Backoff(const std::string& boardPath, const char* what, int error);

  Opener m_opener;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_opens{0};
  int64_t m_backoffMicros = kFirstBackoffMicros;
  bool m_inOutage = false;
};

// Key-index tables: the UI event ids of keyset index 0 to 3;
// 60 "dplInvalidType" for any other index.
int GetCallKeyEventId(unsigned keysetIndex);
int GetTalkKeyEventId(unsigned keysetIndex);
int GetEncoderPushEventId(unsigned keysetIndex);
int GetEncoderEventId(unsigned keysetIndex);
