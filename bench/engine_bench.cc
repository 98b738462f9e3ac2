// The engine's per-tick costs, on every shipped scenario: one tick as the tick thread runs it, and
// the state record the window receives after it.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/tick_engine.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

// A transport of four hours at the shipped clocks' one minute a tick; the engine is rebuilt after
// it so that the benchmark measures ticks of a run in progress, not of a run days long.
constexpr int kTicksPerRun = 240;

std::vector<fs::path> scenario_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fs::path(TARNWELL_BENCH_RESOURCES) / "scenarios"))
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A loaded engine with care assumed: manual clock, noise exactly zero.
std::shared_ptr<TickEngine> started_engine(const fs::path& file) {
  EngineOptions options;
  options.real_clock = false;
  options.noise = make_zero_noise();
  auto engine = TickEngine::create(load_scenario(file), options);
  engine->start();
  return engine;
}

// One wake of the tick thread. Without a push callback the engine runs the stages only; with one
// it also builds the state record and hands it over, as in the window. The engine is rebuilt (untimed) every kTicksPerRun ticks or when its run ends.
void BM_Tick(benchmark::State& state, const fs::path& file, bool with_push) {
  std::shared_ptr<TickEngine> engine;
  int ticks = 0;
  size_t pushes = 0;
  auto rebuild = [&] {
    engine = started_engine(file);
    if (with_push) engine->set_on_tick([&pushes](const RecordText& record) {
      benchmark::DoNotOptimize(record);
      ++pushes;
    });
    ticks = 0;
  };
  rebuild();
  for (auto _ : state) {
    if (ticks == kTicksPerRun || !engine->wake()) {
      state.PauseTiming();
      rebuild();
      state.ResumeTiming();
      engine->wake();
    }
    ++ticks;
  }
  state.counters["pushes"] = static_cast<double>(pushes);
}

// The state record alone, after `state.range(0)` ticks (0: just loaded; 300: a full trend).
void BM_StateSnapshot(benchmark::State& state, const fs::path& file) {
  auto engine = started_engine(file);
  for (int64_t i = 0; i < state.range(0); ++i) engine->wake();
  for (auto _ : state) {
    json record = engine->state_snapshot();
    benchmark::DoNotOptimize(record);
  }
}

const int registered_engine = [] {
  for (const fs::path& file : scenario_files()) {
    const std::string name = file.filename().string();
    benchmark::RegisterBenchmark(("TickEngine.wake/stages_only/" + name).c_str(), BM_Tick, file, false);
    benchmark::RegisterBenchmark(("TickEngine.wake/with_push/" + name).c_str(), BM_Tick, file, true);
    benchmark::RegisterBenchmark(("TickEngine.state_snapshot/" + name).c_str(), BM_StateSnapshot,
                                 file)
        ->Arg(0)
        ->Arg(60)
        ->Arg(300);
  }
  return 0;
}();

}  // namespace
}  // namespace tarnwell
