#include "bridge/objectives.h"

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"
#include "bridge/api.h"

namespace tarnwell {
namespace {

using testing::scenario_json;

// Samples of the heart rate, one a minute from minute 0.
std::vector<ObjectiveSample> hr_samples(const std::vector<double>& hrs) {
  std::vector<ObjectiveSample> out;
  for (size_t i = 0; i < hrs.size(); ++i)
    out.push_back({static_cast<double>(i), json{{"patient", {{"hr", hrs[i]}}}}, nullptr});
  return out;
}

// Met or not, and the minute it was met, for each way of saying when.
TEST(Objectives, JudgedWithTheMinuteMet) {
  struct Case {
    const char* name;
    json check;
    std::vector<double> hrs;
    bool met;
    std::optional<double> minute;
    const char* seen;  // what an unmet one reports
  };
  const std::vector<Case> cases = {
      {"by: first minute it held", {{"value", "hr"}, {"below", 110}, {"by_minute", 4}}, {150, 130, 105, 120, 100}, true, 2, ""},
      {"by: too late", {{"value", "hr"}, {"below", 110}, {"by_minute", 3}}, {150, 130, 125, 120, 100}, false, {},
       "the lowest was 120 at minute 3"},
      {"at: the sample read", {{"value", "hr"}, {"at_least", 60}, {"at_minute", 2}}, {40, 50, 70, 40}, true, 2, ""},
      {"throughout: end of its window", {{"value", "hr"}, {"at_least", 60}, {"from_minute", 1}, {"to_minute", 3}},
       {40, 70, 80, 90, 30}, true, 3, ""},
      {"throughout: one dip breaks it", {{"value", "hr"}, {"at_least", 60}, {"from_minute", 0}},
       {70, 80, 55, 90}, false, {}, "was 55 at minute 2"},
      {"end: the last sample", {{"value", "hr"}, {"at_most", 100}}, {150, 90}, true, 1, ""},
  };
  for (const Case& c : cases) {
    SuccessCheck check{0, parse_expectation(c.check, "x", true)};
    json rows = judge_objectives({check}, json::array({"Rate controlled"}), hr_samples(c.hrs));
    ASSERT_EQ(rows.size(), 1u) << c.name;
    const json& row = rows[0];
    EXPECT_EQ(row["met"], c.met) << c.name;
    EXPECT_EQ(row["minute"], c.minute ? json(*c.minute) : json(nullptr)) << c.name;
    EXPECT_EQ(row["seen"], c.met ? json(nullptr) : json(c.seen)) << c.name;
    EXPECT_EQ(row["criterion_text"], "Rate controlled") << c.name;
  }
}

TEST(Objectives, TrailKeepsOnlyTheNewestRun) {
  ObjectiveTrail trail;
  trail.add(2, R"({"sim_minute":0})", nullptr);
  trail.add(1, R"({"sim_minute":5})", nullptr);  // a replaced engine's late push
  trail.add(2, R"({"sim_minute":1.5})", nullptr);
  auto two = trail.samples(2);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].minute, 1.5);
  EXPECT_TRUE(trail.samples(1).empty());
  trail.add(3, R"({"sim_minute":0})", nullptr);
  EXPECT_EQ(trail.samples(3).size(), 1u);
  EXPECT_TRUE(trail.samples(2).empty());
}

// The bridge judges the live run on every record pushed, not only on the state at the end: a
// rate pushed up for one minute meets a check the end alone would miss, and a restart forgets it.
TEST(Objectives, BridgeJudgesEveryPushedRecord) {
  testing::TempResources res;
  json guide = {{"success_criteria", {"Rate up", "Event prevented"}},
                {"success_checks",
                 {{{"criterion", 0}, {"value", "hr"}, {"at_least", 150}, {"by_minute", 3}},
                  {{"criterion", 1}, {"event", "Later"}, {"outcome", "fired"}, {"by_minute", 3}}}}};
  res.write("case.json", scenario_json({{"instructor_guide", guide},
                                        {"starting_patient", {{"hr", 80}}},
                                        {"events", {{{"at_minute", 2}, {"title", "Later"}, {"description", "x"}}}}})
                             .dump());
  ApiOptions o;
  o.resource_dir = res.root();
  o.real_clock = false;
  o.noise = [] { return make_zero_noise(); };
  int pushes = 0;
  o.push = [&pushes](const json&) { ++pushes; };
  Api api(o);
  EXPECT_EQ(api.call("get_objectives"), json(nullptr));
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");
  api.current_engine()->wake();
  api.call("instructor_adjust", {"hr", 100});
  api.call("instructor_adjust", {"hr", -100});
  for (int i = 0; i < 3; ++i) api.current_engine()->wake();
  ASSERT_GT(pushes, 0);

  json out = api.call("get_objectives");
  EXPECT_EQ(out["problem"], nullptr);
  ASSERT_EQ(out["objectives"].size(), 2u);
  const json& rate = out["objectives"][0];
  EXPECT_EQ(rate["met"], true) << rate.dump();
  EXPECT_EQ(rate["minute"], 1);
  EXPECT_EQ(rate["text"], "hr at least 150 by minute 3");
  const json& event = out["objectives"][1];
  EXPECT_EQ(event["met"], true) << event.dump();
  EXPECT_EQ(event["minute"], 2);

  api.call("restart_sim");
  out = api.call("get_objectives");
  EXPECT_EQ(out["objectives"][0]["met"], false);
  EXPECT_EQ(out["objectives"][1]["met"], false);
}

TEST(Objectives, ChecksThatDoNotParseAreReported) {
  testing::TempResources res;
  res.write("case.json", scenario_json({{"instructor_guide", {{"success_checks", {{{"value", "hr"}}}}}}}).dump());
  ApiOptions o;
  o.resource_dir = res.root();
  o.real_clock = false;
  Api api(o);
  api.call("load_scenario", {"case.json"});
  json out = api.call("get_objectives");
  EXPECT_EQ(out["objectives"], json::array());
  EXPECT_EQ(out["problem"], "instructor_guide.success_checks[0]: needs one of at_least, at_most, above, below and equals");
}

}  // namespace
}  // namespace tarnwell
