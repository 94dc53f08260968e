// The menus' recurring work: the timed refresh pass of the keyset
// information page (12 live lines a second while it is shown), scrolling a
// list of 200 run-time entries, and drawing one level on the OLED.
// Budgets on the board (one 528 MHz core): a pass well under 1 ms (it runs
// once a second beside the audio path), a scroll step and a draw each under
// 2 ms, so the menu keeps up with a fast encoder. bench/menu/callgrind.sh
// counts their instructions.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/voice/zelconferenceevents.h"
#include "graphics/font.h"
#include "graphics/threadeddisplaywriter.h"
#include "graphics/zeldisplay.h"
#include "support/display_fonts.h"
#include "support/presence_items.h"
#include "ui/keyset_fakes.h"
#include "ui/menu/menutrees.h"
#include "ui/menu/menuview.h"
#include "ui/pages/conferencepages.h"

// Outside the unnamed namespace, so that callgrind's function names match.
__attribute__((noinline)) bool TimedPassBlock(MenuController& controller) { return controller.RunTimedRefreshPass(); }
__attribute__((noinline)) bool ScrollBlock(MenuViewController& controller, int steps) {
  return controller.DispatchScroll(1, steps);
}
__attribute__((noinline)) void DrawBlock(MenuViewController& controller, MDisplay& display) {
  controller.Draw(1, display);
}

__attribute__((noinline)) void ConferenceEventBlock(ConferencesMenu& page, const ZELConferenceConfigEvent& event) {
  page.OnConferenceConfigEvent(event);
}

namespace {

// Stands in for every page of the trees: the refresh of a live line formats
// a counter as the keyset information page does.
class AllPages : public MenuHandler {
 public:
  AllPages() {
    for (const MenuCallback* slot : beltpack_tree_callbacks()) BindCallback(*slot, &AllPages::Callback);
  }

 private:
  static bool Callback(MenuHandler& handler, TCallbackParams& params) {
    auto& self = static_cast<AllPages&>(handler);
    if (params.op != kRefresh) return params.op == kApply;
    const size_t colon = params.text.find(':');
    params.text = params.text.substr(0, colon == std::string::npos ? params.text.size() : colon) + ": " +
                  std::to_string(++self.m_counter % 100);
    return true;
  }
  unsigned m_counter = 0;
};

class Entries : public DynamicMenuHandler {
 public:
  static const MenuCallback kListCb;
  explicit Entries(MenuController& controller) : DynamicMenuHandler(controller) {
    BindCallback(kListCb, [](MenuHandler&, TCallbackParams&) { return true; });
  }
};
const MenuCallback Entries::kListCb{"Bench::ListCb"};

class Named : public DynamicMenuHandler::Delegate {
 public:
  explicit Named(std::string label) : m_label(std::move(label)) {}
  bool IsValidParent(TMenuEntries& record) override {
    record.label = m_label;
    return true;
  }

 private:
  std::string m_label;
};

void BM_TimedRefreshPass(benchmark::State& state) {
  MenuController::ResetRefreshFlagsForTests();
  MenuFactory factory;
  factory.Add(new AllPages);
  MenuController controller;
  controller.AddMenuTree(factory, 3, beltpack_top_ref());
  {
    std::lock_guard<MenuLock> guard(controller.GetMenuLock());
    controller.GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
  }
  for (auto _ : state) benchmark::DoNotOptimize(TimedPassBlock(controller));
  state.counters["records"] = static_cast<double>(controller.GetRefreshRecordCount());
}
BENCHMARK(BM_TimedRefreshPass)->Unit(benchmark::kMicrosecond);

struct ListSetup {
  ListSetup() : controller(3, 1) {
    entries = new Entries(controller);
    factory.Add(entries);
    controller.AddMenuTree(factory, 3, TMenuEntries("ROOT", {TMenuEntries("Found", &Entries::kListCb).SetDynamic()}));
    {
      std::lock_guard<MenuLock> guard(controller.GetMenuLock());
      controller.GetManager_nolock().SetCurrentMenuTree("ROOT");
    }
    for (int i = 0; i < 200; ++i) {
      Named named("Station " + std::to_string(i));
      entries->AddEntry(named);
    }
  }
  MenuFactory factory;
  MenuViewController controller;
  Entries* entries;
};

void BM_ScrollOver200Entries(benchmark::State& state) {
  MenuController::ResetRefreshFlagsForTests();
  ListSetup s;
  int position = 0;
  for (auto _ : state) {
    const int steps = position == 199 ? -199 : 1;
    position += steps;
    benchmark::DoNotOptimize(ScrollBlock(s.controller, steps));
  }
}
BENCHMARK(BM_ScrollOver200Entries)->Unit(benchmark::kMicrosecond);

void BM_Draw(benchmark::State& state) {
  MenuController::ResetRefreshFlagsForTests();
  testsupport::FontBoardRoot root;
  MFont::ResetForTests();
  ThreadedDisplayWriter::Create(1);
  {
    auto display = std::make_unique<ZELDisplay>(0);
    ListSetup s;
    s.controller.DispatchScroll(1, 7);
    DrawBlock(s.controller, *display);  // renders the glyphs once
    for (auto _ : state) DrawBlock(s.controller, *display);
    state.counters["glyphs"] = static_cast<double>(MFont::CachedGlyphCount());
    ThreadedDisplayWriter::Get()->WaitIdle();
  }
  ThreadedDisplayWriter::DestroyForTests();
  MFont::ResetForTests();
}
BENCHMARK(BM_Draw)->Unit(benchmark::kMicrosecond);

// The conference lists of both keysets with 100 conferences, over the
// keyset list of the tests' recording fakes.
struct ConferenceSetup {
  ConferenceSetup() {
    InterlockGroups::ResetForTests();
    auto client = std::make_shared<keyset_test::FakeVoiceClient>(7, 0x1a2b, log);
    auto* delegate = new keyset_test::TestDelegate(client, {station, presence, manager, settings}, log);
    CKeysetList::Services services{settings, station, [](std::function<void()>) {}};
    list = std::make_unique<keyset_test::TestKeysetList>(delegate, 2, services, activity, log, client);
    list->station = &station;
    list->Init();
    page = new ConferencesMenu(controller, *list, 3, false);
    factory.Add(page);
    controller.AddMenuTree(factory, 3, beltpack_top_ref());
    {
      std::lock_guard<MenuLock> guard(controller.GetMenuLock());
      controller.GetManager_nolock().SetCurrentMenuTree("MENU-TREE");
    }
    for (uint32_t key = 1; key <= 100; ++key) page->OnConferenceConfigEvent(Added(key, "Conf " + std::to_string(key)));
    log.Clear();
  }
  ~ConferenceSetup() { InterlockGroups::ResetForTests(); }
  ZELConferenceConfigEvent Added(uint32_t key, const std::string& name) {
    auto& c = conferences[key];
    if (!c) {
      Presence::ConferenceData data(name);
      c = std::make_shared<presence_test::TestConference>(Presence::ConferenceKey(key), data);
    }
    return ZELConferenceConfigEvent(ZELConferenceConfigEvent::confAddOrUpdate, c, key);
  }

  keyset_test::Log log;
  keyset_test::FakeSettings settings{2};
  keyset_test::FakeStationPresence station{log};
  keyset_test::FakePresenceModel presence{log};
  keyset_test::FakeClientManager manager{log};
  keyset_test::FakeActivity activity;
  std::unique_ptr<keyset_test::TestKeysetList> list;
  std::map<uint32_t, FCSharedPtr<Presence::Conference>> conferences;
  MenuFactory factory;
  MenuController controller;
  ConferencesMenu* page = nullptr;
};

// A listed conference renamed by the host: both rows refreshed and sorted.
void BM_ConferenceRename(benchmark::State& state) {
  MenuController::ResetRefreshFlagsForTests();
  ConferenceSetup s;
  const ZELConferenceConfigEvent event = s.Added(50, "");
  int n = 0;
  for (auto _ : state) {
    s.conferences[50]->SetName("Renamed " + std::to_string(++n % 10));
    ConferenceEventBlock(*s.page, event);
  }
}
BENCHMARK(BM_ConferenceRename)->Unit(benchmark::kMicrosecond);

// A conference added to both lists of 100 and removed again.
void BM_ConferenceAddRemove(benchmark::State& state) {
  MenuController::ResetRefreshFlagsForTests();
  ConferenceSetup s;
  const ZELConferenceConfigEvent added = s.Added(150, "Late");
  const ZELConferenceConfigEvent removed(ZELConferenceConfigEvent::confRemove, {}, 150);
  for (auto _ : state) {
    ConferenceEventBlock(*s.page, added);
    ConferenceEventBlock(*s.page, removed);
    MenuController::ResetRefreshFlagsForTests();
  }
}
BENCHMARK(BM_ConferenceAddRemove)->Unit(benchmark::kMicrosecond);

}  // namespace
