// Fuzzes tarnwell-console's line protocol in-process: the input is split into lines and run
// through the same ConsoleSession the program's main loop uses, on a fresh bridge with pushes on
// and a manual clock. Checks: no crash or sanitizer report; every output line is one JSON object;
// each non-blank input line gets exactly one result line ({"ok": true, "result": ...} or
// {"ok": false, "error": TEXT}), with only {"push": RECORD} lines before it; no command fails
// with an unexpected exception; records and the engine's state stay finite; no case outside the
// scenarios folder is ever loaded.
//
// What the harness leaves out, so that an input cannot hang it:
// - `sleep` is answered as usual but does not wait.
// - A `tick` line asking for more than kMaxTicks ticks is not passed on: the console would run
//   every one of them. Counts the console refuses (negative, fractional, too large for a count)
//   are passed on.
// - The clock is manual, as without --real-clock: a real tick thread would make runs depend on
//   timing and could not be replayed.
// - At most kMaxLines lines of an input are run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "bridge/api.h"
#include "console/session.h"
#include "engine/noise.h"
#include "fuzz_checks.h"
#include "fuzz_resources.h"

using namespace tarnwell;

namespace {

constexpr int kMaxLines = 24;
constexpr double kMaxTicks = 32;
// 2^63: counts from here on do not fit a long long and the console refuses them.
constexpr double kFirstUncountable = 9223372036854775808.0;

[[noreturn]] void finding(const char* what, std::string_view line) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(line.size()), line.data());
  std::abort();
}

// Whether the harness passes `line` on (see the list above).
bool runnable(const json& line) {
  if (!line.is_object() || line.value("cmd", json()) != "tick" || !line.contains("n")) return true;
  const json& n = line["n"];
  if (!n.is_number()) return true;
  double count = n.get<double>();
  return !(count > kMaxTicks && count < kFirstUncountable);
}

// Checks the output one input line produced: pushes, then exactly one result line (none for a
// blank line).
void check_output(const std::string& out, bool blank, const std::string& input) {
  std::istringstream lines(out);
  int results = 0;
  for (std::string text; std::getline(lines, text);) {
    json v = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded() || !v.is_object()) finding("output line is not a JSON object", text);
    if (results > 0) finding("output after the result line", text);
    if (v.size() == 1 && v.contains("push")) {
      if (!v["push"].is_object() || v["push"].value("loaded", json()) != true)
        finding("push is not a loaded record", text);
      continue;
    }
    bool good = v.size() == 2 && v.contains("ok") && v["ok"].is_boolean() &&
                (v["ok"] == true ? v.contains("result") : v.contains("error") && v["error"].is_string());
    if (!good) finding("result line of the wrong shape", text);
    ++results;
  }
  if (results != (blank ? 0 : 1)) finding("not exactly one result line for the input line", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ApiOptions options;
  options.resource_dir = fuzz::resources();
  options.real_clock = false;
  options.noise = [] { return make_seeded_noise(11); };
  std::ostringstream out;
  LineWriter writer(out);
  options.push = [&writer](const json& record) { writer.write({{"push", record}}); };
  Api api(options);
  std::ostringstream diagnostics;
  ConsoleSession session(api, writer, diagnostics, [](double) {});

  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  int count = 0;
  for (std::string text; count < kMaxLines && std::getline(in, text); ++count) {
    json line = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!runnable(line)) continue;
    out.str("");
    bool go_on = session.handle_line(text);
    check_output(out.str(), trim(text).empty(), text);
    if (!diagnostics.str().empty()) finding("a command failed with an unexpected exception", diagnostics.str());
    if (line.is_object()) {
      json cmd = line.value("cmd", json());
      if (cmd == "load_scenario" || cmd == "begin_clearance") fuzz::require_inside(api.get_scenario_briefing());
    }
    if (!go_on) break;
  }
  fuzz::require_finite(api.get_state());
  if (auto engine = api.current_engine()) fuzz::require_finite(engine->inspect());
  return 0;
}
