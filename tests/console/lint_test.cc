/*
 * Tests the lint of scenario documents on three levels: the problems in a json document, the
 * problems in a file, and the text and exit status of a run over several files. Tables of cases go
 * through scenario_json into lint_scenario_json, and found or message_at reduce the resulting list
 * to paths or to one message. Tests that need a file write it to a temporary resource folder
 * first. The self-test that belongs to a case has to lie there before the case is linted, because
 * the outcome depends on both.
 */
#include "console/lint.h"

#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"

namespace tarnwell {
namespace {

using testing::scenario_json;

// "E path" or "W path" for every problem, to compare as a set.
std::set<std::string> found(const std::vector<LintProblem>& problems) {
  // A set drops order, messages and repeats: a mask at 40 L/min gives two warnings on
  // starting_oxygen.lpm, which become one entry here. LoaderDiagnosticsKeepTheirWords checks what
  // is lost.
  std::set<std::string> out;
  for (const LintProblem& p : problems)
    out.insert((p.severity == LintProblem::Severity::kError ? "E " : "W ") + p.path);
  return out;
}

// Returns the message of the first problem at exactly this path; a later one at the same path
// stays unseen. With no match it returns a text that names the path, so a failed comparison says
// what was absent.
std::string message_at(const std::vector<LintProblem>& problems, const std::string& path) {
  for (const LintProblem& p : problems)
    if (p.path == path) return p.message;
  return "(no problem at " + path + ")";
}

// Builds one entry of an events list. The keys of extra are copied last, so an at_minute or title
// in extra would replace the argument; the default empty object adds nothing.
json event(double minute, const char* title, const json& extra = json::object()) {
  json e = {{"at_minute", minute}, {"title", title}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  return e;
}

// The whole set is compared, so a problem too many fails a row just as a missing one does. Rows
// that expect no problems guard against false alarms.
TEST(Lint, FindsEveryProblemWithItsPath) {
  // Some rows depend on two keys together. A displaced tube passes with clinical_layer on, while a
  // disconnected one without the layer is a warning; pass_read a passes where the case's own reads
  // list the id a, while stemi_equiv without reads is an error. Changing one key of such a pair
  // changes what the row tests.
  struct Case {
    const char* name;
    // Handed to scenario_json to make the document. An empty object gives the plain document,
    // which the first row expects to be free of problems.
    json extra;
    // Entries in the form found writes: E or W, a space, then the path with list indexes counted
    // from 0.
    std::set<std::string> problems;
  };
  // A misspelt required key gives two errors: at_minite as unknown and at_minute as missing. A
  // near miss such as physiolgy is an error, an unknown key such as author_notes a warning. What
  // passes in one place can fail in another: fluid_gain accepts the text " 2.5 ", but
  // starting_patient.hr refuses "88"; level may be false but not 3. With events at minutes 10, 5
  // and 12, the 5 is out of order, and the second Late repeats a title.
  const Case cases[] = {
      {"a clean case", json::object(), {}},
      {"misspelt event key", {{"events", {{{"at_minite", 5}, {"title", "Crash"}}}}},
       {"E events[0].at_minite", "E events[0].at_minute"}},
      {"unknown top-level key without a near miss", {{"author_notes", "x"}}, {"W author_notes"}},
      {"misspelt top-level key", {{"physiolgy", json::object()}}, {"E physiolgy"}},
      {"wrong types", {{"title", 5}, {"briefing", json::array()}, {"starting_patient", {{"hr", "88"}}}},
       {"E title", "E briefing", "E starting_patient.hr"}},
      {"missing required keys", json({{"starting_patient", nullptr}}), {"E starting_patient"}},
      {"patient map is derived", {{"starting_patient", {{"map", 70}, {"gcs", 20}}}},
       {"W starting_patient.map", "W starting_patient.gcs"}},
      {"physiology keys the model does not read",
       {{"physiology", {{"co2_burdon", 5}, {"bleed_rate", 1}, {"hemo_blend", "fast"}, {"map_target_min", 0}}}},
       {"E physiology.co2_burdon", "W physiology.bleed_rate", "E physiology.hemo_blend",
        "W physiology.map_target_min"}},
      {"physiology read modes that pass",
       {{"physiology", {{"untreated_map_target", 0}, {"fluid_gain", " 2.5 "}, {"spo2_target", nullptr},
                        {"drift_per_min", {{"temp_c", 0.02}}}}}},
       {}},
      {"drift of a target-driven vital and of no field",
       {{"physiology", {{"drift_per_min", {{"hr", 1}, {"temperature", 0.1}, {"tmp_c", 0.1}}}}}},
       {"W physiology.drift_per_min.hr", "W physiology.drift_per_min.temperature",
        "E physiology.drift_per_min.tmp_c"}},
      {"clock that cannot run", {{"clock", {{"tick_interval_sec", 0}, {"sim_minutes_per_tick", "x"}}}},
       {"E clock.tick_interval_sec", "E clock.sim_minutes_per_tick"}},
      {"empty levels are cct; others must be text", {{"level", false}, {"mode", "Auto"}}, {"W mode"}},
      {"level of the wrong type", {{"level", 3}}, {"E level"}},
      {"starting pumps",
       {{"starting_pumps",
         {{{"id", "pump7"}, {"drug", "Norepinephrine"}},
          {{"id", "pump1"}, {"drug", "Norepi"}, {"error", "jammed"}, {"rate_ml_hr", "10"}},
          {{"id", "pump2"}, {"drug", "Norepinephrine"}, {"running", "false"}, {"label", "Levo"}}}}},
       {"E starting_pumps[0].id", "E starting_pumps[1].drug", "E starting_pumps[1].error",
        "E starting_pumps[1].rate_ml_hr", "W starting_pumps[2].running", "W starting_pumps[2].label"}},
      {"an ignored pump entry still has its drug checked",
       {{"starting_pumps", {{{"id", "pump9"}, {"drug", "Levo"}, {"running", "yes"}}}}},
       {"E starting_pumps[0].id", "E starting_pumps[0].drug", "W starting_pumps[0].running"}},
      {"checkable objectives that are no expectations",
       {{"instructor_guide", {{"success_checks", {{{"value", "map"}}}}}}}, {"E instructor_guide.success_checks[0]"}},
      {"events out of time order and skips that never or always hold",
       {{"events",
         {event(10, "Late"), event(5, "Early", {{"skip_if_k_below", 1.5}, {"skip_if_hr_at_most", 300}}),
          event(12, "Late")}}},
       {"W events[1].at_minute", "W events[1].skip_if_k_below", "W events[1].skip_if_hr_at_most",
        "W events[2].title"}},
      {"event drugs, alarms and sets",
       {{"events",
         {event(3, "Alarm",
                {{"skip_if_any_infusing", {"Norepinephrine", "Levophed"}},
                 {"pump_error", {{"error", "jammed"}, {"match_drug", "Norepinephrine"}}},
                 {"physiology_set", {{"untreated_map_target", "low"}, {"hypovolaemia", true}}},
                 {"vital_deltas", {{"map", -10}, {"sbpp", -10}}}})}}},
       {"E events[0].skip_if_any_infusing[1]", "E events[0].pump_error.error",
        "E events[0].physiology_set.untreated_map_target", "E events[0].physiology_set.hypovolaemia",
        "W events[0].vital_deltas.map", "E events[0].vital_deltas.sbpp"}},
      {"rhythm skips name a monitor rhythm",
       {{"events", {event(2, "Check", {{"skip_if_rhythm_not", "VF"}, {"skip_if_rhythm", "Ventricular fib"}}),
                    event(3, "Other", {{"skip_if_rhythm", 4}})}}},
       {"E events[0].skip_if_rhythm", "E events[1].skip_if_rhythm"}},
      {"tube faults name a fault, and act only with the clinical layer",
       {{"clinical_layer", true},
        {"starting_patient", {{"sex", "Male"}}},
        {"events", {event(2, "Bumped", {{"tube_fault", "displaced"}}), event(3, "Kinked", {{"tube_fault", "kinked"}}),
                    event(4, "Plug", {{"tube_fault", 1}}), event(5, "None", {{"tube_fault", nullptr}})}}},
       {"E events[1].tube_fault", "E events[2].tube_fault"}},
      {"a tube fault without the layer, and a sex the loader refuses",
       {{"starting_patient", {{"sex", "m"}}}, {"events", {event(2, "Bumped", {{"tube_fault", "disconnected"}})}}},
       {"E starting_patient.sex", "W events[0].tube_fault"}},
      {"a manual case whose event would act", {{"mode", "manual"}, {"events", {event(2, "Drop", {{"vital_deltas", {{"hr", 5}}}})}}},
       {"W events[0]"}},
      {"clearance without reads and a pass read no read offers",
       {{"clearance", {{"pass_read", "stemi_equiv"}}}}, {"W clearance", "E clearance.pass_read"}},
      {"clearance with its own reads", {{"clearance", {{"pass_read", "a"}, {"reads", {{{"id", "a"}, {"label", "A"}}}}}}}, {}},
      {"oxygen", {{"starting_oxygen", {{"device", "mask"}, {"lpm", 40}}}},
       {"E starting_oxygen.device", "W starting_oxygen.lpm"}},
      {"ventilator", {{"starting_vent", {{"on", "false"}, {"mode", "PRVC"}, {"peep", "8"}}}},
       {"W starting_vent.on", "W starting_vent.mode", "E starting_vent.peep"}},
      {"a drawn 12-lead",
       {{"ecg_12lead", {{"tracing", {{"rhythm", "vt"}, {"rate", 180}, {"axis", -150}, {"findings", {"rbbb"}},
                                     {"leads", {{"V2", {{"st", -1.5}, {"t", 0.8}}}}}}}}}},
       {}},
      {"a 12-lead tracing that cannot be drawn",
       {{"ecg_12lead", {{"tracing", {{"rhythm", "torsades"}, {"rate", 900}, {"axis", "left"}, {"speed", 50},
                                     {"findings", {"rbbb", "wellens"}},
                                     {"leads", {{"V7", {{"st", 1}}}, {"V2", {{"st", 20}, {"j", 1}}}}}}}}}},
       {"E ecg_12lead.tracing.rhythm", "E ecg_12lead.tracing.rate", "E ecg_12lead.tracing.axis",
        "E ecg_12lead.tracing.speed", "E ecg_12lead.tracing.findings[1]", "E ecg_12lead.tracing.leads.V7",
        "E ecg_12lead.tracing.leads.V2.st", "E ecg_12lead.tracing.leads.V2.j"}},
      {"a 12-lead tracing that is not an object", {{"ecg_12lead", {{"tracing", "see chart"}}}},
       {"E ecg_12lead.tracing"}},
  };
  // A failed row does not end the loop: EXPECT_EQ records it with the row's name and goes on.
  for (const Case& c : cases) {
    json doc = scenario_json(c.extra);
    // A null starting_patient in a row stands for a document without that key. contains has to
    // come first: c.extra is const, and operator[] on a const json must not be asked for an absent
    // key.
    if (c.extra.contains("starting_patient") && c.extra["starting_patient"].is_null()) {
      // Erased after scenario_json has built the document, so the lint meets a missing key and not
      // a null value.
      doc.erase("starting_patient");
    }
    EXPECT_EQ(found(lint_scenario_json(doc)), c.problems) << c.name;
  }
}

// One document carries several faults, so each message is looked up by its path and not by its
// position.
TEST(Lint, MessagesNameWhatWasMeant) {
  auto problems = lint_scenario_json(scenario_json(
      {{"events", {{{"at_minite", 5}, {"title", "Crash"}, {"require_any_infusing", {"norepinephrine"}}}}},
       {"clearance", {{"pass_read", "stemi_equiv"}}},
       {"physiology", {{"map_target_min", 0}}}}));
  // The misspelling is reported from both sides: the wrong key suggests at_minute, and the missing
  // key names at_minite as its likely source.
  EXPECT_EQ(message_at(problems, "events[0].at_minite"), "unknown key; did you mean at_minute?");
  EXPECT_EQ(message_at(problems, "events[0].at_minute"),
            "is required but missing (at_minite looks like a misspelling of it)");
  // Drug names are compared with their capitals: norepinephrine in lower case is refused, yet it
  // is close enough for the guess. The [0] is the place in the list.
  EXPECT_EQ(message_at(problems, "events[0].require_any_infusing[0]"),
            "\"norepinephrine\" is not a drug of the infusion library; did you mean Norepinephrine?");
  // The clearance block names a pass_read but lists no reads, so the message tells the effect and
  // offers no guess.
  EXPECT_EQ(message_at(problems, "clearance.pass_read"),
            "no read choice has the id \"stemi_equiv\": the check can never pass");
  // For this key a 0 counts as an empty value, so the default 40 would apply. In the table above
  // untreated_map_target accepts 0: the rule goes by key.
  EXPECT_EQ(message_at(problems, "physiology.map_target_min"),
            "0 cannot be set: an empty value gives the default 40");
}

// The oxygen set-up and the mode are the loader's readings: their diagnostics come from it, in
// the lint's words and order.
TEST(Lint, LoaderDiagnosticsKeepTheirWords) {
  // Keeps the full text and the order, which the sets of the first test throw away.
  struct Case {
    const char* name;
    json extra;
    std::vector<std::string> lines;  // "E path: message" in order
  };
  // In the first row the unknown keys come first, then the device, then the flow. 40 L/min is held
  // at 25 and then set to 0 because mask is no device, hence two warnings on one path. NC in
  // capitals passes as a device, while AUTO in capitals does not pass as a mode. Text for lpm is
  // an error and leaves the flow at 0, so the warning about no oxygen follows.
  const Case cases[] = {
      {"a device that is none",
       {{"starting_oxygen", {{"device", "mask"}, {"lpm", 40}, {"flow", 2}, {"lmp", 3}}}},
       {"W starting_oxygen.flow: the oxygen set-up does not read this key; ignored",
        "E starting_oxygen.lmp: unknown key; did you mean lpm?",
        "E starting_oxygen.device: \"mask\" is not a device (none, nc, nrb, bvm); the patient would start on room air",
        "W starting_oxygen.lpm: 40 L/min is outside 0 to 25; it is held there",
        "W starting_oxygen.lpm: no device: the flow is set to 0"}},
      {"a device without flow", {{"starting_oxygen", {{"device", "NC"}}}},
       {"W starting_oxygen.lpm: the device starts at 0 L/min (no default flow at load): it gives no oxygen"}},
      {"a flow that is not a number", {{"starting_oxygen", {{"device", "nrb"}, {"lpm", "lots"}}}},
       {"E starting_oxygen.lpm: must be a number of L/min, not text",
        "W starting_oxygen.lpm: the device starts at 0 L/min (no default flow at load): it gives no oxygen"}},
      {"mode in capitals", {{"mode", "AUTO"}},
       {"W mode: only \"auto\" in lower case makes the patient evolve; this case runs manual"}},
      {"mode not a word", {{"mode", 2}}, {"W mode: 2 makes a manual case; write \"manual\" or \"auto\""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    // Takes the problems in the order the lint returns them. rfind with position 0 matches just
    // the start of a path, so the filter keeps starting_oxygen with its keys, and mode; a problem
    // elsewhere does not disturb the row.
    for (const LintProblem& p : lint_scenario_json(scenario_json(c.extra)))
      if (p.path.rfind("starting_oxygen", 0) == 0 || p.path == "mode")
        lines.push_back(fmt::format("{} {}: {}", p.severity == LintProblem::Severity::kError ? "E" : "W", p.path,
                                    p.message));
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// likely_key proposes the known key that a wrong one was probably meant to be, or an empty text
// when none is near enough.
TEST(Lint, LikelyKeys) {
  struct Case {
    const char* key;
    const char* guess;
  };
  // The views point at string literals, which live as long as the program.
  const std::vector<std::string_view> known = {"at_minute", "title", "rate", "on", "skip_if_map_at_most"};
  // at_minite differs by a letter, At_Minute by its capitals, titel and ttile by two swapped
  // neighbours, rat by a missing letter. in is one letter away from on as well, but for so short a
  // word no guess is expected. skip_if_map_below shares a long beginning with skip_if_map_at_most
  // and still gets none.
  const Case cases[] = {{"at_minite", "at_minute"}, {"At_Minute", "at_minute"}, {"titel", "title"},
                        {"rat", "rate"},            {"in", ""},              {"ttile", "title"},             {"skip_if_map_below", ""},
                        {"author", ""},             {"ok", ""}};
  for (const Case& c : cases) EXPECT_EQ(likely_key(c.key, known), c.guess) << c.key;
}

// Warnings alone leave the exit status at 0; errors make it 1.
TEST(Lint, FilesAndExitStatus) {
  testing::TempResources res;
  // Without a room-air saturation the file checks warn about a patient who breathes on his own, as
  // WhatACaseTeaches shows, and clean.json would not be clean.
  const json room_air = {{"spo2_target", 97}};
  res.write("clean.json", scenario_json({{"physiology", room_air}}));
  res.write("warned.json", scenario_json({{"physiology", room_air}, {"notes_for_authors", "x"}}));
  // The colon after title is absent. In the second line "A" fills columns 11 to 13, and the error
  // is reported at 13, the end of the token that did not fit.
  res.write("broken.json", std::string("{\"id\": \"a\",\n  \"title\" \"A\"}"));
  // Sets no spo2_target, yet the summary expected below has 0 warnings: for a file with these
  // errors the room-air warning is not given.
  res.write("bad.json", scenario_json({{"events", {{{"title", "x"}}}}, {"clock", {{"tick_interval_sec", -1}}}}));
  // The lint prints paths as it was given them, so the expected texts are built from the same
  // strings.
  auto path = [&](const char* name) { return (res.root() / "scenarios" / name).string(); };

  std::ostringstream out;
  EXPECT_EQ(run_lint({path("clean.json"), path("warned.json")}, out), 0);
  // clean.json leaves no line of its own and shows up just in the count of files. The summary
  // tells singular from plural: 1 warning here, 0 warnings below.
  EXPECT_EQ(out.str(), path("warned.json") + ": warning: notes_for_authors: the loader does not read this key; ignored\n"
                       "2 files: 0 errors, 1 warning\n");

  // A key written twice loses the first value without a word; the lint names both places.
  res.write("twice.json", std::string(R"({"id":"a","title":"A","physiology":{"spo2_target":97},"starting_patient":{"hr":90},)"
                                      R"("events":[{"at_minute":1,"title":"x"},{"at_minute":2,"title":"y","title":"z"}],)"
                                      R"("starting_patient":{"hr":100}})"));
  // The file is raw text because a json object cannot hold a key twice. Keys are counted per
  // object: the titles of the two events do not clash, but the two titles inside the second event
  // do.
  std::vector<std::string> twice;
  for (const LintProblem& p : lint_scenario_file(res.root() / "scenarios" / "twice.json")) twice.push_back(p.path);
  // The order is that of the text: the repeated title stands before the repeated starting_patient.
  EXPECT_EQ(twice, (std::vector<std::string>{"events[1].title", "starting_patient"}));

  // A folder in place of a file gives a problem to report, not an exception.
  EXPECT_EQ(lint_scenario_file(res.root() / "scenarios")[0].message, "not a file");

  std::ostringstream bad;
  // The unreadable broken.json does not stop the run: bad.json is still linted. The 3 errors are
  // one from the first file and two from the second.
  EXPECT_EQ(run_lint({path("broken.json"), path("bad.json")}, bad), 1);
  EXPECT_EQ(bad.str(), path("broken.json") + ": error: the JSON is not valid at line 2, column 13\n" +
                           path("bad.json") + ": error: events[0].at_minute: is required but missing\n" +
                           path("bad.json") + ": error: clock.tick_interval_sec: must be above 0, not -1\n"
                           "2 files: 3 errors, 0 warnings\n");
}

// The checks of what a case teaches play the case (and its self-test), so they run on files.
TEST(Lint, WhatACaseTeaches) {
  testing::TempResources res;
  // A case is matched with its self-test by name: timed.json goes with timed.selftest.json in this
  // folder.
  std::filesystem::create_directories(res.root() / "scenarios" / "selftest");
  // Writes the case, then lints the file. A second call with the same name replaces the file, and
  // a self-test has to be written before the call that should see it.
  auto problems_of = [&](const char* name, const json& doc) {
    res.write(name, doc);
    return lint_scenario_file(res.root() / "scenarios" / name);
  };
  const json room_air = {{"spo2_target", 97}};

  // Breathing on his own without a room-air saturation; ventilated or manual cases need none.
  EXPECT_EQ(found(problems_of("breathing.json", scenario_json())), std::set<std::string>{"W physiology.spo2_target"});
  EXPECT_EQ(found(problems_of("vented.json", scenario_json({{"starting_vent", {{"on", true}}}}))), std::set<std::string>{});
  EXPECT_EQ(found(problems_of("manual.json", scenario_json({{"mode", "manual"}}))), std::set<std::string>{});

  // A skip below the lowest MAP target the case allows.
  auto low = problems_of("low.json", scenario_json({{"physiology", {{"spo2_target", 97}, {"map_target_min", 55}}},
                                                    {"events", {event(3, "Drop", {{"skip_if_map_at_most", 50}})}}}));
  // The skip needs a MAP target of 50 or less, but map_target_min holds it at 55, so no care could
  // prevent the event.
  EXPECT_EQ(message_at(low, "events[0].skip_if_map_at_most"),
            "can never hold in this case: the MAP target stays at 55 or above");
  auto etco2 = problems_of("etco2.json", scenario_json({{"physiology", room_air},
                                                        {"events", {event(3, "Tired", {{"skip_if_etco2_at_most", 15}})}}}));
  // The case sets no EtCO2 limit itself: 15 lies below 18, the lowest target the lint reports.
  EXPECT_EQ(message_at(etco2, "events[0].skip_if_etco2_at_most"),
            "can never hold in this case: the EtCO2 target stays at 18 or above");

  // Starting drips that alone meet a MAP objective.
  json drip = scenario_json({{"physiology", {{"spo2_target", 97}, {"untreated_map_target", 55}}},
                             {"starting_pumps", {{{"id", "pump1"}, {"drug", "Norepinephrine"}, {"rate_ml_hr", 20}, {"running", true}}}},
                             {"instructor_guide", {{"success_checks", {{{"value", "map"}, {"at_least", 65}, {"by_minute", 10}}}}}}});
  // Untreated, the MAP target is 55, short of the 65 asked for. Norepinephrine already running at
  // 20 mL/hr lifts the pressure there by minute 10 with nobody acting, so the objective would not
  // measure care.
  auto dripped = problems_of("drip.json", drip);
  EXPECT_EQ(found(dripped), std::set<std::string>{"W starting_pumps[0]"});
  EXPECT_NE(message_at(dripped, "starting_pumps[0]").find("meets instructor_guide.success_checks[0] (map at least 65 by minute 10) with no care"),
            std::string::npos) << message_at(dripped, "starting_pumps[0]");

  // An event with a skip condition that no self-test run sees skipped; events without one are fine.
  json timed = scenario_json({{"mode", "manual"},
                              {"events", {event(2, "Fever", {{"skip_if_hr_at_most", 60}}), event(3, "Call")}}});
  // Four minutes take the run past both events, at 2 and 3. Without care Fever fires, so this run
  // shows no skip.
  res.write("selftest/timed.selftest.json",
            json({{"runs", {{{"name", "no care"}, {"minutes", 4}, {"expect", {{{"event", "Fever"}, {"outcome", "fired"}}}}}}}}));
  auto timed_problems = problems_of("timed.json", timed);
  EXPECT_EQ(found(timed_problems), std::set<std::string>{"W events[0]"});
  EXPECT_EQ(message_at(timed_problems, "events[0]"),
            "no run of timed.selftest.json sees \"Fever\" skipped: nothing shows the care that prevents it");
  // Replaces the first self-test. The heart rate starts at 88; 40 less gives 48, under the 60 of
  // the skip condition, so Fever is skipped when it comes due at minute 2.
  res.write("selftest/timed.selftest.json",
            json({{"runs", {{{"name", "care"}, {"minutes", 4},
                             {"steps", {{{"cmd", "instructor_adjust"}, {"args", {"hr", -40}}}}},
                             {"expect", {{{"event", "Fever"}, {"outcome", "skipped"}}}}}}}}));
  // The case is the same as before; the new self-test alone makes the warning go away.
  EXPECT_EQ(found(problems_of("timed.json", timed)), std::set<std::string>{});
}

}  // namespace
}  // namespace tarnwell
