// The console's line protocol run in-process through ConsoleSession, as the program's main loop
// runs it.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"
#include "console/session.h"
#include "engine/noise.h"

namespace tarnwell {
namespace {

using testing::scenario_json;
using testing::TempResources;

// A console on `res` with pushes on, the clock manual and no noise, writing to `out`.
struct Console {
  explicit Console(const TempResources& res) : api(options(res)), session(api, writer, diagnostics) {}

  ApiOptions options(const TempResources& res) {
    ApiOptions o;
    o.resource_dir = res.root();
    o.real_clock = false;
    o.noise = [] { return make_zero_noise(); };
    o.push = [this](const json& record) { writer.write({{"push", record}}); };
    return o;
  }

  // Runs `line`; returns the output lines it made, parsed.
  std::vector<json> run(const std::string& line, bool* go_on = nullptr) {
    out.str("");
    bool more = session.handle_line(line);
    if (go_on) *go_on = more;
    std::vector<json> lines;
    std::istringstream in(out.str());
    for (std::string text; std::getline(in, text);) lines.push_back(json::parse(text));
    return lines;
  }

  std::ostringstream out;
  std::ostringstream diagnostics;
  LineWriter writer{out};
  Api api;
  ConsoleSession session;
};

TEST(ConsoleSession, TickCounts) {
  struct Case {
    const char* name;
    const char* line;
    bool accepted;
  };
  // Counts no long long holds were once converted to one: undefined behaviour, which the sanitizer
  // build reports. They are refused like any other count that cannot be run.
  const Case cases[] = {
      {"default", R"({"cmd": "tick"})", true},
      {"zero", R"({"cmd": "tick", "n": 0})", true},
      {"whole float", R"({"cmd": "tick", "n": 2.0})", true},
      {"negative", R"({"cmd": "tick", "n": -1})", false},
      {"fractional", R"({"cmd": "tick", "n": 2.5})", false},
      {"text", R"({"cmd": "tick", "n": "3"})", false},
      {"2^63 as a float", R"({"cmd": "tick", "n": 9223372036854775808.0})", false},
      {"1e19", R"({"cmd": "tick", "n": 1e19})", false},
      {"1e300", R"({"cmd": "tick", "n": 1e300})", false},
      {"2^64 - 1", R"({"cmd": "tick", "n": 18446744073709551615})", false},
  };
  TempResources res;
  Console console(res);
  for (const Case& c : cases) {
    auto lines = console.run(c.line);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    if (c.accepted) {
      EXPECT_EQ(lines[0]["ok"], true) << c.name;
      EXPECT_EQ(lines[0]["result"], Api::idle_snapshot()) << c.name;
    } else {
      EXPECT_EQ(lines[0], json({{"ok", false}, {"error", "n must be a whole number of 0 or more"}})) << c.name;
    }
  }
}

TEST(ConsoleSession, PushesPrecedeTheResultAndQuitEndsTheSession) {
  TempResources res;
  res.write("case.json", scenario_json());
  Console console(res);
  ASSERT_EQ(console.run(R"({"cmd": "load_scenario", "args": ["case.json"]})").size(), 1u);
  ASSERT_EQ(console.run(R"({"cmd": "start_sim"})").back()["ok"], true);

  auto lines = console.run(R"({"cmd": "tick", "n": 2})");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].contains("push"));
  EXPECT_TRUE(lines[1].contains("push"));
  EXPECT_EQ(lines[2]["result"]["sim_minute"], lines[1]["push"]["sim_minute"]);
  EXPECT_TRUE(console.run("   ").empty());

  bool go_on = true;
  lines = console.run(R"({"cmd": "quit"})", &go_on);
  EXPECT_FALSE(go_on);
  EXPECT_EQ(lines, std::vector<json>{json({{"ok", true}, {"result", nullptr}})});
  EXPECT_TRUE(console.diagnostics.str().empty());
}

}  // namespace
}  // namespace tarnwell
