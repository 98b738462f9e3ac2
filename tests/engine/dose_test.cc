/*
 * Pins the arithmetic that turns a drug dose into a pump rate and back, along with the unit
 * helpers beside it. Each test walks a table of literal inputs and exact expected results, so
 * rounding and the order of floating-point steps are part of what is checked. A unit string is
 * read as an amount kind, a per-kg flag and a time, and amounts are scaled to the kind the drug's
 * concentration uses. Units with an amount but no time are boluses, which yield a volume as well
 * as a rate. The tests share no state.
 */
#include "engine/dose.h"

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

// For a timed unit, take norepinephrine at 16 mcg/mL: 0.1 mcg × 80 kg × 60 min is 480 mcg/hr, and
// 480 / 16 gives 30 mL/hr. For a bolus the volume comes first: 1000 mg of acetaminophen at 10
// mg/mL is 100 mL, and spread over 15 minutes that runs at 400 mL/hr.
TEST(Dose, DoseToRate) {
  struct Case {
    const char* drug;
    // Held as json so that rows can pass strings, booleans and null. Text that is no number, null
    // and negative doses must come out as a rate of 0, not as an error.
    json dose;
    const char* unit;
    double weight_kg;
    double rate_ml_hr;
    // Expected for bolus units; nullopt where the unit carries a time, including a time that comes
    // from the native unit.
    std::optional<double> volume_ml;
  };
  const Case cases[] = {
      {"Norepinephrine", 0.1, "mcg/kg/min", 80, 30, std::nullopt},
      {"Rocuronium", 10, "mcg/kg/min", 70, 42, std::nullopt},
      {"Magnesium Sulfate", 2, "g/hr", 80, 250, std::nullopt},
      {"Heparin", 18, "units/kg/hr", 80, 14.4, std::nullopt},
      {"Vasopressin", 0.04, "units/min", 80, 11.999999999999998, std::nullopt},
      {"Acetaminophen IV", 1000, "mg", 80, 400, 100.0},
      {"Acetaminophen IV", 1, "g", 80, 400, 100.0},
      {"Morphine", 4, "mg", 80, 16, 4.0},
      {"Heparin", 5, "mg/hr", 80, 0.05, std::nullopt},  // kinds that do not convert
      {"None", 50, "mL/hr", 80, 50, std::nullopt},
      {"None", 50, "mcg/kg/min", 80, 0, std::nullopt},
      {"None", 50, "", 80, 0, std::nullopt},  // native unit of "None" is not mL/hr
      {"Unobtainium", 50, "mL/hr", 80, 50, std::nullopt},
      // The volume is rounded, the rate keeps the unrounded volume.
      {"Morphine", 0.333, "mg", 80, 1.332, 0.33},
      // "mL/hr" passes the dose through as the rate.
      {"Propofol", 12.5, "mL/hr", 80, 12.5, std::nullopt},
      // An empty unit means the native unit.
      {"Norepinephrine", 0.1, "", 80, 30, std::nullopt},
      // "/hour" is hourly; a time before "kg" makes a per-kg bolus.
      {"Morphine", 2, "mg/hour", 80, 2, std::nullopt},
      {"Morphine", 2, "mg/min/kg", 80, 640, 160.0},
      // Number parse of the dose.
      {"Norepinephrine", "0.1", "mcg/kg/min", 80, 30, std::nullopt},
      {"Norepinephrine", " 1e-1 ", "mcg/kg/min", 80, 30, std::nullopt},
      {"Insulin", true, "units/hr", 80, 1, std::nullopt},
      {"Norepinephrine", "fast", "mcg/kg/min", 80, 0, std::nullopt},
      {"Norepinephrine", nullptr, "mcg/kg/min", 80, 0, std::nullopt},
      {"Norepinephrine", -0.1, "mcg/kg/min", 80, 0, std::nullopt},
      {"Normal Saline (0.9%)", -5, "mL/hr", 80, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    const RateAndVolume r = ml_hr_from_dose(c.drug, c.dose, c.unit, c.weight_kg);
    const std::string what = std::string(c.drug) + " " + c.dose.dump() + " " + c.unit;
    // Compares doubles exactly. Vasopressin's 0.04 × 60 / 0.2 is expected as 11.999999999999998,
    // so a rearranged formula that lands on 12 fails here even though it is equal on paper.
    EXPECT_EQ(r.rate_ml_hr, c.rate_ml_hr) << what;
    EXPECT_EQ(r.volume_ml, c.volume_ml) << what;
  }
}

// The inverse path: 30 mL/hr × 16 mcg/mL / 60 / 80 kg is 0.1 mcg/kg/min. The result is rounded, so
// a round trip can lose digits: 10 mL/hr is 0.0333… and reports 0.033. "None" is not symmetric
// either: a dose of 50 mL/hr passes through as a rate, while a rate of 50 reports a dose of 0.
TEST(Dose, RateToDose) {
  struct Case {
    const char* drug;
    json rate;
    const char* unit;
    double weight_kg;
    double dose;
  };
  const Case cases[] = {
      {"Norepinephrine", 30, "mcg/kg/min", 80, 0.1},
      {"Norepinephrine", 10, "mcg/kg/min", 80, 0.033},
      {"Propofol", 9.6, "mg/kg/hr", 80, 1.2},
      {"Acetaminophen IV", 400, "mg", 80, 4000},  // a bolus unit reports the hourly amount
      {"Normal Saline (0.9%)", 125.456, "mL/hr", 80, 125.46},
      {"Norepinephrine", 125.456, "mL/hr", 80, 125.46},
      {"None", 50, "mL/hr", 80, 0},
      {"Unobtainium", 50, "mL/hr", 80, 0},
      {"Rocuronium", 42, "mcg/kg/min", 70, 10},
      {"Magnesium Sulfate", 250, "g/hr", 80, 2},
      {"Heparin", 14.4, "units/kg/hr", 80, 18},
      {"Heparin", 5, "mg/hr", 80, 500},                 // kinds that do not convert
      {"Morphine", 1.2345, "mg", 80, 1.23},             // bolus unit: 2 places
      {"Morphine", 1.2345, "mg/hr", 80, 1.234},         // timed unit: 3 places, exact double
      {"Norepinephrine", 30, "", 80, 0.1},              // native unit
      {"Norepinephrine", -30, "mcg/kg/min", 80, -0.1},  // the rate is not clamped
      {"Norepinephrine", "30", "mcg/kg/min", 80, 0.1},
      {"Norepinephrine", "thirty", "mcg/kg/min", 80, 0},
      {"Norepinephrine", json::array(), "mL/hr", 80, 0},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.drug) + " " + c.rate.dump() + " " + c.unit;
    EXPECT_EQ(dose_from_rate(c.drug, c.rate, c.unit, c.weight_kg), c.dose) << what;
  }
}

TEST(Dose, WeightBelowOneKiloCountsAsOne) {
  // NaN fails every ordered comparison, so the lower bound has to be written in a way that sends
  // NaN to 1 too. With 1 kg the rate is 0.1 × 60 / 16 = 0.375.
  for (double w : {1.0, 0.5, 0.0, -70.0, std::nan("")}) {
    EXPECT_EQ(ml_hr_from_dose("Norepinephrine", 0.1, "mcg/kg/min", w).rate_ml_hr, 0.375) << w;
    EXPECT_EQ(dose_from_rate("Norepinephrine", 0.375, "mcg/kg/min", w), 0.1) << w;
    // Units without "kg" ignore the weight altogether.
    EXPECT_EQ(ml_hr_from_dose("Phenylephrine", 80, "mcg/min", w).rate_ml_hr, 60) << w;
  }
}

// The first non-empty piece is the kind, a later "kg" sets the per-kg flag, and the time counts
// just when it is the very end of the trimmed string. That is why a trailing slash in "mg/hr/"
// loses the time, while doubled slashes inside the unit do no harm.
TEST(Dose, ParseUnit) {
  struct Case {
    const char* unit;
    const char* kind;
    bool per_kg;
    const char* time;
  };
  const Case cases[] = {
      {"mcg/kg/min", "mcg", true, "min"},
      {"mg/hr", "mg", false, "hr"},
      {"mg/hour", "mg", false, "hr"},
      {"units/kg/hr", "units", true, "hr"},
      {"mEq", "mEq", false, ""},
      {"mg/min/kg", "mg", true, ""},  // the time does not end the unit
      {"mg/HR", "mg", false, ""},     // suffixes are case-sensitive
      {"mcg/kg/Min", "mcg", true, ""},
      {"mcg//kg//min", "mcg", true, "min"},
      {"//mg/hr", "mg", false, "hr"},
      {"mg/hr/", "mg", false, ""},
      {"  mg/kg/hr \t", "mg", true, "hr"},
      {"kg/min", "kg", false, "min"},  // only a later piece makes it per kg
      {"mg/KG/hr", "mg", false, "hr"},
      {"   ", "", false, ""},
      {"", "", false, ""},
      {"/", "", false, ""},
  };
  for (const Case& c : cases) {
    const ParsedUnit p = _parse_unit(c.unit);
    EXPECT_EQ(p.kind, c.kind) << '"' << c.unit << '"';
    EXPECT_EQ(p.per_kg, c.per_kg) << '"' << c.unit << '"';
    EXPECT_EQ(p.time, c.time) << '"' << c.unit << '"';
  }
}

// A unit is a bolus when it does not end in a time. The empty string is the exception, as it
// stands for the native unit, yet a string of blanks counts as a bolus.
TEST(Dose, BolusUnits) {
  struct Case {
    const char* unit;
    bool bolus;
  };
  const Case cases[] = {
      {"mL/hr", false}, {"", false},         {"mg", true},       {"g", true},
      {"mEq", true},    {"   ", true},       {"mg/hr", false},   {"mg/hour", false},
      {"mg/min", false}, {"mg/min/kg", true}, {"mg/HR", true},   {" mL/hr", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_bolus_unit(c.unit), c.bolus) << '"' << c.unit << '"';
}

// The drug's own dose unit moves to the front and the rest of its family keeps its order, with
// "mL/hr" last. Vector equality checks that order as well as the content.
TEST(Dose, OfferedDoseUnits) {
  using Units = std::vector<std::string>;
  const Units mass = {"mcg/kg/min", "mcg/min", "mcg/kg/hr", "mcg/hr", "mg/kg/hr",
                      "mg/hr",      "mg/min",  "mg",        "g/hr",   "g",
                      "mL/hr"};
  struct Case {
    const char* drug;
    Units units;
  };
  const Case cases[] = {
      {"Norepinephrine", mass},
      {"Nicardipine", {"mg/hr", "mcg/kg/min", "mcg/min", "mcg/kg/hr", "mcg/hr", "mg/kg/hr",
                       "mg/min", "mg", "g/hr", "g", "mL/hr"}},
      {"Magnesium Sulfate", {"g/hr", "mcg/kg/min", "mcg/min", "mcg/kg/hr", "mcg/hr", "mg/kg/hr",
                             "mg/hr", "mg/min", "mg", "g", "mL/hr"}},
      {"Heparin", {"units/kg/hr", "units/hr", "units/min", "units/kg/min", "mL/hr"}},
      {"Vasopressin", {"units/min", "units/kg/hr", "units/hr", "units/kg/min", "mL/hr"}},
      {"Potassium Chloride", {"mEq/hr", "mEq/min", "mEq", "mL/hr"}},
      {"Normal Saline (0.9%)", {"mL/hr"}},
      {"Acetaminophen IV", {"mg", "mg/hr", "mg/min", "g", "mL/hr"}},
      {"Unobtainium", mass},  // served by "None"
  };
  for (const Case& c : cases) EXPECT_EQ(dose_units_for(c.drug), c.units) << c.drug;
}

// Scaling by thousands works between mcg, mg and g alone. Any other pair returns the amount
// unchanged, which is why heparin at 5 mg/hr and 100 units/mL gives 5 / 100 = 0.05 mL/hr above.
TEST(Dose, ConvertBetweenKinds) {
  struct Case {
    double amount;
    const char* from;
    const char* to;
    double result;
  };
  const Case cases[] = {
      {700, "mcg", "mg", 0.7}, {2, "g", "mg", 2000},  {0.5, "g", "mcg", 500000},
      {3, "mg", "mg", 3},      {5, "mg", "units", 5}, {5, "units", "mg", 5},
      {5, "mL", "mL", 5},      {5, "", "g", 5},       {5, "MG", "mcg", 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_to_conc_amount(c.amount, c.from, c.to), c.result) << c.from << "→" << c.to;
}

}  // namespace
}  // namespace tarnwell
