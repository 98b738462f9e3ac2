/*
 * Drives the simulator's command bridge as the page would: each test names a command, passes a
 * JSON list of arguments and checks the record that comes back. Cases are small JSON files written
 * into a temporary resource folder, and the clock is off, so simulated time moves when a test
 * wakes the engine itself. Most state sits in the bridge between calls, so the order matters: load
 * a case, start it, then act on it. Refusals come back in two ways, as a notice at the end of the
 * log or as a CommandError, and the tests pin which one applies. The later tests build their own
 * bridges to check listing, merging, the push script, the text replies and the shipped cases.
 */
#include "bridge/api.h"

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"

namespace tarnwell {
namespace {

using testing::scenario_json;
using testing::TempResources;

// googletest builds a new fixture for each test, so files written and pushes collected in one test
// never reach the next.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    res.write("case.json", scenario_json({{"title", "Case one"}}));
    res.write("other.json", scenario_json({{"id", "o"}, {"title", "Case two"}}));
    res.write("broken.json", std::string("{\"id\": \"b\", "));
  }
  // With zero noise and no real clock the vital signs are exact numbers that a test can compare
  // directly. The push callback holds `this`, so the bridge must not outlive the fixture; each
  // test keeps it as a local variable.
  Api make_api() {
    ApiOptions o;
    o.resource_dir = res.root();
    o.real_clock = false;
    o.noise = [] { return make_zero_noise(); };
    o.push = [this](const json& r) { pushes.push_back(r); };
    return Api(o);
  }
  testing::TempResources res;
  // Records in the order they were pushed. Tests read the size to learn whether a command pushed
  // at all, and the last element to see what it sent.
  std::vector<json> pushes;
};

TEST_F(ApiTest, IdleRecordAndCommandsWithNothingLoaded) {
  Api api = make_api();
  // The record is compared as dumped text, which also pins the key order and the form of numbers:
  // `0` and `0.0` are equal as JSON values but differ here.
  json idle = api.call("get_state");
  EXPECT_EQ(idle.dump(),
            R"({"loaded":false,"running":false,"sim_minute":0,"level":"","patient":null,)"
            R"("vent":{"on":false,"mode":"AC/VC","rate":14,"tidal_volume":450,"pinsp":18,"peep":5,"fio2":40,"pressure_support":10,"ps_on":false},)"
            R"("pumps":[],"trend":[],"log":["No patient loaded. Select a scenario."],)"
            R"("log_entries":[{"seq":0,"minute":0.0,"audience":"crew","code":"no_patient","params":{},"stamp":""}],"clock":null,"instructor":{},)"
            R"("care_assumed":false,"transferred":false,"vitals":null,"labs":null,"ecg_12lead":null,"general_impression":{},)"
            R"("therapy":{"pads_on":false,"pacing":false,"pace_rate":70,"pace_ma":70,"capture":false,"note":"","pace_status":""},)"
            R"("oxygen":{"device":"none","lpm":0},"albuterol_neb":false,"pushes":[],"clearance":{"active":false}})");
  // Commands that need a patient do not throw when there is none; they answer with the unchanged
  // idle record.
  for (const char* cmd : {"start_sim", "pause_sim", "transfer_care", "restart_sim", "take_vitals"})
    EXPECT_EQ(api.call(cmd), idle) << cmd;
  // With nothing loaded the kind is not even looked at. Once a case is running, an unknown kind
  // throws, as InstructorAdjust shows.
  EXPECT_EQ(api.call("instructor_adjust", {"nonsense", "x"}), idle);
  EXPECT_EQ(api.call("get_scenario_briefing").dump(),
            R"({"id":"","title":"","briefing":"","file":"","loaded":false})");
  EXPECT_EQ(api.call("get_instructor_guide").dump(),
            R"({"how_to_run":"","why_auto":"","objectives":[],"success_criteria":[],"bailout":"","open_state":{},"events":[]})");
  EXPECT_EQ(api.call("get_app_info").dump(),
            R"({"title":"Tarnwell","full_name":"Corvane Critical Care Transport Simulator"})");
  // None of the calls above acted on an engine, so nothing may have reached the page.
  EXPECT_TRUE(pushes.empty());
}

TEST_F(ApiTest, CallChecksNamesAndArguments) {
  Api api = make_api();
  struct Case {
    const char* name;
    json args;
    const char* error;
  };
  // Each row is a call that must be refused before any command runs. A missing argument is
  // reported by name, so giving only "bp" to instructor_adjust complains about delta, the second
  // one.
  const Case cases[] = {
      {"nope", json::array(), "Unknown command: nope"},
      {"_new_engine", json::array(), "Unknown command: _new_engine"},
      {"get_state", json::array({1}), "get_state takes at most 0 arguments"},
      {"load_scenario", json::array(), "load_scenario: missing argument filename"},
      {"instructor_adjust", json::array({"bp"}), "instructor_adjust: missing argument delta"},
      {"get_state", json::object(), "get_state: arguments must be a list"},
  };
  for (const Case& c : cases) {
    try {
      api.call(c.name, c.args);
      // Reached only when the call did not throw. Without it, a call wrongly accepted would pass
      // the test unnoticed.
      ADD_FAILURE() << c.name;
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST_F(ApiTest, LoadKeepsOnlyTheLastPathComponent) {
  Api api = make_api();
  struct Case {
    json name;
    bool loads;
  };
  // Both kinds of slash separate path components, the extension is case-sensitive, and a name that
  // is not text is refused. The string with a zero byte is given its length of 10, because the
  // constructor without a length would stop at "ca".
  const Case cases[] = {
      {"case.json", true},        {"../../etc/case.json", true}, {"/tmp/x/case.json", true},
      {"..\\..\\case.json", true}, {"case.JSON", false},         {"missing.json", false},
      {"scenarios", false},       {std::string("ca\0se.json", 10), false}, {42, false},
  };
  for (const Case& c : cases) {
    // The empty name unloads. A refused name leaves the current case in place, so without this
    // step a row that should fail would still see the case loaded by an earlier row.
    api.call("load_scenario", {""});
    json r = api.call("load_scenario", json::array({c.name}));
    EXPECT_EQ(r["loaded"], c.loads) << c.name.dump();
    if (c.loads) {
      EXPECT_EQ(r["log"][0], "Scenario loaded — Case one (AUTO)");
    } else {
      EXPECT_EQ(r, Api::idle_snapshot()) << c.name.dump();
    }
  }
}

TEST_F(ApiTest, LoadReplacesUnloadsAndReportsFailures) {
  Api api = make_api();
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");
  // Taken after the start, so that the comparisons below also prove the case is still running and
  // not merely still loaded.
  json before = api.call("get_state");

  // A failed load keeps the running case and adds the notice to this record only.
  json failed = api.call("load_scenario", {"broken.json"});
  EXPECT_EQ(failed["log"].back(), "Could not load broken.json: the JSON ends too early (line 1, column 13)");
  EXPECT_TRUE(failed["running"]);
  // The notice was added to the failed answer alone; asking for the state again gives the record
  // without it.
  EXPECT_EQ(api.call("get_state"), before);
  // So does a 12-lead the page could not draw.
  res.write("undrawable.json", scenario_json({{"ecg_12lead", {{"tracing", {{"leads", {{"V7", json::object()}}}}}}}}).dump());
  // This file is valid JSON, so the refusal comes from checking its content: the message gives the
  // path down to the lead that does not exist.
  failed = api.call("load_scenario", {"undrawable.json"});
  EXPECT_EQ(failed["log"].back(),
            "Could not load undrawable.json: ecg_12lead.tracing.leads.V7: is not a lead (I, II, III, aVR, aVL, aVF, V1 to V6)");
  EXPECT_EQ(api.call("get_state"), before);

  // Unknown names leave everything as it was, without a word.
  EXPECT_EQ(api.call("load_scenario", {"missing.json"}), before);
  EXPECT_EQ(api.call("load_scenario", {"case.txt"}), before);

  // Fetched before the next load, because afterwards current_engine() returns the replacement and
  // the old engine could no longer be asked whether it stopped.
  auto first = api.current_engine();
  json other = api.call("load_scenario", {"other.json"});
  EXPECT_EQ(other["log"][0], "Scenario loaded — Case two (AUTO)");
  EXPECT_FALSE(other["care_assumed"]);
  EXPECT_FALSE(first->running());  // the replaced engine was paused

  // The second case must be running first, or finding it stopped after the unload would prove
  // nothing.
  api.call("start_sim");
  auto second = api.current_engine();
  // A null name unloads just as the empty one does, and the bridge then holds no engine at all.
  EXPECT_EQ(api.call("load_scenario", {nullptr}), Api::idle_snapshot());
  EXPECT_FALSE(second->running());
  EXPECT_EQ(api.current_engine(), nullptr);
}

TEST_F(ApiTest, NoticeOnAFullLogDropsTheOldest) {
  Api api = make_api();
  api.call("load_scenario", {"case.json"});
  for (int i = 0; i < 30; ++i) api.call("take_vitals");
  json full = api.call("get_state");
  json r = api.call("load_scenario", {"broken.json"});
  ASSERT_EQ(r["log"].size(), 30u);
  EXPECT_EQ(r["log"][0], full["log"][1]);
  // The entries stay beside their lines: the notice's own entry is last, numbered 0.
  ASSERT_EQ(r["log_entries"].size(), 30u);
  EXPECT_EQ(r["log_entries"][0], full["log_entries"][1]);
  EXPECT_EQ(r["log_entries"][29]["code"], "notice");
  // A notice does not come from the engine's own log, so its entry carries 0 and not the next
  // number in the sequence.
  EXPECT_EQ(r["log_entries"][29]["seq"], 0);
  EXPECT_EQ(r["log_entries"][29]["params"]["message"], r["log"][29]);
}

TEST_F(ApiTest, RestartBuildsAFreshEngineFromTheFile) {
  Api api = make_api();
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");
  api.call("take_vitals");
  // Restart swaps in another engine, so the old one is kept here to check that it was paused and
  // not left running beside the new one.
  auto old = api.current_engine();
  json r = api.call("restart_sim");
  EXPECT_FALSE(old->running());
  EXPECT_FALSE(r["care_assumed"]);
  EXPECT_TRUE(r["trend"].empty());
  // The log starts over with the new engine: nothing from the earlier run is carried across, just
  // as the trend is empty again.
  EXPECT_EQ(r["log"].size(), 2u);

  // Restart reads the file again, so damaging it now makes the next restart fail. The text begins
  // like `null` and goes wrong at its second character, hence column 2. The case already loaded
  // stays.
  res.write("case.json", std::string("not json"));
  json failed = api.call("restart_sim");
  EXPECT_EQ(failed["log"].back(), "Could not load case.json: the JSON is not valid at line 1, column 2");
  EXPECT_TRUE(failed["loaded"]);
}

TEST_F(ApiTest, InstructorAdjust) {
  Api api = make_api();
  api.call("load_scenario", {"case.json"});
  // Care has not been assumed yet, so the change is refused and the pressure stays at its starting
  // 118.
  json refused = api.call("instructor_adjust", {"bp", 10});
  EXPECT_EQ(refused["patient"]["sbp"], 118.0);
  api.call("start_sim");
  // The delta may be a number written as text, and it is added to the current value: 118 + 10 =
  // 128.
  EXPECT_EQ(api.call("instructor_adjust", {"bp", "10"})["patient"]["sbp"], 128.0);
  // A delta that cannot be read as a number is a notice in the log, not an exception, and the
  // heart rate keeps its value.
  json bad = api.call("instructor_adjust", {"hr", "lots"});
  EXPECT_EQ(bad["log"].back(), "Override not applied — delta lots is not a number");
  EXPECT_EQ(bad["patient"]["hr"], 88.0);
  // The kind is checked before the delta: with "x", which is no number either, the error still
  // names the unknown kind.
  for (const json& delta : {json(5), json("x")}) {
    try {
      api.call("instructor_adjust", {"map", delta});
      ADD_FAILURE();
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "Unknown manual_adjust kind: map");
    }
  }
}

TEST_F(ApiTest, TheProctorsHandOnTheTimelineAndTheManualPatient) {
  // The event is due at minute 9 and no tick is ever made here, so it can fire only by the
  // proctor's hand.
  res.write("timed.json", scenario_json({{"mode", "manual"},
                                         {"events", {{{"at_minute", 9}, {"title", "Crash"}, {"description", "Down."}}}}}));
  res.write("auto.json", scenario_json({{"mode", "auto"}}));
  Api api = make_api();
  EXPECT_FALSE(api.call("fire_next_event")["loaded"]);
  api.call("load_scenario", {"timed.json"});
  // Before care the commands change nothing and say nothing.
  for (const char* name : {"fire_next_event", "skip_next_event"}) EXPECT_EQ(api.call(name), api.call("get_state")) << name;

  api.call("start_sim");
  // Unlike instructor_adjust, this sets the value itself. The log line goes to the instructor's
  // part of the record and keeps the old value, 88, beside the new one.
  json set = api.call("instructor_set", {"hr", "41"});
  EXPECT_EQ(set["patient"]["hr"], 41.0);
  EXPECT_EQ(set["instructor"]["log"].back(), "[t+0m] Proctor set HR to 41 (was 88)");
  EXPECT_EQ(api.call("instructor_set", {"rhythm", "SVT"})["patient"]["ecg"], "SVT");

  // The event fires at once and is stamped with the current minute, 0, not with the minute it was
  // planned for.
  json fired = api.call("fire_next_event");
  EXPECT_EQ(fired["log"].back(), "[t+0m] Crash: Down.");
  EXPECT_TRUE(fired["instructor"]["events"][0]["triggered"]);
  // The case has a single event and it has just fired, so there is nothing left to skip and the
  // answer is a notice.
  json none = api.call("skip_next_event");
  EXPECT_EQ(none["log"].back(), "No timed event left to skip");
  EXPECT_EQ(api.call("get_state")["log"].back(), "[t+0m] Crash: Down.") << "a notice is for its answer alone";
  // with_notice takes another command's name and its argument list, runs it, and returns the
  // notice in a field of its own, so a caller need not search the log for it.
  const json outcome = api.call("with_notice", {"fire_next_event", json::array()});
  EXPECT_EQ(outcome["notice"], "No timed event left to fire");

  api.call("load_scenario", {"auto.json"});
  api.call("start_sim");
  // Setting values by hand belongs to manual cases. In an automatic one the rate stays at 88 and
  // the answer says why.
  json refused = api.call("instructor_set", {"hr", 41});
  EXPECT_EQ(refused["patient"]["hr"], 88.0);
  EXPECT_EQ(refused["log"].back(), "Override not applied — this case runs on its own; only a manual case is set by hand");
}

TEST_F(ApiTest, PushesCarryLoadedAndStopWithTheirEngine) {
  Api api = make_api();
  api.call("load_scenario", {"case.json"});
  api.call("take_vitals");
  // Exactly one push, from take_vitals: loading the case answered its caller but pushed nothing.
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0]["loaded"], true);
  auto old = api.current_engine();
  api.call("load_scenario", {"other.json"});
  // The old engine still works when called directly, but its record must not reach the page, where
  // it would overwrite the new case. The count stays at 1.
  old->take_vitals();  // a late push of the replaced engine is dropped
  EXPECT_EQ(pushes.size(), 1u);
}

TEST_F(ApiTest, BriefingAndGuideOfALoadedCase) {
  res.write("full.json", scenario_json({{"briefing", "Brief"},
                                        {"starting_patient", {{"name", "Ann"}, {"weight_kg", 62}}},
                                        {"labs", {{"lactate", 4.2}}},
                                        {"pathophysiology", "Why it happens"},
                                        {"instructor_guide", {{"how_to_run", "Run it"}}}}));
  Api api = make_api();
  api.call("load_scenario", {"full.json"});
  // The converted units are rounded: 62 kg is 136.7 lb, shown as 137, and 170 cm is 66.9 inches,
  // shown as 5'7". Lactate comes from this file, while the labs it leaves out still appear with
  // their usual values.
  EXPECT_EQ(api.call("get_scenario_briefing").dump(),
            R"({"id":"t","title":"Test case","briefing":"Brief","file":"full.json","loaded":true,)"
            R"("patient":{"name":"Ann","age":45,"weight_kg":62.0,"weight_lb":137,"height_cm":170.0,"height_in":"5'7\""},)"
            R"("labs":{"lactate":4.2,"k_meq":4.0,"glucose_mgdl":110},"ecg_12lead":{},"general_impression":{},)"
            R"("pathophysiology":{"pathophysiology":"Why it happens"}})");
  EXPECT_EQ(api.call("get_instructor_guide")["how_to_run"], "Run it");
}

TEST_F(ApiTest, PhysiologyWhyIsWithheldWithNothingLoadedAndDuringACheck) {
  res.write("call.json", testing::scenario_json({{"clearance", {{"pass_read", "stemi_equivalent"}}}}));
  Api api = make_api();
  EXPECT_EQ(api.call("get_physiology_why"), nullptr);
  api.call("load_scenario", {"case.json"});
  json why = api.call("get_physiology_why");
  std::vector<std::string> keys;
  for (auto it = why.begin(); it != why.end(); ++it) keys.push_back(it.key());
  // Compared as a list, so the order of the sections counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"map", "hr", "oxygenation", "manual_mode"}));
  // The explanation must quote the target the engine is really steering to, so both are read from
  // the same engine.
  EXPECT_EQ(why["map"]["target"], api.current_engine()->inspect()["hemo_targets"][0]);
  api.call("begin_clearance", {"call.json", "Sam", "Lee"});
  // Stops the test here if the check did not begin; the null answer below could then not be put
  // down to the check.
  ASSERT_TRUE(api.call("get_state")["clearance"]["active"]);
  EXPECT_EQ(api.call("get_physiology_why"), nullptr);
}

TEST_F(ApiTest, ClearanceCheck) {
  res.write("call.json", testing::scenario_json({{"title", "Chest pain"},
                                        {"pathophysiology", "Hidden during the check"},
                                        {"clearance", {{"pass_read", "stemi_equivalent"}}}}));
  Api api = make_api();
  // A name made only of spaces counts as missing. The names are checked before the file is loaded,
  // so the bridge stays idle.
  json idle = api.call("begin_clearance", {"call.json", "  ", "Lee"});
  EXPECT_EQ(idle["log"].back(), "Clearance check needs a medic name and a field training officer name.");
  EXPECT_FALSE(idle["loaded"]);

  // The call has no clearance section. It is loaded all the same and the notice explains why no
  // check began.
  json plain = api.call("begin_clearance", {"case.json", "Sam", "Lee"});
  EXPECT_EQ(plain["log"].back(), "This call is not in the clearance check.");
  EXPECT_TRUE(plain["loaded"]);
  EXPECT_EQ(plain["clearance"], json({{"active", false}}));

  // A load that fails does not start a check on the call already loaded.
  json failed = api.call("begin_clearance", {"broken.json", "Sam", "Lee"});
  EXPECT_EQ(failed["log"].back(), "Could not load broken.json: the JSON ends too early (line 1, column 13)");
  EXPECT_EQ(api.call("get_state")["clearance"]["active"], false);

  // Outer spaces are trimmed and the tab and space between the names become one space, giving "Sam
  // Ortiz".
  json r = api.call("begin_clearance", {"call.json", " Sam\t Ortiz ", "Lee Park"});
  EXPECT_EQ(r["clearance"]["medic"], "Sam Ortiz");
  EXPECT_EQ(r["log"].back(), "Clearance check — Sam Ortiz. Field training officer Lee Park.");
  // During a check the briefing hides what would give the answer away: the real title, "Chest
  // pain", is replaced and the pathophysiology is emptied.
  json briefing = api.call("get_scenario_briefing");
  EXPECT_EQ(briefing["title"], "Clearance call");
  EXPECT_EQ(briefing["pathophysiology"], json::object());
  EXPECT_EQ(api.call("get_instructor_guide")["how_to_run"],
            "Clearance check. The sheet is written when care is transferred.");
  EXPECT_EQ(api.call("get_instructor_guide")["briefing_proctor"], "");

  // This is the read the case names as its passing one, which is what the Pass at the end depends
  // on.
  EXPECT_EQ(api.call("record_ecg_read", {"stemi_equivalent"})["clearance"]["read"], "stemi_equivalent");
  api.call("start_sim");
  json before = api.call("get_state");
  // A check cannot be restarted, neither while it runs nor after care is transferred, when the
  // written result has to stand. Both answers equal the state before the call.
  EXPECT_EQ(api.call("restart_sim"), before);
  json done = api.call("transfer_care");
  EXPECT_EQ(done["clearance"]["result"]["station"], "Pass");
  EXPECT_EQ(api.call("restart_sim"), done);
}

TEST_F(ApiTest, SetVent) {
  Api api = make_api();
  // With nothing loaded the settings are not examined, so the same kind of bad argument that
  // throws below gets the idle record here.
  EXPECT_EQ(api.call("set_vent", {"not an object"}), Api::idle_snapshot());
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");
  // JSON text is refused here even when it holds an object, unlike set_pump and set_pacing, which
  // read it.
  for (const json& bad : {json(nullptr), json("{\"rate\": 20}"), json::array({1}), json(3)}) {
    try {
      api.call("set_vent", json::array({bad}));
      ADD_FAILURE() << bad.dump();
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "set_vent needs an object of ventilator settings");
    }
  }
  // The pressure is given as text and is still used as the number 20; turning the ventilator on
  // also marks the patient as ventilated.
  json r = api.call("set_vent", json::array({{{"on", true}, {"mode", "AC/PC"}, {"pinsp", "20"}}}));
  EXPECT_EQ(r["vent"]["delivered_vt"], 480);
  EXPECT_TRUE(r["patient"]["vented"]);
}

TEST_F(ApiTest, PumpsAndPushDoses) {
  Api api = make_api();
  EXPECT_EQ(api.call("get_drug_library").size(), 50u);  // needs no scenario
  EXPECT_EQ(api.call("get_push_library").size(), 23u);  // the written box, ending with magnesium
  // The dose check needs no scenario either, and a missing program checks nothing.
  EXPECT_EQ(api.call("check_dose", {"push", "Epinephrine", {{"value", 30}}})["limit_text"], "soft limit 20 mcg");
  EXPECT_EQ(api.call("check_dose", {"push", "Epinephrine"}), json({{"level", "none"}}));
  EXPECT_EQ(api.call("set_pump", {"pump1", {{"drug", "Norepinephrine"}}}), Api::idle_snapshot());
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");

  // The changes as JSON text act like the object; text that is not JSON changes nothing.
  json as_text = api.call("set_pump", {"pump1", R"({"drug": "Norepinephrine", "dose": 0.1})"});
  EXPECT_EQ(as_text["pumps"][0]["rate_ml_hr"], 30.0);
  json junk = api.call("set_pump", {"pump1", "{not json"});
  EXPECT_EQ(junk["pumps"], as_text["pumps"]);
  // The pump argument is a number, which names no pump. The call is ignored and does not throw.
  json by_number = api.call("set_pump", json::array({1, {{"rate_ml_hr", 5}}}));  // no pump "1"
  EXPECT_EQ(by_number["pumps"], as_text["pumps"]);
  EXPECT_EQ(api.call("set_pump", json::array({"pump1"}))["pumps"], as_text["pumps"]);

  // Leaving out the dose is not a missing argument: it becomes 0, which falls outside 1 to 100 and
  // is refused in the log. The 10 given next is inside the range.
  json refused = api.call("push_dose", {"Epinephrine"});  // the default dose 0 is out of range
  EXPECT_EQ(refused["log"].back(), "Epinephrine push must be 1–100 mcg");
  json given = api.call("push_dose", {"Epinephrine", 10});
  EXPECT_EQ(given["pushes"].back()["drug"], "Epinephrine");
}

TEST_F(ApiTest, OxygenDrillAndNebuliser) {
  // The saturation target of 96 is also the ceiling that the room-air drill is held to further
  // down.
  res.write("practice.json", scenario_json({{"physiology", {{"spo2_target", 96}, {"allow_spo2_drop", true}}}}));
  Api api = make_api();
  for (const char* cmd : {"set_oxygen", "give_albuterol"}) EXPECT_EQ(api.call(cmd), Api::idle_snapshot()) << cmd;
  EXPECT_EQ(api.call("set_room_air_spo2", {80}), Api::idle_snapshot());
  api.call("load_scenario", {"practice.json"});
  // Oxygen chosen before care is assumed is refused, so the record still shows no device and no
  // flow.
  json bedside = api.call("set_oxygen", {{{"device", "nc"}}});
  EXPECT_EQ(bedside["oxygen"], json({{"device", "none"}, {"lpm", 0.0}}));
  api.call("start_sim");

  // From the page only `changes` arrives, as an object or as its JSON text.
  EXPECT_EQ(api.call("set_oxygen", {R"({"device": "nrb"})"})["oxygen"], json({{"device", "nrb"}, {"lpm", 15.0}}));
  // The flow may be text, the unknown key is ignored, and the device that was not mentioned stays
  // as it was.
  json flow = api.call("set_oxygen", {{{"lpm", "12"}, {"other", 1}}});
  EXPECT_EQ(flow["oxygen"], json({{"device", "nrb"}, {"lpm", 12.0}}));
  EXPECT_EQ(flow["log"].back(), "Oxygen — NRB at 12 L/min");
  // Called directly, the method takes named settings beside `changes`. Here `changes` is empty and
  // the device comes from the named ones.
  EXPECT_EQ(api.set_oxygen(json::object(), {{"device", "nc"}}).to_json()["oxygen"]["device"], "nc");
  // Unreadable text counts as no changes, so the cannula chosen above and the flow of 12 carried
  // over from the mask both stand.
  EXPECT_EQ(api.call("set_oxygen", {"{not json"})["log"].back(), "Oxygen — nasal cannula at 12 L/min");
  EXPECT_EQ(api.call("set_oxygen")["oxygen"]["lpm"], 12.0);

  json drill = api.call("set_room_air_spo2", {"85"});
  EXPECT_EQ(drill["log"].back(), "Room-air saturation set to 85. Oxygen or the ventilator can raise it.");
  EXPECT_EQ(drill["room_air_spo2"], 85);
  EXPECT_EQ(drill["spo2_drill"], true);
  // A value that is not a number is dropped without a notice: the log is the same as after the
  // call before.
  EXPECT_EQ(api.call("set_room_air_spo2", {"high"})["log"], drill["log"]);
  // The request for 100 is held down to 96, the case's own saturation target.
  EXPECT_EQ(api.call("set_room_air_spo2", {100})["room_air_spo2"], 96);

  json neb = api.call("give_albuterol");
  EXPECT_EQ(neb["albuterol_neb"], true);
  EXPECT_EQ(neb["log"].back(), "Albuterol neb started — 10 min treatment");
  // The word "false" stops the treatment, so text is read for its meaning here and not merely for
  // being non-empty.
  neb = api.call("give_albuterol", {"false"});
  EXPECT_EQ(neb["albuterol_neb"], false);
  EXPECT_EQ(neb["log"].back(), "Albuterol neb stopped");
  try {
    api.call("set_room_air_spo2");
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "set_room_air_spo2: missing argument value");
  }
  // Every command that acted pushed its record.
  EXPECT_GE(pushes.size(), 8u);
  // The last push is the one from stopping the nebuliser; the call that threw for its missing
  // argument added none.
  EXPECT_EQ(pushes.back()["albuterol_neb"], false);
}

TEST_F(ApiTest, PadsPacingAndShocks) {
  Api api = make_api();
  for (const char* cmd : {"set_pads", "set_pacing", "cardiovert", "defibrillate"})
    EXPECT_EQ(api.call(cmd), Api::idle_snapshot()) << cmd;
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");

  // set_pads reads `on` by truthiness; its default puts the pads on.
  EXPECT_TRUE(api.call("set_pads")["therapy"]["pads_on"]);
  // Truthiness goes by whether the text is empty: "" takes the pads off, while "no" puts them on.
  EXPECT_FALSE(api.call("set_pads", {""})["therapy"]["pads_on"]);
  EXPECT_TRUE(api.call("set_pads", {"no"})["therapy"]["pads_on"]);

  // The changes merge: JSON text acts like its object; junk, a list or nothing change nothing.
  json as_text = api.call("set_pacing", {R"({"rate": 90, "ma": "110"})"});
  EXPECT_EQ(as_text["therapy"]["pace_rate"], 90);
  EXPECT_EQ(as_text["therapy"]["pace_ma"], 110);
  EXPECT_FALSE(as_text["therapy"]["pacing"]);
  // Each value is wrapped in a list so that it arrives as the one argument; the list holding 120
  // would otherwise be taken for the argument list itself.
  for (const json& nothing : {json("{not json"), json("[1, 2]"), json::array({120}), json(nullptr)})
    EXPECT_EQ(api.call("set_pacing", json::array({nothing}))["therapy"], as_text["therapy"]) << nothing.dump();
  // Only `on` is sent, so the rate of 90 set earlier has to survive the merge.
  json on = api.call("set_pacing", json::array({{{"on", true}}}));
  EXPECT_TRUE(on["therapy"]["pacing"]);
  EXPECT_EQ(on["therapy"]["pace_rate"], 90);

  // Shocks take any energy and snap it; defaults are 120 J and 200 J.
  api.call("set_pads", {false});
  EXPECT_EQ(api.call("cardiovert")["log"].back(), "Sync cardioversion 120 J — pads are not on");
  // 135 J is not an energy the device offers, so it is snapped to 120. With the pads off nothing
  // is delivered, but the refusal names the snapped energy.
  EXPECT_EQ(api.call("cardiovert", {"135"})["log"].back(), "Sync cardioversion 120 J — pads are not on");
  EXPECT_EQ(api.call("defibrillate")["log"].back(), "Defibrillation 200 J — pads are not on");
  // An energy that is no number at all falls back to the default of 200 J and does not throw.
  EXPECT_EQ(api.call("defibrillate", json::array({json::object()}))["therapy"]["note"],
            "Defibrillation 200 J — pads are not on");
}

// Chest compressions are the clinical layer's: `on` by truthiness (default on), refused in a case
// without the layer, where the record carries no `cpr` and nothing is pushed.
TEST_F(ApiTest, CompressionsStartAndStopWithTheClinicalLayer) {
  res.write("arrest.json", scenario_json({{"clinical_layer", true}, {"ecg_12lead", {{"rhythm", "VF"}}}}));
  Api api = make_api();
  EXPECT_EQ(api.call("set_cpr"), Api::idle_snapshot());
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");
  // Counted after the start, so that any push made by starting the case is not mistaken for one
  // made by set_cpr.
  const size_t pushed = pushes.size();
  json plain = api.call("set_cpr");
  // The key must be absent, not false, which is how the page can tell a case without the layer
  // from one where compressions are stopped.
  EXPECT_FALSE(plain["therapy"].contains("cpr"));
  EXPECT_EQ(pushes.size(), pushed);

  api.call("load_scenario", {"arrest.json"});
  EXPECT_FALSE(api.call("set_cpr")["therapy"]["cpr"]) << "refused before care is assumed";
  api.call("start_sim");
  json on = api.call("set_cpr");
  EXPECT_TRUE(on["therapy"]["cpr"]);
  EXPECT_EQ(on["log"].back(), "CPR started — compressions under way");
  EXPECT_EQ(pushes.back()["therapy"]["cpr"], true);
  EXPECT_FALSE(api.call("set_cpr", {""})["therapy"]["cpr"]);
  EXPECT_TRUE(api.call("set_cpr", {"no"})["therapy"]["cpr"]);
  EXPECT_EQ(api.call("set_cpr", {false})["log"].back(), "CPR stopped");
}

TEST(ApiListing, RowsSortedAndUnusableFilesSkipped) {
  testing::TempResources res;
  // This row shows the clean-up: the briefing is trimmed and the level put in lower case. The
  // vent's "false" is non-empty text, so the row counts it as on.
  res.write("b.json", json({{"id", "b"}, {"title", "B"}, {"briefing", "  Short.  "}, {"level", "ALS"},
                            {"starting_patient", {{"age", 50}, {"weight_kg", 70.5}}},
                            {"starting_vent", {{"on", "false"}}}}));
  // Without an id the file name stands in for it, and the other fields get defaults: level "cct",
  // no age or weight, no ventilator.
  res.write("Z.json", json({{"title", "Zed"}}));
  // The upper-case extension keeps this file out of the rows and, like notes.txt, out of the
  // problem list too: it is not regarded as a case at all.
  res.write("a.JSON", json({{"id", "upper"}}));
  res.write("list.json", json::array({1, 2}));
  res.write("bad.json", std::string("{"));
  res.write("shape.json", json({{"id", "s"}, {"level", 3}}));
  res.write("notes.txt", std::string("x"));
  // Listing runs no engine, so the noise source and the push callback can both be null.
  Api api(ApiOptions{res.root(), false, nullptr, nullptr});
  // Z.json comes before b.json because capital letters sort ahead of small ones when names are
  // compared byte by byte.
  EXPECT_EQ(api.call("list_scenarios").dump(),
            R"([{"id":"Z.json","title":"Zed","file":"Z.json","briefing":"","level":"cct","age":null,"weight_kg":null,"vent":false},)"
            R"({"id":"b","title":"B","file":"b.json","briefing":"Short.","level":"als","age":50,"weight_kg":70.5,"vent":true}])");

  // The files left out, with the reason each could not give a row.
  EXPECT_EQ(api.call("list_scenario_problems"),
            json::parse(R"x([{"file":"bad.json","reason":"the JSON ends too early (line 1, column 2)"},)x"
                        R"x({"file":"list.json","reason":"the file must hold one JSON object, not a list"},)x"
                        R"x({"file":"shape.json","reason":"level must be text, not a number"}])x"));

  // A folder that does not exist gives two empty lists and no error.
  Api empty(ApiOptions{res.root() / "nowhere", false, nullptr, nullptr});
  EXPECT_EQ(empty.call("list_scenarios"), json::array());
  EXPECT_EQ(empty.call("list_scenario_problems"), json::array());
}

TEST(Bridge, ChangesMerge) {
  struct Case {
    json changes;
    json named;
    json merged;
  };
  // Named settings win over `changes`: with b as 2 in the text and 3 by name, the result holds 3.
  // Anything that is not an object, or text holding one, counts as empty, and the named settings
  // still apply.
  const Case cases[] = {
      {nullptr, json::object(), json::object()},
      {{{"a", 1}}, json::object(), {{"a", 1}}},
      {R"({"a": 1, "b": 2})", {{"b", 3}}, {{"a", 1}, {"b", 3}}},
      {"not json", json::object(), json::object()},
      {"[1, 2]", json::object(), json::object()},
      {json::array({1}), {{"c", true}}, {{"c", true}}},
      {5, json::object(), json::object()},
  };
  for (const Case& c : cases) EXPECT_EQ(merge_changes(c.changes, c.named), c.merged) << c.changes.dump();
}

TEST(Bridge, PushScriptIsAsciiWithLoadedTrue) {
  json record = {{"loaded", false}, {"log", {"Care assumed — clock running → ok"}}};
  // An existing `loaded` is overwritten in its place at the front. The dash and the arrow become
  // escapes with doubled backslashes, because the JSON text sits inside a JavaScript string and is
  // unescaped twice.
  EXPECT_EQ(push_script(record),
            R"(window.onEngineTick(JSON.parse("{\"loaded\":true,\"log\":)"
            R"([\"Care assumed \\u2014 clock running \\u2192 ok\"]}")))");
  // When the record has no `loaded`, it is added at the end.
  EXPECT_EQ(push_script(json{{"a", 1}}),
            R"(window.onEngineTick(JSON.parse("{\"a\":1,\"loaded\":true}")))");
}

}  // namespace
}  // namespace tarnwell

namespace tarnwell {
namespace {

// The reply as text is byte for byte the json answer dumped, for every kind of answer: records
// (idle, running, with a notice, in a check), lists, constant tables, null, and the errors.
// Two bridges take the same steps: one answers as json, the other as text.
TEST(ApiReplyText, IsTheJsonAnswerDumped) {
  testing::TempResources res;
  const std::filesystem::path shipped = std::filesystem::path(TARNWELL_TEST_RESOURCES) / "scenarios";
  for (const char* name : {"hemorrhagic_shock_transfer.json", "septic_shock_pressors.json"})
    res.write(name, read_json_file(shipped / name).dump());
  res.write("call.json", testing::scenario_json({{"title", "Chest pain — clearance"},
                                        {"clearance", {{"pass_read", "stemi_equivalent"}}}}));
  res.write("broken.json", std::string("{\"id\": \"b\", "));
  // Each bridge gets its own noise source with the same seed, so both draw the same values as long
  // as they take the same steps. One shared source would hand them different numbers.
  auto make = [&] {
    ApiOptions o;
    o.resource_dir = res.root();
    o.real_clock = false;
    o.noise = [] { return make_seeded_noise(7); };
    o.push = [](const RecordText&) {};
    return std::make_unique<Api>(std::move(o));
  };
  auto as_json = make(), as_text = make();
  struct Step {
    const char* name;
    json args;
  };
  // The rows are one session and not separate cases: each step acts on the state left by those
  // before it, so moving or removing one changes what later rows cover. Refused and failing calls
  // are mixed in on purpose, to compare their answers too.
  const Step steps[] = {
      {"get_state", json::array()},
      {"take_vitals", json::array()},
      {"get_app_info", json::array()},
      {"list_scenarios", json::array()},
      {"list_scenario_problems", json::array()},
      {"get_drug_library", json::array()},
      {"get_push_library", json::array()},
      {"get_physiology_why", json::array()},
      {"load_scenario", {"hemorrhagic_shock_transfer.json"}},
      {"start_sim", json::array()},
      {"tick", json::array()},
      {"take_vitals", json::array()},
      {"set_pump", {"pump1", {{"drug", "Norepinephrine"}, {"dose", 0.05}}}},
      {"push_dose", {"Epinephrine", 10}},
      {"push_dose", {"Epinephrine", 1000}},
      {"set_vent", json::array({{{"on", true}, {"fio2", 60}}})},
      {"set_vent", {"not an object"}},
      {"set_oxygen", json::array({{{"device", "nrb"}, {"lpm", 15}}})},
      {"set_room_air_spo2", {88}},
      {"give_albuterol", {true}},
      {"set_pads", {true}},
      {"set_pacing", {R"({"on": true, "rate": 80, "ma": "90"})"}},
      {"cardiovert", {100}},
      {"instructor_adjust", {"bp", -7.5}},
      {"instructor_adjust", {"hr", "lots"}},
      {"instructor_set", {"hr", 70}},
      {"fire_next_event", json::array()},
      {"skip_next_event", json::array()},
      {"tick", json::array()},
      {"get_state", json::array()},
      {"get_physiology_why", json::array()},
      {"get_scenario_briefing", json::array()},
      {"get_instructor_guide", json::array()},
      {"load_scenario", {"broken.json"}},
      {"load_scenario", {"septic_shock_pressors.json"}},
      {"start_sim", json::array()},
      {"tick", json::array()},
      {"defibrillate", json::array()},
      {"restart_sim", json::array()},
      {"begin_clearance", {"call.json", "", "Lee"}},
      {"begin_clearance", {"call.json", "Sam", "Lee"}},
      {"record_ecg_read", {"stemi_equivalent"}},
      {"get_instructor_guide", json::array()},
      {"transfer_care", json::array()},
      {"pause_sim", json::array()},
      {"get_state", {1}},
      {"no_such_command", json::array()},
      {"load_scenario", {nullptr}},
  };
  for (const Step& step : steps) {
    // "tick" is not a command of the bridge. It wakes both engines directly, so that simulated
    // time advances by the same amount on each side.
    if (std::string_view(step.name) == "tick") {
      for (Api* api : {as_json.get(), as_text.get()})
        if (auto engine = api->current_engine()) engine->wake();
      continue;
    }
    std::string expected, got;
    try {
      // Bytes that are not valid UTF-8 are replaced and do not make the dump throw, so a
      // difference shows up as a failed comparison and not as a stray exception.
      expected = as_json->call(step.name, step.args).dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (const CommandError& e) {
      // Errors are turned into text on both sides, so a step passes only if both calls fail with
      // the same message or both succeed with the same answer.
      expected = std::string("error: ") + e.what();
    }
    try {
      got = as_text->call_text(step.name, step.args);
    } catch (const CommandError& e) {
      got = std::string("error: ") + e.what();
    }
    EXPECT_EQ(got, expected) << step.name << " " << step.args.dump();
  }
}

// Every shipped case loads and runs half an hour of simulated time without a load notice.
TEST(ShippedScenarios, LoadAndRun) {
  ApiOptions o;
  o.resource_dir = TARNWELL_TEST_RESOURCES;
  o.real_clock = false;
  o.noise = [] { return make_seeded_noise(1); };
  Api api(o);
  json rows = api.call("list_scenarios");
  // Without this an empty listing would skip the loop below and the test would pass having loaded
  // nothing.
  ASSERT_GE(rows.size(), 2u);
  for (const json& row : rows) {
    json r = api.call("load_scenario", json::array({row["file"]}));
    ASSERT_TRUE(r["loaded"]) << row["file"];
    // Searching backwards from position 0 can match only at the start of the line, so this says
    // that no line begins with the load failure text.
    for (const json& line : r["log"]) EXPECT_EQ(line.get<std::string>().rfind("Could not load", 0), std::string::npos) << line;
    api.call("start_sim");
    auto engine = api.current_engine();
    // With the real clock off, these 30 calls are all the time the case gets.
    for (int i = 0; i < 30; ++i) engine->wake();
    api.call("take_vitals");
    json s = api.call("transfer_care");
    // Taking vitals and handing over add no time of their own, so the minute is exactly 30 ticks:
    // a case with 0.5 minutes a tick would end at 15.
    EXPECT_EQ(s["sim_minute"].get<double>(), 30.0 * s["clock"]["sim_minutes_per_tick"].get<double>()) << row["file"];
  }
}

}  // namespace
}  // namespace tarnwell
