// Small helpers for building engines from inline scenarios in tests.
#pragma once

#include <memory>
#include <string>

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

}  // namespace tarnwell::testing
