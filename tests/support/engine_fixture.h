// Small helpers for building engines from inline scenarios in tests.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/dose.h"
#include "engine/noise.h"
#include "engine/scenario.h"
#include "engine/tick_engine.h"

namespace tarnwell::testing {

// A scenario with the required keys, merged with `extra` (top-level keys replace).
inline json scenario_json(const json& extra = json::object()) {
  json s = {{"id", "t"}, {"title", "Test case"}, {"starting_patient", json::object()}};
  for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
  return s;
}

// A scenario's starting pump running at a rate in mL/hr, with a bag that lasts the test (its level
// starts at steady state).
inline json pump(const char* id, const char* drug, double rate_ml_hr) {
  return {{"id", id}, {"drug", drug}, {"rate_ml_hr", rate_ml_hr}, {"running", true}, {"bag_volume_ml", 5000}};
}

// Noise that always draws the same quantile of its range: a chance is then met exactly when it is
// above the quantile.
class QuantileNoise final : public NoiseSource {
 public:
  explicit QuantileNoise(double q) : q_(q) {}
  double uniform(double lo, double hi) override { return lo + q_ * (hi - lo); }

 private:
  double q_;
};

// An engine with a manual clock (ticks only through wake/tick) and no noise.
inline std::shared_ptr<TickEngine> make_engine(const json& extra = json::object(),
                                               EngineOptions options = {}) {
  options.real_clock = false;
  if (!options.noise) options.noise = make_zero_noise();
  return TickEngine::create(scenario_from_json(scenario_json(extra)), options);
}

// A running starting pump whose drug sits at `level` (native dose unit) from the first tick on: a
// pump that runs at load primes its drug at the level it holds.
inline json pump_at(const char* id, const char* drug, double level, double weight_kg = 80) {
  double rate = ml_hr_from_dose(drug, level, "", weight_kg).rate_ml_hr;
  return {{"id", id}, {"drug", drug}, {"rate_ml_hr", rate}, {"running", true}, {"bag_volume_ml", 100000}};
}

// An automatic case with care assumed; `minutes` simulated per tick.
inline std::shared_ptr<TickEngine> auto_engine(json extra, double minutes = 1) {
  extra["mode"] = "auto";
  extra["clock"] = {{"sim_minutes_per_tick", minutes}};
  if (!extra.contains("starting_patient")) extra["starting_patient"] = json::object();
  auto e = make_engine(extra);
  e->start();
  return e;
}

// The same with the clinical layer on unless `extra` says otherwise, a minute a tick.
inline std::shared_ptr<TickEngine> layer_engine(json extra) {
  if (!extra.contains("clinical_layer")) extra["clinical_layer"] = true;
  return auto_engine(std::move(extra));
}

inline double num(const json& v) { return v.get<double>(); }

// The patient as the state record charts it, and the EtCO2 the oxygenation stage aims for.
inline json chart(const std::shared_ptr<TickEngine>& e) { return e->state_snapshot()["patient"]; }
inline double etco2_target(const std::shared_ptr<TickEngine>& e) {
  return num(e->oxygenation_terms()["etco2"]["target"]);
}

// The crew's log: its last line, and its last `n` lines.
using Strings = std::vector<std::string>;
inline std::string last_line(const std::shared_ptr<TickEngine>& e) { return e->event_log_copy().back(); }
inline Strings tail(const Strings& lines, size_t n) {
  return Strings(lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end());
}

}  // namespace tarnwell::testing
