// The bridge's per-call costs: the page's `get_state` through the command table, and the script
// that hands a pushed record to the page.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/api.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> scenario_names() {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(fs::path(TARNWELL_BENCH_RESOURCES) / "scenarios"))
    if (entry.is_regular_file() && entry.path().extension() == ".json")
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A bridge on the manual clock with zero noise and no push callback.
std::unique_ptr<Api> quiet_api() {
  ApiOptions options;
  options.resource_dir = TARNWELL_BENCH_RESOURCES;
  options.real_clock = false;
  options.noise = [] { return make_zero_noise(); };
  return std::make_unique<Api>(std::move(options));
}

// `scenario` loaded and started, then `ticks` ticks, as the console's `tick` would run them.
std::unique_ptr<Api> running_api(const std::string& scenario, int64_t ticks) {
  auto api = quiet_api();
  api->call("load_scenario", json::array({scenario}));
  api->call("start_sim");
  auto engine = api->current_engine();
  for (int64_t i = 0; i < ticks; ++i) engine->wake();
  return api;
}

void BM_GetStateIdle(benchmark::State& state) {
  auto api = quiet_api();
  for (auto _ : state) {
    json record = api->call("get_state");
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_GetStateIdle)->Name("Api.call(get_state)/idle");

// `get_state` after `state.range(0)` ticks of a running case.
void BM_GetState(benchmark::State& state, const std::string& scenario) {
  auto api = running_api(scenario, state.range(0));
  for (auto _ : state) {
    json record = api->call("get_state");
    benchmark::DoNotOptimize(record);
  }
}

// The window's cost of one push besides the record itself: the record as a script for the page.
void BM_PushScript(benchmark::State& state, const std::string& scenario) {
  auto api = running_api(scenario, state.range(0));
  const json record = api->call("get_state");
  for (auto _ : state) {
    std::string script = push_script(record);
    benchmark::DoNotOptimize(script);
  }
  state.counters["bytes"] = static_cast<double>(push_script(record).size());
}

const int registered_bridge = [] {
  for (const std::string& name : scenario_names()) {
    benchmark::RegisterBenchmark(("Api.call(get_state)/" + name).c_str(), BM_GetState, name)
        ->Arg(0)
        ->Arg(60)
        ->Arg(300);
    benchmark::RegisterBenchmark(("push_script/" + name).c_str(), BM_PushScript, name)
        ->Arg(0)
        ->Arg(300);
  }
  return 0;
}();

}  // namespace
}  // namespace tarnwell
