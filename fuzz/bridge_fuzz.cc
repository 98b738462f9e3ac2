// Fuzzes the bridge: a sequence of commands with arbitrary JSON arguments against a fresh bridge
// with a case loaded and care assumed. Every command answers with a record or fails with a
// CommandError; records stay finite; no file outside the scenarios folder is ever loaded.
//
// Input: JSON lines; each line is [command index or name, args...]. The resource folder is made once
// per process: the shipped cases, plus a case named "outside" placed where an escaping path would
// reach it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "bridge/api.h"
#include "engine/noise.h"
#include "fuzz_checks.h"
#include "fuzz_resources.h"

using namespace tarnwell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto names = Api::command_names();
  ApiOptions options;
  options.resource_dir = fuzz::resources();
  options.real_clock = false;
  options.noise = [] { return make_seeded_noise(7); };
  Api api(options);
  api.call("load_scenario", json::array({"septic_shock_pressors.json"}));
  api.call("start_sim");

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  int commands = 0;
  for (std::string line; std::getline(in, line) && commands < 12; ++commands) {
    json item = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (item.is_discarded() || !item.is_array() || item.empty()) continue;
    std::string name;
    if (item[0].is_string()) {
      name = item[0].get<std::string>();
    } else if (item[0].is_number_unsigned()) {
      name = names[item[0].get<size_t>() % names.size()];
    } else {
      continue;
    }
    json args = json::array();
    for (size_t i = 1; i < item.size(); ++i) args.push_back(item[i]);
    try {
      fuzz::require_finite(api.call(name, args));
    } catch (const CommandError&) {
    }
    if (name == "load_scenario" || name == "begin_clearance") fuzz::require_inside(api.call("get_scenario_briefing"));
    if (auto engine = api.current_engine()) engine->wake();
  }
  if (auto engine = api.current_engine()) fuzz::require_finite(engine->inspect());
  return 0;
}
