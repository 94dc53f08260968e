// Cost of handling one full role document of the largest device type (a main
// station: four keysets, eight GPIOs), as the role documents do on every role
// change: merge it, write it back, compare with the settings in force.
// Budget: the whole of it stays under 100 us on the PC (a few hundred on the
// board), so applying a role never holds the configuration lock noticeably.
#include <benchmark/benchmark.h>

#include <string>

#include "core/roles/rolesettings.h"
#include "twfc/fctrace.h"

namespace {

KestrovaRoleSettings FullMainStation() {
  KestrovaRoleSettings s(Config::ROLE_TS440);
  uint32_t key = 1;
  for (Config::RoleKeyset& k : s.keysets) {
    for (int i = 0; i < 3; ++i) k.connections.push_back(Presence::ConferenceKey(key++));
  }
  for (Config::RoleGpio& g : s.gpios) {
    if (g.type == Config::RoleGpio::OPTO) {
      g.events[0].value = ZEL::GPIO_SEVERAL;
      g.events[0].values = {ZEL::GPIO_TALK1, ZEL::GPIO_CALL2, ZEL::GPIO_MIC};
    } else {
      g.events[0].value = ZEL::GPIO_SA_KEY;
      g.events[1].connections = {Presence::ConferenceKey(key++), Presence::ConferenceKey(key++)};
      g.events[2].connections = {Presence::ConferenceKey(key++)};
    }
  }
  for (uint32_t i = 0; i < 8; ++i) s.pgmAssignments.push_back(Presence::ConferenceKey(0x10000 + i));
  return s;
}

std::string Text(const KestrovaRoleSettings& s) {
  JSONDocument doc;
  s.Serialize(doc, doc.GetAllocator());
  return JSONUtils::ToString(doc);
}

void BM_DeserializeFullDocument(benchmark::State& state) {
  g_fcTraceMask.store(0);
  JSONDocument doc;
  std::string text = Text(FullMainStation());
  doc.Parse(text.c_str());
  for (auto _ : state) {
    KestrovaRoleSettings s(Config::ROLE_TS440);
    benchmark::DoNotOptimize(s.Deserialize("RoleSettings", doc, false));
  }
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_DeserializeFullDocument);

void BM_ParseAndDeserializeFullDocument(benchmark::State& state) {
  g_fcTraceMask.store(0);
  std::string text = Text(FullMainStation());
  for (auto _ : state) {
    JSONDocument doc;
    doc.Parse(text.c_str());
    KestrovaRoleSettings s(Config::ROLE_TS440);
    benchmark::DoNotOptimize(s.Deserialize("RoleSettings", doc, false));
  }
}
BENCHMARK(BM_ParseAndDeserializeFullDocument);

void BM_SerializeFullDocument(benchmark::State& state) {
  KestrovaRoleSettings s = FullMainStation();
  for (auto _ : state) {
    JSONDocument doc;
    s.Serialize(doc, doc.GetAllocator());
    benchmark::DoNotOptimize(doc.MemberCount());
  }
}
BENCHMARK(BM_SerializeFullDocument);

void BM_CompareEqualSettings(benchmark::State& state) {
  KestrovaRoleSettings a = FullMainStation();
  KestrovaRoleSettings b = FullMainStation();
  for (auto _ : state) benchmark::DoNotOptimize(a == b);
}
BENCHMARK(BM_CompareEqualSettings);

}  // namespace
