// Fuzzes the scenario loader and the engine built from what it accepts: any text either fails to
// load with a ScenarioError or becomes an engine whose ticks and records stay finite.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/noise.h"
#include "engine/scenario.h"
#include "engine/tick_engine.h"
#include "fuzz_checks.h"

using namespace tarnwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) return 0;
  std::shared_ptr<TickEngine> engine;
  try {
    EngineOptions options;
    options.real_clock = false;
    options.noise = make_seeded_noise(1);
    engine = TickEngine::create(scenario_from_json(root), options);
  } catch (const ScenarioError&) {
    return 0;
  }
  fuzz::require_finite(engine->state_snapshot());
  engine->start();
  for (int i = 0; i < 4; ++i) engine->wake();
  engine->take_vitals();
  fuzz::require_finite(engine->state_snapshot());
  fuzz::require_finite(engine->instructor_guide_payload());
  fuzz::require_finite(engine->inspect());
  engine->transfer();
  fuzz::require_finite(engine->state_snapshot());
  return 0;
}
