// The clinical layer's airway: a tube placed by a pass that may fail, confirmed by the capnogram,
// that events and the proctor can displace, block or disconnect; a ventilator that moves gas only
// through it; and the tidal volume per kg of ideal body weight the record carries.
#include <algorithm>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "engine/dose.h"
#include "engine/oxygenation.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::layer_engine;
using testing::num;

// Arrives intubated on the ventilator, breathing out 36 mmHg.
std::shared_ptr<TickEngine> vented(bool layer = true) {
  return layer_engine({{"clinical_layer", layer},
                       {"starting_patient", {{"on_vent", true}, {"etco2", 36}, {"gcs", 4}}},
                       {"starting_vent", {{"on", true}, {"rate", 20}, {"tidal_volume", 450}}}});
}

json paralytic() {
  const double rate = ml_hr_from_dose("Rocuronium", 10, "", 80).rate_ml_hr;
  return {{"id", "pump1"}, {"drug", "Rocuronium"}, {"rate_ml_hr", rate}, {"running", true}, {"bag_volume_ml", 100000}};
}
using testing::chart;
json tube_terms(const std::shared_ptr<TickEngine>& e) { return e->oxygenation_terms()["clinical_layer"]; }
bool logged(const std::shared_ptr<TickEngine>& e, const std::string& text) {
  for (const std::string& line : e->event_log_copy())
    if (line.find(text) != std::string::npos) return true;
  return false;
}
size_t count_logged(const std::shared_ptr<TickEngine>& e, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : e->event_log_copy()) n += line.find(text) != std::string::npos;
  return n;
}

TEST(Tube, FaultsStopTheGasAndOnlyTheirOwnFixBringsItBack) {
  struct Case {
    const char* fault;
    bool bag;              // the crew bags with the BVM after the fault
    const char* fix;       // manage_airway action, or nullptr
    const char* airway;    // after the fault (and the bag), before the fix
    bool gas_moves;        // breaths (the bag's) still carry CO2 out
    const char* alarm;     // the ventilator's alarm in the crew's log
    double peak_at_least;  // what the ventilator measures
    double peak_at_most;
    double plateau;        // the lung's pressure: a blocked tube raises the peak alone
  };
  // PEEP 5 (the default).
  const Case cases[] = {
      {"displaced", false, "intubate", "tube_vent_off", false, "low exhaled volume", 10, 12, 11},
      {"displaced", true, nullptr, "tube_vent_off", false, "low exhaled volume", 10, 12, 11},
      {"obstructed", true, "suction", "tube_vent_off", false, "high peak pressure", 60, 80, 5},
      {"disconnected", false, "reconnect", "tube_vent_off", false, "circuit disconnected", 0, 0, 0},
      {"disconnected", true, nullptr, "tube_vent_off", true, "circuit disconnected", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + (c.bag ? " and bagged" : ""));
    auto e = vented();
    e->wake();
    e->tube_fault(c.fault);
    if (c.bag) e->set_oxygen({{"device", "bvm"}});
    e->wake();
    const json terms = e->oxygenation_terms();
    EXPECT_EQ(terms["airway"], c.airway);
    EXPECT_EQ(terms["clinical_layer"]["tube"], c.fault);
    EXPECT_EQ(num(chart(e)["etco2"]) > 0, c.gas_moves);
    EXPECT_EQ(num(chart(e)["rr"]) > 0, c.gas_moves);
    EXPECT_TRUE(logged(e, std::string("Ventilator alarm — ") + c.alarm));
    const json measured = e->state_snapshot()["vent"]["measured"];
    EXPECT_GE(num(measured["peak"]), c.peak_at_least);
    EXPECT_LE(num(measured["peak"]), c.peak_at_most);
    EXPECT_EQ(num(measured["plateau"]), c.plateau);
    EXPECT_EQ(num(measured["driving"]), std::max(0.0, c.plateau - 5));
    // No breath reaches the lung: none is counted in or out.
    EXPECT_EQ(num(measured["delivered_vt"]), 0);
    EXPECT_EQ(num(measured["exhaled_vt"]), 0);
    if (!c.fix) continue;
    e->manage_airway(c.fix);
    e->wake();
    const json working = e->state_snapshot()["vent"]["measured"];
    EXPECT_EQ(num(working["delivered_vt"]), 450);
    EXPECT_EQ(num(working["exhaled_vt"]), 450);
    EXPECT_LT(num(working["plateau"]), num(working["peak"]));
    EXPECT_EQ(e->oxygenation_terms()["airway"], "ventilator");
    EXPECT_EQ(num(chart(e)["rr"]), 20);
    EXPECT_GT(num(chart(e)["etco2"]), 0);
  }
}

TEST(Tube, AFaultNeedsAWorkingTubeAndTheLayer) {
  // No tube: nothing to displace.
  auto bare = layer_engine({});
  bare->tube_fault("displaced");
  EXPECT_EQ(tube_terms(bare)["tube"], "none");
  // A second fault does not replace the first.
  auto twice = vented();
  twice->tube_fault("obstructed");
  twice->tube_fault("disconnected");
  EXPECT_EQ(tube_terms(twice)["tube"], "obstructed");
  // Without the layer the reference model keeps ventilating.
  auto reference = vented(false);
  reference->tube_fault("displaced");
  reference->manage_airway("intubate");
  reference->wake();
  EXPECT_EQ(reference->oxygenation_terms()["airway"], "ventilator");
  EXPECT_FALSE(reference->state_snapshot().contains("airway"));
  EXPECT_FALSE(logged(reference, "Ventilator alarm"));
  EXPECT_FALSE(logged(reference, "Intubation"));
}

TEST(Tube, TheVentilatorMovesNoGasWithoutATube) {
  // Paralysed, not bagged, ventilator switched on: still apneic, and the crew is told once.
  auto e = layer_engine({{"starting_patient", {{"gcs", 3}, {"spo2", 95}}},
                         {"physiology", {{"spo2_target", 95}}},
                         {"starting_pumps", json::array({paralytic()})}});
  e->set_vent({{"on", true}});
  e->wake();
  e->wake();
  const json terms = e->oxygenation_terms();
  EXPECT_EQ(terms["airway"], "breathing");
  EXPECT_TRUE(terms["clinical_layer"]["vent_idle"].get<bool>());
  EXPECT_EQ(num(chart(e)["rr"]), 0);
  EXPECT_EQ(count_logged(e, "Ventilator on — no tube in the trachea"), 1u);
  EXPECT_EQ(num(e->state_snapshot()["vent"]["measured"]["exhaled_vt"]), 0);

  // Intubated: the same ventilator now breathes for him, and the capnogram confirms the tube.
  e->manage_airway("intubate");
  EXPECT_EQ(e->state_snapshot()["airway"]["tube"], "placed");
  EXPECT_FALSE(e->state_snapshot()["airway"]["confirmed"].get<bool>());
  e->wake();
  EXPECT_EQ(e->oxygenation_terms()["airway"], "ventilator");
  EXPECT_TRUE(e->state_snapshot()["airway"]["confirmed"].get<bool>());
  EXPECT_EQ(count_logged(e, "tube confirmed in the trachea"), 1u);
  e->wake();
  EXPECT_EQ(count_logged(e, "tube confirmed in the trachea"), 1u);
}

TEST(Tube, FirstPassChanceFallsWithTheSaturation) {
  struct Case {
    double spo2;
    double chance;
  };
  const Case cases[] = {{100, 0.85}, {93, 0.85}, {85, 0.65}, {79, 0.5}, {60, 0.2}};
  for (const Case& c : cases) EXPECT_NEAR(first_pass_chance(c.spo2), c.chance, 1e-9) << c.spo2;
}

TEST(Tube, IntubationNeedsInductionAndAFailedPassCostsSaturationAndAMinute) {
  struct Case {
    const char* name;
    double gcs;
    double spo2;
    const char* log;
    const char* tube;
    double spo2_after;
  };
  // With the noise off a pass succeeds when its chance is above one half.
  const Case cases[] = {
      {"awake", 15, 98, "Induce first", "none", 98},
      {"induced and well oxygenated", 6, 96, "tube placed on pass 1", "placed", 96},
      {"induced and hypoxic", 6, 75, "pass 1 failed", "none", 69},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = layer_engine({{"starting_patient", {{"gcs", c.gcs}, {"spo2", c.spo2}}}});
    e->manage_airway("intubate");
    EXPECT_TRUE(logged(e, c.log));
    EXPECT_EQ(e->state_snapshot()["airway"]["tube"], c.tube);
    EXPECT_NEAR(num(chart(e)["spo2"]), c.spo2_after, 1e-9);
    EXPECT_EQ(chart(e)["on_vent"], std::string(c.tube) == "placed");
  }

  // After a failed pass the next waits a minute of bagging.
  auto e = layer_engine({{"starting_patient", {{"gcs", 6}, {"spo2", 75}}}, {"physiology", {{"spo2_target", 96}}}});
  e->manage_airway("intubate");
  e->manage_airway("intubate");
  EXPECT_TRUE(logged(e, "bag and re-oxygenate after the failed pass"));
  EXPECT_FALSE(logged(e, "pass 2"));
  e->set_oxygen({{"device", "bvm"}});
  for (int i = 0; i < 12; ++i) e->wake();
  e->manage_airway("intubate");
  EXPECT_TRUE(logged(e, "tube placed on pass 2"));
}

// One draw decides a pass. At SpO2 75 the chance is 40 %: draws below it reach the trachea, the
// next 15 % of the misses (to 49 %) go into the oesophagus unseen, the rest fail in plain sight.
TEST(Tube, APassThatMissesMayGoIntoTheOesophagusUnseenAndOnlyTheCapnogramTells) {
  struct Case {
    double draw;
    const char* tube;
    bool oesophageal;
  };
  const Case cases[] = {{0.39, "placed", false}, {0.41, "displaced", true}, {0.48, "displaced", true}, {0.5, "none", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.draw);
    EngineOptions options;
    options.noise = std::make_shared<testing::QuantileNoise>(c.draw);
    auto e = make_engine({{"clinical_layer", true}, {"mode", "auto"}, {"clock", {{"sim_minutes_per_tick", 1}}},
                          {"starting_patient", {{"gcs", 6}, {"spo2", 75}, {"etco2", 38}}},
                          {"starting_vent", {{"on", false}}}},
                         options);
    e->start();
    e->push_dose("Rocuronium", 80);
    e->manage_airway("intubate");
    EXPECT_EQ(e->state_snapshot()["airway"]["tube"], c.tube);
    // The crew hears the same after either tube; only the proctor is told where it went.
    EXPECT_EQ(logged(e, "Intubation — tube placed on pass 1. Confirm it with waveform capnography."), c.tube != std::string("none"));
    const auto proctor = e->instructor_log_copy();
    EXPECT_EQ(std::any_of(proctor.begin(), proctor.end(),
                          [](const std::string& l) { return l.find("Tube in the oesophagus on pass 1, unseen") != std::string::npos; }),
              c.oesophageal);
    EXPECT_EQ(tube_terms(e).value("tube_oesophageal", false), c.oesophageal);
    if (!c.oesophageal) continue;
    // Ventilated through it, nothing comes back and nothing confirms it; a new pass takes it out.
    e->set_vent({{"on", true}});
    e->wake();
    EXPECT_EQ(chart(e)["etco2"], 0);
    EXPECT_FALSE(logged(e, "tube confirmed in the trachea"));
    e->manage_airway("intubate");
    EXPECT_FALSE(logged(e, "a tube is already in the trachea"));
    EXPECT_EQ(count_logged(e, "Intubation — "), 2u);
    EXPECT_EQ(count_logged(e, "pass 2"), 1u) << "the oesophageal tube was the first pass";
  }
}

TEST(Tube, EventsFaultAWorkingTubeAndAreSkippedWithoutOne) {
  const json event = {{"at_minute", 1}, {"title", "Bumped"}, {"tube_fault", "displaced"}};
  auto e = layer_engine({{"starting_patient", {{"on_vent", true}, {"gcs", 4}}},
                         {"starting_vent", {{"on", true}}},
                         {"events", json::array({event})}});
  e->wake();
  EXPECT_EQ(tube_terms(e)["tube"], "displaced");

  auto bare = layer_engine({{"events", json::array({event})}});
  bare->wake();
  bool skipped = false;
  for (const std::string& line : bare->instructor_log_copy())
    skipped = skipped || line.find("Bumped skipped — no tube in") != std::string::npos;
  EXPECT_TRUE(skipped);

  EXPECT_THROW(scenario_from_json(testing::scenario_json(
                   {{"events", json::array({{{"at_minute", 1}, {"title", "x"}, {"tube_fault", "kinked"}}})}})),
               ScenarioError);
}

TEST(Tube, TidalVolumePerKilogramOfIdealBodyWeight) {
  struct Case {
    json patient;
    json ibw;  // kg, or null
    json per_kg;
  };
  const Case cases[] = {
      {{{"sex", "male"}, {"height_cm", 180}}, 75.0, 6.0},
      {{{"sex", "Female"}, {"height_cm", 163}}, 55.1, 8.2},
      // Without a sex the lower (female) formula: 450 mL counts as more per kg, never less.
      {{{"height_cm", 180}}, 70.5, 6.4},
      {{{"height_cm", 100}}, nullptr, nullptr},  // too short for the formula to give a weight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.patient.dump());
    auto e = layer_engine({{"starting_patient", c.patient}, {"starting_vent", {{"tidal_volume", 450}}}});
    const json airway = e->state_snapshot()["airway"];
    if (c.ibw.is_null()) {
      EXPECT_TRUE(airway["ibw_kg"].is_null());
      EXPECT_TRUE(airway["vt_per_kg_ibw"].is_null());
    } else {
      EXPECT_NEAR(num(airway["ibw_kg"]), num(c.ibw), 0.05);
      EXPECT_NEAR(num(airway["vt_per_kg_ibw"]), num(c.per_kg), 0.05);
    }
  }
  EXPECT_THROW(scenario_from_json(testing::scenario_json({{"starting_patient", {{"sex", "unknown"}}}})), ScenarioError);
}

}  // namespace
}  // namespace tarnwell
