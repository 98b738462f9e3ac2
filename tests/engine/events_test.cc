/*
 * Runs scripted case events through a whole engine and checks what each audience sees. A test
 * builds a case from JSON, calls start, then wake once per clock step, and reads the results from
 * the trainee's event log, the proctor's log, the guide, the state snapshot and inspect. An event
 * that falls due may fire, be skipped by its own conditions or be dealt with early by the proctor,
 * and in each case it is used up. Automatic and manual cases differ: in a manual case events are
 * logged but leave the patient alone, and the proctor sets values directly.
 */
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::Strings;
using testing::tail;

// Builds the smallest event and lays the extra keys over it. A key in extra replaces a default of
// the same name.
json event(double at, const char* title, const json& extra = json::object()) {
  json e = {{"at_minute", at}, {"title", title}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  return e;
}


TEST(Events, FireAtTheirMinuteInFileOrder) {
  EngineOptions five;
  // One wake moves the clock from 0 to 5, past both events at once. They fire in the order they
  // are listed, not by minute, so the one due at 4 comes before the one due at 3, and both carry
  // the stamp t+5m.
  five.sim_minutes_per_tick = 5;
  auto e = make_engine({{"events", {event(4, "Second", {{"description", "b"}}), event(3, "First")}}}, five);
  e->start();
  e->wake();
  EXPECT_EQ(tail(e->event_log_copy(), 2), (Strings{"[t+5m] Second: b", "[t+5m] First: "}));
  EXPECT_EQ(tail(e->instructor_log_copy(), 2), (Strings{"[t+5m] Second", "[t+5m] First"}));

  auto one = make_engine({{"events", {event(0, "At zero"), event(5, "At five")}}});
  one->start();
  one->wake();
  // An event at minute 0 is logged on the first tick, with that tick's time. An empty description
  // still leaves the colon and space after the title.
  EXPECT_EQ(one->event_log_copy().back(), "[t+1m] At zero: ");
  // Three more ticks reach minute 4, one short of the event, so the guide must still list it as
  // next.
  for (int i = 0; i < 3; ++i) one->wake();
  EXPECT_EQ(one->instructor_guide_payload()["next"]["title"], "At five");
  one->wake();
  EXPECT_EQ(one->event_log_copy().back(), "[t+5m] At five: ");
  json guide = one->instructor_guide_payload();
  EXPECT_EQ(guide["current"]["title"], "At five");
  EXPECT_TRUE(guide["next"].is_null());
}

TEST(Events, FiringChangesThePatientAndTeachesTheProctor) {
  // hemo_blend 0: pressure and rate hold still, so only the event moves them.
  auto e = make_engine({{"physiology", {{"co2_burden", 2}, {"edema_burden", 3}, {"hemo_blend", 0}}},
                        {"events",
                         {event(1, "Worse",
                                {{"description", "Looks worse."},
                                 {"why", "Because."},
                                 {"expected_action", "Act."},
                                 {"instructor_note", "Watch."},
                                 {"vital_deltas", {{"sbp", -10}, {"map", 50}, {"pain", 3}, {"k_meq", 0.5}}},
                                 {"drift_deltas", {{"temp_c", 0.1}, {"hr", 2}}},
                                 {"co2_burden", 1},
                                 {"edema_burden", -5},
                                 {"bronchospasm", 0.4},
                                 {"physiology_set", {{"co2_burden", 7}, {"untreated_hr_target", 90}, {"hypovolemia", 1}}}})}}});
  e->start();
  e->wake();
  EXPECT_EQ(e->event_log_copy().back(), "[t+1m] Worse: Looks worse.");
  // The teaching lines go to the proctor's entry alone; the trainee's log holds just the title and
  // description.
  EXPECT_EQ(e->instructor_log_copy().back(), "[t+1m] Worse\nWHY: Because.\nEXPECT: Act.\nPROCTOR: Watch.");
  json s = e->state_snapshot()["patient"];
  // The starting pressure is 118, and 118 - 10 = 108.
  EXPECT_EQ(s["sbp"], 108.0);
  // Pain has no starting value here, so a delta of 3 has nothing to add to and the value stays
  // null instead of becoming 3.
  EXPECT_TRUE(s["pain"].is_null());
  EXPECT_EQ(s["k_meq"], 4.5);
  json in = e->inspect();
  EXPECT_EQ(in["drift"], json({{"temp_c", 0.1}, {"hr", 2.0}}));
  EXPECT_EQ(in["co2_burden"], 7.0);  // the set value wins over the added one
  // 3 - 5 would be -2; the burden is held at 0.
  EXPECT_EQ(in["edema_burden"], 0.0);
  EXPECT_EQ(in["bronchospasm"], 0.4);
  // The event moves the setpoint together with the present value; both are expected at 0.4.
  EXPECT_EQ(in["bronchospasm_setpoint"], 0.4);
  EXPECT_EQ(in["untreated_hr_target"], 90.0);
  EXPECT_TRUE(in["hypovolemia"]);
}

TEST(Events, SkipReasons) {
  struct Case {
    const char* name;
    json extra;
    json patient;
    // The last line expected in the proctor's log, or nullptr when the event has to fire.
    const char* proctor_line;
  };
  // Reasons are listed in the engine's own order, not in the order of the event's keys: the row
  // with three conditions names MAP first but expects K, glucose, then MAP. Values are rounded for
  // the message after the test is made, so a rate of 98.6 passes "at most 100" and is shown as 99.
  const Case cases[] = {
      {"hr at most", {{"skip_if_hr_at_most", 100}}, {{"hr", 98.6}}, "[t+1m] E skipped — HR already 99"},
      {"k below zero never holds", {{"skip_if_k_below", 0}}, json::object(), nullptr},
      {"two rows in table order",
       {{"skip_if_map_at_most", 95}, {"skip_if_k_below", 4.5}, {"skip_if_glucose_above", 100}},
       json::object(), "[t+1m] E skipped — K already 4.0; glucose 110; MAP already 90"},
      {"required infusion", {{"require_any_infusing", {"Norepinephrine"}}}, json::object(),
       "[t+1m] E skipped — required infusion not running"},
      {"peep whether on or not", {{"skip_if_peep_at_least", 5}}, json::object(), "[t+1m] E skipped — PEEP already 5"},
      {"etco2", {{"skip_if_etco2_at_most", 38}}, json::object(), "[t+1m] E skipped — EtCO2 already 38"},
      {"rhythm is", {{"skip_if_rhythm", "NSR"}}, json::object(), "[t+1m] E skipped — rhythm is NSR"},
      {"rhythm is another", {{"skip_if_rhythm", "VF"}}, json::object(), nullptr},
      {"rhythm no longer", {{"skip_if_rhythm_not", "VF"}}, json::object(), "[t+1m] E skipped — rhythm now NSR"},
      {"rhythm still", {{"skip_if_rhythm_not", "NSR"}}, json::object(), nullptr},
      {"no compressions", {{"skip_if_cpr", false}}, json::object(), "[t+1m] E skipped — no compressions"},
      {"compressions not under way", {{"skip_if_cpr", true}}, json::object(), nullptr},
  };
  for (const Case& c : cases) {
    auto e = make_engine({{"starting_patient", c.patient},
                          {"physiology", {{"hemo_blend", 0}}},
                          {"events", {event(1, "E", c.extra)}}});
    e->start();
    // Measured after start, so lines written by start itself do not count as lines of the event.
    size_t trainee = e->event_log_copy().size();
    e->wake();
    if (c.proctor_line) {
      EXPECT_EQ(e->instructor_log_copy().back(), c.proctor_line) << c.name;
      EXPECT_EQ(e->event_log_copy().size(), trainee) << c.name;
    } else {
      EXPECT_EQ(e->event_log_copy().back(), "[t+1m] E: ") << c.name;
    }
    // A skipped event is marked as triggered like a fired one, so it is not tried again on a later
    // tick when its condition no longer holds.
    EXPECT_TRUE(e->instructor_guide_payload()["current"]["triggered"]) << c.name;
  }
}

// Events due on the same tick are handled one after the other, each against the patient the
// previous one left. The rate drops from 88 to 58, which is what makes the second event's limit of
// 60 apply. Testing the conditions of both before applying the first would break this.
TEST(Events, SecondEventSeesTheFirstOnesChanges) {
  auto e = make_engine({{"physiology", {{"hemo_blend", 0}}},
                        {"events", {event(1, "Slow", {{"vital_deltas", {{"hr", -30}}}}),
                                    event(1, "Brady check", {{"skip_if_hr_at_most", 60}})}}});
  e->start();
  e->wake();
  EXPECT_EQ(e->instructor_log_copy().back(), "[t+1m] Brady check skipped — HR already 58");
}

TEST(Events, PumpAlarms) {
  json pumps = {{{"id", "pump1"}, {"drug", "Fentanyl"}, {"rate_ml_hr", 5}, {"running", true}},
                {{"id", "pump2"}, {"drug", "Norepinephrine"}, {"rate_ml_hr", 10}, {"running", true}}};
  // The first event finds its drug on pump 2. The second asks for insulin, which no pump carries,
  // so the any_running fallback takes pump 1, and with no error named the alarm is an occlusion.
  auto hit = make_engine({{"starting_pumps", pumps},
                          {"events", {event(1, "Line", {{"pump_error", {{"error", "air_in_line"}, {"match_drug", "Norepinephrine"}}}}),
                                      event(1, "Any", {{"pump_error", {{"match_drug", "Insulin"}, {"fallback", "any_running"}}}})}}});
  hit->start();
  hit->wake();
  Strings proctor = tail(hit->instructor_log_copy(), 2);
  EXPECT_EQ(proctor[0], "[t+1m] Line\nPUMP: Pump 2 (Norepinephrine) → air in line");
  EXPECT_EQ(proctor[1], "[t+1m] Any\nPUMP: Pump 1 (Fentanyl) → occlusion");
  json p = hit->state_snapshot()["pumps"];
  EXPECT_EQ(p[1]["error"], "air_in_line");
  // The alarm stops delivery even though the pump was set running.
  EXPECT_EQ(p[1]["infusing"], false);

  // With no matching pump and no fallback, the trainee's description "d" is replaced by a line
  // saying that no vasopressor is infusing, and the proctor is told the alarm did not fire.
  auto miss = make_engine({{"events", {event(1, "Pressor", {{"description", "d"}, {"pump_error", {{"match_drug", "Norepinephrine"}}}})}}});
  miss->start();
  miss->wake();
  EXPECT_EQ(miss->event_log_copy().back(), "[t+1m] Pressor: No vasopressor infusing - shock still progressing.");
  EXPECT_EQ(miss->instructor_log_copy().back(), "[t+1m] Pressor\nPUMP: occlusion did not fire (no matching running drug).");
}

// The norepinephrine pump is running and would match, yet the alarm is reported as not fired
// because a manual case takes no changes from events. The trainee still gets the event's own
// description, and rate, burden and drift keep their starting values.
TEST(Events, ManualCaseLogsButChangesNothing) {
  auto e = make_engine({{"mode", "manual"},
                        {"starting_pumps", {{{"id", "pump1"}, {"drug", "Norepinephrine"}, {"rate_ml_hr", 10}, {"running", true}}}},
                        {"events", {event(2, "Crash", {{"description", "Down."},
                                                       {"vital_deltas", {{"hr", 40}}},
                                                       {"drift_deltas", {{"temp_c", 1}}},
                                                       {"co2_burden", 5},
                                                       {"pump_error", {{"match_drug", "Norepinephrine"}}}})}}});
  e->start();
  e->wake();
  e->wake();
  EXPECT_EQ(e->event_log_copy().back(), "[t+2m] Crash: Down.");
  EXPECT_EQ(e->instructor_log_copy().back(), "[t+2m] Crash\nPUMP: occlusion did not fire (no matching running drug).");
  json s = e->state_snapshot();
  EXPECT_EQ(s["patient"]["hr"], 88.0);
  EXPECT_EQ(s["pumps"][0]["error"], "none");
  EXPECT_EQ(e->inspect()["co2_burden"], 0.0);
  EXPECT_EQ(e->inspect()["drift"], json::object());
}

TEST(Events, TheProctorFiresOrSkipsTheNextEvent) {
  // hemo_blend 0: pressure and rate hold still, so only the events move them.
  const json events = {event(5, "Drop", {{"description", "Pressure falls."}, {"vital_deltas", {{"sbp", -20}}}}),
                       event(8, "Moot", {{"skip_if_hr_at_most", 200}}),
                       event(12, "Late", {{"description", "Later."}})};
  auto e = make_engine({{"physiology", {{"hemo_blend", 0}}}, {"events", events}});
  // An empty title means nothing was fired, here because the case has not started.
  EXPECT_EQ(e->fire_next_event(), "") << "no care yet";
  e->start();
  e->wake();

  // Returns the title of the event it reached. Two proctor lines follow: one names the planned
  // minute, the other is the usual entry at the present time. The pressure goes from 118 to 98 at
  // once.
  EXPECT_EQ(e->fire_next_event(), "Drop");
  EXPECT_EQ(e->event_log_copy().back(), "[t+1m] Drop: Pressure falls.");
  EXPECT_EQ(tail(e->instructor_log_copy(), 2),
            (Strings{"[t+1m] The proctor brought Drop forward from t+5m", "[t+1m] Drop"}));
  EXPECT_EQ(e->state_snapshot()["patient"]["sbp"], 98.0);

  // Brought forward, an event still meets its own skip tests; the crew sees nothing of it.
  const size_t crew = e->event_log_copy().size();
  // The title comes back although the event is then skipped, so a non-empty result means that an
  // event was used up, not that it changed the patient.
  EXPECT_EQ(e->fire_next_event(), "Moot");
  EXPECT_EQ(e->instructor_log_copy().back(), "[t+1m] Moot skipped — HR already 88");
  EXPECT_EQ(e->event_log_copy().size(), crew);

  EXPECT_EQ(e->skip_next_event(), "Late");
  EXPECT_EQ(e->instructor_log_copy().back(), "[t+1m] Late skipped — by the proctor");
  EXPECT_EQ(e->event_log_copy().size(), crew);
  json guide = e->instructor_guide_payload();
  // Skipping by hand also advances the guide: the skipped event becomes the current one.
  EXPECT_EQ(guide["current"]["title"], "Late");
  EXPECT_TRUE(guide["next"].is_null());

  // Nothing left, and a reached event never arrives again at its minute.
  EXPECT_EQ(e->fire_next_event(), "");
  EXPECT_EQ(e->skip_next_event(), "");
  // Twelve ticks take the clock from 1 to 13, beyond the planned minutes 5, 8 and 12.
  for (int i = 0; i < 12; ++i) e->wake();
  EXPECT_EQ(e->event_log_copy().size(), crew);
}

// manual_set has three outcomes: true when the value was set, false when the case is not started
// or not manual, and a CommandError when the kind or value is not acceptable.
TEST(Events, TheProctorSetsAManualPatient) {
  auto manual = make_engine({{"mode", "manual"}});
  EXPECT_FALSE(manual->manual_set("spo2", 80)) << "no care yet";
  manual->start();
  struct Case {
    const char* kind;
    json value;
    const char* pointer;
    json now;
    const char* proctor_line;
  };
  // The rows run in order on one engine, and the "was" part of a line relies on the earlier rows:
  // the last one expects VT because the row before set it. Numeric text is accepted, and a value
  // out of range is moved to the bound, as 300 becomes 260. Temperature keeps its full value of
  // 39.25 and is shortened to 39.2 just in the log.
  const Case cases[] = {
      {"spo2", 84, "/patient/spo2", 84.0, "[t+0m] Proctor set SpO2 to 84 (was 97)"},
      {"sbp", "300", "/patient/sbp", 260.0, "[t+0m] Proctor set SBP to 260 (was 118)"},  // held to its bound
      {"temp_c", 39.25, "/patient/temp_c", 39.25, "[t+0m] Proctor set Temp to 39.2 (was 37.0)"},
      {"rr", 0, "/patient/rr", 0.0, "[t+0m] Proctor set RR to 0 (was 16)"},
      {"rhythm", "VT", "/patient/ecg", "VT", "[t+0m] Proctor set the rhythm to VT (was NSR)"},
      {"rhythm", "NSR", "/patient/ecg", "NSR", "[t+0m] Proctor set the rhythm to NSR (was VT)"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(manual->manual_set(c.kind, c.value)) << c.kind;
    EXPECT_EQ(manual->state_snapshot().at(json::json_pointer(c.pointer)), c.now) << c.kind;
    EXPECT_EQ(manual->instructor_log_copy().back(), c.proctor_line);
  }
  // The rhythm stays through the ticks of a manual case; VF's clock starts when it is put on.
  manual->manual_set("rhythm", "VF");
  manual->wake();
  EXPECT_EQ(manual->state_snapshot()["patient"]["ecg"], "VF");
  // The chosen rhythm is kept as an override, so a tick does not replace it with one worked out
  // from the patient.
  EXPECT_EQ(manual->inspect()["rhythm_override"], "VF");

  const struct {
    const char* kind;
    json value;
    const char* error;
  } refused[] = {
      {"map", 70, "Unknown instructor_set kind: map"},
      {"hr", "fast", "HR must be set to a number, not fast"},
      {"rhythm", "Asystole",
       "The rhythm must be one of NSR, Sinus tach, Sinus brady, A-fib, A-flutter, SVT, VT, VF, not Asystole"},
  };
  for (const auto& r : refused) {
    try {
      manual->manual_set(r.kind, r.value);
      // Reached just when manual_set did not throw, so a silently accepted value fails the test.
      ADD_FAILURE() << r.kind;
    } catch (const CommandError& err) {
      // what() returns a C string, so the text has to be compared, not the pointers.
      EXPECT_STREQ(err.what(), r.error);
    }
  }

  // A case that runs on its own is not set by hand.
  auto automatic = make_engine({{"mode", "auto"}});
  // Started first, so that the refusal below comes from the mode and not from a case that is not
  // under way.
  automatic->start();
  const size_t lines = automatic->instructor_log_copy().size();
  // Refused with a plain false: no exception, no change to the rate and no line in the proctor's
  // log.
  EXPECT_FALSE(automatic->manual_set("hr", 40));
  EXPECT_EQ(automatic->state_snapshot()["patient"]["hr"], 88.0);
  EXPECT_EQ(automatic->instructor_log_copy().size(), lines);
}

}  // namespace
}  // namespace tarnwell
