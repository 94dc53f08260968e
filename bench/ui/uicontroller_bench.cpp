// From a front-panel input record to what the user sees, through the real
// beltpack controller: the menu key's kernel record decoded and dispatched,
// the key's press and release handled as the UI dispatcher hands them on,
// the menu opened (or closed) with the menu key's LED write, the new screen
// drawn and its changed pages written by the display writer; and one
// encoder step in the open menu to the redrawn page. The cross-thread hop
// from the input thread to the UI dispatcher is left out (the input thread
// only posts); the display device does nothing, so the time is the station's
// own work.
//
// Instruction counts of the UI-thread blocks: bench/ui/callgrind_panel.sh.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "display_fakes.h"
#include "graphics/threadeddisplaywriter.h"
#include "iolib/appinputevents.h"
#include "iolib/cgpi.h"
#include "menu_fixture.h"
#include "platform/boardio.h"
#include "platform/oled.h"
#include "support/display_fonts.h"
#include "support/input_records.h"
#include "support/null_oled.h"
#include "uicontroller_fakes.h"

using namespace uicontroller_test;

namespace {

// Hands the input thread's event straight to the menu key, as the UI
// dispatcher would after the post.
class ToMenuKey : public CGPIEventListener {
 public:
  explicit ToMenuKey(CAppMenuButton& key) : m_key(key) {}
  void OnCGPIEvent(kernelDPLInputEventId id, int32_t value, eCGPIEventSubclass kind) override {
    std::unique_ptr<fcEventUI> event(NewInputUIEvent(id, value, kind));
    m_key.OnKeyEvent(*event);
  }

 private:
  CAppMenuButton& m_key;
};

struct Station {
  testsupport::FontBoardRoot root;
  FakeHost host;
  MenuFactory factory;
  FakeSettings settings;
  display_test::FakeDisplaySettings displaySettings;
  display_test::FakeConferenceNames names;
  NoConferences conferences;
  std::unique_ptr<CAppBeltpackController> controller;

  Station() {
    const std::string twios = root.root() + "/sys/class/twios/";
    for (const char* file : {"led_menu_red", "led_menu_green", "led_menu_blue", "usb_flash"}) {
      std::filesystem::create_directories(twios + file);
      std::ofstream(twios + file + "/value");
    }
    platform::SetOledDeviceFactoryForTests(&testsupport::MakeNullOled);
    ThreadedDisplayWriter::Create(1);
    factory.Add(new menu_test::StubPage<1>({&menu_test::kLeafCb}));
    CAppBeltpackController::Services services{host, factory, settings, displaySettings, names, conferences};
    services.startTickService = false;
    controller = std::make_unique<CAppBeltpackController>(services, nullptr);
    TMenuEntries tree("MENU-TREE", nullptr);
    for (const char* label : {"Roles", "Audio Settings", "Beltpack Settings", "Network", "Information"}) {
      tree.children.push_back(TMenuEntries(label, {menu_test::Leaf("one"), menu_test::Leaf("two")}));
    }
    MenuViewController& menu = controller->GetMenuViewController();
    menu.AddMenuTree(factory, 3, tree);
    {
      std::lock_guard<MenuLock> guard(menu.GetMenuLock());
      menu.GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
    }
    controller->Init();
    ThreadedDisplayWriter::Get()->WaitIdle();
  }
  ~Station() {
    controller->Stop();
    controller.reset();
    ThreadedDisplayWriter::DestroyForTests();
    platform::SetOledDeviceFactoryForTests(nullptr);
  }
};

}  // namespace

// Outside the anonymous namespace, so callgrind's names of them have no blank.
__attribute__((noinline)) void MenuKeyRecordBlock(const std::string& press, const std::string& release,
                                                  CGPIEventListener& listener) {
  DispatchInputRecord(DecodeInputRecord(reinterpret_cast<const uint8_t*>(press.data())), &listener);
  DispatchInputRecord(DecodeInputRecord(reinterpret_cast<const uint8_t*>(release.data())), &listener);
}
__attribute__((noinline)) void MenuScrollBlock(CAppBeltpackController& controller, int steps) {
  controller.DispatchScroll(0, steps, false);
}

namespace {

constexpr uint16_t kMenuKeyCode = fcEventUI::dplMenu - kFirstInputUiEventId;

// One menu key press and release: the menu opens, the next one closes it.
void BM_MenuKeyRecordToLedAndPage(benchmark::State& state) {
  Station station;
  ToMenuKey listener(station.controller->MenuKey().Key());
  const std::string press = InputRecordBytes(CGPIInputRecord::kTypeKey, kMenuKeyCode, 0);
  const std::string release = InputRecordBytes(CGPIInputRecord::kTypeKey, kMenuKeyCode, 1);
  int64_t opened = 0;
  for (auto _ : state) {
    MenuKeyRecordBlock(press, release, listener);
    ThreadedDisplayWriter::Get()->WaitIdle();
    opened += station.controller->IsInMenu() ? 1 : 0;
    platform::ClearSimBoardWritesForTests();
  }
  state.counters["opened"] = static_cast<double>(opened);
}
BENCHMARK(BM_MenuKeyRecordToLedAndPage)->Unit(benchmark::kMicrosecond);

// One encoder step in the open menu, down and up in turn, to the page.
void BM_MenuEncoderStepToPage(benchmark::State& state) {
  Station station;
  station.controller->SetMode(kUIModeMenu);
  ThreadedDisplayWriter::Get()->WaitIdle();
  int steps = 1;
  for (auto _ : state) {
    MenuScrollBlock(*station.controller, steps);
    ThreadedDisplayWriter::Get()->WaitIdle();
    steps = -steps;
  }
}
BENCHMARK(BM_MenuEncoderStepToPage)->Unit(benchmark::kMicrosecond);

}  // namespace
