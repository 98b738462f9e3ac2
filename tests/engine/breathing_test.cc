// The clinical layer's breathing: CO2 that follows the patient's own ventilation, apnea that shows
// as no breaths and no exhaled CO2, long hypoxia that stops the heart, and the surge of pain and of
// awareness under a paralytic.
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "engine/dose.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::layer_engine;
using testing::num;
using testing::pump_at;

using testing::chart;
using testing::etco2_target;
// Matches any part of a log line, so a caller gives only the stable words of a message. It stops
// at the first hit; a test that cares how often a line was logged must count for itself, as the
// paralysis test below does.
bool proctor_told(const std::shared_ptr<TickEngine>& e, const std::string& text) {
  for (const std::string& line : e->instructor_log_copy())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// The target is read with no wake() in this test, so what is judged is where CO2 is heading, not
// how fast it gets there. No case states a starting CO2: the 38 comes from the defaults behind
// layer_engine.
TEST(Breathing, CarbonDioxideFollowsTheOwnMinuteVentilation) {
  // A patient at 38 mmHg breathing on room air; the target with each change of care.
  struct Case {
    const char* name;
    bool layer;
    json physiology;
    json oxygen;
    json pumps;
    double at_least;
    double at_most;
  };
  const json room_air = json::object();
  const json nrb = {{"device", "nrb"}, {"lpm", 15}};
  const json retainer = {{"spo2_target", 90}, {"co2_retainer", true}};
  // Several rows differ in one thing, so that a rise can be laid to one cause. Fentanyl at 1.5
  // lifts the target with the layer on and leaves 38 with it off. The retainer's 48 to 52 needs
  // both the flag and the high flow: a cannula at 1 L/min gives 38, and so does a non-rebreather
  // with the same spo2_target but no co2_retainer.
  const Case cases[] = {
      {"nothing on board", true, json::object(), room_air, json::array(), 38, 38},
      {"an opioid slows and shallows the breaths", true, json::object(), room_air,
       json::array({pump_at("pump1", "Fentanyl", 1.5)}), 55, 80},
      {"a benzodiazepine as well", true, json::object(), room_air,
       json::array({pump_at("pump1", "Fentanyl", 1.5), pump_at("pump2", "Lorazepam", 2)}), 70, 80},
      {"ketamine keeps the drive", true, json::object(), room_air, json::array({pump_at("pump1", "Ketamine", 1)}), 38,
       38},
      {"the reference model ignores the opioid", false, json::object(), room_air,
       json::array({pump_at("pump1", "Fentanyl", 1.5)}), 38, 38},
      {"a retainer on a non-rebreather", true, retainer, nrb, json::array(), 48, 52},
      {"a retainer on a cannula at 1 L/min", true, retainer, {{"device", "nc"}, {"lpm", 1}}, json::array(), 38, 38},
      {"a non-rebreather without retention", true, {{"spo2_target", 90}}, nrb, json::array(), 38, 38},
  };
  for (const Case& c : cases) {
    auto e = layer_engine({{"clinical_layer", c.layer},
                           {"physiology", c.physiology},
                           {"starting_oxygen", c.oxygen},
                           {"starting_pumps", c.pumps}});
    const double target = etco2_target(e);
    // The slack is for rows with equal bounds: a target of 37.9999999999 left by rounding still
    // counts as 38.
    EXPECT_GE(target, c.at_least - 1e-9) << c.name;
    EXPECT_LE(target, c.at_most + 1e-9) << c.name;
  }
}

TEST(Breathing, HypoventilationOnRoomAirLowersTheSaturationOxygenHidesIt) {
  const json pumps = json::array({pump_at("pump1", "Fentanyl", 1.5)});
  auto room_air = layer_engine({{"physiology", {{"spo2_target", 95}}}, {"starting_pumps", pumps}});
  auto cannula = layer_engine({{"physiology", {{"spo2_target", 95}}},
                               {"starting_oxygen", {{"device", "nc"}, {"lpm", 6}}},
                               {"starting_pumps", pumps}});
  // The control has the cannula but no opioid. The last check compares with it and not with 95,
  // because oxygen may itself move the target; equality then means the opioid took nothing away.
  auto cannula_alone = layer_engine({{"physiology", {{"spo2_target", 95}}},
                                     {"starting_oxygen", {{"device", "nc"}, {"lpm", 6}}}});
  EXPECT_LT(num(room_air->oxygenation_terms()["spo2"]["target"]), 90);
  // FiO2 42 %: the saturation of the same patient breathing normally.
  EXPECT_DOUBLE_EQ(num(cannula->oxygenation_terms()["spo2"]["target"]),
                   num(cannula_alone->oxygenation_terms()["spo2"]["target"]));
}

TEST(Breathing, ApneaShowsNoBreathsAndNoExhaledCarbonDioxideUntilBagged) {
  auto e = layer_engine({{"starting_patient", {{"etco2", 40}, {"rr", 18}}},
                         {"physiology", {{"spo2_target", 96}}},
                         {"starting_pumps", json::array({pump_at("pump1", "Rocuronium", 10)})}});
  e->wake();
  EXPECT_EQ(num(chart(e)["rr"]), 0);
  // The charted value is what is exhaled and drops to 0, while lung_co2 is a separate store that
  // goes on rising and is there to be blown off later.
  EXPECT_EQ(num(chart(e)["etco2"]), 0);
  EXPECT_EQ(e->oxygenation_terms()["clinical_layer"]["apnea"], true);
  // One wake() is one simulated minute. The wake above and these three make four, so the lungs
  // must hold 40 + 24 = 64 mmHg; the tight tolerance means the first minute counts in full.
  for (int i = 0; i < 3; ++i) e->wake();
  const double held = num(e->oxygenation_terms()["clinical_layer"]["lung_co2"]);
  EXPECT_NEAR(held, 40 + 4 * 6.0, 1e-9);  // four apneic minutes

  // Bagged: bag-rate breaths that blow off the CO2 the lungs kept.
  e->set_oxygen({{"device", "bvm"}});
  e->wake();
  EXPECT_EQ(num(chart(e)["rr"]), 10);
  // After one bagged minute the reading lies between 55 and the 64 held: the store shows again and
  // has begun to fall.
  EXPECT_GT(num(chart(e)["etco2"]), 55);
  EXPECT_LT(num(chart(e)["etco2"]), held);

  // The bag stops: no breath again at once.
  e->set_oxygen({{"device", "none"}});
  e->wake();
  EXPECT_EQ(num(chart(e)["rr"]), 0);
  EXPECT_EQ(num(chart(e)["etco2"]), 0);
}

TEST(Breathing, TheVentilatorOffWithATubeIsApneaAtOnce) {
  struct Case {
    const char* name;
    bool layer;
    double rr;
    bool exhales;
  };
  const Case cases[] = {{"with the layer", true, 0, false}, {"reference model", false, 24, true}};
  for (const Case& c : cases) {
    auto e = layer_engine({{"clinical_layer", c.layer},
                           {"starting_patient", {{"on_vent", true}, {"etco2", 36}}},
                           {"starting_vent", {{"on", true}, {"rate", 24}}}});
    e->wake();
    e->set_vent({{"on", false}});
    e->wake();
    EXPECT_EQ(num(chart(e)["rr"]), c.rr) << c.name;
    EXPECT_EQ(num(chart(e)["etco2"]) > 0, c.exhales) << c.name;
  }

  // Back on: the ventilator's rate and the CO2 the lungs kept.
  auto e = layer_engine({{"starting_patient", {{"on_vent", true}, {"etco2", 36}}},
                         {"starting_vent", {{"on", true}, {"rate", 24}}}});
  // The ventilator goes off before the first wake(), so all three minutes are apneic. At the 6
  // mmHg a minute of the test above, 36 would climb to 54; asking for more than 40 after one
  // ventilated minute leaves room for the washout.
  e->set_vent({{"on", false}});
  for (int i = 0; i < 3; ++i) e->wake();
  e->set_vent({{"on", true}});
  e->wake();
  EXPECT_EQ(num(chart(e)["rr"]), 24);
  EXPECT_GT(num(chart(e)["etco2"]), 40);

  // Bagged through the tube: bag-rate breaths.
  e->set_vent({{"on", false}});
  e->set_oxygen({{"device", "bvm"}});
  e->wake();
  EXPECT_EQ(num(chart(e)["rr"]), 10);
  EXPECT_GT(num(chart(e)["etco2"]), 0);
}

TEST(Breathing, LongSevereHypoxiaSlowsTheHeartThenStopsIt) {
  // Paralysed and deeply sedated (no surge of awareness), with lungs that hold 60 % on room air.
  auto e = layer_engine({{"starting_patient", {{"spo2", 60}, {"hr", 110}, {"gcs", 3}}},
                         {"physiology", {{"spo2_target", 60}, {"untreated_hr_target", 110}, {"untreated_map_target", 80}}},
                         {"starting_pumps", json::array({pump_at("pump1", "Rocuronium", 10), pump_at("pump2", "Propofol", 60)})}});
  // Seven minutes in three steps: no arrest by minute 2, a slower heart at minute 5, arrest by
  // minute 7. The exact minute of the arrest is left open.
  for (int i = 0; i < 2; ++i) e->wake();
  const double hr_early = num(chart(e)["hr"]);
  EXPECT_FALSE(proctor_told(e, "Cardiac arrest"));
  for (int i = 0; i < 3; ++i) e->wake();
  EXPECT_LT(num(chart(e)["hr"]), hr_early - 10);
  // Reads the last term, so hypoxia has to stay at the end of this patient's hr terms; one
  // appended after it would fail the check.
  EXPECT_EQ(e->physiology_why()["hr"]["terms"].back()["source"], "hypoxia");
  for (int i = 0; i < 2; ++i) e->wake();
  EXPECT_TRUE(proctor_told(e, "Cardiac arrest — hypoxia"));
  EXPECT_EQ(chart(e)["ecg"], "VF");
}

TEST(Distress, AwakeUnderParalysisSurgesAndTellsTheProctorOnce) {
  const json physiology = {{"untreated_hr_target", 90}, {"untreated_map_target", 80}, {"spo2_target", 96}};
  struct Case {
    const char* name;
    double gcs;  // on arrival, with the drips already acting
    json pumps;
    bool aware;
  };
  const Case cases[] = {
      {"paralysed, nothing to sedate", 14, json::array({pump_at("pump1", "Rocuronium", 10)}), true},
      {"paralysed and sedated", 4,
       json::array({pump_at("pump1", "Rocuronium", 10), pump_at("pump2", "Propofol", 40)}), false},
      {"sedated without a paralytic", 4, json::array({pump_at("pump2", "Propofol", 40)}), false},
  };
  for (const Case& c : cases) {
    const json patient = {{"hr", 90}, {"gcs", c.gcs}};
    // Bagging gives the paralysed patients breaths, so that apnea and the hypoxia after it don't
    // blur the surge.
    auto e = layer_engine({{"starting_patient", patient}, {"physiology", physiology},
                           {"starting_oxygen", {{"device", "bvm"}}}, {"starting_pumps", c.pumps}});
    // The same patient, drips and bag with the layer off. Measured against its targets, what
    // remains is the layer's share, whatever the drugs themselves do to rate and pressure.
    auto plain = layer_engine({{"clinical_layer", false}, {"starting_patient", patient}, {"physiology", physiology},
                               {"starting_oxygen", {{"device", "bvm"}}}, {"starting_pumps", c.pumps}});
    for (int i = 0; i < 3; ++i) {
      e->wake();
      plain->wake();
    }
    const json hemo = e->physiology_why();
    const json ref = plain->physiology_why();
    // Checks both ways: with a reference target of 90, the aware patient must be above 100 and the
    // others at 100 or below.
    EXPECT_EQ(num(hemo["hr"]["target"]) > num(ref["hr"]["target"]) + 10, c.aware) << c.name;
    EXPECT_EQ(num(hemo["map"]["target"]) > num(ref["map"]["target"]) + 10, c.aware) << c.name;
    size_t told = 0;
    // Each matching line adds 1. Three minutes pass, so a warning repeated every minute would
    // count 3.
    for (const std::string& line : e->instructor_log_copy()) told += line.find("Awake under paralysis") != std::string::npos;
    EXPECT_EQ(told, c.aware ? 1u : 0u) << c.name;
  }
}

TEST(Distress, PainReliefBringsRateAndPressureDown) {
  // Morphine's analgesia against its own small direct effects: the layer adds the relief of pain.
  const json base = {{"starting_patient", {{"pain", 8}, {"hr", 100}}},
                     {"physiology", {{"untreated_hr_target", 100}, {"untreated_map_target", 95}, {"spo2_target", 96}}}};
  json with = base, without = base;
  without["clinical_layer"] = false;
  auto e = layer_engine(with);
  auto plain = layer_engine(without);
  // The braces copy the shared pointers, not the engines, so the dose and the ten minutes act on e
  // and plain themselves.
  for (auto& x : {e, plain}) {
    x->push_dose("Morphine", 8);
    for (int i = 0; i < 10; ++i) x->wake();
  }
  ASSERT_LT(num(chart(e)["pain"]), 6);
  const json hr = e->physiology_why()["hr"];
  // Both engines had the same dose, so morphine's direct effect is in both targets and a gap of
  // more than 4 is the layer's own.
  EXPECT_LT(num(hr["target"]), num(plain->physiology_why()["hr"]["target"]) - 4);
  EXPECT_EQ(hr["terms"].back()["source"], "pain");
}

}  // namespace
}  // namespace tarnwell
