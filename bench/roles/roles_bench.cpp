// Cost of the role documents' two heavy operations on a beltpack: applying a
// full role document from the host (parse into settings, compare, swap,
// push the changes to the menu pages), and writing the role file (serialise
// under the role lock, pretty text, write aside, sync, rename).
// Budget: applying stays well under a millisecond on the PC, so the UI
// thread never stalls on a role change; the file write is dominated by the
// sync and runs on the deferred writer, off every interactive thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config/zelconfig.h"
#include "core/roles/rolemenus.h"
#include "http/client.h"
#include "platform/paths.h"
#include "twfc/boardidentity.h"
#include "twfc/fctrace.h"

namespace {

std::string DefaultSettingsText() {
  KestrovaRoleSettings defaults(Config::ROLE_TB220);
  JSONDocument document;
  defaults.Serialize(document, document.GetAllocator());
  return JSONUtils::ToString(document, true);
}

// A beltpack root with the firmware's default roles, made once.
void BenchRoot() {
  static bool made = [] {
    char tmpl[] = "/tmp/zel-bench-roles-XXXXXX";
    std::string root = ::mkdtemp(tmpl) ? tmpl : "/tmp/zel-bench-roles";
    for (const char* dir : {"/mnt/flash", "/proc", "/sys/class/net/eth0", "/etc"}) {
      std::filesystem::create_directories(root + dir);
    }
    std::ofstream(root + "/proc/cmdline") << "dpl_processor_board_type=beltpack_arm dpl_processor_board_version=1\n";
    std::ofstream(root + "/sys/class/net/eth0/address") << "00:11:22:33:44:55\n";
    std::ofstream(root + "/etc/default_roles.json")
        << "{\"version\": 1, \"roles\": [{\"type\": \"TB-220\", \"settings\": " << DefaultSettingsText() << "}]}";
    platform::SetBoardRootForTests(root);
    BoardIdentity::ResetForTests();
    std::atexit([] { std::filesystem::remove_all(platform::BoardRoot()); });
    return true;
  }();
  (void)made;
}

// A client that drops what it is given: the bench measures the station's
// side only.
class NullClient : public http::Client {
 public:
  void SendRequest(const std::string&, int, const http::Request&, http::ResponseHandler*) override {}
  void SendRequest(const std::string&, int, const http::Request&, std::unique_ptr<http::ResponseHandler>) override {}
};

// Two full roles that differ in panel settings and in every keyset.
std::string Role(const char* brightness, uint32_t firstKey) {
  KestrovaRoleSettings s(Config::ROLE_TB220);
  s.displayBrightness = brightness[0] == 'h' ? ZEL::PANEL_BRIGHTNESS_HIGH : ZEL::PANEL_BRIGHTNESS_LOW;
  uint32_t key = firstKey;
  for (Config::RoleKeyset& k : s.keysets) {
    for (int i = 0; i < 4; ++i) k.connections.push_back(Presence::ConferenceKey(key++));
    k.stackedKeyLabel = "Crew";
    k.stackedKeyEnabled = true;
  }
  JSONDocument document;
  s.Serialize(document, document.GetAllocator());
  return "{\"label\": \"Bench\", \"type\": \"TB-220\", \"settings\": " + JSONUtils::ToString(document) + "}";
}

void BM_ApplyFullRoleDocument(benchmark::State& state) {
  g_fcTraceMask.store(0);
  BenchRoot();
  ZELConfig config;
  config.SetupConfigsJSON();
  NullClient client;
  RoleMenuRegistry menus;
  int64_t calls = 0;
  for (int page = kDisplayBrightnessMenu; page <= kEncoderMaximumVolumeMenu; ++page) {
    menus.Register(static_cast<RoleMenuPage>(page), [&calls](int, int32_t) { ++calls; });
  }
  menus.RegisterStackedGroup([&calls](int, const std::string&, const Config::ConnectionList&) { ++calls; });
  JSONDocument a;
  JSONDocument b;
  const std::string textA = Role("high", 1);
  const std::string textB = Role("low", 100);
  a.Parse(textA.c_str());
  b.Parse(textB.c_str());
  bool flip = false;
  for (auto _ : state) {
    config.UpdateDefaultJSON(flip ? a : b, menus, &client);
    flip = !flip;
  }
  state.counters["document_bytes"] = static_cast<double>(textA.size());
  state.counters["page_calls_per_apply"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ApplyFullRoleDocument);

void BM_WriteRoleFile(benchmark::State& state) {
  g_fcTraceMask.store(0);
  BenchRoot();
  ZELConfig config;
  config.SetupConfigsJSON();
  NullClient client;
  RoleMenuRegistry menus;
  JSONDocument role;
  const std::string text = Role("high", 1);
  role.Parse(text.c_str());
  config.UpdateDefaultJSON(role, menus, &client);
  for (auto _ : state) {
    benchmark::DoNotOptimize(config.GetRoleDelegate().WriteToFile());
  }
}
BENCHMARK(BM_WriteRoleFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
