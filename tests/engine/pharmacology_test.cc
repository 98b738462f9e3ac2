#include "engine/pharmacology.h"

#include "engine/clinical/clinical_drugs.h"

#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

TEST(Timing, EachDrugsOwnOrTheDefault) {
  struct Case {
    const char* drug;
    double onset_min;
    double half_life_min;
  };
  const Case cases[] = {
      {"Norepinephrine", 1, 2.5}, {"Phenylephrine", 0.8, 15}, {"Milrinone", 10, 120},
      {"Lorazepam", 8, 480},      {"Rocuronium", 1.2, 40},    {"Amiodarone", 20, 240},
      {"Pantoprazole", 30, 180},  {"D5W", 1, 15},             {"D10W", 2, 15},
      {"D50W", 2, 20},            {"Acetaminophen IV", 20, 150}, {"Etomidate", 0.5, 8},
      {"Adenosine", 0.1, 0.1},    {"Atropine", 0.5, 30},      {"Whole Blood", 2, 15},
      {"Unobtainium", 2, 15},     {"", 2, 15},
  };
  for (const Case& c : cases) {
    const Timing t = timing(find_clinical_drug(c.drug));
    EXPECT_EQ(t.onset_min, c.onset_min) << c.drug;
    EXPECT_EQ(t.half_life_min, c.half_life_min) << c.drug;
  }

  // Every library drug has its own timing (none of which is 2/15) except these seven.
  const std::set<std::string_view> without_own = {
      "None", "Normal Saline (0.9%)", "Lactated Ringer's", "Plasma-Lyte",
      "3% Saline", "D10W", "Albumin 5%"};
  for (const DrugEntry& e : DRUG_LIBRARY) {
    const Timing t = timing(&e);
    const bool default_timing = t.onset_min == 2 && t.half_life_min == 15;
    EXPECT_EQ(default_timing, without_own.contains(e.name)) << e.name;
    // The calibrated tables keep the written timing.
    EXPECT_EQ(timing(find_clinical_drug(e.name)).half_life_min, t.half_life_min) << e.name;
  }

  // One of the two alone is not a timing.
  DrugEntry onset_only = *find_drug("Ketamine");
  onset_only.half_life_min = 0;
  EXPECT_EQ(timing(&onset_only).onset_min, 2);
  EXPECT_EQ(timing(&onset_only).half_life_min, 15);
}

TEST(Kinetics, Saturate) {
  struct Case {
    double level;
    double ec50;
    double result;
  };
  const Case cases[] = {
      {1, 1, 0.5}, {3, 1, 0.75}, {0.05, 0.05, 0.5}, {0, 1, 0},
      {-1, 1, 0},  {1, 0, 0},    {1, -2, 0},        {std::nan(""), 1, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(saturate(c.level, c.ec50), c.result) << c.level << " / " << c.ec50;
}

TEST(Kinetics, NorepinephrineRisesThenWearsOff) {
  const double expected_site[] = {0.040, 0.069, 0.086, 0.094, 0.097, 0.083, 0.066, 0.051};
  double plasma = 0, site = 0;
  for (int minute = 0; minute < 8; ++minute) {
    const double rate = minute < 5 ? 0.1 : 0;
    std::tie(plasma, site) = step_compartment(plasma, site, rate, 1, 2.5, 1);
    EXPECT_NEAR(site, expected_site[minute], 0.0005) << "minute " << minute + 1;
  }
  // Stopped, plasma falls at the onset speed (e^-1 per minute) ahead of the site.
  EXPECT_LT(plasma, 0.02);
}

TEST(Kinetics, ConstantInfusionConverges) {
  double plasma = 0, site = 0;
  for (int i = 0; i < 200; ++i)
    std::tie(plasma, site) = step_compartment(plasma, site, 0.1, 1, 2.5, 1);
  EXPECT_NEAR(plasma, 0.1, 1e-12);
  EXPECT_NEAR(site, 0.1, 1e-12);
}

TEST(Kinetics, OnsetAndHalfLifeFloors) {
  // Onset 0 acts as 0.2 min: one minute closes 1 - e^-5 (about 99.3 %) of the gap.
  const double closed = 1 - std::exp(-5.0);
  auto [plasma, site] = step_compartment(0, 0, 1, 0, 0, 1);
  EXPECT_DOUBLE_EQ(plasma, closed);
  EXPECT_NEAR(plasma, 0.993, 0.0005);
  EXPECT_DOUBLE_EQ(site, closed * closed);
  // Half-life 0 acts as 0.25 min: one minute of falling closes 15/16 of the gap.
  std::tie(plasma, site) = step_compartment(0, 1, 0, 0, 0, 1);
  EXPECT_EQ(plasma, 0);
  EXPECT_DOUBLE_EQ(site, 0.0625);
  // Negative times are floored the same way.
  EXPECT_EQ(step_compartment(0, 1, 0, -3, -3, 1), step_compartment(0, 1, 0, 0, 0, 1));
}

TEST(Kinetics, LevelsBelowCutOffReadZero) {
  struct Case {
    const char* name;
    double plasma, site, rate, dt;
    double new_plasma, new_site;
  };
  const Case cases[] = {
      // A step of 0 changes nothing but the cut-off.
      {"dt 0", 0.5, 0.25, 1, 0, 0.5, 0.25},
      {"dt 0 below", 0.00009, 0.0001, 1, 0, 0, 0.0001},
      {"negative", -0.2, -0.1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const auto [plasma, site] = step_compartment(c.plasma, c.site, c.rate, 1, 2.5, c.dt);
    EXPECT_EQ(plasma, c.new_plasma) << c.name;
    EXPECT_EQ(site, c.new_site) << c.name;
  }
  // Plasma drops under the cut-off while the slower site stays above it.
  const auto [plasma, site] = step_compartment(0.00015, 0.00015, 0, 1, 2.5, 1);
  EXPECT_EQ(plasma, 0);
  EXPECT_GT(site, 0.0001);
  EXPECT_LT(site, 0.00015);
  // A level that falls through the cut-off reads exactly 0.
  EXPECT_EQ(step_compartment(0.0002, 0.000105, 0, 1, 2.5, 1).second, 0);
}

}  // namespace
}  // namespace tarnwell
