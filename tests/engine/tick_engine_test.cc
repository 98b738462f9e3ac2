/*
 * Exercises an engine from building to disposal: how scenario values are read or refused, which
 * commands start, pause and end the run, and what a tick does to the vitals. Tests patch a small
 * JSON scenario, then judge the engine by its inspect and snapshot output and its two logs. A tick
 * counts only once care is assumed, so tests of a tick's effects call start and then wake, one
 * tick a call, without waiting on real time. The last test instead lets the tick thread run and
 * waits for its callbacks.
 */
#include "engine/tick_engine.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using Strings = std::vector<std::string>;

// Sets the noise source and nothing else, so the clock still comes from the scenario. A fixed seed
// makes a failing run repeatable.
EngineOptions seeded(std::uint64_t seed) {
  EngineOptions options;
  options.noise = make_seeded_noise(seed);
  return options;
}

// Returns the text of the refusal, or empty text when the engine builds, so a scenario that loads
// when it should not shows up as a mismatch in the caller. An exception of another type is not
// caught here and fails the calling test.
std::string build_error(const json& extra) {
  try {
    make_engine(extra);
  } catch (const ScenarioError& e) {
    return e.what();
  }
  return "";
}

// Building alone writes the opening log lines but leaves care unassumed and the clock at 0. The 30
// seconds and 1 minute are the values in force when the test patches nothing.
TEST(TickEngine, FreshEngineSitsAtTheBedside) {
  auto e = make_engine();
  json in = e->inspect();
  EXPECT_EQ(in["sim_minute"], 0.0);
  EXPECT_FALSE(in["running"]);
  EXPECT_FALSE(in["care_assumed"]);
  EXPECT_FALSE(in["manual_mode"]);
  EXPECT_EQ(in["tick_interval_sec"], 30.0);
  EXPECT_EQ(in["sim_minutes_per_tick"], 1.0);
  EXPECT_EQ(e->event_log_copy(),
            (Strings{"Scenario loaded — Test case (AUTO)",
                     "Bedside — review the setup. Assume care to treat and start the clock."}));
  EXPECT_EQ(e->instructor_log_copy(),
            Strings{"Patient is running autonomously. Treatments and timed events move vitals. Use "
                    "BP/HR overrides only as a bailout."});
}

TEST(TickEngine, ArrivalNotes) {
  auto high_k = make_engine({{"starting_patient", {{"k_meq", 5.5}, {"glucose_mgdl", 140.5}}}});
  EXPECT_EQ(high_k->instructor_log_copy().front(),
            "Arrival labs (paperwork) — K 5.5  Glu 140  ECG peaked T");
  auto normal_k = make_engine({{"starting_patient", {{"k_meq", 5.4}}}});
  EXPECT_EQ(normal_k->instructor_log_copy().size(), 1u);

  // The mode is matched with its case: "Auto" is not "auto", and the scenario loads as manual. The
  // anaphylaxis line comes after the two usual ones.
  auto ana = make_engine({{"physiology", {{"anaphylaxis", true}}}, {"mode", "Auto"}});
  EXPECT_EQ(ana->event_log_copy(),
            (Strings{"Scenario loaded — Test case (MANUAL)",
                     "Bedside — review the setup. Assume care to treat and start the clock.",
                     "Arrival picture — anaphylaxis. IM epinephrine already given, no infusion running."}));
}

// The ventilator's rate of 18 replaces the patient's own 30 in the vital and in the baseline. If
// the baseline kept 30, later ticks would have a different rate to pull breathing back to.
TEST(TickEngine, VentilatorThatStartsOnSetsBreathingRate) {
  auto e = make_engine({{"starting_patient", {{"rr", 30}}}, {"starting_vent", {{"on", true}, {"rate", 18}}}});
  json s = e->state_snapshot();
  EXPECT_TRUE(s["patient"]["on_vent"]);
  EXPECT_EQ(s["patient"]["rr"], 18.0);
  EXPECT_EQ(e->inspect()["rr_baseline"], 18.0);
}

// Settings differ in how they take odd input. Numeric text is accepted with spaces around it, true
// reads as 1, and a null fluid_edema reads as false even though leaving the key out gives true.
TEST(TickEngine, PhysiologyReadModes) {
  auto e = make_engine({{"physiology",
                         {{"map_target_min", 0},
                          {"untreated_map_target", 0},
                          {"fluid_edema", nullptr},
                          {"co2_burden", " 2.5 "},
                          {"spo2_target", "88"},
                          {"hemo_blend", true}}}});
  json in = e->inspect();
  // A 0 comes back as 40 for this setting, while the untreated target below keeps its 0. One
  // shared rule for zeros would break one of the two.
  EXPECT_EQ(in["map_target_min"], 40.0);
  EXPECT_EQ(in["untreated_map_target"], 0.0);
  EXPECT_FALSE(in["fluid_edema"]);
  EXPECT_EQ(in["co2_burden"], 2.5);
  EXPECT_EQ(in["spo2_target"], 88.0);
  EXPECT_EQ(in["hemo_blend"], 1.0);
  EXPECT_TRUE(make_engine()->inspect()["fluid_edema"]);
}

// Null is refused like text that is no number, not taken as an absent key. Numeric text is refused
// for the ventilator rate, although the physiology settings accept it. Zero and negative clock
// values get a message of their own, since they are numbers but out of range.
TEST(TickEngine, RejectsValuesTheClockOrPhysiologyCannotUse) {
  struct Case {
    json extra;
    const char* error;
  };
  const Case cases[] = {
      {{{"clock", {{"tick_interval_sec", 0}}}}, "clock.tick_interval_sec must be a number above 0"},
      {{{"clock", {{"sim_minutes_per_tick", -1}}}}, "clock.sim_minutes_per_tick must be a number above 0"},
      {{{"clock", {{"tick_interval_sec", "soon"}}}}, "clock.tick_interval_sec must be a number"},
      {{{"clock", {{"tick_interval_sec", nullptr}}}}, "clock.tick_interval_sec must be a number"},
      {{{"physiology", {{"untreated_hr_target", nullptr}}}}, "physiology.untreated_hr_target must be a number"},
      {{{"physiology", {{"bleed_map_per_min", "fast"}}}}, "physiology.bleed_map_per_min must be a number"},
      {{{"physiology", {{"drift_per_min", {{"temp_c", "up"}}}}}}, "physiology.drift_per_min.temp_c must be a number"},
      {{{"starting_vent", {{"rate", "12"}}}}, "starting_vent.rate must be a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.extra), c.error) << c.extra.dump();
}

// A file with several faults is refused for the first in a fixed order: the top-level keys, then
// the ventilator and the pumps, then the clock (both values read before either is judged), then
// the physiology settings in the order the loader reads them, whatever the order of the file.
TEST(TickEngine, OfTwoFaultsTheFirstInReadingOrderIsReported) {
  struct Case {
    json extra;
    const char* error;
  };
  // Faulty on its own, so a case that pairs it with another fault shows that the other one is
  // reached first.
  const json bad_physiology = {{"co2_burden", "lots"}};
  const Case cases[] = {
      {{{"level", 5}, {"physiology", bad_physiology}}, "level must be text, not a number"},
      {{{"instructor_guide", {{"bailout", 3}}}, {"clock", {{"tick_interval_sec", 0}}}},
       "instructor_guide.bailout must be text, not a number"},
      {{{"physiology", "fast"}, {"starting_vent", {{"rate", "12"}}}}, "physiology must be an object, not text"},
      {{{"clock", "fast"}, {"starting_pumps", json::array({5})}}, "clock must be an object, not text"},
      {{{"starting_vent", {{"rate", "12"}}}, {"clock", {{"tick_interval_sec", "soon"}}}},
       "starting_vent.rate must be a number"},
      {{{"starting_pumps", json::array({5})}, {"physiology", bad_physiology}}, "starting_pumps[0] must be an object"},
      {{{"starting_pumps", json::array({{{"id", "pump1"}, {"rate_ml_hr", "x"}}})},
        {"clock", {{"sim_minutes_per_tick", 0}}}},
       "starting_pumps[0].rate_ml_hr must be a number"},
      {{{"clock", {{"tick_interval_sec", 0}}}, {"physiology", bad_physiology}},
       "clock.tick_interval_sec must be a number above 0"},
      {{{"clock", {{"tick_interval_sec", 0}, {"sim_minutes_per_tick", "x"}}}},
       "clock.sim_minutes_per_tick must be a number"},
      {{{"clock", {{"sim_minutes_per_tick", 0}, {"tick_interval_sec", "x"}}}},
       "clock.tick_interval_sec must be a number"},
      {{{"physiology", {{"hemo_blend", "x"}, {"co2_burden", "x"}}}}, "physiology.co2_burden must be a number"},
      {{{"physiology", {{"spo2_target", "x"}, {"drift_per_min", 3}}}}, "physiology.drift_per_min must be an object"},
      {{{"physiology", {{"vent_spo2_base", "x"}, {"spo2_target", "high"}}}}, "physiology.spo2_target must be a number"},
      {{{"physiology", {{"afib_hours", "x"}, {"drift_per_min", {{"hr", 1}, {"temp_c", "up"}}}}}},
       "physiology.drift_per_min.temp_c must be a number"},
      {{{"physiology", {{"ischemic_pain_per_min", "x"}, {"afib_hours", "x"}}}}, "physiology.afib_hours must be a number"},
      {{{"physiology", {{"untreated_map_target", nullptr}, {"untreated_hr_target", nullptr}}}},
       "physiology.untreated_hr_target must be a number"},
  };
  // The whole message is compared, so a changed reading order fails here even though the scenario
  // would still be refused.
  for (const Case& c : cases) EXPECT_EQ(build_error(c.extra), c.error) << c.extra.dump();
}

// An engine option that sets the clock replaces the file's value unread: a malformed one is not an
// error then, while the other value is still read and the option itself must be usable.
TEST(TickEngine, TheClockOptionsReplaceTheFileUnread) {
  // An empty optional leaves that clock value to the file. The last two fields matter just for
  // cases that build; refused cases fill them with 0.
  struct Case {
    json clock;
    std::optional<double> tick_interval_sec, sim_minutes_per_tick;
    const char* error;  // empty: the engine is built with the two values below
    double interval, minutes;
  };
  // In the first case 0.5 stands in for "soon" and the minutes keep their default of 1. In the
  // fourth only the minutes are replaced, so "soon" is still read and refused. An option of 0 or
  // -1 is refused with the same message as a bad file value.
  const Case cases[] = {
      {{{"tick_interval_sec", "soon"}}, 0.5, {}, "", 0.5, 1},
      {{{"sim_minutes_per_tick", nullptr}, {"tick_interval_sec", 2}}, {}, 5, "", 2, 5},
      {{{"tick_interval_sec", -1}, {"sim_minutes_per_tick", "x"}}, 3, 4, "", 3, 4},
      {{{"tick_interval_sec", "soon"}}, {}, 5, "clock.tick_interval_sec must be a number", 0, 0},
      {{{"tick_interval_sec", 1}, {"sim_minutes_per_tick", "x"}}, 2, {}, "clock.sim_minutes_per_tick must be a number", 0, 0},
      {json::object(), 0, {}, "clock.tick_interval_sec must be a number above 0", 0, 0},
      {{{"sim_minutes_per_tick", 2}}, {}, -1, "clock.sim_minutes_per_tick must be a number above 0", 0, 0},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.tick_interval_sec = c.tick_interval_sec;
    options.sim_minutes_per_tick = c.sim_minutes_per_tick;
    std::string error;
    std::shared_ptr<TickEngine> e;
    try {
      e = make_engine({{"clock", c.clock}}, options);
    } catch (const ScenarioError& x) {
      error = x.what();
    }
    EXPECT_EQ(error, c.error) << c.clock.dump();
    // A refused build leaves the pointer null, so there is no engine to inspect.
    if (!e) continue;
    json in = e->inspect();
    EXPECT_EQ(in["tick_interval_sec"], c.interval) << c.clock.dump();
    EXPECT_EQ(in["sim_minutes_per_tick"], c.minutes) << c.clock.dump();
  }
  // The options replace values, not the checks of the clock's shape or of the physiology.
  EngineOptions both;
  // Both options are valid here, so the two throws below can come only from the file.
  both.tick_interval_sec = 1;
  both.sim_minutes_per_tick = 1;
  EXPECT_THROW(make_engine({{"clock", "soon"}}, both), ScenarioError);
  EXPECT_THROW(make_engine({{"physiology", {{"hemo_blend", nullptr}}}}, both), ScenarioError);
}

// A repeated start or pause adds no line. The first start is logged as assuming care and a later
// one as resuming, so the engine must tell a fresh case from a paused one.
TEST(TickEngine, LifecycleLines) {
  auto e = make_engine();
  e->pause();  // at the bedside: nothing
  e->start();
  e->start();
  e->pause();
  e->pause();
  e->start();
  Strings log = e->event_log_copy();
  // Skips the two lines written while loading.
  EXPECT_EQ(Strings(log.begin() + 2, log.end()),
            (Strings{"Care assumed — clock running", "Transport paused", "Transport resumed"}));
}

TEST(TickEngine, TransferUsesTheTruncatedMinuteAndEndsTheRun) {
  EngineOptions options;
  // One tick reaches minute 12.7, which both logs must show as 12; rounding would give 13.
  options.sim_minutes_per_tick = 12.7;
  auto e = make_engine({}, options);
  e->start();
  EXPECT_TRUE(e->wake());
  e->transfer();
  EXPECT_EQ(e->event_log_copy().back(), "Care transferred at t+12 min — give your report.");
  EXPECT_EQ(e->instructor_log_copy().back(),
            "[t+12m] TRANSFER: Crew ended the transport. Have them give a one-minute report from the "
            "strip and the log.");
  // Counted after the transfer, so the checks below show that a later start or wake neither runs
  // the clock nor logs.
  size_t lines = e->event_log_copy().size();
  e->start();
  EXPECT_FALSE(e->running());
  EXPECT_FALSE(e->wake());
  EXPECT_EQ(e->event_log_copy().size(), lines);
  e->transfer();  // a repeated transfer logs its two lines again
  EXPECT_EQ(e->event_log_copy().size(), lines + 1);
}

// Separates two conditions: tick needs care to be assumed but ignores a pause, whereas wake also
// needs the clock to be running and returns false otherwise.
TEST(TickEngine, TickOnlyWhileCareIsAssumed) {
  auto e = make_engine();
  e->tick();
  EXPECT_EQ(e->inspect()["sim_minute"], 0.0);
  e->start();
  e->pause();
  e->tick();  // paused: a direct tick still runs (the clock check is the thread's)
  EXPECT_EQ(e->inspect()["sim_minute"], 1.0);
  EXPECT_FALSE(e->wake());
}

TEST(TickEngine, DiseaseDriftMovesOnlyNumericVitalsOtherThanPressureAndRate) {
  // hemo_blend 0 holds pressure and rate still, so any change would be the drift's.
  auto e = make_engine({{"physiology",
                         {{"hemo_blend", 0},
                          {"drift_per_min",
                           {{"temp_c", 0.05}, {"hr", 5}, {"sbp", 5}, {"map", 5}, {"name", 1},
                            {"bogus", 1}, {"pain", 1}, {"glucose_mgdl", -2}}}}}});
  // Two ticks of drift: temperature goes 37.0 + 2 × 0.05 = 37.1 and glucose 110 - 2 × 2 = 106.
  // Names that are no numeric vital, and pain while it is null, are passed over without an error.
  e->start();
  e->wake();
  e->wake();
  json p = e->state_snapshot()["patient"];
  EXPECT_DOUBLE_EQ(p["temp_c"].get<double>(), 37.1);
  EXPECT_EQ(p["hr"], 88.0);
  EXPECT_EQ(p["sbp"], 118.0);
  EXPECT_EQ(p["glucose_mgdl"], 106.0);
  EXPECT_TRUE(p["pain"].is_null());
}

// Both drift and noise are switched on, so still vitals prove that a manual tick applies neither.
// Five ticks of drift would have taken the temperature to 42. The clock itself keeps advancing.
TEST(TickEngine, ManualScenarioKeepsTheVitalsStill) {
  auto e = make_engine({{"mode", "manual"}, {"physiology", {{"drift_per_min", {{"temp_c", 1}}}}}},
                       seeded(7));
  e->start();
  for (int i = 0; i < 5; ++i) e->wake();
  json s = e->state_snapshot();
  EXPECT_EQ(s["sim_minute"], 5.0);
  EXPECT_EQ(s["patient"]["temp_c"], 37.0);
  EXPECT_EQ(s["patient"]["hr"], 88.0);
}

TEST(TickEngine, NoiseStaysWithinItsBoundsAndSparesAVentilatedPatient) {
  for (bool vent_on : {false, true}) {
    // At a saturation of 100 with FiO2 100 on the ventilator, the ventilation stage leaves SpO2
    // where it is, and hemo_blend 0 holds pressure and rate still, so only the noise moves them.
    auto e = make_engine({{"starting_patient", {{"spo2", 100}}},
                          {"starting_vent", {{"on", vent_on}, {"fio2", 100}}},
                          {"physiology", {{"hemo_blend", 0}}}},
                         seeded(42));
    e->start();
    json before = e->state_snapshot()["patient"];
    bool moved = false;
    // The bounds hold for one tick, not for the whole run, so each snapshot is compared with the
    // one before it. Many ticks give the noise the chance to come near its limits.
    for (int i = 0; i < 200; ++i) {
      e->wake();
      json after = e->state_snapshot()["patient"];
      auto delta = [&](const char* k) { return after[k].get<double>() - before[k].get<double>(); };
      EXPECT_LE(std::abs(delta("hr")), 0.5);
      EXPECT_LE(std::abs(delta("sbp")), 0.8);
      EXPECT_LE(std::abs(delta("dbp")), 0.5);
      if (vent_on) {
        EXPECT_EQ(delta("spo2"), 0.0);
        EXPECT_EQ(delta("rr"), 0.0);
      } else {
        // spo2 may sit at the 100 bound; the clamp only narrows the change.
        EXPECT_LE(std::abs(delta("spo2")), 0.3);
        // Breathing is pulled 40 % of the way back to its baseline of 16 before the noise.
        EXPECT_LE(std::abs(delta("rr") - 0.4 * (16 - before["rr"].get<double>())), 0.4 + 1e-9);
        // From a rate of 17 the pull is 0.4 × (16 - 17) = -0.4, so a change between -0.8 and 0
        // passes. The 1e-9 allows for floating-point error.
        moved = moved || delta("rr") != 0.0;
      }
      before = after;
    }
    if (!vent_on) {
      // The bounds would also hold if no noise were applied, so at least one change in breathing
      // must be seen.
      EXPECT_TRUE(moved);
    }
  }
}

// Readings are taken at the bedside, with no start and no tick, and the snapshot still shows
// exactly kTrendShown of them.
TEST(TickEngine, TrendIsTrimmedByTheTick) {
  auto e = make_engine();
  for (int i = 0; i < 301; ++i) e->take_vitals();
  EXPECT_EQ(e->state_snapshot()["trend"].size(), TickEngine::kTrendShown);
}

// The real tick thread: ticks come on their own, stop on pause, and the thread lets go of a
// dropped engine.
TEST(TickEngine, RealTickThread) {
  std::mutex mu;
  std::condition_variable cv;
  int pushes = 0;
  EngineOptions options;
  options.tick_interval_sec = 0.005;
  options.noise = make_zero_noise();
  auto e = TickEngine::create(scenario_from_json(testing::scenario_json()), options);
  // Runs on the tick thread while the test waits, so the counter is changed under the mutex. It
  // refers to locals of this test and is therefore removed before the engine is released.
  e->set_on_tick([&](const json&) {
    std::lock_guard<std::mutex> hold(mu);
    ++pushes;
    cv.notify_all();
  });
  e->start();
  {
    std::unique_lock<std::mutex> hold(mu);
    // Waits for a count, not a fixed time, so a slow machine delays the test without failing it;
    // 20 seconds is just the limit.
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(20), [&] { return pushes >= 3; }));
  }
  e->pause();
  // Gives a tick already under way at the pause time to finish before the minute is read. The
  // second sleep spans about ten tick intervals, long enough for a clock still running to show.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  double minute = e->inspect()["sim_minute"];
  EXPECT_GE(minute, 3.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(e->inspect()["sim_minute"], minute);

  e->start();  // resumes with a new thread, since the old one has ended
  {
    std::unique_lock<std::mutex> hold(mu);
    // Read under the lock, so the wait needs a callback that comes after this point.
    int seen = pushes;
    ASSERT_TRUE(cv.wait_for(hold, std::chrono::seconds(20), [&] { return pushes > seen; }));
  }
  e->pause();
  e->set_on_tick(nullptr);
  // A weak pointer watches the engine without keeping it alive. The thread may still hold it for a
  // moment after the reset, so the loop polls for its end up to the deadline.
  std::weak_ptr<TickEngine> weak = e;
  e.reset();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace tarnwell
