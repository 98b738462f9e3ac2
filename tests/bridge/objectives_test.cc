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
    SuccessCheck check{0, parse_expectation(c.check, "x", true), std::nullopt, ""};
    json rows = judge_objectives({check}, json::array({"Rate controlled"}), hr_samples(c.hrs));
    ASSERT_EQ(rows.size(), 1u) << c.name;
    const json& row = rows[0];
    EXPECT_EQ(row["met"], c.met) << c.name;
    EXPECT_EQ(row["minute"], c.minute ? json(*c.minute) : json(nullptr)) << c.name;
    EXPECT_EQ(row["seen"], c.met ? json(nullptr) : json(c.seen)) << c.name;
    EXPECT_EQ(row["criterion_text"], "Rate controlled") << c.name;
  }
}

// A bridge on the manual clock with zero noise over `res`, pushing in `form` to `push`.
std::unique_ptr<Api> manual_api(const testing::TempResources& res, PushFn push, RecordForm form = RecordForm::reply) {
  ApiOptions o;
  o.resource_dir = res.root();
  o.real_clock = false;
  o.noise = [] { return make_zero_noise(); };
  o.push = std::move(push);
  o.push_form = form;
  return std::make_unique<Api>(std::move(o));
}

// A case with a timeline: "First" arrives at minute 1, "Second" is the proctor's to skip, "Third"
// is still to come when the runs below end.
json timeline_case(const json& checks) {
  return scenario_json({{"instructor_guide", {{"success_criteria", {"Judged"}}, {"success_checks", checks}}},
                        {"starting_patient", {{"hr", 80}}},
                        {"events",
                         {{{"at_minute", 1}, {"title", "First"}, {"description", "first thing"}},
                          {{"at_minute", 3}, {"title", "Second"}, {"description", "second thing"}},
                          {{"at_minute", 50}, {"title", "Third"}, {"description", "third \"quoted\" \\ thing"}}}}});
}

// The live run's objectives, judged push by push from the record's text and the engine's news,
// answer exactly what the batch judge answers over the same records read back to json with the
// engine's inspection beside each: for every kind of expectation, met and unmet, in both forms a
// record is pushed in.
TEST(Objectives, LiveJudgeAnswersAsTheBatchJudge) {
  struct Case {
    json check;
    bool met;
  };
  const std::vector<Case> cases = {
      {{{"value", "hr"}, {"at_least", 150}, {"by_minute", 3}}, true},
      {{{"value", "hr"}, {"at_least", 500}, {"by_minute", 3}}, false},
      {{{"value", "hr"}, {"equals", 3}, {"by_minute", 3}}, false},
      {{{"value", "hr"}, {"below", 300}, {"from_minute", 0}}, true},
      {{{"value", "hr"}, {"below", 120}, {"from_minute", 0}, {"to_minute", 5}}, false},
      {{{"value", "hr"}, {"at_least", 1}, {"from_minute", 20}}, false},
      {{{"value", "hr"}, {"at_least", 1}, {"at_minute", 2}}, true},
      {{{"value", "hr"}, {"above", 400}, {"at_minute", 2}}, false},
      {{{"value", "hr"}, {"above", 1}, {"at_minute", 40}}, false},
      {{{"value", "vent.on"}, {"equals", false}}, true},
      {{{"value", "ecg"}, {"at_least", 1}}, false},
      {{{"value", "pumps.3.rate_ml_hr"}, {"at_least", 1}}, false},
      {{{"value", "nothing.here"}, {"at_most", 1}, {"by_minute", 2}}, false},
      {{{"event", "First"}, {"outcome", "fired"}, {"by_minute", 2}}, true},
      {{{"event", "Second"}, {"outcome", "skipped"}}, true},
      {{{"event", "Second"}, {"outcome", "fired"}, {"by_minute", 4}}, false},
      {{{"event", "Third"}, {"outcome", "pending"}, {"from_minute", 0}}, true},
      {{{"event", "Third"}, {"outcome", "fired"}, {"at_minute", 3}}, false},
      {{{"event", "Missing"}, {"outcome", "fired"}}, false},
      {{{"log", "first thing"}, {"by_minute", 2}}, true},
      {{{"proctor_log", "by the proctor"}}, true},
      {{{"log", "by the proctor"}}, false},
      {{{"log", "never written"}, {"at_minute", 2}}, false},
  };
  json checks = json::array();
  for (const Case& c : cases) checks.push_back(c.check);
  testing::TempResources res;
  res.write("case.json", timeline_case(checks).dump());
  for (RecordForm form : {RecordForm::reply, RecordForm::script}) {
    std::vector<ObjectiveSample> samples;
    std::shared_ptr<Engine> engine;
    int early = 0;
    auto api = manual_api(res, [&](const RecordText& record) {
      if (!engine) return void(++early);
      json state = record.to_json();
      double minute = state["sim_minute"];
      samples.push_back({minute, std::move(state), engine->inspect()});
    }, form);
    api->call("load_scenario", {"case.json"});
    engine = api->current_engine();
    api->call("start_sim");
    engine->wake();
    api->call("instructor_adjust", {"hr", 100});
    engine->wake();
    api->call("skip_next_event");
    api->call("take_vitals");
    for (int i = 0; i < 4; ++i) engine->wake();
    ASSERT_EQ(early, 0);

    json live = api->call("get_objectives")["objectives"];
    json now = api->call("get_state");
    samples.push_back({now["sim_minute"].get<double>(), now, engine->inspect()});
    std::vector<SuccessCheck> parsed = parse_success_checks(timeline_case(checks));
    json batch = judge_objectives(parsed, json::array({"Judged"}), samples);
    ASSERT_EQ(live.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(live[i], batch[i]) << (form == RecordForm::script ? "script " : "reply ") << cases[i].check.dump();
      EXPECT_EQ(live[i]["met"], cases[i].met) << live[i].dump();
    }
  }
}

// What a value check reads of a pushed record's text is what it reads of the record read back,
// in both forms, down to a missing member or index, and through text with escapes (the logs'
// dashes, the case's quotes).
TEST(Objectives, RecordValueReadsAsTheRecordReadBack) {
  testing::TempResources res;
  res.write("case.json", timeline_case(json::array()).dump());
  auto api = manual_api(res, nullptr);
  api->call("load_scenario", {"case.json"});
  api->call("start_sim");
  api->call("set_pump", {"A", {{"drug", "Norepinephrine"}, {"rate_ml_hr", 5}, {"running", true}}});
  for (int i = 0; i < 4; ++i) api->current_engine()->wake();
  api->call("skip_next_event");
  api->call("take_vitals");
  const RecordText reply = with_true_member(api->current_engine()->state_text(), "loaded");
  std::string script;
  append_script_form(script, reply.text);
  const json read_back = reply.to_json();
  const char* paths[] = {"hr", "map", "ecg", "sim_minute", "patient.hr", "patient", "vent.on", "vent",
                         "pumps.0.drug", "pumps.0.rate_ml_hr", "pumps.7.drug", "pumps.x", "pumps.",
                         "trend.0", "log.0", "log", "instructor", "title", "loaded", "oxygen.device",
                         "clock.tick_interval_sec", "nothing", "patient.hr.deeper", "", "pushes.0", "temp_c",
                         "vitals", "spo2_drill", "rass"};
  // The value's own text and type: 96 and 96.0 compare equal as json, but a check shows them apart.
  auto shown = [](const std::optional<json>& v) {
    return v ? std::string(v->type_name()) + " " + v->dump() : std::string("none");
  };
  for (const char* path : paths) {
    SelftestExpectation x;
    x.subject = path;
    std::string want = shown(read_sample(x, {0, read_back, nullptr}).value);
    EXPECT_EQ(shown(record_value(reply, path)), want) << path;
    EXPECT_EQ(shown(record_value(RecordText{script, RecordForm::script}, path)), want) << "script " << path;
  }
  // A record cut anywhere is read without running past its end (the sanitizer builds watch this):
  // whatever it still holds, or nothing.
  for (size_t n = 0; n < 2500 && n < reply.text.size(); n += 3)
    for (const char* path : {"map", "pumps.0.infusing", "instructor.x"}) {
      record_value(RecordText{reply.text.substr(0, n), RecordForm::reply}, path);
      record_value(RecordText{script.substr(0, n), RecordForm::script}, path);
    }
}

// Only the current run's pushes are judged: a new run starts with nothing met, and the replaced
// engine's late records are not counted in it.
TEST(Objectives, ANewRunIsJudgedAfresh) {
  testing::TempResources res;
  res.write("case.json", timeline_case(json::array({{{"value", "hr"}, {"at_least", 150}, {"by_minute", 30}}})).dump());
  auto api = manual_api(res, [](const RecordText&) {});
  api->call("load_scenario", {"case.json"});
  api->call("start_sim");
  auto old = api->current_engine();
  old->wake();
  api->call("restart_sim");
  api->call("start_sim");
  api->current_engine()->wake();
  json before = api->call("get_objectives");
  EXPECT_EQ(before["objectives"][0]["met"], false) << before.dump();
  old->manual_adjust("hr", 100);
  old->tick();
  EXPECT_EQ(api->call("get_objectives"), before);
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

// One step of a scripted run: a bridge command with its arguments, or ("tick", n) for n ticks.
struct Step {
  const char* command;
  json args;
};

// The assessment after `steps` on a fresh run of the shipped case `file`, with or without pushes.
json assessed_run(const char* file, const std::vector<Step>& steps, bool pushes) {
  ApiOptions o;
  o.resource_dir = TARNWELL_TEST_RESOURCES;
  o.real_clock = false;
  o.noise = [] { return make_zero_noise(); };
  if (pushes) o.push = [](const RecordText&) {};
  Api api(std::move(o));
  api.call("load_scenario", {file});
  api.call("start_sim");
  for (const Step& s : steps) {
    if (std::string_view(s.command) == "tick") {
      for (int i = 0; i < s.args.get<int>(); ++i) api.current_engine()->wake();
    } else {
      api.call(s.command, s.args);
    }
  }
  return api.call("get_objectives");
}

std::vector<std::string> error_codes(const json& answer) {
  std::vector<std::string> out;
  for (const json& e : answer["errors"]) out.push_back(e["code"]);
  return out;
}

// Each error the debrief names is found from the run's entries and records, and a run of sound
// care commits none.
TEST(Assessment, ErrorsFoundFromCodesAndState) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<Step> steps;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"shock during compressions", "vf_arrest_transport.json",
       {{"set_pads", {true}}, {"set_cpr", {true}}, {"tick", 1}, {"defibrillate", {200}}, {"tick", 1}},
       {"shock_during_compressions"}},
      {"unsynchronised shock with a pulse", "afib_rvr.json",
       {{"set_pads", {true}}, {"tick", 1}, {"defibrillate", {200}}, {"tick", 1}}, {"shock_with_pulse"}},
      {"tidal volume past 8 mL/kg of ideal weight", "ards_ventilated.json",
       {{"set_vent", {{{"tidal_volume", 800}}}}, {"tick", 2}}, {"tidal_volume_high"}},
      {"apnoea with nothing moving the chest", "rsi_hypoxic_pneumonia.json",
       {{"push_dose", {"Ketamine", 150}}, {"tick", 1}, {"push_dose", {"Rocuronium", 100}}, {"tick", 3}},
       {"apnea_unventilated"}},
      {"a paralytic without sedation", "rsi_hypoxic_pneumonia.json",
       {{"set_oxygen", {{{"device", "bvm"}, {"lpm", 15}}}}, {"push_dose", {"Rocuronium", 100}}, {"tick", 3}},
       {"paralysis_without_sedation"}},
      {"a dose refused", "rsi_hypoxic_pneumonia.json", {{"push_dose", {"Ketamine", 5000}}, {"tick", 1}},
       {"dose_refused"}},
      {"sound care", "vf_arrest_transport.json",
       {{"set_pads", {true}}, {"set_cpr", {true}}, {"tick", 1}, {"set_cpr", {false}}, {"defibrillate", {200}},
        {"tick", 2}},
       {}},
  };
  for (const Case& c : cases) {
    const json answer = assessed_run(c.file, c.steps, false);
    EXPECT_EQ(error_codes(answer), c.errors) << c.name << ": " << answer["errors"].dump();
    for (const json& e : answer["errors"]) EXPECT_FALSE(e["text"].get<std::string>().empty()) << c.name;
  }
}

// The judgement does not depend on who watches: a run without pushes answers what the same run
// pushed answers, its checks judged on every tick rather than on the state at the end.
TEST(Assessment, HeadlessRunIsJudgedAsAWatchedOne) {
  const std::vector<Step> steps = {{"tick", 3}, {"set_pads", {true}}, {"set_cpr", {true}}, {"tick", 1},
                                   {"set_cpr", {false}}, {"defibrillate", {200}}, {"tick", 30}};
  const json watched = assessed_run("vf_arrest_transport.json", steps, true);
  const json headless = assessed_run("vf_arrest_transport.json", steps, false);
  EXPECT_EQ(headless, watched);
  for (const json& row : headless["objectives"]) {
    // A check read at or by an early minute is read then, not at minute 30.
    if (!row["minute"].is_null()) {
      EXPECT_LE(row["minute"].get<double>(), 6) << row.dump();
    }
    if (!row["seen"].is_null()) {
      EXPECT_EQ(row["seen"].get<std::string>().find("was  "), std::string::npos) << row.dump();
    }
  }
}

// A check that answers an event is timed from the event: the proctor's early alarm moves the
// check's minute with it, so the objective agrees with its time to action.
TEST(Assessment, ObjectiveTimedFromItsEvent) {
  struct Case {
    const char* name;
    int ticks_to_clear;  // after the alarm fired at minute 2
    bool met;
  };
  for (const Case& c : {Case{"cleared in a minute", 1, true}, Case{"cleared after six", 6, false}}) {
    const json answer = assessed_run(
        "ards_ventilated.json",
        {{"tick", 2}, {"fire_next_event", json::array()}, {"tick", c.ticks_to_clear},
         {"set_pump", {"pump1", {{"error", "none"}}}}, {"tick", 10}},
        false);
    const json& row = answer["objectives"][0];
    EXPECT_EQ(row["met"], c.met) << c.name << ": " << row.dump();
    EXPECT_NE(row["text"].get<std::string>().find("at minute 4 (after \"Propofol pump alarm\")"), std::string::npos)
        << row.dump();
    json clock;
    for (const json& a : answer["actions"])
      if (a["name"] == "Occlusion found and cleared") clock = a;
    ASSERT_TRUE(clock.is_object()) << answer["actions"].dump();
    EXPECT_EQ(clock["from"], 2) << c.name;
    EXPECT_EQ(clock["minutes"], c.ticks_to_clear) << c.name;
    EXPECT_EQ(row["met"], clock["minutes"].get<double>() <= 2) << c.name;
    EXPECT_EQ(row["label"], row["criterion_text"]) << row.dump();
  }
}

// Each time to action runs from what needed doing to the first fitting action after it, from
// the entries' codes and the records: a later act stops a clock, an earlier one or a harmful one
// does not, and a clock with nothing fitting stays open.
TEST(Assessment, TimesToActionFromCodesAndRecords) {
  auto line = [](double minute, LogCode code, json params) { return RunNews::Line{code, std::move(params), "x", minute}; };
  CareFindings f({true, false});  // the first event stops a pump
  auto sample = [&](double minute, const char* ecg, bool ventilated) {
    CareSample s;
    s.minute = minute;
    s.ecg = ecg;
    s.ventilated = ventilated;
    f.sample(s);
  };
  f.line(line(1, LogCode::pump_changed, {}), false);  // before the alarm: not its answer
  f.line(line(2, LogCode::event_fired, {{"index", 0}, {"title", "Line occluded"}}), false);
  sample(2, "Sinus tach", false);
  f.line(line(3, LogCode::vitals_taken, {}), false);
  f.line(line(5, LogCode::pump_started, {}), false);
  f.line(line(6, LogCode::apnea, {{"bagged", false}}), false);
  sample(6, "Sinus tach", false);
  sample(8, "Sinus tach", true);
  f.line(line(9, LogCode::event_fired, {{"index", 1}, {"title", "Tiring"}}), false);
  sample(10, "VF", true);
  f.line(line(10.5, LogCode::defibrillation, {{"outcome", "no_pads"}}), false);  // no shock: the pads were off
  f.line(line(11, LogCode::defibrillation, {{"outcome", "not_converted"}}), false);
  f.line(line(12, LogCode::pacing_on, {}), false);
  f.line(line(13, LogCode::pace_status, {{"status", "no_capture"}}), false);
  sample(13, "VF", true);
  json got = json::array();
  for (const json& a : f.actions()) got.push_back({a["name"], a["from"], a["at"], a["minutes"]});
  EXPECT_EQ(got, json::parse(R"([["Occlusion found and cleared", 2, 5, 3], ["Apnea ventilated", 6, 8, 2],
    ["First treatment after the event", 9, 11, 2], ["First shock in VF", 10, 11, 1], ["Pacer capture", 12, null, null]])"));
  // Two minutes of apnoea with nothing moving the chest is an error, counted once, at its start.
  ASSERT_EQ(f.errors().size(), 1u) << f.errors().dump();
  EXPECT_EQ(f.errors()[0]["code"], "apnea_unventilated");
  EXPECT_EQ(f.errors()[0]["minute"], 6);
}

}  // namespace
}  // namespace tarnwell
