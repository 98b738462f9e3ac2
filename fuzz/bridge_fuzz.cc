// Fuzzes the bridge: a sequence of commands with arbitrary JSON arguments against a fresh bridge
// with a case loaded and care assumed. Every command answers or fails with a CommandError; a state
// record in an answer is valid JSON and any other answer is finite; the engine's own state stays
// finite; no file outside the scenarios folder is ever loaded.
//
// Input: JSON lines; each line is [command index or name, args...]. The resource folder is made once
// per process: the shipped cases, plus a case named "outside" placed where an escaping path would
// reach it.
//
// Speed: commands run through Api::answer, the dispatch Api::call runs, so a state record stays
// the text the engine wrote (call reads it back; see fuzz::require_record_text for why that would
// check nothing more). Building and reading back whole records was most of an input's time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/api.h"
#include "engine/noise.h"
#include "fuzz_checks.h"
#include "fuzz_resources.h"

using namespace tarnwell;

namespace {

struct Command {
  std::string name;
  json args;
};

// The commands of the input's first 12 lines; lines that are not [command index or name, args...]
// are passed over.
std::vector<Command> read_commands(std::string_view rest) {
  static const auto names = Api::command_names();
  std::vector<Command> commands;
  for (int lines = 0; !rest.empty() && lines < 12; ++lines) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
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
    for (size_t i = 1; i < item.size(); ++i) args.push_back(std::move(item[i]));
    commands.push_back({std::move(name), std::move(args)});
  }
  return commands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Command> commands =
      read_commands(std::string_view(reinterpret_cast<const char*>(data), size));
  // An input without a command runs what every such input runs: the case loaded, care assumed,
  // the engine's state checked. With the noise seeded that run is the same each time, so it is
  // checked once a process; most mutations of a command line stop being one, and rebuilding the
  // same engine for each of them was most of the target's time.
  static bool commandless_checked = false;
  if (commands.empty()) {
    if (commandless_checked) return 0;
    commandless_checked = true;
  }

  ApiOptions options;
  options.resource_dir = fuzz::resources();
  options.real_clock = false;
  options.noise = [] { return make_seeded_noise(7); };
  Api api(options);
  api.answer("load_scenario", json::array({"septic_shock_pressors.json"}));
  api.current_engine()->start();  // start_sim without its record

  for (const Command& command : commands) {
    const std::string& name = command.name;
    try {
      Reply answer = api.answer(name, command.args);
      if (answer.is_record()) fuzz::require_record_text(answer.record_text());
      else fuzz::require_finite(answer.value());
    } catch (const CommandError&) {
    }
    if (name == "load_scenario" || name == "begin_clearance") fuzz::require_inside(api.get_scenario_briefing());
    if (auto engine = api.current_engine()) engine->wake();
  }
  if (auto engine = api.current_engine()) fuzz::require_finite(engine->inspect());
  return 0;
}
