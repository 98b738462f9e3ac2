/*
 * Checks how a programmed or pushed dose is graded against a drug's soft and hard limits, and how
 * the result is put into words. An infusion program is converted to the unit of the limit before
 * it is compared, while a push is compared in its own unit. One test ties that conversion to the
 * pump's own dose arithmetic, and another walks the drug tables to see that the limits are
 * consistent with the units and ranges on offer. The last test goes through the JSON command,
 * where unreadable input has to produce level none.
 */
#include "engine/dose_limits.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/clinical/clinical_drugs.h"
#include "engine/dose.h"

namespace tarnwell {
namespace {

TEST(DoseLimits, NumbersAsThePageWritesThem) {
  struct Case {
    double x;
    const char* text;
  };
  // The text keeps four significant digits and drops trailing zeros: 833.3333333 becomes 833.3,
  // 123456 becomes 123500, and 9.9996 rounds up to 10. Very small and very large values switch to
  // exponent form.
  const Case cases[] = {
      {0, "0"},          {0.5, "0.5"},         {3, "3"},           {1500, "1500"},
      {833.3333333, "833.3"}, {21.75, "21.75"}, {0.04, "0.04"},    {123456, "123500"},
      {99999, "100000"}, {9.9996, "10"},       {1.0625, "1.063"},  {0.00012345, "0.0001234"},
      {1.5e-7, "1.5e-7"}, {2.5e21, "2.5e+21"}, {-0.125, "-0.125"}, {-2.00049, "-2"},
  };
  for (const Case& c : cases) EXPECT_EQ(dose_number_text(c.x), c.text) << c.x;
}

// A program in any unit the pump offers is turned into the rate the pump would run and checked in
// the unit of the limit; a bolus program against the bolus limit where the drug has one.
TEST(DoseLimits, InfusionProgramsCheckedInTheLimitsUnit) {
  struct Case {
    const char* drug;
    double value;
    const char* unit;
    const char* level;
    const char* dose_text;
    const char* limit_text;
  };
  // A dose equal to a limit does not exceed it: 0.5 mcg/kg/min is still ok, and 0.3 g of
  // amiodarone, exactly the 300 mg hard limit, is only soft. Conversions use 80 kg, so 60 mcg/min
  // is 60 / 80 = 0.75 mcg/kg/min. Norepinephrine has no bolus limit, so its 1 g bolus is graded as
  // a rate: 12500 mcg/kg at 833.3 mcg/kg/min corresponds to a 15 minute run.
  const Case cases[] = {
      {"Norepinephrine", 0.5, "mcg/kg/min", "ok", "0.5 mcg/kg/min", ""},
      {"Norepinephrine", 0.51, "mcg/kg/min", "soft", "0.51 mcg/kg/min", "soft limit 0.5 mcg/kg/min"},
      {"Norepinephrine", 30, "mcg/kg/min", "hard", "30 mcg/kg/min", "hard limit 3 mcg/kg/min"},
      {"Norepinephrine", 6525, "mL/hr", "hard", "21.75 mcg/kg/min", "hard limit 3 mcg/kg/min"},
      {"Norepinephrine", 60, "mcg/min", "soft", "0.75 mcg/kg/min", "soft limit 0.5 mcg/kg/min"},
      {"Norepinephrine", 0.48, "mg/hr", "ok", "0.1 mcg/kg/min", ""},
      {"Norepinephrine", 1, "g", "hard", "833.3 mcg/kg/min", "hard limit 3 mcg/kg/min"},
      {"Vasopressin", 0.2, "units/min", "hard", "0.2 units/min", "hard limit 0.1 units/min"},
      {"Amiodarone", 150, "mg", "ok", "150 mg", ""},
      {"Amiodarone", 0.3, "g", "soft", "300 mg", "soft limit 150 mg"},
      {"Amiodarone", 0.4, "g", "hard", "400 mg", "hard limit 300 mg"},
      {"Acetaminophen IV", 1.5, "g", "hard", "1500 mg", "hard limit 1000 mg"},
      {"Acetaminophen IV", 900, "mg", "ok", "900 mg", ""},
      {"Lactated Ringer's", 600, "mL/hr", "soft", "600 mL/hr", "soft limit 500 mL/hr"},
      {"Whole Blood", 1000, "mL/hr", "hard", "1000 mL/hr", "hard limit 999 mL/hr"},
  };
  for (const Case& c : cases) {
    const DrugEntry* drug = find_clinical_drug(c.drug);
    ASSERT_NE(drug, nullptr) << c.drug;
    const DoseCheck check = check_infusion(*drug, c.value, c.unit, 80);
    EXPECT_EQ(dose_level_name(check.level), c.level) << c.drug << " " << c.value << " " << c.unit;
    EXPECT_EQ(check.dose_text, c.dose_text) << c.drug << " " << c.value << " " << c.unit;
    EXPECT_EQ(check.limit_text, c.limit_text) << c.drug << " " << c.value << " " << c.unit;
  }
  // A drug without the limit a program needs, and a value that is no number, are not checked.
  EXPECT_EQ(check_infusion(*find_drug("Acetaminophen IV"), 100, "mg/hr", 80).level, DoseLevel::none);
  EXPECT_EQ(check_infusion(*find_drug("None"), 5, "mL/hr", 80).level, DoseLevel::none);
  // NaN compares false with any limit, so a plain comparison would let it through as ok; the
  // expected answer is none.
  EXPECT_EQ(check_infusion(*find_drug("Insulin"), std::nan(""), "units/hr", 80).level, DoseLevel::none);
}

// The check must agree with what the pump then runs: the rate it would set for a program, read
// back in the limit's unit, is the dose the check named.
TEST(DoseLimits, InfusionCheckAgreesWithThePump) {
  // Sends the value 3 through each unit a drug offers and compares two routes to the same dose:
  // the pump's conversion to mL/hr and back, and the check's own figure. Drugs without a rate
  // limit are skipped because there is no limit unit to read back in.
  for (const DrugEntry& drug : DRUG_LIBRARY) {
    if (drug.rate_limit.hard == 0) continue;
    for (const std::string& unit : dose_units_for(drug.name)) {
      // Where the drug has a bolus limit, a bolus program is graded by its amount and not by its
      // rate, so the comparison below would not apply.
      if (is_bolus_unit(unit) && drug.bolus_limit.hard != 0) continue;
      const double value = 3;
      // A program in mL/hr already is the pump rate and needs no conversion.
      const double rate = unit == "mL/hr" ? value : ml_hr_from_dose(drug.name, value, unit, 72).rate_ml_hr;
      const double run = dose_from_rate(drug.name, rate, drug.rate_limit.unit, 72);
      const DoseCheck check = check_infusion(drug, value, unit, 72);
      // The fixed part allows a difference of just over half a hundredth, and the relative part
      // leaves room for floating-point error in large doses.
      EXPECT_NEAR(check.dose, run, 0.0051 + run * 1e-9) << drug.name << " in " << unit;
    }
  }
}

TEST(DoseLimits, PushesAndSummaries) {
  struct Case {
    const char* drug;
    double amount;
    const char* level;
    const char* dose_text;
    const char* limit_text;
  };
  // As with infusions, an amount equal to the soft limit is ok: 20 mcg of epinephrine passes, 30
  // is soft, and 60 is above the hard limit of 50.
  const Case cases[] = {
      {"Epinephrine", 20, "ok", "20 mcg", ""},
      {"Epinephrine", 30, "soft", "30 mcg", "soft limit 20 mcg"},
      {"Epinephrine", 60, "hard", "60 mcg", "hard limit 50 mcg"},
      {"Adenosine", 18, "soft", "18 mg", "soft limit 12 mg"},
      {"Naloxone", 0.4, "ok", "0.4 mg", ""},
      {"Packed Red Cells", 1250, "hard", "1250 mL", "hard limit 1200 mL"},
  };
  for (const Case& c : cases) {
    const DoseCheck check = check_push(*find_clinical_push(c.drug), c.amount);
    EXPECT_EQ(dose_level_name(check.level), c.level) << c.drug;
    EXPECT_EQ(check.dose_text, c.dose_text) << c.drug;
    EXPECT_EQ(check.limit_text, c.limit_text) << c.drug;
  }
  EXPECT_EQ(push_limits_text(*find_push("Hydromorphone")), "Limits: soft 2 \u00B7 hard 4 mg");
  EXPECT_EQ(infusion_limits_text(*find_drug("Norepinephrine")), "Limits: rate soft 0.5 \u00B7 hard 3 mcg/kg/min");
  EXPECT_EQ(infusion_limits_text(*find_drug("Amiodarone")),
            "Limits: rate soft 60 \u00B7 hard 150 mg/hr; bolus soft 150 \u00B7 hard 300 mg");
  // With only a hard limit, the soft place shows a dash, and the rate part is left out altogether.
  // The escapes in these strings are a middle dot and an em dash.
  EXPECT_EQ(infusion_limits_text(*find_drug("Acetaminophen IV")), "Limits: bolus soft \u2014 \u00B7 hard 1000 mg");
  EXPECT_EQ(infusion_limits_text(*find_drug("None")), "No dose limits for this drug.");
}

TEST(DoseLimits, UsualUnits) {
  struct Case {
    const char* drug;
    const char* unit;
    bool usual;
  };
  // The None entry accepts mg as usual, so having no drug selected does not mark a unit as
  // unusual.
  const Case cases[] = {
      {"Norepinephrine", "mcg/min", true}, {"Norepinephrine", "mg/hr", false}, {"Norepinephrine", "mL/hr", true},
      {"Amiodarone", "mg", true},          {"Normal Saline (0.9%)", "mL/hr", true}, {"None", "mg", true},
  };
  for (const Case& c : cases) EXPECT_EQ(usual_unit(*find_drug(c.drug), c.unit), c.usual) << c.drug << " " << c.unit;
}

// Every drug either table offers has limits in one of its own units, soft below hard, and every
// push's limits sit inside the range the box gives.
TEST(DoseLimits, EveryOfferedDrugHasSaneLimits) {
  for (const DrugEntry& d : clinical_drug_library()) {
    if (!d.pump || d.name == "None") continue;
    std::vector<std::string> units = dose_units_for(d.name);
    EXPECT_TRUE(d.rate_limit.hard != 0 || d.bolus_limit.hard != 0) << d.name;
    for (const DoseLimit* l : {&d.rate_limit, &d.bolus_limit}) {
      // A hard limit of 0 means the drug has no limit of that kind. The check above requires at
      // least one of the two to be set. A soft limit of 0 beside a real hard limit still passes
      // the comparison below.
      if (l->hard == 0) continue;
      EXPECT_NE(std::find(units.begin(), units.end(), l->unit), units.end()) << d.name << " " << l->unit;
      EXPECT_LT(l->soft, l->hard) << d.name;
    }
    // Blank entries in `usual_units` are unused places and are skipped; the others must be units
    // the pump offers for this drug.
    for (std::string_view u : d.usual_units) {
      if (!u.empty()) {
        EXPECT_NE(std::find(units.begin(), units.end(), u), units.end()) << d.name << " " << u;
      }
    }
  }
  for (const PushEntry& p : clinical_push_library()) {
    EXPECT_GT(p.hard_limit, 0) << p.name;
    EXPECT_LT(p.soft_limit, p.hard_limit) << p.name;
    // Together these give min <= soft < hard <= max, so an amount at either limit still lies
    // within the range the box gives.
    EXPECT_GE(p.soft_limit, p.min) << p.name;
    EXPECT_LE(p.hard_limit, p.max) << p.name;
  }
}

// The command reads what the page sends and answers level none to anything it cannot read.
TEST(DoseLimits, CheckDoseCommand) {
  // The inputs are json and not strings or numbers, so a row can pass null or the wrong type.
  // `answer` is the exact dumped text, which also fixes the order of the keys and the way a whole
  // dose is written, such as 2.0.
  struct Case {
    json route, drug, program;
    const char* answer;
  };
  // A number sent as text is read, so "4" gives 4.0, but "lots" gives none. A pump program needs
  // its unit, while a push does without one. The remaining none rows cover an unknown route, a
  // drug with no push entry, a null drug and a null program.
  const Case cases[] = {
      {"pump", "Norepinephrine", {{"value", 60}, {"unit", "mcg/min"}, {"weight_kg", 80}},
       R"({"level":"soft","dose":0.75,"unit":"mcg/kg/min","dose_text":"0.75 mcg/kg/min",)"
       R"("limit_text":"soft limit 0.5 mcg/kg/min"})"},
      // No weight: a weight-based figure counts 1 kg.
      {"pump", "Norepinephrine", {{"value", 2}, {"unit", "mcg/min"}, {"weight_kg", nullptr}},
       R"({"level":"soft","dose":2.0,"unit":"mcg/kg/min","dose_text":"2 mcg/kg/min",)"
       R"("limit_text":"soft limit 0.5 mcg/kg/min"})"},
      {"push", "Glucagon", {{"value", "4"}},
       R"({"level":"ok","dose":4.0,"unit":"mg","dose_text":"4 mg","limit_text":""})"},
      {"push", "Norepinephrine", {{"value", 4}}, R"({"level":"none"})"},
      {"pump", "Norepinephrine", {{"value", 4}}, R"({"level":"none"})"},
      {"pump", "Norepinephrine", {{"value", "lots"}, {"unit", "mcg/min"}}, R"({"level":"none"})"},
      {"drip", "Norepinephrine", {{"value", 4}, {"unit", "mcg/min"}}, R"({"level":"none"})"},
      {"push", nullptr, {{"value", 4}}, R"({"level":"none"})"},
      {"push", "Epinephrine", nullptr, R"({"level":"none"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_dose(c.route, c.drug, c.program).dump(), c.answer) << c.route << " " << c.drug << " " << c.program;
}

}  // namespace
}  // namespace tarnwell
