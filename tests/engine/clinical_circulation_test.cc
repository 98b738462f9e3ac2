// The clinical layer's circulation, blood, metabolism and drug calibration: what a case with
// "clinical_layer": true gets, and that a case without it still gets the written tables.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "engine/clinical/clinical_drugs.h"
#include "engine/hemodynamics.h"

namespace tarnwell {
namespace {

using testing::make_engine;

// An automatic case at rest (MAP 90, HR 88 on its own), with or without the layer. The patient is
// the default 80 kg adult; `physiology` and `patient` add to it.
std::shared_ptr<TickEngine> circulation_engine(bool clinical, const json& physiology = json::object(),
                                   const json& patient = json::object(), const json& pumps = json::array()) {
  json ph = {{"untreated_map_target", 90}, {"untreated_hr_target", 88}};
  for (auto it = physiology.begin(); it != physiology.end(); ++it) ph[it.key()] = it.value();
  auto e = make_engine({{"mode", "auto"},
                        {"clinical_layer", clinical},
                        {"physiology", ph},
                        {"starting_patient", patient},
                        {"starting_pumps", pumps}});
  e->start();
  return e;
}

json vitals(const std::shared_ptr<TickEngine>& e) { return e->state_snapshot()["patient"]; }
double map_of(const json& p) { return p["dbp"].get<double>() + (p["sbp"].get<double>() - p["dbp"].get<double>()) / 3; }
void ticks(const std::shared_ptr<TickEngine>& e, int n) {
  for (int i = 0; i < n; ++i) e->tick();
}

// ---- The tables ----

// Every coefficient the layer changes, with its written and its calibrated value; every other
// field of every entry is the written one.
TEST(ClinicalTables, CalibratedBesideWrittenAndNothingElseMoves) {
  struct Row {
    const char* drug;
    double DrugEntry::*field;
    double written;
    double clinical;
  };
  const Row rows[] = {
      {"Norepinephrine", &DrugEntry::map_max, 38, 60},
      {"Norepinephrine", &DrugEntry::kd, 0.05, 0.1},
      {"Midazolam", &DrugEntry::map_per_unit, -0.8, -0.1},
      {"Albuterol (continuous neb)", &DrugEntry::k_per_unit, -0.004, -0.0008},
      {"Insulin", &DrugEntry::glucose_per_unit, -0.55, -0.15},
      {"Insulin", &DrugEntry::k_per_unit, -0.012, -0.002},
  };
  const auto& lib = clinical_drug_library();
  for (const Row& r : rows) {
    EXPECT_EQ(find_drug(r.drug)->*r.field, r.written) << r.drug;
    EXPECT_EQ(find_clinical_drug(r.drug)->*r.field, r.clinical) << r.drug;
  }
  const std::vector<double DrugEntry::*> numbers = {
      &DrugEntry::concentration, &DrugEntry::onset_min,     &DrugEntry::half_life_min, &DrugEntry::map_max,
      &DrugEntry::kd,            &DrugEntry::hr_shift,      &DrugEntry::map_per_unit,  &DrugEntry::hr_per_unit,
      &DrugEntry::fluid_map,     &DrugEntry::redistribute_min, &DrugEntry::edema_per_ml, &DrugEntry::edema_per_unit,
      &DrugEntry::glucose_per_unit, &DrugEntry::k_per_unit, &DrugEntry::membrane_per_unit, &DrugEntry::hemostasis,
      &DrugEntry::effect_rr,     &DrugEntry::effect_gcs};
  for (const DrugEntry& w : DRUG_LIBRARY) {
    ASSERT_NE(find_clinical_drug(w.name), nullptr) << w.name;
    const DrugEntry& c = *find_clinical_drug(w.name);
    EXPECT_EQ(w.unit, c.unit);
    EXPECT_EQ(w.dose_unit, c.dose_unit);
    for (auto field : numbers) {
      bool changed = false;
      for (const Row& r : rows) changed |= r.drug == w.name && r.field == field;
      if (!changed) {
        EXPECT_EQ(w.*field, c.*field) << w.name;
      }
    }
  }
  EXPECT_EQ(lib[kDrugCount + 1].name, "Packed Red Cells");  // after the written drugs and adenosine
  EXPECT_EQ(find_drug("Packed Red Cells"), nullptr);
  EXPECT_EQ(drug_or_none("Whole Blood").dose_unit, "mL/hr");

  struct PushRow {
    const char* drug;
    double PushEntry::*field;
    double written;
    double clinical;
  };
  const PushRow pushes[] = {
      {"Phenylephrine", &PushEntry::half_life_min, 0, 5},
      {"Midazolam", &PushEntry::effect_per, 600, 1250},
      {"Midazolam", &PushEntry::half_life_min, 0, 30},
      {"Insulin", &PushEntry::effect_per, 0.15, 1},
      {"D50W", &PushEntry::effect_per, 1, 5},
      {"D50W", &PushEntry::half_life_min, 0, 5},
  };
  for (const PushRow& r : pushes) {
    EXPECT_EQ(find_push(r.drug)->*r.field, r.written) << r.drug;
    EXPECT_EQ(find_clinical_push(r.drug)->*r.field, r.clinical) << r.drug;
  }
  EXPECT_EQ(find_push("Plasma"), nullptr);
  EXPECT_EQ(clinical_drug_catalog().size(), drug_catalog().size() + kBloodProductCount);
  EXPECT_EQ(clinical_push_catalog().back()["name"], "Whole Blood");
  // Adenosine keeps its place among the cardiac pushes of a case with the layer.
  const json box = clinical_push_catalog();
  ASSERT_EQ(box.size(), kClinicalPushCount);
  EXPECT_EQ(box[13]["name"], "Amiodarone");
  EXPECT_EQ(box[14]["name"], "Adenosine");
  EXPECT_EQ(box[14]["concentration"], 3.0);
  EXPECT_EQ(lib[25].name, "Amiodarone");
  EXPECT_EQ(lib[26].name, "Adenosine");
}

// A file without the switch gets the written tables: the same care gives the written answer, and
// the blood products are not there to give.
TEST(ClinicalTables, FilesWithoutTheSwitchGetTheWrittenTables) {
  auto off = circulation_engine(false);
  off->push_dose("Midazolam", 2);
  EXPECT_DOUBLE_EQ(off->inspect()["bolus"]["Midazolam"].get<double>(), 2.0 / 80 * 600);
  off->push_dose("Packed Red Cells", 300);
  EXPECT_EQ(off->event_log_copy().back(), "That med is not in the push-dose box");
  off->set_pump("pump1", {{"drug", "Plasma"}, {"rate_ml_hr", 200}, {"running", true}});
  EXPECT_EQ(off->state_snapshot()["pumps"][0]["drug"], "None");
  // Norepinephrine 0.3 mcg/kg/min (90 mL/hr at 80 kg) sits on the written plateau.
  // The target's ceiling raised, so that the curve is read unclamped.
  auto nor = circulation_engine(false, {{"map_target_max", 190}}, json::object(),
                    json::array({testing::pump("pump1", "Norepinephrine", 90)}));
  EXPECT_NEAR(nor->inspect()["hemo_targets"][0].get<double>(), 90 + 38 * (1 - std::exp(-0.3 / 0.05)), 1e-9);
  EXPECT_FALSE(nor->inspect().contains("hemoglobin_gdl"));

  auto on = circulation_engine(true);
  on->push_dose("Midazolam", 2);
  EXPECT_DOUBLE_EQ(on->inspect()["bolus"]["Midazolam"].get<double>(), 2.0 / 80 * 1250);
  on->set_pump("pump1", {{"drug", "Plasma"}, {"rate_ml_hr", 200}, {"running", true}});
  EXPECT_EQ(on->state_snapshot()["pumps"][0]["drug"], "Plasma");
}

// ---- Pure pieces ----

TEST(ClinicalCirculation, BleedAndBrainFactors) {
  struct Case {
    const char* name;
    double value;
    double expected;
  };
  const Case cases[] = {
      {"pressure at the clot's tolerance", bleed_pressure_factor(68), 1},
      {"pressure 5 above it", bleed_pressure_factor(73), 2},
      {"pressure below it", bleed_pressure_factor(55), 1},
      {"pressure far above it is bounded", bleed_pressure_factor(200), 3},
      {"normal temperature", bleed_temperature_factor(37), 1},
      {"two degrees cold", bleed_temperature_factor(33), 1.3},
      {"full clotting factors", bleed_dilution_factor(1), 1},
      {"factors at 96 %", bleed_dilution_factor(0.96), 1},
      {"factors at 70 %", bleed_dilution_factor(0.7), 2},
      {"brain above its limit", cerebral_gcs_offset(70, 90), 0},
      {"brain 10 below a usual 90", cerebral_gcs_offset(57.5, 90), -2},
      {"a hypertensive's brain at MAP 89", cerebral_gcs_offset(89, 145), -0.2 * (145 * 0.75 - 89)},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.value, c.expected, 1e-9) << c.name;
}

// ---- The engine with the layer ----

TEST(ClinicalDrugs, PushesPeakAndFadeAsInTheClinic) {
  // Phenylephrine 100 mcg: the pressure peaks within 2 minutes and is mostly gone by 20.
  auto e = circulation_engine(true);
  const double start = map_of(vitals(e));
  e->push_dose("Phenylephrine", 100);
  std::vector<double> rise;
  for (int m = 1; m <= 20; ++m) {
    e->tick();
    rise.push_back(map_of(vitals(e)) - start);
  }
  const size_t peak = std::max_element(rise.begin(), rise.end()) - rise.begin();
  EXPECT_LE(peak, 1u) << "peak at minute " << peak + 1;
  EXPECT_GE(rise[peak], 10);
  EXPECT_LT(rise[19], rise[peak] * 0.25);

  // Midazolam 2 mg sedates within 5 minutes with a modest fall in pressure; etomidate reaches its
  // depth in about a minute.
  auto m = circulation_engine(true);
  m->push_dose("Midazolam", 2);
  ticks(m, 5);
  EXPECT_LE(vitals(m)["gcs"].get<double>(), 13);
  EXPECT_GE(map_of(vitals(m)), 90 - 5);
  auto et = circulation_engine(true);
  et->push_dose("Etomidate", 24);
  std::vector<double> gcs;
  for (int i = 0; i < 6; ++i) {
    et->tick();
    gcs.push_back(vitals(et)["gcs"].get<double>());
  }
  const size_t deepest = std::min_element(gcs.begin(), gcs.end()) - gcs.begin();
  EXPECT_LE(deepest, 1u) << "deepest at minute " << deepest + 1;
  EXPECT_LE(gcs[deepest], 7);
}

TEST(ClinicalDrugs, NorepinephrineKeepsAnswering) {
  // 0.05 and 0.3 mcg/kg/min at 80 kg: 15 and 90 mL/hr.
  auto target = [](double rate) {
    auto e = circulation_engine(true, {{"map_target_max", 190}}, json::object(),
                    json::array({testing::pump("pump1", "Norepinephrine", rate)}));
    return e->inspect()["hemo_targets"][0].get<double>() - 90;
  };
  EXPECT_NEAR(target(15), 60 * (1 - std::exp(-0.5)), 1e-9);
  EXPECT_GE(target(90) - target(15), 25);
}

TEST(ClinicalMetabolism, InsulinGlucoseAndPotassium) {
  // 10 units IV: potassium down 0.6-1 mEq/L at an hour; the glucose falls but not to the floor.
  auto e = circulation_engine(true, json::object(), {{"k_meq", 6.5}, {"glucose_mgdl", 130}});
  e->push_dose("Insulin", 10);
  ticks(e, 60);
  const json p = vitals(e);
  EXPECT_GE(6.5 - p["k_meq"].get<double>(), 0.6);
  EXPECT_LE(6.5 - p["k_meq"].get<double>(), 1.0);
  EXPECT_GT(p["glucose_mgdl"].get<double>(), 60);

  // D50 is used up: an amp's rise is mostly gone within the hour.
  auto d = circulation_engine(true, json::object(), {{"glucose_mgdl", 100}});
  d->push_dose("D50W", 25);
  ticks(d, 10);
  const double high = vitals(d)["glucose_mgdl"].get<double>();
  ticks(d, 50);
  EXPECT_GT(high, 150);
  EXPECT_LT(vitals(d)["glucose_mgdl"].get<double>() - 100, (high - 100) * 0.4);

  // An insulin drip with no dextrose: the glucose falls, the GCS with it, and the patient seizes.
  auto drip = circulation_engine(true, json::object(), {{"glucose_mgdl", 110}},
                     json::array({testing::pump("pump1", "Insulin", 10)}));
  ticks(drip, 90);
  const json q = vitals(drip);
  EXPECT_LT(q["glucose_mgdl"].get<double>(), 30);
  EXPECT_LE(q["gcs"].get<double>(), 8);
  const auto log = drip->event_log_copy();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Generalized seizure"), 1);
}

TEST(ClinicalMetabolism, PotassiumOnTheEcgLabel) {
  struct Case {
    bool clinical;
    double k;
    const char* label;
  };
  const Case cases[] = {{true, 2.4, "U waves"}, {false, 2.4, "NSR"}, {true, 4.0, "NSR"}, {true, 6.2, "peaked T"}};
  for (const Case& c : cases) {
    auto e = circulation_engine(c.clinical, json::object(), {{"k_meq", c.k}});
    EXPECT_EQ(e->inspect()["ecg_label"], c.label) << c.k << (c.clinical ? " on" : " off");
  }
}

TEST(ClinicalBlood, ProductsCarryHemoglobinAndFactorsAndCrystalloidDilutesAndCools) {
  struct Case {
    const char* name;
    const char* drug;
    bool bolus;
    double hb_change_min, hb_change_max;
    bool clotting_full;
    bool cools;
  };
  const Case cases[] = {
      {"red cells bolus 300 mL", "Packed Red Cells", true, 0.6, 1.2, false, false},
      {"plasma bolus 300 mL", "Plasma", true, -0.8, -0.2, true, false},
      // Stored whole blood (about 12 g/dL) into a patient at 10: a small rise.
      {"whole blood bolus 300 mL", "Whole Blood", true, 0.05, 0.3, false, false},
      // A litre of crystalloid over the hour, a third of it still in the vessels.
      {"crystalloid 1000 mL/hr for an hour", "Lactated Ringer's", false, -2.0, -0.5, false, true},
  };
  for (const Case& c : cases) {
    // A fluid runs from a bag that lasts the hour.
    auto e = circulation_engine(true, {{"hemoglobin_gdl", 10}}, {{"temp_c", 37}},
                    c.bolus ? json::array() : json::array({testing::pump("pump1", c.drug, 1000)}));
    if (c.bolus) {
      e->push_dose(c.drug, 300);
      e->tick();
    } else {
      ticks(e, 60);
    }
    const json in = e->inspect();
    const double change = in["hemoglobin_gdl"].get<double>() - 10;
    EXPECT_GE(change, c.hb_change_min) << c.name;
    EXPECT_LE(change, c.hb_change_max) << c.name;
    if (c.clotting_full) {
      EXPECT_DOUBLE_EQ(in["clotting_share"].get<double>(), 1) << c.name;
    } else {
      EXPECT_LT(in["clotting_share"].get<double>(), 1) << c.name;
    }
    EXPECT_EQ(vitals(e)["temp_c"].get<double>() < 37, c.cools) << c.name;
  }
}

TEST(ClinicalBlood, BleedingFollowsPressureAndHeartRateFollowsVolume) {
  // The same bleed at MAP 90 and at MAP 60: the set-point falls faster at the higher pressure.
  auto fall = [](double map) {
    auto e = circulation_engine(true, {{"bleeding", true}, {"bleed_map_per_min", 1}, {"untreated_map_target", map}},
                    {{"sbp", map + 28}, {"dbp", map - 14}});
    e->tick();
    return map - e->inspect()["untreated_map_target"].get<double>();
  };
  EXPECT_NEAR(fall(73), 2, 1e-9);
  EXPECT_NEAR(fall(60), 1, 1e-9);

  // A tachycardic empty tank given the trauma fluid challenge, a litre of crystalloid over the
  // hour (a class of shock spans about 15 % of the blood volume and 20 beats a minute, so a small
  // bolus moves the rate only a few beats): volume brings the heart rate down; the written model
  // leaves it.
  auto hr_after_volume = [](bool clinical) {
    auto e = circulation_engine(clinical, {{"hypovolemia", true}, {"untreated_map_target", 60}, {"untreated_hr_target", 130},
                               {"fluid_edema", false}},
                    {{"hr", 130}, {"sbp", 80}, {"dbp", 50}},
                    json::array({testing::pump("pump1", "Lactated Ringer's", 1000)}));
    ticks(e, 60);
    return e->inspect()["hemo_targets"][1].get<double>();
  };
  EXPECT_EQ(hr_after_volume(false), 130);
  EXPECT_LT(hr_after_volume(true), 115);
}

TEST(ClinicalBrain, AFallFarBelowTheUsualPressureLowersTheGcs) {
  struct Case {
    double usual_map;
    double map;
    bool drops;
  };
  // The default usual MAP is the arrival MAP (90 here). The hypertensive arrives at her usual
  // pressure and is lowered from there.
  const Case cases[] = {{0, 75, false}, {0, 60, true}, {145, 75, true}, {145, 115, false}};
  for (const Case& c : cases) {
    json arrival = {{"gcs", 15}};
    if (c.usual_map != 0) {
      arrival["sbp"] = c.usual_map + 28;
      arrival["dbp"] = c.usual_map - 14;
    }
    auto e = circulation_engine(true, {{"usual_map", c.usual_map}, {"untreated_map_target", c.map}, {"map_target_max", 190}},
                    arrival);
    ticks(e, 20);
    EXPECT_EQ(vitals(e)["gcs"].get<double>() < 15, c.drops) << c.usual_map << " " << c.map;
    const json why = e->physiology_why()["circulation_clinical"];
    bool shown = false;
    for (const json& line : why) shown |= line["source"] == "brain";
    EXPECT_TRUE(shown);
  }
}

TEST(ClinicalBrain, AnEventsFallInTheGcsLastsWhileTheBrainIsUnderperfused) {
  // An event takes 4 GCS points at minute 2. Without the layer the GCS climbs back to 14 within
  // minutes; with it the fall is held while the MAP stays below 65 and wears off over tens of
  // minutes once the MAP is back (the whole-point GCS lags the insult's wearing off).
  struct Case {
    bool clinical;
    double map;
    double at_most;   // GCS 10 minutes after the event
    double at_least;
  };
  const Case cases[] = {{false, 58, 15, 13}, {true, 58, 10, 10}, {true, 80, 11, 10}};
  for (const Case& c : cases) {
    auto e = make_engine({{"mode", "auto"},
                          {"clinical_layer", c.clinical},
                          {"physiology", {{"untreated_map_target", c.map}, {"untreated_hr_target", 88}, {"usual_map", 60}}},
                          {"starting_patient", {{"gcs", 14}, {"sbp", c.map + 20}, {"dbp", c.map - 10}}},
                          {"events", json::array({{{"at_minute", 2}, {"title", "Obtunded"}, {"vital_deltas", {{"gcs", -4}}}}})}});
    e->start();
    ticks(e, 12);
    const double gcs = vitals(e)["gcs"].get<double>();
    EXPECT_LE(gcs, c.at_most) << c.clinical << " " << c.map;
    EXPECT_GE(gcs, c.at_least) << c.clinical << " " << c.map;
    if (!c.clinical) continue;
    const json insult = e->inspect()["brain_insult"];
    EXPECT_NEAR(insult.get<double>(), c.map < 65 ? 4 : 4 * std::exp2(-10.0 / 30), 0.15) << c.map;
    const json why = e->physiology_why()["circulation_clinical"];
    bool shown = false;
    for (const json& line : why)
      if (line["source"] == "insult") shown = std::abs(line["value"].get<double>() + insult.get<double>()) < 1e-9;
    EXPECT_TRUE(shown) << c.map;
  }
}

}  // namespace
}  // namespace tarnwell
