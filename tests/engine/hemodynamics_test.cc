/*
 * Checks how physiology settings, infusions and patient fields add up to a target MAP and heart
 * rate, and how a tick moves the patient towards them. The pure arithmetic is tested directly with
 * literals, and the same rules are then run through an engine and read back from its inspection
 * and snapshot data. Bleeding and fluid pools change from tick to tick, so those tests depend on
 * how many ticks have passed. The last test holds the itemised explanation to the same targets.
 */
#include "engine/hemodynamics.h"

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::pump;

// An automatic case with these physiology keys, starting pumps and patient fields.
std::shared_ptr<TickEngine> hemo_engine(const json& physiology, const json& pumps = json::array(),
                                        const json& patient = json::object(), const json& clock = json::object()) {
  // Keys left at their defaults go in as empty objects or arrays, so a row states just what
  // differs from the standard case.
  auto e = make_engine({{"mode", "auto"},
                        {"physiology", physiology},
                        {"starting_pumps", pumps},
                        {"starting_patient", patient},
                        {"clock", clock}});
  e->start();
  return e;
}

// The array holds MAP first and heart rate second.
std::pair<double, double> targets(const std::shared_ptr<TickEngine>& e) {
  json t = e->inspect()["hemo_targets"];
  return {t[0].get<double>(), t[1].get<double>()};
}

// Norepinephrine 0.1 mcg/kg/min at 80 kg is 30 mL/hr; epinephrine 0.1 is 120 mL/hr; dobutamine
// 5 mcg/kg/min is 24 mL/hr.
TEST(HemoTargets, WorkedExamples) {
  struct Case {
    const char* name;
    json physiology;
    json pumps;
    json patient;
    double map;
    double hr;
  };
  // The first row gives the base of 50 and 130 that most others build on. Norepinephrine adds
  // 32.857 to MAP; anaphylaxis leaves 0.3 of that, 9.857, and hypovolaemia without volume leaves
  // 0.32, 10.514. The heart-rate share, 5.188, is cut to 0.35 in anaphylaxis but not by
  // hypovolaemia. The fluid rows show no pressure from the fluid itself, because no tick has
  // filled its pool yet.
  const Case cases[] = {
      {"nothing on board", json::object(), json::array(), json::object(), 50, 130},
      {"MAP target below the minimum", {{"untreated_map_target", 30}}, json::array(), json::object(), 40, 130},
      {"HR target above 190", {{"untreated_hr_target", 200}}, json::array(), json::object(), 50, 190},
      {"HR target below 45", {{"untreated_hr_target", 30}}, json::array(), json::object(), 50, 45},
      {"minimum above maximum: the minimum wins", {{"map_target_min", 90}, {"map_target_max", 80}},
       json::array(), json::object(), 90, 130},
      {"norepinephrine 0.1", json::object(), {pump("pump1", "Norepinephrine", 30)}, json::object(), 82.857, 135.188},
      {"norepinephrine in anaphylaxis", {{"anaphylaxis", true}}, {pump("pump1", "Norepinephrine", 30)},
       json::object(), 59.857, 131.816},
      {"norepinephrine, hypovolaemic, no volume", {{"hypovolemia", true}}, {pump("pump1", "Norepinephrine", 30)},
       json::object(), 60.514, 135.188},
      {"epinephrine keeps its effect in anaphylaxis", {{"anaphylaxis", true}}, {pump("pump1", "Epinephrine", 120)},
       json::object(), 86.717, 174.060},
      {"dobutamine: linear terms only", json::object(), {pump("pump1", "Dobutamine", 24)}, json::object(), 47, 141},
      {"dobutamine is never blunted", {{"anaphylaxis", true}, {"hypovolemia", true}},
       {pump("pump1", "Dobutamine", 24)}, json::object(), 47, 141},
      {"fluid at 150 mL/hr is volume on board", {{"hypovolemia", true}},
       {pump("pump1", "Norepinephrine", 30), pump("pump2", "Normal Saline (0.9%)", 150)}, json::object(), 82.857,
       135.188},
      {"fluid at 149 mL/hr is not, yet", {{"hypovolemia", true}},
       {pump("pump1", "Norepinephrine", 30), pump("pump2", "Normal Saline (0.9%)", 149)}, json::object(), 60.514,
       135.188},
      {"potassium 7.5", {{"untreated_map_target", 70}}, json::array(), {{"k_meq", 7.5}}, 59, 108},
      {"potassium 5.5 costs nothing", {{"untreated_map_target", 70}}, json::array(), {{"k_meq", 5.5}}, 70, 130},
      {"glucose 40", json::object(), json::array(), {{"glucose_mgdl", 40}}, 50, 140.5},
  };
  for (const Case& c : cases) {
    // No tick is taken before reading, so the starting pumps must already be at their full effect
    // level for these numbers to hold.
    auto e = hemo_engine(c.physiology, c.pumps, c.patient);
    auto [map, hr] = targets(e);
    EXPECT_NEAR(map, c.map, 0.001) << c.name;
    EXPECT_NEAR(hr, c.hr, 0.001) << c.name;
  }
}

// The equivalent rate is what the pool loses per hour at its present size: 360 mL × ln 2 ÷ 15 min
// × 60 = 998.13 mL/hr.
TEST(HemoTargets, ArithmeticPieces) {
  // Equivalent rate of 360 mL at a half-life of 15, and a fluid_map of 0.008 on it.
  EXPECT_NEAR(fluid_equiv_rate(360, 15), 998.13, 0.005);
  EXPECT_NEAR(0.008 * fluid_equiv_rate(360, 15), 7.985, 0.0005);
  EXPECT_NEAR(0.008 * fluid_equiv_rate(360, 15) * 2.4, 19.164, 0.0005);
  EXPECT_NEAR(0.008 * fluid_equiv_rate(360, 15) * 2.2 * 2.4, 42.161, 0.0005);
  // A half-life of zero gives the same answer as 15 instead of dividing by zero, and an empty or
  // negative pool counts as no flow.
  EXPECT_EQ(fluid_equiv_rate(360, 0), fluid_equiv_rate(360, 15));
  EXPECT_EQ(fluid_equiv_rate(0, 15), 0.0);
  EXPECT_EQ(fluid_equiv_rate(-5, 15), 0.0);

  struct K {
    double k, protect, hr, map;
  };
  // Protection scales the penalty down, so 0.5 halves 22 and 11 to 11 and 5.5. Above 1 it stops at
  // no penalty; it must not turn into a bonus.
  for (K c : {K{7.5, 0, 22, 11}, K{7.5, 0.5, 11, 5.5}, K{7.5, 1.0, 0, 0}, K{7.5, 1.2, 0, 0}, K{5.0, 0, 0, 0}}) {
    // The order here is heart rate then MAP, the reverse of the targets array. Both are plain
    // doubles, so swapping them would still compile.
    auto [hr, map] = hyperk_penalties(c.k, c.protect);
    EXPECT_NEAR(hr, c.hr, 1e-9) << "K " << c.k << " protection " << c.protect;
    EXPECT_NEAR(map, c.map, 1e-9) << "K " << c.k << " protection " << c.protect;
  }

  struct Pace {
    double hr_target, pace_rate, shift;
  };
  // The shift goes both ways: a target of 80 paced at 120 costs 4.8, while a target of 50 paced at
  // 70 gains 2.5.
  for (Pace c : {Pace{80, 120, -4.8}, Pace{50, 70, 2.5}, Pace{60, 100, 0}, Pace{75, 200, -12}, Pace{20, 70, 6}}) {
    EXPECT_NEAR(pacing_map_shift(c.hr_target, c.pace_rate), c.shift, 1e-9)
        << "HR target " << c.hr_target << " paced at " << c.pace_rate;
  }
}

TEST(HemoApproach, OneStepTowardsTheTargets) {
  struct Case {
    const char* name;
    Pressures now;
    double map_target, hr_target, blend;
    Pressures want;
  };
  // MAP is taken as diastolic plus a third of the pulse pressure, so 118/76 has a pulse of 42 and
  // a MAP of 90. A blend of 0.32 towards 50 gives 77.2, and the same pulse is laid around it: 77.2
  // + 28 = 105.2 and 77.2 - 14 = 63.2. In the second row 60/50 moves from 53.333 to 58.667, and
  // the minimum pulse of 16 then gives 69.333 and 53.333.
  const Case cases[] = {
      {"defaults, one minute", {118, 76, 88}, 50, 130, 0.32, {105.2, 63.2, 101.44}},
      {"narrow pulse widened to 16", {60, 50, 88}, 70, 88, 0.32, {69.333, 53.333, 88}},
      {"blend 1 lands on the targets", {118, 76, 88}, 65, 100, 1, {93, 51, 100}},
      {"blend 0 freezes", {118, 76, 88}, 65, 100, 0, {118, 76, 88}},
  };
  for (const Case& c : cases) {
    Pressures got = approach_targets(c.now, c.map_target, c.hr_target, c.blend);
    EXPECT_NEAR(got.sbp, c.want.sbp, 0.001) << c.name;
    EXPECT_NEAR(got.dbp, c.want.dbp, 0.001) << c.name;
    EXPECT_NEAR(got.hr, c.want.hr, 0.001) << c.name;
  }
}

TEST(HemoApproach, TickMovesThePatient) {
  struct Case {
    const char* name;
    json physiology;
    json clock;
    double sbp, dbp, hr;
  };
  // The five-minute row must land exactly on the targets: 0.32 a minute over five minutes would
  // pass 1 and overshoot if it were not held there. The expected pressures rebuild 78/36 from a
  // MAP of 50 and the starting pulse of 42.
  const Case cases[] = {
      {"a tick of one minute", json::object(), json::object(), 105.2, 63.2, 101.44},
      {"a tick of five minutes lands on the targets", json::object(), {{"sim_minutes_per_tick", 5}},
       50 + 42.0 * 2 / 3, 50 - 42.0 / 3, 130},
      {"hemo_blend 0 freezes", {{"hemo_blend", 0}}, json::object(), 118, 76, 88},
      {"a negative hemo_blend freezes too", {{"hemo_blend", -2}}, json::object(), 118, 76, 88},
  };
  for (const Case& c : cases) {
    auto e = hemo_engine(c.physiology, json::array(), json::object(), c.clock);
    e->tick();
    json p = e->state_snapshot()["patient"];
    EXPECT_NEAR(p["sbp"].get<double>(), c.sbp, 0.001) << c.name;
    EXPECT_NEAR(p["dbp"].get<double>(), c.dbp, 0.001) << c.name;
    EXPECT_NEAR(p["hr"].get<double>(), c.hr, 0.001) << c.name;
  }
}

// Bleeding is switched on so that a stage running by mistake would show, either in the vital signs
// or as a lower set-point.
TEST(HemoApproach, ManualModeLeavesThePatientAlone) {
  auto e = make_engine({{"mode", "manual"}, {"physiology", {{"bleeding", true}}}});
  e->start();
  e->tick();
  json p = e->state_snapshot()["patient"];
  EXPECT_EQ(p["sbp"], 118.0);
  EXPECT_EQ(p["hr"], 88.0);
  EXPECT_EQ(e->inspect()["untreated_map_target"], 50.0);
}

// TXA at its ec50 is 100 mg/hr (10 mL/hr); heparin at its ec50 is 12 units/kg/hr, 9.6 mL/hr at
// 80 kg; octreotide and TXA far above theirs saturate past a factor of 0.2.
TEST(Bleeding, FallOfTheSetPoint) {
  struct Case {
    const char* name;
    json physiology;
    json pumps;
    double fall_per_min;
  };
  // The base fall is 0.4 a minute, and drugs multiply it. TXA at its ec50 gives 0.4 × 0.725 =
  // 0.29, heparin speeds it up to 0.4 × 1.15 = 0.46, and the floor leaves 0.4 × 0.2 = 0.08.
  const Case cases[] = {
      {"no hemostatic", {{"bleeding", true}}, json::array(), 0.4},
      {"TXA at its ec50", {{"bleeding", true}}, {pump("pump1", "TXA", 10)}, 0.29},
      {"heparin at its ec50", {{"bleeding", true}}, {pump("pump1", "Heparin", 9.6)}, 0.46},
      {"hemostatics saturate at a factor of 0.2", {{"bleeding", true}},
       {pump("pump1", "TXA", 10000), pump("pump2", "Octreotide", 10000)}, 0.08},
      {"a faster scenario rate", {{"bleeding", true}, {"bleed_map_per_min", 1}}, json::array(), 1.0},
  };
  for (const Case& c : cases) {
    auto e = hemo_engine(c.physiology, c.pumps);
    // One tick is one simulated minute by default, so a single tick shows the fall per minute
    // directly.
    e->tick();
    EXPECT_NEAR(e->inspect()["untreated_map_target"].get<double>(), 50 - c.fall_per_min, 1e-3) << c.name;
  }
}

// From 50 at 0.4 a minute, 24 ticks lose 9.6 and leave 40.4, and the 25th reaches the minimum of
// 40. The comparisons need a tolerance until the floor takes hold, because repeated subtraction of
// 0.4 gathers rounding error.
TEST(Bleeding, StopsAtTheMinimumAndLiftsASetPointBelowIt) {
  auto e = hemo_engine({{"bleeding", true}});
  for (int i = 0; i < 24; ++i) e->tick();
  EXPECT_NEAR(e->inspect()["untreated_map_target"].get<double>(), 40.4, 1e-9);
  e->tick();
  EXPECT_NEAR(e->inspect()["untreated_map_target"].get<double>(), 40.0, 1e-9);
  e->tick();
  EXPECT_EQ(e->inspect()["untreated_map_target"], 40.0);

  auto low = hemo_engine({{"bleeding", true}, {"untreated_map_target", 30}});
  low->tick();
  EXPECT_EQ(low->inspect()["untreated_map_target"], 40.0);

  // Without bleeding the stored set-point is left at 30. The minimum still applies to the target
  // worked out from it, as the worked examples show.
  auto dry = hemo_engine({{"untreated_map_target", 30}});
  dry->tick();
  EXPECT_EQ(dry->inspect()["untreated_map_target"], 30.0);
}

// A fluid running just under the volume-on-board rate counts once its pool leaves fast enough.
TEST(HemoTargets, PoolLiftsTheHypovolemicBluntingAndAddsPressure) {
  auto e = hemo_engine({{"hypovolemia", true}, {"untreated_hr_target", 88}},
                       {pump("pump1", "Norepinephrine", 30), pump("pump2", "Normal Saline (0.9%)", 149)});
  // Reads the drug's current share of the MAP target afresh on each call, and gives 0 when the
  // drug has no term.
  auto norepi_share = [&] {
    json why = e->physiology_why();
    for (const json& t : why["map"]["terms"])
      if (t["label"] == "Norepinephrine") return t["value"].get<double>();
    return 0.0;
  };
  EXPECT_NEAR(norepi_share(), 32.857 * 0.32, 0.001);
  int ticks = 0;
  // The limit of 32 lies between the blunted share, 10.514, and the full 32.857, so the loop ends
  // at the tick where blunting lifts. The cap of 60 keeps a broken rule from looping for ever; the
  // check after it then fails.
  while (norepi_share() < 32 && ticks < 60) {
    e->tick();
    ++ticks;
  }
  EXPECT_NEAR(norepi_share(), 32.857, 0.001);
  json pools = e->inspect()["fluid_pools"];
  double ml = pools["Normal Saline (0.9%)"].get<double>();
  // At a half-life of 15 minutes, 120 mL/hr needs a pool of just 43.3 mL. The upper bound on the
  // pool shows that it was the rate of leaving, not a large volume, that lifted the blunting.
  EXPECT_GE(fluid_equiv_rate(ml, 15), 120.0);
  EXPECT_LT(ml, 200.0);
  // The fluid's share: fluid_map x equivalent rate x 2.4 for hypovolaemia.
  auto [map, hr] = targets(e);
  EXPECT_NEAR(map, 50 + 32.857 + 0.008 * fluid_equiv_rate(ml, 15) * 2.4, 0.001);
}

TEST(HemoWhy, TermsAddUpToTheTargets) {
  // The mix is chosen so that drugs, fluid, potassium and glucose each supply a term.
  auto e = hemo_engine({{"untreated_map_target", 70}, {"anaphylaxis", true}},
                       {pump("pump1", "Norepinephrine", 30), pump("pump2", "Dobutamine", 24),
                        pump("pump3", "Lactated Ringer's", 999)},
                       {{"k_meq", 6.5}, {"glucose_mgdl", 50}});
  // The fluid term needs a pool, which fills only as ticks pass.
  for (int i = 0; i < 3; ++i) e->tick();
  json why = e->physiology_why();
  json in = e->inspect();
  EXPECT_EQ(in["physiology_why"], why);
  for (const char* side : {"map", "hr"}) {
    double sum = 0;
    for (const json& t : why[side]["terms"]) sum += t["value"].get<double>();
    // Terms add up to the value before limits are applied; the target is the value after them, so
    // the two are compared separately.
    EXPECT_NEAR(sum, why[side]["unclamped"].get<double>(), 1e-9) << side;
  }
  EXPECT_EQ(why["map"]["target"], in["hemo_targets"][0]);
  EXPECT_EQ(why["hr"]["target"], in["hemo_targets"][1]);

  std::vector<std::string> map_sources, hr_labels;
  for (const json& t : why["map"]["terms"]) map_sources.push_back(t["source"]);
  for (const json& t : why["hr"]["terms"]) hr_labels.push_back(t["label"]);
  // Order matters here, since the note checks below pick terms by position. Fluid appears for MAP
  // alone and low glucose for heart rate alone.
  EXPECT_EQ(map_sources, (std::vector<std::string>{"untreated", "drug", "drug", "fluid", "potassium"}));
  EXPECT_EQ(hr_labels, (std::vector<std::string>{"Untreated set-point", "Norepinephrine", "Dobutamine",
                                                 "Potassium", "Low glucose"}));
  EXPECT_EQ(why["map"]["terms"][1]["note"], "effect level 0.1 mcg/kg/min; pressor curve; ×0.3 in anaphylaxis");
  EXPECT_EQ(why["hr"]["terms"][1]["note"], "effect level 0.1 mcg/kg/min; pressor curve; ×0.35 in anaphylaxis");
  EXPECT_EQ(why["map"]["terms"][4]["note"], "K 6.5 mEq/L");
  // SpO2 and EtCO2 come in the same form, from the same sums the ventilation stage uses.
  for (const char* side : {"spo2", "etco2"}) {
    // Some terms may carry a value that is not a number; they are left out of the sum.
    const json& b = why["oxygenation"][side];
    double sum = 0;
    for (const json& t : b["terms"])
      if (t["value"].is_number()) sum += t["value"].get<double>();
    EXPECT_NEAR(sum, b["unclamped"].get<double>(), 1e-9) << side;
    EXPECT_EQ(b["target"], e->oxygenation_terms()[side]["target"]) << side;
  }
  EXPECT_EQ(why["oxygenation"]["drivers"]["airway"], "breathing");
  EXPECT_EQ(why["manual_mode"], false);
}

}  // namespace
}  // namespace tarnwell
