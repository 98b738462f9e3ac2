/*
 * Feeds scenario documents to the loader and checks the typed result, a fault kept in it for
 * later, or the exact words of a refusal. Tests about single keys pass them through the
 * scenario_json helper and stay in memory; those about syntax, encoding or repeated keys write
 * bytes with write_temp, because a parsed value no longer shows such things. The throwing loader
 * gives one message, which load_error and from_json_error turn into a string, empty when the
 * document is accepted. The tests at the end use the reads that gather diagnostics and hold their
 * refusal against the message thrown for the same document.
 */
#include "engine/scenario.h"

#include <unistd.h>

#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::scenario_json;

// A folder of this process's own, removed at its exit: CTest runs each test as its own process,
// several at once.
std::filesystem::path write_temp(const std::string& name, const std::string& bytes) {
  // Built on the first call and shared by later ones in the process. The process id in the name
  // keeps one finishing test from deleting the folder of another that is still running.
  static const struct Folder {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tarnwell_scenario_test_" + std::to_string(::getpid()));
    ~Folder() {
      // An exception leaving a destructor would end the process, so a failed removal goes into the
      // error code.
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } folder;
  const std::filesystem::path& dir = folder.path;
  std::filesystem::create_directories(dir);
  auto path = dir / name;
  // The unnamed stream is closed at the end of this statement, so the bytes are in the file before
  // a loader opens it. Binary mode keeps line ends as given, which the expected line and column
  // numbers rely on. An existing file of the same name is replaced.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Each call overwrites the same case.json. Only ScenarioError is turned into text; another kind of
// exception leaves the function and fails the test.
std::string load_error(const std::string& bytes) {
  try {
    load_scenario(write_temp("case.json", bytes));
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "";
}

std::string from_json_error(const json& extra) {
  try {
    scenario_from_json(scenario_json(extra));
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "";
}

// The document is written out in full, without scenario_json, so that no value can come from the
// helper.
TEST(Scenario, MinimalFileTakesEveryDefault) {
  Scenario s = load_scenario(write_temp("min.json", R"({"id":"a","title":"A","starting_patient":{}})"));
  EXPECT_EQ(s.id, "a");
  EXPECT_EQ(s.title, "A");
  EXPECT_EQ(s.level, "cct");
  EXPECT_EQ(s.mode, RunMode::automatic);
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.starting_patient.hr, 88.0);
  EXPECT_EQ(s.clock.tick_interval_sec.get(), 30.0);
  EXPECT_EQ(s.clock.sim_minutes_per_tick.get(), 1.0);
  for (const Pump& p : s.starting_pumps.get()) EXPECT_EQ(p.drug, "None") << p.id;
  EXPECT_EQ(s.starting_oxygen.device, "none");
  EXPECT_TRUE(s.success_checks.get().empty());
  EXPECT_EQ(s.general_impression, json::object());
}

TEST(Scenario, TopLevelRules) {
  // Both results are checked in each row, so the level rows also show that an absent impression
  // becomes an empty object. Empty or false-like levels of whatever type fall back to "cct", while
  // 3, true and a list are refused in RejectsWhatCannotBeRunWithTheKeyNamed.
  struct Case {
    const char* name;
    json extra;
    std::string level;
    json general_impression;
  };
  const Case cases[] = {
      {"upper-case level", {{"level", "CCT"}}, "cct", json::object()},
      {"empty level", {{"level", ""}}, "cct", json::object()},
      {"null level", {{"level", nullptr}}, "cct", json::object()},
      {"false level", {{"level", false}}, "cct", json::object()},
      {"zero level", {{"level", 0}}, "cct", json::object()},
      {"empty list level", {{"level", json::array()}}, "cct", json::object()},
      {"empty object level", {{"level", json::object()}}, "cct", json::object()},
      {"impression text is trimmed", {{"general_impression", "  pale  "}}, "cct", {{"look", "pale"}}},
      {"impression of spaces", {{"general_impression", "   "}}, "cct", json::object()},
      {"impression number", {{"general_impression", 5}}, "cct", json::object()},
      {"impression null", {{"general_impression", nullptr}}, "cct", json::object()},
      {"impression object", {{"general_impression", {{"airway", "patent"}}}}, "cct", {{"airway", "patent"}}},
  };
  for (const Case& c : cases) {
    Scenario s = scenario_from_json(scenario_json(c.extra));
    EXPECT_EQ(s.level, c.level) << c.name;
    EXPECT_EQ(s.general_impression, c.general_impression) << c.name;
  }
  // Plain text where an object is expected is trimmed and wrapped under one key: the section's own
  // name here, "look" for the impression.
  EXPECT_EQ(scenario_from_json(scenario_json({{"pathophysiology", " Why "}})).pathophysiology,
            json({{"pathophysiology", "Why"}}));
  EXPECT_EQ(scenario_from_json(scenario_json({{"starting_vent", false}})).starting_vent.get().to_dict(),
            VentSettings{}.to_dict());
}

// What the model reads of the devices, the mode and the clearance section comes typed from the
// loader, each in the reading the engine has always given it.
TEST(Scenario, DevicesModeAndClearanceAreReadOnce) {
  // Each row looks at different fields, so it brings its own check. The Packed Red Cells rows give
  // the same pump entry with and without the clinical layer, which alone decides whether the drug
  // is kept.
  struct Case {
    const char* name;
    json extra;
    std::function<void(const Scenario&)> check;
  };
  const Case cases[] = {
      {"mode auto exactly", {{"mode", "auto"}}, [](const Scenario& s) { EXPECT_EQ(s.mode, RunMode::automatic); }},
      {"mode in capitals is manual", {{"mode", "AUTO"}}, [](const Scenario& s) { EXPECT_EQ(s.mode, RunMode::manual); }},
      {"mode not text is manual", {{"mode", 1}}, [](const Scenario& s) { EXPECT_EQ(s.mode, RunMode::manual); }},
      {"oxygen device folded, flow held",
       {{"starting_oxygen", {{"device", "NRB"}, {"lpm", "40"}}}},
       [](const Scenario& s) {
         // The name is folded to lower case; the flow, given as the text "40", is read as a number
         // and then held at 25.
         EXPECT_EQ(s.starting_oxygen.device, "nrb");
         EXPECT_EQ(s.starting_oxygen.lpm, 25);
       }},
      {"no device, no flow", {{"starting_oxygen", {{"device", "mask"}, {"lpm", 6}}}},
       [](const Scenario& s) {
         // An unknown device becomes "none" and takes its flow with it, so the 6 given here ends
         // as 0.
         EXPECT_EQ(s.starting_oxygen.device, "none");
         EXPECT_EQ(s.starting_oxygen.lpm, 0);
       }},
      {"pumps: later entry wins, unknown drug and error dropped, unknown id passed over",
       {{"starting_pumps",
         {{{"id", "pump2"}, {"drug", "Norepinephrine"}, {"rate_ml_hr", 8}, {"running", 1}, {"program_mode", "dose"}},
          {{"id", "pump2"}, {"drug", "Unobtainium"}, {"error", "leaking"}, {"rate_ml_hr", 10}},
          {{"id", "pump9"}, {"rate_ml_hr", "fast"}}}}},
       [](const Scenario& s) {
         // Entries are applied in order to the pump with their id. The second one replaces rate 8
         // with 10 but leaves the running state it does not mention, and its unknown drug does not
         // displace Norepinephrine. No pump has the id pump9, so its rate "fast" is not read and
         // raises no fault.
         const Pump& p = s.starting_pumps.get()[1];
         EXPECT_EQ(p.drug, "Norepinephrine");
         EXPECT_EQ(p.rate_ml_hr, 10);
         EXPECT_TRUE(p.running);
         EXPECT_EQ(p.error, "none");
         EXPECT_EQ(p.program_mode, "volume");
         EXPECT_EQ(s.starting_pumps.get()[0].drug, "None");
       }},
      {"a drug of the clinical library with the layer",
       {{"clinical_layer", true}, {"starting_pumps", {{{"id", "pump1"}, {"drug", "Packed Red Cells"}}}}},
       [](const Scenario& s) { EXPECT_EQ(s.starting_pumps.get()[0].drug, "Packed Red Cells"); }},
      {"and not without it", {{"starting_pumps", {{{"id", "pump1"}, {"drug", "Packed Red Cells"}}}}},
       [](const Scenario& s) { EXPECT_EQ(s.starting_pumps.get()[0].drug, "None"); }},
      {"vent fault kept until taken", {{"starting_vent", {{"peep", "8"}}}},
       [](const Scenario& s) { EXPECT_EQ(s.starting_vent.fault(), "starting_vent.peep must be a number"); }},
      {"clearance with its own reads",
       {{"clearance", {{"reads", {{{"id", "a"}, {"label", "Ay"}}, {{"id", 2}, {"label", "Two"}}, {{"id", "a"}, {"label", "Again"}}}},
                       {"pass_read", "a"}, {"beta", 3}}}},
       [](const Scenario& s) {
         // The repeated id keeps both of its entries, hence 3 reads, and the label lookup answers
         // with the later one. Numbers given as an id or as beta become text: 2 is found as "2".
         EXPECT_TRUE(s.clearance.names_pass_read);
         EXPECT_EQ(s.clearance.reads.size(), 3u);
         EXPECT_EQ(s.clearance.label_of("a"), "Again");
         EXPECT_EQ(s.clearance.label_of("2"), "Two");
         EXPECT_EQ(s.clearance.beta, "3");
         EXPECT_EQ(s.clearance.physician, PHYSICIAN);
       }},
      {"no clearance section", {},
       [](const Scenario& s) {
         // This flag tells a pass read that the file names from the default, which fills pass_read
         // all the same.
         EXPECT_FALSE(s.clearance.names_pass_read);
         EXPECT_EQ(s.clearance.pass_read, "stemi_equivalent");
         EXPECT_EQ(s.clearance.reads.size(), DEFAULT_READS.size());
       }},
      {"event actions",
       {{"events",
         {{{"at_minute", 1}, {"title", "E"},
           {"pump_error", {{"match_drug", "Propofol"}, {"fallback", "any_running"}, {"error", nullptr}}},
           {"physiology_set", {{"untreated_hr_target", "95"}, {"hypovolemia", 0}, {"bleeding", true}}}}}}},
       [](const Scenario& s) {
         // A null error still raises a pump error, of the default kind "occlusion". In
         // physiology_set the text "95" is read as a number and 0 as false, while a target the
         // event does not mention stays unset.
         const ScenarioEvent& e = s.events.at(0);
         EXPECT_TRUE(e.pump_error.raised);
         EXPECT_EQ(e.pump_error.error, "occlusion");
         EXPECT_EQ(e.pump_error.match_drug, "Propofol");
         EXPECT_TRUE(e.pump_error.fallback_any_running);
         EXPECT_EQ(e.physiology_set.untreated_hr_target, 95);
         EXPECT_EQ(e.physiology_set.hypovolemia, false);
         EXPECT_FALSE(e.physiology_set.untreated_map_target);
       }},
      {"success checks and the fault that keeps them from being judged",
       {{"instructor_guide", {{"success_criteria", {"MAP"}}, {"success_checks", {{{"value", "map"}}}}}}},
       [](const Scenario& s) {
         // The check names a value but no comparison. That leaves a fault with its index in the
         // list, while the scenario still loads and the written criteria stay readable.
         EXPECT_EQ(s.success_checks.fault(),
                   "instructor_guide.success_checks[0]: needs one of at_least, at_most, above, below and equals");
         EXPECT_EQ(s.success_criteria, json({"MAP"}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(scenario_from_json(scenario_json(c.extra)));
  }
}

TEST(Scenario, PatientAndEventKeysThatNameNoFieldAreDropped) {
  Scenario s = scenario_from_json(scenario_json(
      {{"starting_patient", {{"hr", 120}, {"map", 99}, {"colour", "pale"}, {"pain", 6.5}}},
       {"events",
        {{{"at_minute", 5}, {"title", "E"}, {"triggered", true}, {"bogus", 1}}}}}));
  EXPECT_EQ(s.starting_patient.hr, 120);
  // The mean pressure is asked of a method, so the 99 in the file has no field to go into and the
  // result stays 90.
  EXPECT_EQ(s.starting_patient.map(), 90.0);
  EXPECT_EQ(*s.starting_patient.pain, 6.5);
  ASSERT_EQ(s.events.size(), 1u);
  // A file cannot mark an event as already triggered; the key is dropped like the bogus one.
  EXPECT_FALSE(s.events[0].triggered);
  json form = s.events[0].to_instructor_dict();
  // Comparing the dumped text pins the order of the keys as well as their values, and shows that
  // nothing of the bogus key is passed on.
  EXPECT_EQ(form.dump(),
            R"({"at_minute":5,"title":"E","description":"","why":"","expected_action":"","instructor_note":"","triggered":false,"has_pump_error":false})");
}

TEST(Scenario, RejectsWhatCannotBeRunWithTheKeyNamed) {
  struct Case {
    json extra;
    const char* error;
  };
  // Braces decide the JSON shape: a list made up only of pairs that start with text becomes an
  // object, anything else an array. An event list therefore needs one more pair of braces around
  // each event. The event rows fill in the other required keys, so that the named problem is the
  // one reported.
  const Case cases[] = {
      {{{"starting_patient", {{"hr", "88"}}}}, "starting_patient.hr must be a number, not text"},
      {{{"starting_patient", json::array()}}, "starting_patient must be an object, not a list"},
      {{{"events", nullptr}}, "events must be a list, not null"},
      {{{"events", {1}}}, "events[0] must be an object, not a number"},
      {{{"events", {{{"at_minute", 3}}}}}, "events[0] has no title"},
      {{{"events", {{{"title", "x"}}}}}, "events[0] has no at_minute"},
      {{{"events", {{{"title", "x"}, {"at_minute", "5"}}}}}, "events[0].at_minute must be a number, not text"},
      {{{"events", {{{"title", "x"}, {"at_minute", 1}, {"vital_deltas", {{"hr", "up"}}}}}}},
       "events[0].vital_deltas.hr must be a number, not text"},
      {{{"events", {{{"title", "x"}, {"at_minute", 1}, {"physiology_set", {{"spo2_target", nullptr}}}}}}},
       "events[0].physiology_set.spo2_target must be a number, not null"},
      {{{"events", {{{"title", "x"}, {"at_minute", 1}, {"skip_if_rhythm_not", "ventricular fibrillation"}}}}},
       "events[0].skip_if_rhythm_not must be one of the monitor's rhythms (NSR, Sinus tach, Sinus brady, A-fib, "
       "A-flutter, SVT, VT, VF), not \"ventricular fibrillation\""},
      {{{"level", 3}}, "level must be text, not a number"},
      {{{"level", true}}, "level must be text, not true/false"},
      {{{"level", {"cct"}}}, "level must be text, not a list"},
      {{{"clock", "fast"}}, "clock must be an object, not text"},
      {{{"title", 7}}, "title must be text, not a number"},
  };
  // An accepted document gives an empty string, so a rule that stops refusing shows up as a
  // mismatch; the dump tells which row it was.
  for (const Case& c : cases) EXPECT_EQ(from_json_error(c.extra), c.error) << c.extra.dump();
}

// Every physiology setting of the key table is read, in its own mode: a value the mode refuses
// leaves the fault for the engine to raise (the file still loads), one it takes leaves none.
TEST(Scenario, EveryPhysiologySettingIsReadInItsMode) {
  // Walking the table itself brings a newly added setting under test without a change here, as
  // long as its mode has a case below.
  for (const SettingKey& key : PHYSIOLOGY_KEYS) {
    json refused, taken;
    // The wording for the number modes; the other two cases replace or clear it.
    std::string fault = fmt::format("physiology.{} must be a number", key.name);
    switch (key.mode) {
      // The message spells out drift_per_min, so a further setting of this mode would need its own
      // name put in here.
      case ReadMode::kObject: refused = 3, taken = json::object(), fault = "physiology.drift_per_min must be an object"; break;
      // The default applies only when the key is absent: a null that is written down is refused.
      // In the next mode an empty text also stands for the default.
      case ReadMode::kNumberAbsentDefault: refused = nullptr, taken = 0; break;
      case ReadMode::kNumberEmptyDefault: refused = "x", taken = ""; break;
      case ReadMode::kNumberOrNull: refused = "x", taken = nullptr; break;
      // This mode refuses nothing, so both values must load without a fault; even "refused" is
      // only a second accepted value here.
      case ReadMode::kTruthiness: refused = nullptr, taken = "x", fault.clear(); break;
    }
    const std::string name(key.name);
    Scenario s = scenario_from_json(scenario_json({{"physiology", {{name, refused}}}}));
    // Asking for the fault does not raise it, and value_or turns "no fault" into the empty text
    // that the truthiness case expects.
    EXPECT_EQ(s.physiology.fault().value_or(""), fault) << name;
    s = scenario_from_json(scenario_json({{"physiology", {{name, taken}}}}));
    EXPECT_FALSE(s.physiology.fault()) << name;
  }
}

TEST(Scenario, FileErrorsInPlainWords) {
  EXPECT_EQ(load_error("[1, 2]"), "the file must hold one JSON object, not a list");
  EXPECT_EQ(load_error(R"({"title":"A","starting_patient":{}})"), "id is missing");
  EXPECT_EQ(load_error("{\n  \"id\": \"a\",\n  \"title\" \"A\"\n}"), "the JSON is not valid at line 3, column 13");
  // The input has 10 characters, and the reported column is the one just past them.
  EXPECT_EQ(load_error("{\"id\": \"a\""), "the JSON ends too early (line 1, column 11)");
  // The {} after the mark would be refused for its missing keys, so this message shows that the
  // mark is looked at first.
  EXPECT_EQ(load_error("\xEF\xBB\xBF{}"), "the file starts with a byte-order mark; save it as UTF-8 without one");
  EXPECT_EQ(load_error("{\"id\": \"\xff\"}"), "the file is not valid UTF-8 text");
  // load_error writes its file before loading, so a path that does not exist needs its own try.
  // FAIL is reached only if the load returns.
  try {
    load_scenario("/nonexistent/tarnwell/none.json");
    FAIL();
  } catch (const ScenarioError& e) {
    EXPECT_STREQ(e.what(), "the file cannot be opened");
  }
}

// The repeated keys have to be in the file's text, since a json object built in memory holds one
// value per key. The rule holds at the top and inside a nested object, where 70 replaces 1.
TEST(Scenario, TheLastOfTwoEqualKeysCounts) {
  Scenario s = load_scenario(write_temp(
      "dup.json", R"({"id":"a","title":"First","title":"Second","starting_patient":{"hr":1,"hr":70}})"));
  EXPECT_EQ(s.title, "Second");
  EXPECT_EQ(s.starting_patient.hr, 70);
}

// "E /pointer: message" for every diagnostic, in order.
std::vector<std::string> listed(const Diagnostics& found) {
  std::vector<std::string> out;
  for (const ScenarioDiagnostic& d : found)
    out.push_back(fmt::format("{} {}: {}", d.severity == ScenarioDiagnostic::Severity::kError ? "E" : "W", d.pointer,
                              d.message));
  return out;
}

// One read finds every problem of a file, each at its place, and refuses a file exactly when (and
// with the words with which) the throwing loader does.
TEST(ScenarioRead, EveryDiagnosticAtItsPlaceInOneRead) {
  struct Case {
    const char* name;
    json doc;
    std::vector<std::string> diagnostics;
    const char* refusal;  // "": the loader takes the file
  };
  // Diagnostics come in the order the loader reads the sections, not the order written here: clock
  // comes before starting_oxygen in the first row. An error does not always mean a refusal: the
  // drift_per_min row has one and still loads, as physiology faults are kept for the engine.
  // Pointers follow JSON Pointer escaping, "/" as "~1" and "~" as "~0", so "note/x~y" becomes
  // "note~1x~0y", while a dot stays as it is.
  const Case cases[] = {
      {"several errors in one file",
       scenario_json({{"events", {{{"at_minute", "5"}, {"title", 3}}, {{"title", "t"}}}},
                      {"starting_oxygen", {{"device", "mask"}}},
                      {"clock", {{"tick_interval_sec", -1}}},
                      {"clinical_layer", "yes"}}),
       {"E /events/0/at_minute: must be a number, not text", "E /events/0/title: must be text, not a number",
        "E /events/1/at_minute: is required but missing",
        "E /clock/tick_interval_sec: must be above 0, not -1",
        "E /starting_oxygen/device: \"mask\" is not a device (none, nc, nrb, bvm); the patient would start on room air",
        "E /clinical_layer: must be true or false, not text"},
       "events[0].at_minute must be a number, not text"},
      {"a key holding a dot or a slash is one step",
       scenario_json({{"physiology", {{"drift_per_min", {{"a.b", "x"}}}}}, {"starting_vent", {{"note/x~y", 5}}}}),
       {"W /starting_vent/note~1x~0y: the ventilator does not read this key; ignored",
        "E /physiology/drift_per_min/a.b: must be a number, not text"},
       ""},
      {"warnings only: the case loads",
       scenario_json({{"mode", "Auto"},
                      {"starting_pumps", {{{"id", "pump1"}, {"drug", "Norepinephrine"}, {"label", "x"}}}}}),
       {"W /mode: only \"auto\" in lower case makes the patient evolve; this case runs manual",
        "W /starting_pumps/0/label: ignored: the engine names its pumps Pump 1 to Pump 6"},
       ""},
      {"not one object", json::array({1, 2}),
       {"E : the file must hold one JSON object, not a list"},
       "the file must hold one JSON object, not a list"},
  };
  for (const Case& c : cases) {
    ScenarioRead read = read_scenario(c.doc);
    // Compares whole lists, so a missing, extra or misplaced diagnostic fails as well as a changed
    // wording.
    EXPECT_EQ(listed(read.diagnostics), c.diagnostics) << c.name;
    EXPECT_EQ(read.refusal, c.refusal) << c.name;
    // A scenario is present exactly when there is no refusal, so callers can test either one.
    EXPECT_EQ(read.scenario.has_value(), std::string(c.refusal).empty()) << c.name;
    // Stays empty when nothing is thrown, which matches the empty refusal of an accepted document.
    std::string thrown;
    try {
      scenario_from_json(c.doc);
    } catch (const ScenarioError& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.refusal) << c.name;
  }
}

TEST(ScenarioRead, FilesGiveTheirOneErrorOrTheirDuplicates) {
  // Text that cannot be parsed has no keys to point at, so its one error sits at the root and the
  // refusal repeats it word for word.
  ScenarioRead broken = read_scenario_file(write_temp("broken.json", "{\"id\": \"a\""));
  EXPECT_EQ(listed(broken.diagnostics), std::vector<std::string>{"E : the JSON ends too early (line 1, column 11)"});
  EXPECT_EQ(broken.refusal, "the JSON ends too early (line 1, column 11)");
  // Repeats are reported by the file read, which sees both writings of a key. They are warnings,
  // so the scenario must still be there.
  ScenarioRead twice = read_scenario_file(
      write_temp("twice.json", R"({"id":"a","title":"A","starting_patient":{"hr":1,"hr":70},"events":[{"at_minute":1,"title":"x","title":"y"}]})"));
  ASSERT_TRUE(twice.scenario);
  // The outer parentheses keep the macro from taking the comma between the two strings as one
  // between its own arguments.
  EXPECT_EQ(listed(twice.diagnostics),
            (std::vector<std::string>{
                "W /starting_patient/hr: written twice in one object; the last one counts and the earlier one is lost",
                "W /events/0/title: written twice in one object; the last one counts and the earlier one is lost"}));
}

}  // namespace
}  // namespace tarnwell
