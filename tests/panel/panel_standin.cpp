// A stand-in for the station's front panel, for trying the panel tool and
// testing it end to end until the station draws by itself: it reads the
// input FIFO of a board root with the station's own input reader, shows the
// last input on the simulated OLED through the graphics library, and drives
// the LED, haptic and USB value files through the platform.
//
//   panel_standin ROOT [SECONDS]     (SIGINT or SIGTERM ends it)
//
// talk A/B light their LED red (10,0,0) while pressed; call A lights amber
// (14,4,0) and runs the haptic motor while pressed; menu turns the USB
// flasher on (1) while pressed; option turns the display; program down dims
// it (brightness 10), program up brightens it (170); the encoders move two
// bars.
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "iolib/cgpi.h"
#include "platform/boardio.h"
#include "platform/paths.h"

namespace {

volatile sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

struct Event {
  int id;
  int value;
  int kind;
};

class Queue : public CGPIEventListener {
 public:
  void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({id, value, kind});
    m_ready.notify_one();
  }
  bool Pop(Event* event) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_events.empty(); });
    if (m_events.empty()) return false;
    *event = m_events.front();
    m_events.pop_front();
    return true;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Event> m_events;
};

const char* Label(int id) {
  switch (id) {
    case 2:
      return "option";
    case 3:
      return "menu";
    case 7:
      return "call A";
    case 8:
      return "talk A";
    case 10:
      return "call B";
    case 11:
      return "talk B";
    case 23:
      return "prog up";
    case 24:
      return "prog down";
    case 25:
      return "enc A";
    case 26:
      return "enc B";
    default:
      return "?";
  }
}

void Value(const std::string& boardPath, const std::string& text) {
  const std::string bytes = text + '\0';
  platform::WriteDriverFile(boardPath, bytes.data(), bytes.size());
}

void Led(const char* prefix, int r, int g, int b) {
  const std::string base = std::string("/sys/class/twios/") + prefix;
  Value(base + "_red/value", std::to_string(r));
  Value(base + "_green/value", std::to_string(g));
  Value(base + "_blue/value", std::to_string(b));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s ROOT [SECONDS]\n", argv[0]);
    return 2;
  }
  platform::SetBoardRootForTests(argv[1]);
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 0;
  signal(SIGINT, OnStop);
  signal(SIGTERM, OnStop);

  Queue queue;
  SetCGPIEventListener(&queue);
  std::thread([] { CGPIInputReader().ReadDevice("/dev/input/event0"); }).detach();

  ThreadedDisplayWriter::Create(1);
  ZELDisplay display(0);
  display.SetBrightness(170);
  MFont font;
  font.size = 12;
  bool flipped = false;
  int barA = 64, barB = 64;
  std::string last = "no input yet";
  const auto draw = [&] {
    display.Clear(true);
    display.DrawText("panel stand-in", MRect(0, 0, 128, 16), font, MDisplay::TextAlign(1), false);
    display.DrawText(last, MRect(0, 18, 128, 34), font, MDisplay::TextAlign(1), false);
    display.CopyPattern(255, MRect(0, 44, barA, 50));
    display.CopyPattern(170, MRect(0, 56, barB, 62));
    display.Update();
  };
  draw();
  const time_t end = seconds > 0 ? time(nullptr) + seconds : 0;
  while (!g_stop && (end == 0 || time(nullptr) < end)) {
    Event e;
    if (!queue.Pop(&e)) continue;
    const bool pressed = e.kind == CGPI_PRESS;
    if (e.kind == CGPI_ENCODER_STEP) {
      int& bar = e.id == 25 ? barA : barB;
      bar = std::max(0, std::min(128, bar + 4 * e.value));
      last = std::string(Label(e.id)) + " " + std::to_string(e.value);
    } else {
      last = std::string(Label(e.id)) + (pressed ? " pressed" : " released");
    }
    switch (e.id) {
      case 8:
        Led("led_talk_a", pressed ? 10 : 0, 0, 0);
        break;
      case 11:
        Led("led_talk_b", pressed ? 10 : 0, 0, 0);
        break;
      case 7:
        Led("led_call_a", pressed ? 14 : 0, pressed ? 4 : 0, 0);
        Value("/sys/class/twios/haptic/value", pressed ? "1" : "0");
        break;
      case 3:
        Value("/sys/class/twios/usb_flash/value", pressed ? "1" : "0");
        break;
      case 2:
        if (pressed) display.SetFlipped(flipped = !flipped);
        break;
      case 24:
        if (pressed) display.SetBrightness(10);
        break;
      case 23:
        if (pressed) display.SetBrightness(170);
        break;
      default:
        break;
    }
    draw();
  }
  ThreadedDisplayWriter::Get()->WaitIdle();
  std::fflush(nullptr);
  // The input thread blocks in its read for good; leave without joining it.
  _exit(0);
}
