/*
 * Guards the drug tables against edits that land on the wrong row. Some tests pin order, lookup
 * and chosen values; another counts how many entries carry a field, so an extra or dropped value
 * is noticed even where no single value is pinned. Class membership is compared between the base
 * library and the clinical one, and the catalog test checks the JSON made from the library, down
 * to key order and number format. Values are compared exactly, so a changed drug constant needs a
 * matching change here.
 */
#include "engine/drugs.h"

#include "engine/clinical/clinical_drugs.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

// One effect field of an entry by its name in the tables; curves as "analgesia.emax" etc.
double field(const DrugEntry& e, std::string_view name) {
  // Names are matched one by one as text, so a new effect field needs a line here before a table
  // below can refer to it.
  if (name == "concentration") return e.concentration;
  if (name == "bolus_minutes") return e.bolus_minutes;
  if (name == "onset_min") return e.onset_min;
  if (name == "half_life_min") return e.half_life_min;
  if (name == "map_max") return e.map_max;
  if (name == "kd") return e.kd;
  if (name == "hr_shift") return e.hr_shift;
  if (name == "map_per_unit") return e.map_per_unit;
  if (name == "hr_per_unit") return e.hr_per_unit;
  if (name == "fluid_map") return e.fluid_map;
  if (name == "redistribute_min") return e.redistribute_min;
  if (name == "edema_per_ml") return e.edema_per_ml;
  if (name == "edema_per_unit") return e.edema_per_unit;
  if (name == "glucose_per_unit") return e.glucose_per_unit;
  if (name == "k_per_unit") return e.k_per_unit;
  if (name == "membrane_per_unit") return e.membrane_per_unit;
  // The return type turns this into a double, so a set flag reads as 1 and can share a table with
  // the numeric fields.
  if (name == "needs_urine") return e.needs_urine;
  if (name == "hemostasis") return e.hemostasis;
  if (name == "hemostasis_ec50") return e.hemostasis_ec50;
  if (name == "paralytic") return e.paralytic;
  if (name == "paralytic_ec50") return e.paralytic_ec50;
  if (name == "bronchodilation.emax") return e.bronchodilation.emax;
  if (name == "bronchodilation.ec50") return e.bronchodilation.ec50;
  if (name == "analgesia.emax") return e.analgesia.emax;
  if (name == "analgesia.ec50") return e.analgesia.ec50;
  if (name == "antipyretic.emax") return e.antipyretic.emax;
  if (name == "antipyretic.ec50") return e.antipyretic.ec50;
  // The two rows for breathing and consciousness use the short names "rr" and "gcs", without the
  // member's prefix.
  if (name == "rr") return e.effect_rr;
  if (name == "gcs") return e.effect_gcs;
  // Records a failure and lets the test go on. Without it a misspelt name would return 0 and
  // quietly satisfy a row that expects 0, such as ketamine's "rr".
  ADD_FAILURE() << "no field " << name;
  return 0;
}

TEST(DrugLibrary, OrderGroupsAndLookup) {
  // ASSERT rather than EXPECT, because the fixed indexes further down would read past the end of a
  // shorter table.
  ASSERT_EQ(DRUG_LIBRARY.size(), 52u);
  std::vector<std::string_view> groups;
  // Adds a group just when it differs from the previous entry's. A group split into two separate
  // runs would therefore appear twice and fail the comparison, which proves that the entries of a
  // group stand together.
  for (const DrugEntry& e : DRUG_LIBRARY)
    if (groups.empty() || groups.back() != e.group) groups.push_back(e.group);
  EXPECT_EQ(groups, (std::vector<std::string_view>{
                        "None", "Pressors / inotropes", "Vasodilators",
                        "Sedation / analgesia / paralysis", "RSI", "Rate / rhythm",
                        "Fluids / electrolytes", "Other infusions"}));

  // Fixed positions catch a row that moved across a group border, which neither the total of 52
  // nor the list of groups would show.
  EXPECT_EQ(DRUG_LIBRARY[1].name, "Norepinephrine");
  EXPECT_EQ(DRUG_LIBRARY[23].name, "Etomidate");
  EXPECT_EQ(DRUG_LIBRARY[30].name, "Normal Saline (0.9%)");
  EXPECT_EQ(DRUG_LIBRARY[44].name, "Heparin");

  // Lookup is by exact name: case, a trailing space and the empty string each give a null pointer,
  // so callers of find_drug have to check before they use the result.
  ASSERT_NE(find_drug("Lactated Ringer's"), nullptr);
  EXPECT_EQ(find_drug("Lactated Ringer's")->name, "Lactated Ringer's");
  EXPECT_EQ(find_drug("norepinephrine"), nullptr);  // names are case-sensitive
  EXPECT_EQ(find_drug("Norepinephrine "), nullptr);
  EXPECT_EQ(find_drug(""), nullptr);
  // The variant that does not return null: an unknown name gets the "None" entry, whose
  // concentration is 0.
  EXPECT_EQ(drug_or_none("Unobtainium").name, "None");
  EXPECT_EQ(drug_or_none("Insulin").name, "Insulin");

  // "none" is itself a valid error state, meaning no alarm; the empty string is not.
  EXPECT_TRUE(is_error_state("none"));
  EXPECT_TRUE(is_error_state("empty_bag"));
  EXPECT_FALSE(is_error_state("Occlusion"));
  EXPECT_FALSE(is_error_state(""));
}

// The concentration's unit and the dose unit may differ in scale: rocuronium is held in mg/mL but
// dosed in mcg/kg/min, and magnesium in mg/mL but dosed in g/hr. Changing one column without the
// other two shifts rates by a factor of a thousand.
TEST(DrugLibrary, DosingRows) {
  struct Case {
    const char* drug;
    double concentration;
    const char* unit;
    const char* dose_unit;
  };
  const Case cases[] = {
      {"None", 0, "mcg/mL", "mcg/kg/min"},
      {"Vasopressin", 0.2, "units/mL", "units/min"},
      {"Phenylephrine", 80, "mcg/mL", "mcg/min"},
      {"Dopamine", 1600, "mcg/mL", "mcg/kg/min"},
      {"Nicardipine", 0.1, "mg/mL", "mg/hr"},
      {"Propofol", 10000, "mcg/mL", "mcg/kg/min"},
      {"Ketamine", 10, "mg/mL", "mg/kg/hr"},
      {"Rocuronium", 1, "mg/mL", "mcg/kg/min"},
      {"Succinylcholine", 20, "mg/mL", "mg"},
      {"Amiodarone", 1.8, "mg/mL", "mg/hr"},
      {"Esmolol", 10, "mg/mL", "mcg/kg/min"},
      {"D50W", 0.5, "g/mL", "g/hr"},
      {"Magnesium Sulfate", 8, "mg/mL", "g/hr"},
      {"Potassium Chloride", 0.2, "mEq/mL", "mEq/hr"},
      {"Heparin", 100, "units/mL", "units/kg/hr"},
      {"Octreotide", 5, "mcg/mL", "mcg/hr"},
      {"Pantoprazole", 0.4, "mg/mL", "mg/hr"},
      {"Mannitol 20%", 1, "mL/mL", "mL/hr"},
      {"Acetaminophen IV", 10, "mg/mL", "mg"},
  };
  for (const Case& c : cases) {
    const DrugEntry* e = find_drug(c.drug);
    // Ends the whole test on an unknown name, since the next lines dereference the pointer.
    ASSERT_NE(e, nullptr) << c.drug;
    EXPECT_EQ(e->concentration, c.concentration) << c.drug;
    EXPECT_EQ(e->unit, c.unit) << c.drug;
    EXPECT_EQ(e->dose_unit, c.dose_unit) << c.drug;
  }
  // These two are not offered on a pump, so their effect depends on onset and half-life instead of
  // a running rate.
  for (const char* rsi : {"Etomidate", "Succinylcholine"}) {
    EXPECT_FALSE(find_drug(rsi)->pump) << rsi;
    EXPECT_EQ(find_drug(rsi)->onset_min, 0.5) << rsi;
  }
  EXPECT_EQ(find_drug("Etomidate")->half_life_min, 8);
  EXPECT_EQ(find_drug("Succinylcholine")->half_life_min, 5);
}

// Samples at least one value for most fields. The sign carries the direction: norepinephrine's
// map_max is positive, while nitroprusside's map_per_unit of -12 lowers pressure. Ketamine's "rr"
// of 0 pins the absence of an effect that the opioids listed here do have.
TEST(DrugLibrary, EffectFields) {
  struct Case {
    const char* drug;
    const char* field;
    double value;
  };
  const Case cases[] = {
      // Hemodynamics.
      {"Norepinephrine", "map_max", 38},
      {"Norepinephrine", "kd", 0.05},
      {"Epinephrine", "hr_shift", 48},
      {"Vasopressin", "hr_shift", -2},
      {"Phenylephrine", "kd", 40},
      {"Dopamine", "map_max", 26},
      {"Dobutamine", "hr_per_unit", 2.2},
      {"Nitroprusside", "map_per_unit", -12},
      {"Dexmedetomidine", "hr_per_unit", -8},
      {"Etomidate", "map_per_unit", -2},
      {"Succinylcholine", "hr_per_unit", -6},
      {"Amiodarone", "hr_per_unit", -0.25},
      {"Esmolol", "map_per_unit", -0.08},
      {"Calcium Chloride", "map_per_unit", 4},
      {"Albuterol (continuous neb)", "hr_per_unit", 0.8},
      {"Mannitol 20%", "map_per_unit", -0.004},
      // Fluids, labs, bleeding.
      {"Nitroglycerin", "edema_per_unit", -0.012},
      {"Plasma-Lyte", "fluid_map", 0.008},
      {"3% Saline", "redistribute_min", 40},
      {"D10W", "glucose_per_unit", 0.045},
      {"Albumin 5%", "edema_per_ml", 0.004},
      {"Calcium Gluconate", "membrane_per_unit", 0.12},
      {"Sodium Bicarbonate", "k_per_unit", -0.0005},
      {"Insulin", "glucose_per_unit", -0.55},
      {"Furosemide", "needs_urine", 1},
      {"Furosemide", "k_per_unit", -0.0004},
      {"Heparin", "hemostasis", -0.3},
      {"Heparin", "hemostasis_ec50", 12},
      {"TXA", "hemostasis_ec50", 100},
      {"Mannitol 20%", "edema_per_ml", -0.002},
      // Sedation, paralysis, airway, pain, fever.
      {"Epinephrine", "bronchodilation.ec50", 0.05},
      {"Fentanyl", "rr", -4},
      {"Fentanyl", "analgesia.ec50", 0.8},
      {"Midazolam", "rr", -0.06},
      {"Ketamine", "rr", 0},
      {"Ketamine", "gcs", -4},
      {"Ketamine", "analgesia.emax", 5},
      {"Hydromorphone", "rr", -5},
      {"Lorazepam", "gcs", -2},
      {"Cisatracurium", "paralytic_ec50", 1.5},
      {"Succinylcholine", "paralytic", 1},
      {"Etomidate", "rr", -14},
      {"Magnesium Sulfate", "bronchodilation.emax", 0.45},
      {"Acetaminophen IV", "antipyretic.ec50", 1500},
      {"Acetaminophen IV", "analgesia.ec50", 1200},
  };
  for (const Case& c : cases) {
    const DrugEntry* e = find_drug(c.drug);
    ASSERT_NE(e, nullptr) << c.drug;
    EXPECT_EQ(field(*e, c.field), c.value) << c.drug << " " << c.field;
  }
}

// How many entries carry each field: a value on the wrong row shows up here.
TEST(DrugLibrary, FieldsCarriedByTheRightNumberOfDrugs) {
  // Expected number of entries whose value for this field is not zero.
  struct Case {
    const char* field;
    int drugs;
  };
  const Case cases[] = {
      {"map_max", 5},         {"kd", 5},
      {"hr_shift", 5},        {"map_per_unit", 22},
      {"hr_per_unit", 19},    {"fluid_map", 7},
      {"redistribute_min", 7}, {"edema_per_ml", 7},
      {"edema_per_unit", 2},  {"glucose_per_unit", 4},
      {"k_per_unit", 5},      {"membrane_per_unit", 2},
      {"needs_urine", 1},     {"hemostasis", 4},
      {"hemostasis_ec50", 4}, {"paralytic", 4},
      {"paralytic_ec50", 4},  {"bronchodilation.emax", 4},
      {"analgesia.emax", 6},  {"antipyretic.emax", 1},
      {"rr", 7},              {"gcs", 9},
      {"onset_min", 45},      {"half_life_min", 45},
      {"bolus_minutes", 1},
  };
  for (const Case& c : cases) {
    int n = 0;
    // The comparison yields 0 or 1, so the sum counts entries. An explicit 0 and an unset field
    // look the same, and negative values count like positive ones. A value moved to a row that had
    // none leaves the count as it was; the pinned values in EffectFields are the check for that.
    for (const DrugEntry& e : DRUG_LIBRARY) n += field(e, c.field) != 0;
    EXPECT_EQ(n, c.drugs) << c.field;
  }
}

// The model asks for a class by a drug's name in either table: the calibrated copy of a written
// entry must keep its classes, and a class reaches exactly the drugs it names.
TEST(DrugLibrary, ClassesFollowTheDrugIntoEveryTable) {
  for (const DrugEntry& e : DRUG_LIBRARY) {
    ASSERT_NE(find_clinical_drug(e.name), nullptr) << e.name;
    // Compares the whole bit set, so a class that is lost and a class that is gained in the
    // clinical copy both fail.
    EXPECT_EQ(find_clinical_drug(e.name)->classes.bits, e.classes.bits) << e.name;
  }
  struct Case {
    DrugClass cls;
    std::set<std::string> drugs;
  };
  // The sets are exact: a drug too many fails just like one too few. Classes overlap, as esmolol
  // is in three of the four, so one entry may carry several bits.
  const Case cases[] = {
      {DrugClass::opioid, {"Fentanyl", "Morphine", "Hydromorphone"}},
      {DrugClass::beta_blocker, {"Esmolol", "Labetalol"}},
      {DrugClass::av_nodal, {"Adenosine", "Diltiazem", "Esmolol", "Labetalol"}},
      {DrugClass::rate_treatment,
       {"Esmolol", "Atropine", "Dopamine", "Diltiazem", "Labetalol", "Lidocaine", "Amiodarone", "Dobutamine",
        "Epinephrine"}},
  };
  for (const Case& c : cases) {
    std::set<std::string> found;
    // Goes through the clinical library, which also holds each base drug, but asks drug_classes by
    // name, so the lookup is tested along with the data.
    for (const DrugEntry& e : clinical_drug_library())
      if (drug_classes(e.name).has(c.cls)) found.insert(std::string(e.name));
    // A scoped enum has no stream output of its own, hence the cast to a number for the message.
    EXPECT_EQ(found, c.drugs) << static_cast<unsigned>(c.cls);
  }
  // A name without classes gives an empty set of bits instead of an error, and the lookup is
  // case-sensitive here too.
  EXPECT_EQ(drug_classes("Metoprolol").bits, 0u);
  EXPECT_EQ(drug_classes("fentanyl").bits, 0u);
}

TEST(DrugCatalog, RowsAndKeys) {
  const json catalog = drug_catalog();
  // 50 rows are the library's 52 entries less the two of the "RSI" group, which the catalog leaves
  // out.
  ASSERT_EQ(catalog.size(), 50u);
  EXPECT_EQ(catalog.front()["name"], "None");
  EXPECT_EQ(catalog.front()["concentration"], 0.0);
  EXPECT_EQ(catalog.back()["name"], "Acetaminophen IV");

  std::vector<std::string> keys;
  for (auto it = catalog[1].begin(); it != catalog[1].end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so the check holds just as long as the json type keeps keys in
  // the order they were inserted.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "group", "unit", "dose_unit", "dose_units",
                                            "concentration", "bolus_minutes", "limits", "limits_text"}));
  // Compares the serialized text, which also fixes number formats: the concentration appears as
  // 16.0, and the hard limit is 3.0 as a number but "3" inside limits_text. A bolus time of 0 in
  // the library appears as null.
  EXPECT_EQ(catalog[1].dump(),
            R"({"name":"Norepinephrine","group":"Pressors / inotropes","unit":"mcg/mL",)"
            R"("dose_unit":"mcg/kg/min","dose_units":["mcg/kg/min","mcg/min","mcg/kg/hr",)"
            R"("mcg/hr","mg/kg/hr","mg/hr","mg/min","mg","g/hr","g","mL/hr"],)"
            R"("concentration":16.0,"bolus_minutes":null,)"
            R"("limits":{"rate":{"unit":"mcg/kg/min","soft":0.5,"hard":3.0},"bolus":null,)"
            R"("usual_units":["mcg/kg/min","mcg/min"]},"limits_text":"Limits: rate soft 0.5 · hard 3 mcg/kg/min"})");

  std::set<std::string> names;
  for (const json& row : catalog) {
    const std::string name = row["name"];
    names.insert(name);
    EXPECT_NE(row["group"], "RSI") << name;
    // The one entry with a bolus time of its own, and with a short unit list instead of the full
    // mass family.
    if (name == "Acetaminophen IV") {
      EXPECT_EQ(row["bolus_minutes"], 15.0);
      EXPECT_EQ(row["dose_units"], json({"mg", "mg/hr", "mg/min", "g", "mL/hr"}));
    } else {
      EXPECT_TRUE(row["bolus_minutes"].is_null()) << name;
    }
    // For a fluid whose amount is the volume itself, a dose and a rate are the same thing, so
    // mL/hr is the sole unit offered.
    if (row["unit"] == "mL/mL") {
      EXPECT_EQ(row["dose_units"], json({"mL/hr"})) << name;
    }
  }
  // The set drops duplicates, so a size equal to the row count proves the names are unique.
  EXPECT_EQ(names.size(), 50u);
  EXPECT_FALSE(names.contains("Etomidate"));
  EXPECT_FALSE(names.contains("Succinylcholine"));
}

}  // namespace
}  // namespace tarnwell
