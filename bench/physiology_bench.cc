// The tick of a busy patient: six pumps running, several pushed drugs on board, a hemorrhage,
// bronchospasm and the ventilator on. Stages only (no state record is built), as the tick thread
// runs them when nothing listens; and the proctor's "why" query on the same patient.
#include <benchmark/benchmark.h>

#include "engine/tick_engine.h"

namespace tarnwell {
namespace {

// Ticks of one run before the engine is rebuilt (untimed), so that every measured tick is of a
// transport in progress: four hours at one minute a tick.
constexpr int kPhysiologyTicksPerRun = 240;

json busy_case() {
  auto pump = [](const char* id, const char* drug, double rate_ml_hr) {
    return json{{"id", id}, {"drug", drug}, {"rate_ml_hr", rate_ml_hr}, {"running", true},
                {"bag_volume_ml", 100000}};
  };
  return {
      {"id", "busy"},
      {"title", "Busy patient"},
      {"mode", "auto"},
      {"starting_patient", {{"weight_kg", 80}, {"k_meq", 6.4}, {"glucose_mgdl", 64}, {"on_vent", true}}},
      {"physiology",
       {{"bleeding", true}, {"hypovolemia", true}, {"bronchospasm", 6}, {"edema_burden", 3},
        {"drift_per_min", {{"temp_c", 0.01}}}}},
      {"starting_vent", {{"on", true}, {"rate", 16}, {"peep", 8}, {"fio2", 60}}},
      {"starting_pumps",
       json::array({pump("pump1", "Norepinephrine", 30), pump("pump2", "Vasopressin", 12),
                    pump("pump3", "Normal Saline (0.9%)", 250), pump("pump4", "TXA", 10),
                    pump("pump5", "Fentanyl", 40), pump("pump6", "Insulin", 6)})},
  };
}

std::shared_ptr<TickEngine> busy_engine() {
  EngineOptions options;
  options.real_clock = false;
  options.noise = make_zero_noise();
  auto engine = TickEngine::create(scenario_from_json(busy_case()), options);
  engine->start();
  engine->push_dose("Epinephrine", 20);
  engine->push_dose("Calcium Chloride", 1);
  engine->push_dose("Ketamine", 25);
  engine->push_dose("Magnesium Sulfate", 2);
  return engine;
}

void BM_BusyTick(benchmark::State& state) {
  auto engine = busy_engine();
  int ticks = 0;
  for (auto _ : state) {
    if (ticks == kPhysiologyTicksPerRun) {
      state.PauseTiming();
      engine = busy_engine();
      ticks = 0;
      state.ResumeTiming();
    }
    engine->wake();
    ++ticks;
  }
}
BENCHMARK(BM_BusyTick)->Name("TickEngine.wake/stages_only/busy_patient");

void BM_BusyWhy(benchmark::State& state) {
  auto engine = busy_engine();
  for (int i = 0; i < 30; ++i) engine->wake();
  for (auto _ : state) {
    json why = engine->physiology_why();
    benchmark::DoNotOptimize(why);
  }
}
BENCHMARK(BM_BusyWhy)->Name("TickEngine.physiology_why/busy_patient");

}  // namespace
}  // namespace tarnwell
