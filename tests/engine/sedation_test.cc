/*
 * Checks how drugs, low glucose, paralysis and nebulised albuterol act on a simulated patient's
 * consciousness, breathing, pain, temperature and airway. The tests build an engine from JSON
 * settings, advance it with wake() or tick() where time matters, and read internal values through
 * inspect() and the patient through state_snapshot(). At load the engine works out baselines with
 * the drug effects taken out; later ticks move the patient toward the baseline plus whatever is
 * acting on him. The order of command, tick and read therefore decides which value a test sees.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "engine/dose.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::auto_engine;
using testing::num;
using testing::pump_at;


// The baseline is the loaded value with the drug offsets taken back out, then held to a range: 3
// to 15 for GCS, 4 to 40 for breathing. Propofol 30 takes 7.5 off GCS and 9 off breathing, so a
// GCS of 10 gives 17.5, held at 15, and the default rate of 16 gives 25. Without this step the
// drugs would count twice, once in the loaded value and again at the first tick. Pain is taken as
// loaded, 3 even with fentanyl running, and stays null without a score.
TEST(Baselines, NetOfTheDrugsOnBoardAtLoad) {
  struct Case {
    const char* name;
    json patient;
    json pumps;
    json vent;
    double gcs_baseline;
    double rr_baseline;
    json pain_baseline;
  };
  const Case cases[] = {
      {"nothing on board", {{"gcs", 14}, {"rr", 20}, {"pain", 7}}, json::array(), json::object(), 14, 20, 7.0},
      {"propofol 30 would give 17.5, held at 15", {{"gcs", 10}}, json::array({pump_at("pump1", "Propofol", 30)}), json::object(),
       15, 25, nullptr},
      {"fentanyl 1 lowers breathing by 4", {{"gcs", 12}, {"rr", 12}, {"pain", 3}},
       json::array({pump_at("pump1", "Fentanyl", 1)}), json::object(), 13.5, 16, 3.0},
      {"held at 3 and at 4", {{"gcs", 3}, {"rr", 2}}, json::array(), json::object(), 3, 4, nullptr},
      {"breathing held at 40", {{"rr", 39}}, json::array({pump_at("pump1", "Fentanyl", 1)}), json::object(), 15, 40, nullptr},
      {"a ventilator on at load starts from its rate", {{"rr", 30}}, json::array(), {{"on", true}, {"rate", 18}},
       15, 18, nullptr},
  };
  for (const Case& c : cases) {
    json sp = c.patient;
    auto e = make_engine({{"starting_patient", sp}, {"starting_pumps", c.pumps}, {"starting_vent", c.vent}});
    json in = e->inspect();
    EXPECT_DOUBLE_EQ(num(in["gcs_baseline"]), c.gcs_baseline) << c.name;
    EXPECT_DOUBLE_EQ(num(in["rr_baseline"]), c.rr_baseline) << c.name;
    EXPECT_EQ(in["pain_baseline"], c.pain_baseline) << c.name;
  }
}

// A tick covers part of the gap to the target and the score is rounded to a whole number, so it
// can come to rest short of the target. From 15 toward 13 it reaches 14, and the next part step
// rounds back to 14. Glucose works the same way: 12 less 0.8 is 11.2, shown as 11, while 12 less
// 0.2 is 11.8 and stays 12.
TEST(EffectSite, GcsFollowsItsTargetInWholeSteps) {
  struct Case {
    const char* name;
    json extra;
    double minutes;
    std::vector<double> gcs;  // after each tick
  };
  const Case cases[] = {
      {"propofol at load: target 7.5, falls to 8 and stays",
       {{"starting_patient", {{"gcs", 10}}}, {"starting_pumps", json::array({pump_at("pump1", "Propofol", 30)})}}, 1, {9, 8, 8, 8}},
      {"toward 13 from 15 it reaches 14 and stays",
       {{"starting_patient", {{"gcs", 15}}}, {"starting_pumps", json::array({pump_at("pump1", "Propofol", 8)})}}, 1, {14, 14, 14}},
      {"glucose 30 takes 0.8 off",
       {{"starting_patient", {{"gcs", 12}, {"glucose_mgdl", 30}}}}, 10, {11}},
      {"glucose 45 takes 0.2 off", {{"starting_patient", {{"gcs", 12}, {"glucose_mgdl", 45}}}}, 10, {12}},
  };
  for (const Case& c : cases) {
    auto e = auto_engine(c.extra, c.minutes);
    for (size_t i = 0; i < c.gcs.size(); ++i) {
      e->wake();
      EXPECT_EQ(num(e->state_snapshot()["patient"]["gcs"]), c.gcs[i]) << c.name << " tick " << i + 1;
    }
  }
}

// Two rules compete for the breathing rate. Deep paralysis scales the baseline, 16 * (1 - 0.714) =
// 4.57; below that level the sedation offsets are subtracted instead, and 0.54 still counts as
// below. Fentanyl 2.5 at a loaded rate of 6 gives a baseline of 16 and a target of 6 again, so the
// tick changes nothing.
TEST(EffectSite, BreathingFollowsSedationOrParalysis) {
  struct Case {
    const char* name;
    json extra;
    double paralysis;
    double rr;  // after one tick of 10 minutes
  };
  // Rocuronium: paralytic, ec50 4. 10 gives 10/14; 4.6956... gives 0.54.
  const double at_054 = 0.54 * 4 / (1 - 0.54);
  // at_054 inverts paralysis = rate / (rate + 4), giving about 4.6957. The case rounds it to
  // 4.696, which shifts the paralysis by about 0.00002, well inside the 0.0002 allowed below.
  const Case cases[] = {
      {"paralysis 0.714 with a baseline of 16", {{"starting_pumps", json::array({pump_at("pump1", "Rocuronium", 10)})}},
       10.0 / 14.0, 16 * (1 - 10.0 / 14.0)},
      {"paralysis 0.54 still uses the sedation rule",
       {{"starting_pumps", json::array({pump_at("pump1", "Rocuronium", std::round(at_054 * 1000) / 1000)})}}, 0.54, 16},
      {"fentanyl 2.5 lowers breathing by 10 from its baseline",
       {{"starting_patient", {{"rr", 6}}}, {"starting_pumps", json::array({pump_at("pump1", "Fentanyl", 2.5)})}}, 0, 6},
      {"a tube keeps the stage away from breathing",
       {{"starting_patient", {{"on_vent", true}, {"rr", 12}}}, {"starting_pumps", json::array({pump_at("pump1", "Rocuronium", 10)})}},
       10.0 / 14.0, 12},
  };
  for (const Case& c : cases) {
    auto e = auto_engine(c.extra, 10);
    EXPECT_NEAR(num(e->inspect()["paralysis"]), c.paralysis, 0.0002) << c.name;
    e->wake();
    EXPECT_NEAR(num(e->state_snapshot()["patient"]["rr"]), c.rr, 1e-9) << c.name;
  }
}

// Offsets add up across pumps, with GCS at index 0 and breathing at index 1. Fentanyl 1 and
// propofol 8 together give -3.5 and -6.4.
TEST(EffectSite, SedationOffsetsSumOverTheDrugs) {
  auto e = make_engine({{"starting_pumps", json::array({pump_at("pump1", "Fentanyl", 1), pump_at("pump2", "Propofol", 8)})}});
  json off = e->inspect()["sedation_offsets"];
  EXPECT_DOUBLE_EQ(num(off[0]), -1.5 - 2.0);
  EXPECT_DOUBLE_EQ(num(off[1]), -4 - 0.3 * 8);
}

TEST(EffectSite, BronchodilatorsAndTheNebuliserCombine) {
  // Epinephrine 0.05 relieves 0.425; the nebuliser at 0.55 brings it to 0.74125.
  auto e = auto_engine({{"physiology", {{"bronchospasm", 20}}},
                        {"starting_pumps", json::array({pump_at("pump1", "Epinephrine", 0.05)})}},
                       10);
  e->set_albuterol_neb(true);
  e->wake();  // the relief built by this tick's treatments counts from the next tick
  json in = e->inspect();
  // Epinephrine alone acts here: 20 * 0.575 = 11.5. The airway is worked out before this tick's
  // nebuliser relief is added, so swapping those two steps would break this line.
  EXPECT_NEAR(num(in["bronchospasm"]), 20 * (1 - 0.425), 1e-9);
  EXPECT_DOUBLE_EQ(num(in["neb_relief"]), 0.55);
  EXPECT_EQ(in["albuterol_neb"], false);  // ten minutes used up in one tick
  e->wake();
  // The reliefs multiply what is left instead of adding: 20 * 0.575 * 0.45 = 5.175. A plain sum of
  // 0.425 and 0.55 would leave 0.5.
  EXPECT_NEAR(num(e->inspect()["bronchospasm"]), 5.175, 1e-9);
}

TEST(EffectSite, AnalgesicsCombineOnWhatPainIsLeft) {
  // Fentanyl 1 alone removes 1.944, ketamine 0.3 alone 2.5; together 3.958 from a baseline of 8.
  auto e = auto_engine({{"starting_patient", {{"pain", 8}}},
                        {"starting_pumps", json::array({pump_at("pump1", "Fentanyl", 1), pump_at("pump2", "Ketamine", 0.3)})}},
                       4);
  e->wake();
  double d1 = 3.5 * 1 / 1.8, d2 = 2.5;
  // Each drug removes its share of a ten point scale from what the other leaves: 1 - 0.8056 * 0.75
  // = 0.3958, so 3.958 points and not the sum of 4.444.
  EXPECT_NEAR(num(e->state_snapshot()["patient"]["pain"]), 8 - 10 * (1 - (1 - d1 / 10) * (1 - d2 / 10)), 1e-9);
  EXPECT_NEAR(num(e->state_snapshot()["patient"]["pain"]), 4.042, 0.0005);

  // A patient loaded without a pain score must not gain one because an analgesic is running.
  auto no_score = auto_engine({{"starting_pumps", json::array({pump_at("pump1", "Fentanyl", 1)})}}, 4);
  no_score->wake();
  EXPECT_TRUE(no_score->state_snapshot()["patient"]["pain"].is_null());
}

// Cooling closes the gap to the target exponentially with a time constant of 12 minutes, so 12
// minutes give 1 - 1/e = 0.632 °C. Two 6 minute ticks must compose to exactly that, which ties the
// result to elapsed time and not to the tick length. The very large bag keeps the infusion from
// running dry.
TEST(EffectSite, AntipyreticCoolsAndTheFeverComesBack) {
  // Acetaminophen at 7500 (750 mL/hr of 10 mg/mL) wants 1 °C off. Two ticks of 6 minutes make
  // the first 12 minutes.
  auto e = auto_engine({{"starting_patient", {{"temp_c", 39}}},
                        {"starting_pumps", json::array({{{"id", "pump1"}, {"drug", "Acetaminophen IV"},
                                                         {"rate_ml_hr", 750}, {"running", true},
                                                         {"bag_volume_ml", 100000}}})}},
                       6);
  ASSERT_EQ(num(e->inspect()["effects"]["Acetaminophen IV"]), 7500);
  e->wake();
  e->wake();
  EXPECT_NEAR(num(e->state_snapshot()["patient"]["temp_c"]), 39 - (1 - std::exp(-1.0)), 1e-9);
  e->set_pump("pump1", {{"running", false}});
  // 600 ticks of 6 minutes are 3600 minutes, long enough for the remaining 0.632 °C to fade below
  // the tolerance once the pump is off.
  for (int i = 0; i < 600; ++i) e->wake();
  EXPECT_NEAR(num(e->state_snapshot()["patient"]["temp_c"]), 39, 1e-4);
}

TEST(Nebuliser, TenMinutesOfReliefThenHalfLife) {
  auto e = auto_engine({{"starting_patient", {{"k_meq", 5.0}}}});
  e->set_albuterol_neb(true);
  EXPECT_EQ(e->event_log_copy().back(), "Albuterol neb started — 10 min treatment");
  EXPECT_EQ(e->state_snapshot()["albuterol_neb"], true);
  // Each minute closes 0.4 of the gap to 0.55: 0.22, then 0.22 + 0.4 * 0.33 = 0.352, then 0.4312.
  // After ten minutes 0.55 * (1 - 0.6^10) = 0.5467, while a single ten minute tick lands on 0.55
  // itself.
  const double expect[] = {0.22, 0.352, 0.4312};
  double relief = 0;
  for (int i = 1; i <= 10; ++i) {
    e->wake();
    relief = num(e->inspect()["neb_relief"]);
    if (i <= 3) {
      EXPECT_NEAR(relief, expect[i - 1], 1e-12) << "tick " << i;
    }
    if (i < 10) {
      EXPECT_NE(e->event_log_copy().back(), "Albuterol neb complete") << "tick " << i;
    }
  }
  EXPECT_NEAR(relief, 0.5467, 0.00005);
  EXPECT_EQ(e->event_log_copy().back(), "Albuterol neb complete");
  // Albuterol also lowers potassium, here by 0.06 over the ten treated minutes.
  EXPECT_NEAR(num(e->state_snapshot()["patient"]["k_meq"]), 5.0 - 0.06, 1e-9);
  json in = e->inspect();
  EXPECT_EQ(in["albuterol_neb"], false);
  EXPECT_EQ(in["albuterol_remaining"], 0.0);
  // Once the treatment has ended the relief halves in 25 minutes.
  for (int i = 0; i < 25; ++i) e->wake();
  EXPECT_NEAR(num(e->inspect()["neb_relief"]), relief / 2, 1e-12);
}

TEST(Nebuliser, StartTopsUpStopEndsAndTheCareGuardHolds) {
  auto e = make_engine();
  int pushes = 0;
  e->set_on_tick([&](const json&) { ++pushes; });
  e->set_albuterol_neb(true);  // at the bedside
  EXPECT_EQ(pushes, 0);
  EXPECT_EQ(e->inspect()["albuterol_neb"], false);
  e->start();
  e->set_albuterol_neb("true");
  for (int i = 0; i < 6; ++i) e->wake();
  EXPECT_EQ(e->inspect()["albuterol_remaining"], 4.0);
  e->set_albuterol_neb(1);
  // Starting again during a treatment resets the clock to 10 minutes; it does not add 10 to the 4
  // that were left.
  EXPECT_EQ(e->inspect()["albuterol_remaining"], 10.0);
  e->set_albuterol_neb("yes");  // flag coercion: only true, 1, "1", "true", "True" are on
  EXPECT_EQ(e->event_log_copy().back(), "Albuterol neb stopped");
  EXPECT_EQ(e->inspect()["albuterol_remaining"], 0.0);
  e->set_albuterol_neb(false);
  EXPECT_EQ(e->event_log_copy().back(), "Albuterol neb stopped");
  // Six ticks and four accepted commands push once each. Stopping a treatment that is already off
  // still pushes, whereas the refused command at the bedside and start() do not.
  EXPECT_EQ(pushes, 6 + 4);
  e->transfer();
  e->set_albuterol_neb(true);
  EXPECT_EQ(e->inspect()["albuterol_neb"], false);
}

// In manual mode wake() leaves the treatment clock and the relief untouched, so the nebuliser
// stays on until someone stops it.
TEST(Nebuliser, ManualModeNeverEndsATreatment) {
  auto e = make_engine({{"mode", "manual"}});
  e->start();
  e->set_albuterol_neb(true);
  for (int i = 0; i < 20; ++i) e->wake();
  json in = e->inspect();
  EXPECT_EQ(in["albuterol_neb"], true);
  EXPECT_EQ(in["albuterol_remaining"], 10.0);
  EXPECT_EQ(in["neb_relief"], 0.0);
}

// The build is the rate times the time, 0.1 * 15 = 1.5 points, and nitroglycerin halves it to
// 0.75. With fentanyl the score heads for 7.5 less 1.944, about 5.56, inside its range of 5.0 to
// 5.8. The ranges leave room for the lag of the score behind its moving target.
TEST(ClinicalPain, IschaemiaBuildsWhatAnalgesiaAndNitratesAct) {
  // Ischaemia building the pain 0.1/min for 15 minutes from 6: without the layer nothing; with it
  // the score pain returns to builds. A nitrate slows the build
  // and relieves; an opioid relieves and leaves the build.
  struct Case {
    const char* name;
    bool clinical;
    json pumps;
    double above, below;  // pain at minute 15
    double build;         // points the ischaemia added
  };
  const Case cases[] = {
      {"written model", false, json::array(), 5.99, 6.01, 0},
      {"no care", true, json::array(), 7.0, 7.6, 1.5},
      {"nitroglycerin 40 mcg/min", true, json::array({pump_at("pump1", "Nitroglycerin", 40)}), 3.0, 4.6, 0.75},
      {"fentanyl 1 mcg/kg/hr", true, json::array({pump_at("pump1", "Fentanyl", 1)}), 5.0, 5.8, 1.5},
  };
  for (const Case& c : cases) {
    auto e = auto_engine({{"clinical_layer", c.clinical},
                          {"physiology", {{"ischemic_pain_per_min", 0.1}}},
                          {"starting_patient", {{"pain", 6}}},
                          {"starting_pumps", c.pumps}});
    for (int i = 0; i < 15; ++i) e->tick();
    const double pain = num(e->state_snapshot()["patient"]["pain"]);
    EXPECT_GT(pain, c.above) << c.name;
    EXPECT_LT(pain, c.below) << c.name;
    // Without the clinical layer there is no contribution to look up, so the pain range is the
    // whole check.
    if (!c.clinical) continue;
    const json why = e->physiology_why()["circulation_clinical"];
    // Starts false so that a missing ischemic_pain line fails the case as surely as a wrong value.
    bool shown = false;
    for (const json& line : why)
      if (line["source"] == "ischemic_pain") shown = std::abs(num(line["value"]) - c.build) < 1e-6;
    EXPECT_TRUE(shown) << c.name;
  }
}

}  // namespace
}  // namespace tarnwell
