// Fuzzes tarnwell-console's line protocol in-process: the input is split into lines and run
// through the same ConsoleSession the program's main loop uses, on a fresh bridge with pushes on
// and a manual clock. Checks: no crash or sanitizer report; every output line is one JSON object;
// each non-blank input line gets exactly one result line ({"ok": true, "result": ...} or
// {"ok": false, "error": TEXT}), with only {"push": RECORD} lines before it; no command fails
// with an unexpected exception; the last state record is valid JSON and the engine's state stays
// finite; no case outside the scenarios folder is ever loaded. Pushes are written as
// tarnwell-console writes them, from the record's text.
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
#include <vector>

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
// Each line is read in one pass without building its json (fuzz/json_text.h): records are some
// kilobytes each and every tick pushes one.
void check_output(std::string_view out, bool blank, std::string_view input) {
  static fuzz::JsonText shape;
  int results = 0;
  std::string_view rest = out;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!shape.read(text) || !shape.object_root()) finding("output line is not a JSON object", text);
    if (results > 0) finding("output after the result line", text);
    const auto& m = shape.members();
    if (m.size() == 1 && m[0].name == "push") {
      if (m[0].kind != json::value_t::object || !m[0].loaded_true) finding("push is not a loaded record", text);
      continue;
    }
    const fuzz::JsonMember* ok = shape.find("ok");
    bool good = m.size() == 2 && m[0].name != m[1].name && ok && ok->kind == json::value_t::boolean &&
                (ok->truth ? shape.find("result") != nullptr
                           : shape.find("error") && shape.find("error")->kind == json::value_t::string);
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
  // As tarnwell-console writes a push: the record's text as the engine wrote it.
  options.push = [&writer](const RecordText& record) { writer.write_text("{\"push\":" + record.text + "}"); };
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
    check_output(out.view(), trim(text).empty(), text);
    if (!diagnostics.str().empty()) finding("a command failed with an unexpected exception", diagnostics.str());
    if (line.is_object()) {
      json cmd = line.value("cmd", json());
      if (cmd == "load_scenario" || cmd == "begin_clearance") fuzz::require_inside(api.get_scenario_briefing());
    }
    if (!go_on) break;
  }
  fuzz::require_record_text(api.state_text().text);
  if (auto engine = api.current_engine()) fuzz::require_finite(engine->inspect());
  return 0;
}
