/*
 * Tests the self-tests of scenario cases, from reading to report. parse_selftest turns a json
 * document into runs or throws a SelftestError that names the key, play_selftest plays the runs on
 * a case from a resource folder and returns their outcomes, and run_selftests takes files and
 * writes the report. The fixture writes a small manual case, drill.json, before each test, and
 * some tests replace it with their own. Nothing but the scripted steps moves a vital there, so the
 * expected numbers follow from the starting heart rate of 88.
 */
#include "console/selftest.h"

#include <sstream>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"

namespace tarnwell {
namespace {

using testing::scenario_json;

// Returns the message of the SelftestError, or an empty text if the document parses. Another kind
// of exception passes through and fails the test. The default name carries the suffix from which
// the scenario is derived when the document names none.
std::string parse_error(const json& doc, const std::string& name = "case.selftest.json") {
  try {
    parse_selftest(doc, name);
  } catch (const SelftestError& e) {
    return e.what();
  }
  return "";
}

// Wraps a run in the list a document needs, so errors inside it begin with runs[0].
json one_run(const json& run) { return {{"runs", {run}}}; }

TEST(Selftest, FormatErrorsNameTheKey) {
  // A sound expectation, so that a row about another key has no second fault.
  const json expect_ok = {{{"value", "hr"}, {"at_least", 1}}};
  struct Case {
    const char* name;
    json doc;
    const char* error;
  };
  // Rows with two faults show which check comes first: the document with id and an empty runs list
  // is refused for id, and the one with a number as scenario is refused for that although it has
  // no runs.
  const Case cases[] = {
      {"no runs", json::object(), "runs: must be a list of at least one run"},
      {"a scenario case file, not a self-test", {{"id", "x"}, {"runs", json::array()}}, "id: unknown key"},
      {"scenario not text", {{"scenario", 5}}, "scenario: must be text"},
      {"misspelt key", one_run({{"name", "a"}, {"expect", expect_ok}, {"minuts", 5}}),
       "runs[0].minuts: unknown key; did you mean minutes?"},
      {"run without a name", one_run({{"expect", expect_ok}}), "runs[0]: needs a name"},
      {"no expectation", one_run({{"name", "a"}, {"expect", json::array()}}),
       "runs[0].expect: must be a list of at least one expectation"},
      {"two comparators", one_run({{"name", "a"}, {"expect", {{{"value", "hr"}, {"above", 1}, {"below", 3}}}}}),
       "runs[0].expect[0]: needs exactly one of at_least, at_most, above, below and equals"},
      {"no subject", one_run({{"name", "a"}, {"expect", {{{"above", 1}}}}}),
       "runs[0].expect[0]: needs exactly one of value, event, log and proctor_log"},
      {"unknown outcome", one_run({{"name", "a"}, {"expect", {{{"event", "E"}, {"outcome", "done"}}}}}),
       "runs[0].expect[0].outcome: must be fired, skipped or pending"},
      {"two timings", one_run({{"name", "a"}, {"expect", {{{"log", "x"}, {"by_minute", 1}, {"at_minute", 2}}}}}),
       "runs[0].expect[0]: takes one of by_minute, at_minute and from_minute/to_minute"},
      {"unknown command",
       one_run({{"name", "a"}, {"expect", expect_ok}, {"steps", {{{"cmd", "set_pmup"}}}}}),
       "runs[0].steps[0].cmd: \"set_pmup\" is not a bridge command"},
      {"objectives neither met nor unmet", one_run({{"name", "a"}, {"expect", expect_ok}, {"objectives", "all"}}),
       "runs[0].objectives: must be met or unmet"},
      {"awaiting without a text", one_run({{"name", "a"}, {"expect", expect_ok}, {"awaiting", true}}),
       "runs[0].awaiting: must be text"},
      {"negative minute",
       one_run({{"name", "a"}, {"expect", expect_ok}, {"steps", {{{"cmd", "start_sim"}, {"at_minute", -1}}}}}),
       "runs[0].steps[0].at_minute: must be a number of minutes, 0 or more"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.doc), c.error) << c.name;
  // Here the document is sound and the file name is at fault: without the suffix there is nothing
  // to derive the scenario from.
  EXPECT_EQ(parse_error(one_run({{"name", "a"}, {"expect", expect_ok}}), "odd.json"),
            "scenario: missing, and the file name does not end in .selftest.json");
}

TEST(Selftest, RunLengthAndScenarioDefaults) {
  Selftest t = parse_selftest(
      one_run({{"name", "a"},
               {"steps", {{{"at_minute", 4}, {"cmd", "take_vitals"}}}},
               {"expect", {{{"value", "hr"}, {"above", 1}, {"by_minute", 7}}, {{"log", "x"}, {"to_minute", 9}}}}}),
      "sepsis.selftest.json");
  // With no scenario key, .selftest.json in the file name gives way to .json.
  EXPECT_EQ(t.scenario, "sepsis.json");
  // The run has no minutes key, so it lasts until the latest minute it mentions: the largest of
  // step 4, by_minute 7 and to_minute 9.
  EXPECT_EQ(t.runs[0].minutes, 9);
  EXPECT_EQ(t.runs[0].expect[0].describe(), "hr above 1 by minute 7");
  // to_minute without from_minute opens the window at minute 0.
  EXPECT_EQ(t.runs[0].expect[1].describe(), "log line with \"x\" from minute 0 to 9");
}

// A manual case: no physiology stage moves a vital, so only the scripted care does.
class SelftestPlay : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so a test that replaces drill.json does not
  // affect the others.
  void SetUp() override {
    // Fever is skipped if the heart rate is 60 or less when it comes due at 5. Late at 20 lies
    // beyond the runs that use this case, which last 6 minutes at most, so it stays pending.
    res.write("drill.json",
              scenario_json({{"mode", "manual"},
                             {"events", {{{"at_minute", 5}, {"title", "Fever"}, {"skip_if_hr_at_most", 60}},
                                         {{"at_minute", 20}, {"title", "Late"}}}}}));
  }
  // The name x has no self-test suffix, so the document itself has to name the scenario.
  std::vector<SelftestOutcome> play(const json& runs) {
    return play_selftest(parse_selftest({{"scenario", "drill.json"}, {"runs", runs}}, "x"), res.root());
  }
  testing::TempResources res;
  // 88 less 50 is 38, under the 60 that prevents Fever and two minutes ahead of it.
  const json slow_hr = {{"at_minute", 3}, {"cmd", "instructor_adjust"}, {"args", {"hr", -50}}};
};

TEST_F(SelftestPlay, ExpectationsThatHold) {
  // The step at minute 3 splits the run: 88 through minute 2, 38 from minute 3 on. So above 80
  // holds to minute 2, equals 38 holds from 3, and at most 40 is reached by 4. manual_mode and
  // inspect.sim_minute show that a value can come from outside the patient's vitals.
  auto outcomes = play({{{"name", "care"},
                         {"minutes", 6},
                         {"steps", {slow_hr}},
                         {"expect",
                          {{{"value", "hr"}, {"at_most", 40}, {"by_minute", 4}},
                           {{"value", "hr"}, {"equals", 38}, {"from_minute", 3}},
                           {{"value", "hr"}, {"above", 80}, {"to_minute", 2}},
                           {{"event", "Fever"}, {"outcome", "skipped"}, {"by_minute", 5}},
                           {{"event", "Late"}, {"outcome", "pending"}},
                           {{"proctor_log", "Fever skipped — HR already 38"}},
                           {{"value", "manual_mode"}, {"equals", true}},
                           {{"value", "inspect.sim_minute"}, {"equals", 6}}}}}});
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].run, "care");
  EXPECT_EQ(outcomes[0].ended_at_minute, 6);
  EXPECT_EQ(outcomes[0].failures, std::vector<std::string>{});
}

TEST_F(SelftestPlay, FailuresSayWhatWasSeen) {
  // minutes is given as 6, so the step at 8 and the reading at 9 fall outside the run. They are
  // reported as failures and do not make the run longer.
  auto outcomes = play({{{"name", "no care"},
                         {"minutes", 6},
                         {"steps", {slow_hr, {{"at_minute", 8}, {"cmd", "take_vitals"}}}},
                         {"expect",
                          {{{"value", "hr"}, {"at_least", 100}, {"by_minute", 4}},
                           {{"event", "Fever"}, {"outcome", "fired"}},
                           {{"value", "hr"}, {"equals", 38}, {"at_minute", 9}},
                           {{"event", "Nope"}, {"outcome", "fired"}, {"by_minute", 2}},
                           {{"value", "patient.colour"}, {"equals", "pink"}},
                           {{"value", "hr"}, {"above", 50}, {"from_minute", 0}}}}}});
  ASSERT_EQ(outcomes.size(), 1u);
  // Steps come first, then the expectations by index. The minute is that of the reading: Fever is
  // due at 5, but an expectation about the end reads it at 6. An at_least that was never reached
  // reports the highest value seen, and a window that has to hold throughout reports where it
  // broke, at minute 3.
  EXPECT_EQ(outcomes[0].failures,
            (std::vector<std::string>{
                "steps[1] (take_vitals) never ran: the run ended at minute 6",
                "expect[0] hr at least 100 by minute 4: the highest was 88 at minute 0",
                "expect[1] event \"Fever\" fired at the end: was skipped at minute 6",
                "expect[2] hr equals 38 at minute 9: the run ended at minute 6",
                "expect[3] event \"Nope\" fired by minute 2: the case has no event titled \"Nope\"",
                "expect[4] patient.colour equals \"pink\" at the end: the record has no value patient.colour",
                "expect[5] hr above 50 from minute 0 on: was 38 at minute 3",
            }));
}

TEST_F(SelftestPlay, ACaseThatDoesNotLoadFailsEveryRun) {
  res.write("broken.json", std::string("{"));
  // The load error becomes a failure in the outcome and is not thrown, so the report can still
  // list the run.
  auto outcomes = play_selftest(
      parse_selftest({{"scenario", "broken.json"}, {"runs", {{{"name", "a"}, {"expect", {{{"log", "x"}}}}}}}}, "x"),
      res.root());
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_EQ(outcomes[0].failures.size(), 1u);
  // Compares the start alone; what follows the colon is left open.
  EXPECT_EQ(outcomes[0].failures[0].rfind("Could not load broken.json: ", 0), 0u) << outcomes[0].failures[0];
}

TEST_F(SelftestPlay, ObjectivesMetByCareAndMissedByWrongCare) {
  // criterion 0 points at the first entry of success_criteria, Rate slowed. The second check names
  // no criterion, which is allowed.
  json checks = {{{"criterion", 0}, {"value", "hr"}, {"at_most", 40}, {"by_minute", 4}},
                 {{"event", "Fever"}, {"outcome", "skipped"}, {"by_minute", 5}}};
  res.write("drill.json",
            scenario_json({{"mode", "manual"},
                           {"instructor_guide", {{"success_criteria", {"Rate slowed"}}, {"success_checks", checks}}},
                           {"events", {{{"at_minute", 5}, {"title", "Fever"}, {"skip_if_hr_at_most", 60}}}}}));
  // A run needs at least one expectation. This one holds at 88 and at 38, so the failures below
  // come from the objectives alone.
  const json any = {{{"value", "hr"}, {"above", 0}}};
  // Care or none, crossed with met or unmet: the first and the last run claim what happens, the
  // two between claim the opposite.
  auto outcomes = play({{{"name", "care, met"}, {"minutes", 6}, {"steps", {slow_hr}}, {"objectives", "met"}, {"expect", any}},
                        {{"name", "care, unmet"}, {"minutes", 6}, {"steps", {slow_hr}}, {"objectives", "unmet"}, {"expect", any}},
                        {{"name", "none, met"}, {"minutes", 6}, {"objectives", "met"}, {"expect", any}},
                        {{"name", "none, unmet"}, {"minutes", 6}, {"objectives", "unmet"}, {"expect", any}}});
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[0].failures, std::vector<std::string>{});
  // One missed objective is enough for unmet, so its failure is a single line about all of them; a
  // failed met lists the missed objectives one by one.
  EXPECT_EQ(outcomes[1].failures,
            std::vector<std::string>{"objectives: every objective was met; this care should miss at least one"});
  EXPECT_EQ(outcomes[2].failures,
            (std::vector<std::string>{"objective[0] hr at most 40 by minute 4: the lowest was 88 at minute 0",
                                      "objective[1] event \"Fever\" skipped by minute 5: was fired at minute 5"}));
  EXPECT_EQ(outcomes[3].failures, std::vector<std::string>{});
  // Every run reports each event's outcome at its end.
  EXPECT_EQ(outcomes[0].events, (std::vector<std::pair<std::string, std::string>>{{"Fever", "skipped"}}));
  EXPECT_EQ(outcomes[2].events, (std::vector<std::pair<std::string, std::string>>{{"Fever", "fired"}}));

  // A case without checks cannot be asked about its objectives.
  res.write("plain.json", scenario_json({{"mode", "manual"}}));
  // Asking about objectives the case does not have is a mistake in the self-test, so it throws,
  // unlike the case that does not load, which is recorded as a failure.
  EXPECT_THROW(play_selftest(parse_selftest({{"scenario", "plain.json"},
                                             {"runs", {{{"name", "a"}, {"objectives", "met"}, {"expect", any}}}}},
                                            "x"),
                             res.root()),
               SelftestError);
}

TEST_F(SelftestPlay, ACheckOnAnEventIsTimedFromItsFiring) {
  // Heart rate above 80 through minute 12, read on the alarm's timeline: fired at minute 1
  // instead of 10, the window closes at minute 3.
  json checks = {{{"value", "hr"}, {"above", 80}, {"to_minute", 12}, {"after_event", "Alarm"}}};
  res.write("drill.json", scenario_json({{"mode", "manual"},
                                         {"instructor_guide", {{"success_checks", checks}}},
                                         {"events", {{{"at_minute", 10}, {"title", "Alarm"}}}}}));
  // Brings Alarm forward from minute 10 to minute 1.
  const json fire_early = {{"at_minute", 1}, {"cmd", "fire_next_event"}};
  auto slow_at = [](double minute) {
    return json{{"at_minute", minute}, {"cmd", "instructor_adjust"}, {"args", {"hr", -50}}};
  };
  struct Case {
    const char* name;
    json steps;
    const char* objectives;
    std::vector<std::string> failures;
  };
  // The window closes 2 minutes after Alarm, 12 less 10. With Alarm fired at 1 that is minute 3,
  // so a rate slowed at 5 comes too late to matter, while one slowed at 2 breaks the check.
  const Case cases[] = {
      {"fired early, slowed after the window", {fire_early, slow_at(5)}, "met", {}},
      {"fired early, slowed inside the window",
       {fire_early, slow_at(2)},
       "met",
       {"objective[0] hr above 80 from minute 0 to 3: was 38 at minute 2"}},
      // On time, the window runs from minute 10: a rate slowed before then misses it.
      {"on time, slowed before it fired", {slow_at(5)}, "unmet", {}},
  };
  json runs = json::array();
  // The rows become runs of one self-test, in order, so outcomes[i] belongs to cases[i]. 12
  // minutes cover the window in full when Alarm fires on time.
  for (const Case& c : cases)
    runs.push_back({{"name", c.name}, {"minutes", 12}, {"steps", c.steps}, {"objectives", c.objectives},
                    {"expect", {{{"value", "hr"}, {"above", 0}}}}});
  auto outcomes = play(runs);
  // Asserted first, because the loop below indexes outcomes by the number of cases.
  ASSERT_EQ(outcomes.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(outcomes[i].failures, cases[i].failures) << cases[i].name;
}

TEST(Selftest, SuccessChecksNameTheirKey) {
  // Puts the guide into a scenario and returns the error of its checks, or an empty text when they
  // parse.
  auto error_of = [](const json& guide) {
    try {
      parse_success_checks(scenario_json({{"instructor_guide", guide}}));
    } catch (const SelftestError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(error_of({{"success_checks", {{{"value", "map"}, {"at_least", 65}}}}}), "");
  EXPECT_EQ(error_of({{"success_checks", "MAP 65"}}), "instructor_guide.success_checks: must be a list of expectations");
  // With a single success criterion the one valid index is 0, so 1 is refused and the message
  // gives the range.
  EXPECT_EQ(error_of({{"success_criteria", {"a"}}, {"success_checks", {{{"value", "map"}, {"at_least", 65}, {"criterion", 1}}}}}),
            "instructor_guide.success_checks[0].criterion: must be the index of a success criterion (0 to 0)");
  // A misspelt key in a check gets a guess just as one in a run does.
  EXPECT_EQ(error_of({{"success_checks", {{{"value", "map"}, {"at_least", 65}, {"by_minit", 3}}}}}),
            "instructor_guide.success_checks[0].by_minit: unknown key; did you mean by_minute?");
}

TEST_F(SelftestPlay, AwaitingRunsAreReportedApartFromFailures) {
  std::filesystem::create_directories(res.root() / "scenarios" / "selftest");
  // Kept as text because the report puts this path into its lines.
  std::string file = (res.root() / "scenarios" / "selftest" / "drill.selftest.json").string();
  // The runs have no steps and the case is manual, so the rate is 88 throughout: hr88 holds and
  // hr50 fails.
  const json hr88 = {{{"value", "hr"}, {"equals", 88}}};
  const json hr50 = {{{"value", "hr"}, {"equals", 50}}};
  // No scenario key: the file name leads to drill.json, one folder above.
  res.write("selftest/drill.selftest.json",
            json({{"runs",
                   {{{"name", "care"}, {"minutes", 2}, {"expect", hr88}},
                    {{"name", "wrong care"}, {"minutes", 2}, {"awaiting", "the clinical layer"}, {"expect", hr50}},
                    {{"name", "mended"}, {"minutes", 2}, {"awaiting", "the clinical layer"}, {"expect", hr88}}}}}));
  std::ostringstream out;
  // The status stays 0 although wrong care does not hold, since that run is marked as awaiting.
  EXPECT_EQ(run_selftests({file}, "", out), 0);
  // The awaiting run still shows what was seen. mended carries the mark too but holds, so it
  // counts among the 2 passed, with a hint that the mark can go.
  EXPECT_EQ(out.str(), "PASS " + file + ": care\n"
                       "AWAIT " + file + ": wrong care (awaiting the clinical layer)\n"
                       "  expect[0] hr equals 50 at the end: was 88 at minute 2\n"
                       "PASS " + file + ": mended\n"
                       "  passes now: its awaiting mark can go\n"
                       "3 runs: 2 passed, 0 failed, 1 awaiting the clinical layer\n");
}

TEST_F(SelftestPlay, FilesFindTheirOwnResourceFolder) {
  std::filesystem::create_directories(res.root() / "scenarios" / "selftest");
  std::string file = (res.root() / "scenarios" / "selftest" / "drill.selftest.json").string();
  res.write("selftest/drill.selftest.json",
            one_run({{"name", "care"}, {"minutes", 2}, {"expect", {{{"value", "hr"}, {"equals", 88}}}}}));
  std::ostringstream out;
  EXPECT_EQ(run_selftests({file}, "", out), 0);
  // With one run and no awaiting mark, the summary uses the singular and leaves out the awaiting
  // part.
  EXPECT_EQ(out.str(), "PASS " + file + ": care\n1 run: 1 passed, 0 failed\n");
}

}  // namespace
}  // namespace tarnwell
