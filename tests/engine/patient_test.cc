/*
 * Checks the patient state as a plain value, with no engine around it. The tests set fields
 * directly, then read what is computed from them: mean pressure, height in feet and inches, weight
 * in pounds. Clamping changes the stored fields in place, and the record form adds the computed
 * values after the stored ones. Lookup by name reaches only stored numbers, so a caller has to
 * handle a null pointer.
 */
#include "engine/patient.h"

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(Patient, DerivedValues) {
  struct Case {
    double sbp, dbp, height_cm, weight_kg;
    double map;
    const char* height_in;
    long long weight_lb;
  };
  const Case cases[] = {
      {118, 76, 170, 80, 90.0, "5'7\"", 176},
      {120, 80, 152.4, 80, 93.3, "5'0\"", 176},
      {120, 80, 176.53, 80, 93.3, "5'10\"", 176},  // 69.5 in: the rest 9.5 rounds to the even 10
      {120, 80, 182.5, 0, 93.3, "6'0\"", 0},        // 71.85 in: the rest rounds to 12 and carries
      {90, 60, 0, 50, 70.0, "0'0\"", 110},
  };
  for (const Case& c : cases) {
    PatientState p;
    p.sbp = c.sbp;
    p.dbp = c.dbp;
    p.height_cm = c.height_cm;
    p.weight_kg = c.weight_kg;
    // The mean is (sbp + 2 * dbp) / 3, kept to one decimal: 118/76 gives 270 / 3 = 90.0, and
    // 120/80 gives 93.33, read as 93.3.
    EXPECT_DOUBLE_EQ(p.map(), c.map) << c.height_cm;
    EXPECT_EQ(p.height_in(), c.height_in) << c.height_cm;
    EXPECT_EQ(p.weight_lb(), c.weight_lb) << c.height_cm;
  }
}

TEST(Patient, ClampHoldsBoundsAndRoundsGcsToEven) {
  PatientState p;
  p.hr = 250;
  p.sbp = 10;
  p.spo2 = 101;
  p.rr = -3;
  p.gcs = 13.5;
  p.pain = 11;
  p.k_meq = 1.0;
  p.glucose_mgdl = 900;
  p.weight_kg = -5;
  p.height_cm = 1000;
  p.age = 300;
  p.clamp();
  EXPECT_EQ(p.hr, 220);
  EXPECT_EQ(p.sbp, 40);
  EXPECT_EQ(p.spo2, 100);
  EXPECT_EQ(p.rr, 0);
  EXPECT_EQ(p.gcs, 14);
  EXPECT_EQ(*p.pain, 10.0);
  EXPECT_EQ(p.k_meq, 2.0);
  EXPECT_EQ(p.glucose_mgdl, 700.0);
  // Weight, height and age have no bounds in clamp, so even absurd values come back as they were
  // set.
  EXPECT_EQ(p.weight_kg, -5);
  EXPECT_EQ(p.height_cm, 1000);
  EXPECT_EQ(p.age, 300);

  // The second tie shows the rounding direction: 13.5 went up to 14 and 12.5 goes down to 12, both
  // even. A pain score that is not set must stay unset, not become 0.
  p.gcs = 12.5;
  p.pain.reset();
  p.clamp();
  EXPECT_EQ(p.gcs, 12);
  EXPECT_FALSE(p.pain.has_value());
}

TEST(Patient, JsonFormKeepsFieldOrder) {
  json d = PatientState{}.to_dict();
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {
      "name", "age",   "weight_kg", "height_cm", "hr",           "sbp",     "dbp",
      "spo2", "rr",    "etco2",     "temp_c",    "gcs",          "pain",    "k_meq",
      "glucose_mgdl", "on_vent", "notes", "map", "weight_lb", "height_in"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(d["pain"].is_null());
  EXPECT_EQ(d["map"], 90.0);
  EXPECT_EQ(d["weight_lb"], 176);
  EXPECT_TRUE(d["weight_lb"].is_number_integer());
  EXPECT_TRUE(d["gcs"].is_number_integer());
}

TEST(Patient, NumericFieldsForDriftAndDeltas) {
  PatientState p;
  EXPECT_NE(p.numeric_field("temp_c"), nullptr);
  EXPECT_EQ(p.numeric_field("map"), nullptr);
  EXPECT_EQ(p.numeric_field("name"), nullptr);
  EXPECT_EQ(p.numeric_field("on_vent"), nullptr);
  EXPECT_EQ(p.numeric_field("pain"), nullptr);  // no pain score
  p.pain = 4;
  EXPECT_NE(p.numeric_field("pain"), nullptr);
}

}  // namespace
}  // namespace tarnwell
