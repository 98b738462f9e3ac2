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

// A console on `res` with pushes on (or off, as `--pushes` left out), the clock manual and no
// noise, writing to `out`.
struct Console {
  explicit Console(const TempResources& res, bool pushes = true)
      : api(options(res, pushes)), session(api, writer, diagnostics) {}

  ApiOptions options(const TempResources& res, bool pushes) {
    ApiOptions o;
    o.resource_dir = res.root();
    o.real_clock = false;
    o.noise = [] { return make_zero_noise(); };
    if (pushes) o.push = [this](const json& record) { writer.write({{"push", record}}); };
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

// get_objectives judges a run the same whoever watches it: without pushes a check "at minute 8"
// is read at minute 8, not at the minute it is asked, and one missed "by minute 5" says what was
// seen then. The crew's errors and times to action come with it.
TEST(ConsoleSession, ObjectivesJudgedAlikeWithOrWithoutPushes) {
  TempResources res;
  res.write("case.json",
            scenario_json({{"starting_patient", {{"hr", 80}}},
                           {"instructor_guide",
                            {{"success_criteria", {"Rate up at eight", "Rate down by five"}},
                             {"success_checks",
                              {{{"criterion", 0}, {"value", "hr"}, {"at_least", 300}, {"at_minute", 8}},
                               {{"criterion", 1}, {"value", "hr"}, {"at_most", 10}, {"by_minute", 5}}}}}}}));
  json answers[2];
  for (bool pushes : {true, false}) {
    Console console(res, pushes);
    for (const char* line : {R"({"cmd": "load_scenario", "args": ["case.json"]})", R"({"cmd": "start_sim"})",
                             R"({"cmd": "tick", "n": 30})", R"({"cmd": "instructor_adjust", "args": ["hr", 250]})"})
      ASSERT_EQ(console.run(line).back()["ok"], true) << line;
    answers[pushes] = console.run(R"({"cmd": "get_objectives"})").back()["result"];
  }
  EXPECT_EQ(answers[0], answers[1]);
  const json& rows = answers[0]["objectives"];
  ASSERT_EQ(rows.size(), 2u) << answers[0].dump();
  // Met at minute 30 were it read then; read at minute 8, it is not.
  EXPECT_EQ(rows[0]["met"], false) << rows[0].dump();
  EXPECT_TRUE(rows[0]["seen"].get<std::string>().ends_with(" at minute 8")) << rows[0].dump();
  EXPECT_TRUE(rows[1]["seen"].get<std::string>().starts_with("the lowest was ")) << rows[1].dump();
  EXPECT_EQ(rows[1]["label"], "Rate down by five");
  EXPECT_EQ(answers[0]["errors"], json::array());
  EXPECT_EQ(answers[0]["actions"], json::array());
}

}  // namespace
}  // namespace tarnwell
