/*
 * Holds the compile-time infusion drug table and answers questions about it: an entry by name, a
 * drug's classes, and the catalog rows for the page. Lookups in the table share one exact,
 * case-sensitive scan, which the compile-time checks also use to prove that names are unique.
 * Class lookups work on a different table, the clinical library, filtered once and then kept. The
 * catalog walks the table in order and asks helpers for the dose units and limit texts, so an
 * edited limit reaches the page without a change to the row code.
 */
#include "engine/drugs.h"

#include <algorithm>
#include <vector>

#include "engine/clinical/clinical_drugs.h"
#include "engine/dose.h"
#include "engine/dose_limits.h"

namespace tarnwell {

namespace {
constexpr std::string_view kPressors = "Pressors / inotropes";
constexpr std::string_view kVasodilators = "Vasodilators";
// Bag and dose may use different mass units. Rocuronium's bag is in mg/mL and its dose in
// mcg/kg/min: 12 mcg/kg/min at 80 kg is 960 mcg/min, or 57.6 mg/hr, which is 57.6 mL/hr from a 1
// mg/mL bag.
constexpr std::string_view kSedation = "Sedation / analgesia / paralysis";
// Both entries of this group have `pump` false and no limits, so the group does not appear in the
// pump catalog, though the drugs can still be found by name.
constexpr std::string_view kRsi = "RSI";
// Amiodarone shows why a drug can need two limits. A 150 mg bolus over the default 15 minutes runs
// at 600 mg/hr, far above the hard rate limit of 150 mg/hr, yet it only reaches the soft bolus
// limit of 150 mg without crossing it.
constexpr std::string_view kRateRhythm = "Rate / rhythm";
// Plain fluids use 1 mL/mL with a dose in mL/hr, which makes dose and pump rate the same number.
// D50W is dosed in grams instead: 25 g/hr at 0.5 g/mL is 50 mL/hr.
constexpr std::string_view kFluids = "Fluids / electrolytes";
// Also the group a catalog row gets when its entry has none.
constexpr std::string_view kOther = "Other infusions";
}  // namespace

// Library order is the order of the pump drop-down and of every walk over the library. Effect
// coefficients are per unit of the drug's native dose unit.
constexpr std::array<DrugEntry, kDrugCount> DRUG_LIBRARY = {{
    {.name = "None", .group = "None", .concentration = 0, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min"},

    // Pressors / inotropes.
    {.name = "Norepinephrine", .group = kPressors, .concentration = 16, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .onset_min = 1, .half_life_min = 2.5, .map_max = 38, .kd = 0.05, .hr_shift = 6,
     .rate_limit = {"mcg/kg/min", 0.5, 3}, .usual_units = {"mcg/kg/min", "mcg/min"}},
    {.name = "Epinephrine", .group = kPressors, .concentration = 4, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .classes = DrugClass::rate_treatment, .onset_min = 0.8, .half_life_min = 2,
     .map_max = 40, .kd = 0.04, .hr_shift = 48,
     .bronchodilation = {0.85, 0.05},
     .rate_limit = {"mcg/kg/min", 0.5, 2}, .usual_units = {"mcg/kg/min", "mcg/min"}},
    {.name = "Vasopressin", .group = kPressors, .concentration = 0.2, .unit = "units/mL",
     .dose_unit = "units/min", .onset_min = 5, .half_life_min = 15, .map_max = 16, .kd = 0.02, .hr_shift = -2,
     .rate_limit = {"units/min", 0.04, 0.1}, .usual_units = {"units/min", "units/hr"}},
    {.name = "Phenylephrine", .group = kPressors, .concentration = 80, .unit = "mcg/mL",
     .dose_unit = "mcg/min", .onset_min = 0.8, .half_life_min = 15, .map_max = 30, .kd = 40, .hr_shift = -14,
     .rate_limit = {"mcg/min", 200, 400}, .usual_units = {"mcg/min", "mcg/kg/min"}},
    {.name = "Dopamine", .group = kPressors, .concentration = 1600, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .classes = DrugClass::rate_treatment, .onset_min = 2, .half_life_min = 2,
     .map_max = 26, .kd = 8, .hr_shift = 28,
     .rate_limit = {"mcg/kg/min", 20, 50}, .usual_units = {"mcg/kg/min"}},
    {.name = "Dobutamine", .group = kPressors, .concentration = 1000, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .classes = DrugClass::rate_treatment, .onset_min = 2, .half_life_min = 2.5,
     .map_per_unit = -0.6, .hr_per_unit = 2.2,
     .rate_limit = {"mcg/kg/min", 20, 40}, .usual_units = {"mcg/kg/min"}},
    {.name = "Milrinone", .group = kPressors, .concentration = 200, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .onset_min = 10, .half_life_min = 120, .map_per_unit = -8, .hr_per_unit = 16,
     .rate_limit = {"mcg/kg/min", 0.75, 1}, .usual_units = {"mcg/kg/min"}},

    // Vasodilators.
    {.name = "Nicardipine", .group = kVasodilators, .concentration = 0.1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .onset_min = 8, .half_life_min = 45, .map_per_unit = -3.2, .hr_per_unit = 0.8,
     .rate_limit = {"mg/hr", 15, 20}, .usual_units = {"mg/hr"}},
    {.name = "Nitroglycerin", .group = kVasodilators, .concentration = 200, .unit = "mcg/mL",
     .dose_unit = "mcg/min", .onset_min = 2, .half_life_min = 5, .map_per_unit = -0.35, .hr_per_unit = 0.15,
     .edema_per_unit = -0.012, .analgesia = {4.5, 40},
     .rate_limit = {"mcg/min", 200, 400}, .usual_units = {"mcg/min", "mcg/kg/min"}},
    {.name = "Nitroprusside", .group = kVasodilators, .concentration = 200, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .onset_min = 0.5, .half_life_min = 2, .map_per_unit = -12, .hr_per_unit = 8,
     .rate_limit = {"mcg/kg/min", 3, 10}, .usual_units = {"mcg/kg/min"}},
    {.name = "Clevidipine", .group = kVasodilators, .concentration = 0.5, .unit = "mg/mL",
     .dose_unit = "mg/hr", .onset_min = 2, .half_life_min = 8, .map_per_unit = -3, .hr_per_unit = 0.6,
     .rate_limit = {"mg/hr", 21, 32}, .usual_units = {"mg/hr"}},

    // Sedation, analgesia and paralysis.
    {.name = "Fentanyl", .group = kSedation, .concentration = 10, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/hr", .classes = DrugClass::opioid, .onset_min = 3, .half_life_min = 30,
     .map_per_unit = -1.2, .analgesia = {3.5, 0.8}, .effect_rr = -4,
     .effect_gcs = -1.5,
     .rate_limit = {"mcg/kg/hr", 3, 10}, .usual_units = {"mcg/kg/hr", "mcg/hr"}},
    {.name = "Propofol", .group = kSedation, .concentration = 10000, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .onset_min = 1, .half_life_min = 8,
     .map_per_unit = -0.35, .effect_rr = -0.3, .effect_gcs = -0.25,
     .rate_limit = {"mcg/kg/min", 50, 80}, .usual_units = {"mcg/kg/min", "mg/kg/hr"}},
    {.name = "Midazolam", .group = kSedation, .concentration = 1000, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/hr", .onset_min = 3, .half_life_min = 90,
     .map_per_unit = -0.8, .effect_rr = -0.06, .effect_gcs = -0.08,
     .rate_limit = {"mcg/kg/hr", 100, 200}, .usual_units = {"mcg/kg/hr", "mg/hr"}},
    {.name = "Ketamine", .group = kSedation, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mg/kg/hr", .onset_min = 0.5, .half_life_min = 15, .map_per_unit = 1.5, .hr_per_unit = 4,
     .bronchodilation = {0.35, 0.8}, .analgesia = {5, 0.3}, .effect_gcs = -4,
     .rate_limit = {"mg/kg/hr", 2, 5}, .usual_units = {"mg/kg/hr"}},
    {.name = "Dexmedetomidine", .group = kSedation, .concentration = 4, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/hr", .onset_min = 8, .half_life_min = 120,
     .map_per_unit = -2.5, .hr_per_unit = -8, .effect_gcs = -3,
     .rate_limit = {"mcg/kg/hr", 1.5, 2}, .usual_units = {"mcg/kg/hr"}},
    {.name = "Morphine", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .classes = DrugClass::opioid, .onset_min = 6, .half_life_min = 150,
     .map_per_unit = -0.8, .hr_per_unit = -0.4, .analgesia = {4, 3},
     .effect_rr = -1, .effect_gcs = -0.5,
     .rate_limit = {"mg/hr", 10, 20}, .usual_units = {"mg/hr"}},
    {.name = "Hydromorphone", .group = kSedation, .concentration = 0.2, .unit = "mg/mL",
     .dose_unit = "mg/hr", .classes = DrugClass::opioid, .onset_min = 6, .half_life_min = 150,
     .map_per_unit = -2, .hr_per_unit = -1, .analgesia = {4, 0.6},
     .effect_rr = -5, .effect_gcs = -2,
     .rate_limit = {"mg/hr", 3, 5}, .usual_units = {"mg/hr"}},
    {.name = "Lorazepam", .group = kSedation, .concentration = 0.2, .unit = "mg/mL",
     .dose_unit = "mg/hr", .onset_min = 8, .half_life_min = 480,
     .map_per_unit = -0.6, .effect_rr = -1, .effect_gcs = -2,
     .rate_limit = {"mg/hr", 4, 10}, .usual_units = {"mg/hr"}},
    {.name = "Rocuronium", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .onset_min = 1.2, .half_life_min = 40, .paralytic = true, .paralytic_ec50 = 4,
     .rate_limit = {"mcg/kg/min", 12, 16}, .usual_units = {"mcg/kg/min"}},
    {.name = "Cisatracurium", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .onset_min = 3, .half_life_min = 50, .paralytic = true, .paralytic_ec50 = 1.5,
     .rate_limit = {"mcg/kg/min", 3, 10}, .usual_units = {"mcg/kg/min"}},
    {.name = "Vecuronium", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .onset_min = 3, .half_life_min = 35, .paralytic = true, .paralytic_ec50 = 0.8,
     .rate_limit = {"mcg/kg/min", 1.2, 2}, .usual_units = {"mcg/kg/min"}},

    // Rapid sequence intubation: push doses only, with their own onset and half-life.
    {.name = "Etomidate", .group = kRsi, .concentration = 2, .unit = "mg/mL", .dose_unit = "mg",
     .pump = false, .onset_min = 0.5, .half_life_min = 8, .map_per_unit = -2, .effect_rr = -14,
     .effect_gcs = -10},
    {.name = "Succinylcholine", .group = kRsi, .concentration = 20, .unit = "mg/mL",
     .dose_unit = "mg", .pump = false, .onset_min = 0.5, .half_life_min = 5, .hr_per_unit = -6,
     .paralytic = true, .paralytic_ec50 = 0.6},

    // Rate and rhythm.
    {.name = "Amiodarone", .group = kRateRhythm, .concentration = 1.8, .unit = "mg/mL",
     .dose_unit = "mg/hr", .classes = DrugClass::rate_treatment, .onset_min = 20, .half_life_min = 240,
     .hr_per_unit = -0.25,
     .rate_limit = {"mg/hr", 60, 150}, .bolus_limit = {"mg", 150, 300}, .usual_units = {"mg/hr", "mg/min", "mg"}},
    {.name = "Lidocaine", .group = kRateRhythm, .concentration = 8, .unit = "mg/mL",
     .dose_unit = "mg/min", .classes = DrugClass::rate_treatment, .onset_min = 2, .half_life_min = 100,
     .hr_per_unit = -4,
     .rate_limit = {"mg/min", 3, 4}, .usual_units = {"mg/min"}},
    {.name = "Diltiazem", .group = kRateRhythm, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .classes = DrugClass::av_nodal | DrugClass::rate_treatment,
     .onset_min = 4, .half_life_min = 120,
     .map_per_unit = -0.6, .hr_per_unit = -1.4,
     .rate_limit = {"mg/hr", 15, 20}, .usual_units = {"mg/hr"}},
    {.name = "Esmolol", .group = kRateRhythm, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .classes = DrugClass::av_nodal | DrugClass::beta_blocker | DrugClass::rate_treatment,
     .onset_min = 1, .half_life_min = 9,
     .map_per_unit = -0.08, .hr_per_unit = -0.35,
     .rate_limit = {"mcg/kg/min", 200, 300}, .usual_units = {"mcg/kg/min"}},
    {.name = "Labetalol", .group = kRateRhythm, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/min", .classes = DrugClass::av_nodal | DrugClass::beta_blocker | DrugClass::rate_treatment,
     .onset_min = 4, .half_life_min = 180,
     .map_per_unit = -8, .hr_per_unit = -10,
     .rate_limit = {"mg/min", 2, 3}, .usual_units = {"mg/min", "mg/hr"}},

    // Fluids and electrolytes.
    {.name = "Normal Saline (0.9%)", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.008, .redistribute_min = 15, .edema_per_ml = 0.003,
     .rate_limit = {"mL/hr", 500, 999}},
    {.name = "Lactated Ringer's", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.008, .redistribute_min = 15, .edema_per_ml = 0.003,
     .rate_limit = {"mL/hr", 500, 999}},
    {.name = "Plasma-Lyte", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.008, .redistribute_min = 15, .edema_per_ml = 0.003,
     .rate_limit = {"mL/hr", 500, 999}},
    {.name = "3% Saline", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.004, .redistribute_min = 40, .edema_per_ml = 0.002,
     .rate_limit = {"mL/hr", 150, 500}},
    {.name = "D5W", .group = kFluids, .concentration = 1, .unit = "mL/mL", .dose_unit = "mL/hr",
     .onset_min = 1, .half_life_min = 15,
     .fluid_map = 0.003, .redistribute_min = 20, .glucose_per_unit = 0.035,
     .rate_limit = {"mL/hr", 250, 500}},
    {.name = "D10W", .group = kFluids, .concentration = 1, .unit = "mL/mL", .dose_unit = "mL/hr",
     .fluid_map = 0.003, .redistribute_min = 20, .glucose_per_unit = 0.045,
     .rate_limit = {"mL/hr", 250, 500}},
    {.name = "D50W", .group = kFluids, .concentration = 0.5, .unit = "g/mL", .dose_unit = "g/hr",
     .onset_min = 2, .half_life_min = 20,
     .glucose_per_unit = 0.16,
     .rate_limit = {"g/hr", 25, 50}, .bolus_limit = {"g", 25, 50}, .usual_units = {"g/hr", "g"}},
    {.name = "Albumin 5%", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.012, .redistribute_min = 90, .edema_per_ml = 0.004,
     .rate_limit = {"mL/hr", 500, 999}},
    {.name = "Magnesium Sulfate", .group = kFluids, .concentration = 8, .unit = "mg/mL",
     .dose_unit = "g/hr", .onset_min = 5, .half_life_min = 40, .map_per_unit = -1.5, .hr_per_unit = -4,
     .bronchodilation = {0.45, 2.5},
     .rate_limit = {"g/hr", 2, 3}, .bolus_limit = {"g", 4, 6}, .usual_units = {"g/hr", "g"}},
    {.name = "Calcium Chloride", .group = kFluids, .concentration = 20, .unit = "mg/mL",
     .dose_unit = "g/hr", .onset_min = 1, .half_life_min = 30,
     .map_per_unit = 4, .hr_per_unit = -2, .membrane_per_unit = 0.22,
     .rate_limit = {"g/hr", 1, 2}, .bolus_limit = {"g", 1, 2}, .usual_units = {"g/hr", "g"}},
    {.name = "Calcium Gluconate", .group = kFluids, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "g/hr", .onset_min = 2, .half_life_min = 45, .map_per_unit = 2, .membrane_per_unit = 0.12,
     .rate_limit = {"g/hr", 2, 4}, .bolus_limit = {"g", 3, 6}, .usual_units = {"g/hr", "g"}},
    {.name = "Potassium Chloride", .group = kFluids, .concentration = 0.2, .unit = "mEq/mL",
     .dose_unit = "mEq/hr", .onset_min = 2, .half_life_min = 60, .k_per_unit = 0.01,
     .rate_limit = {"mEq/hr", 10, 20}, .usual_units = {"mEq/hr"}},
    {.name = "Sodium Bicarbonate", .group = kFluids, .concentration = 1, .unit = "mEq/mL",
     .dose_unit = "mEq/hr", .onset_min = 2, .half_life_min = 20, .edema_per_ml = 0.002, .k_per_unit = -0.0005,
     .rate_limit = {"mEq/hr", 50, 150}, .bolus_limit = {"mEq", 100, 150}, .usual_units = {"mEq/hr", "mEq"}},
    {.name = "Albuterol (continuous neb)", .group = kFluids, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .onset_min = 3, .half_life_min = 40, .hr_per_unit = 0.8, .k_per_unit = -0.004,
     .bronchodilation = {0.9, 8},
     .rate_limit = {"mg/hr", 15, 20}, .usual_units = {"mg/hr"}},

    // Other infusions.
    {.name = "Heparin", .group = kOther, .concentration = 100, .unit = "units/mL",
     .dose_unit = "units/kg/hr", .onset_min = 5, .half_life_min = 60, .hemostasis = -0.3, .hemostasis_ec50 = 12,
     .rate_limit = {"units/kg/hr", 25, 40}, .usual_units = {"units/kg/hr", "units/hr"}},
    {.name = "Insulin", .group = kOther, .concentration = 1, .unit = "units/mL",
     .dose_unit = "units/hr", .onset_min = 8, .half_life_min = 40,
     .glucose_per_unit = -0.55, .k_per_unit = -0.012,
     .rate_limit = {"units/hr", 15, 25}, .usual_units = {"units/hr", "units/kg/hr"}},
    {.name = "Furosemide", .group = kOther, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mg/hr", .onset_min = 8, .half_life_min = 90, .edema_per_unit = -0.015, .k_per_unit = -0.0004,
     .needs_urine = true,
     .rate_limit = {"mg/hr", 20, 40}, .bolus_limit = {"mg", 80, 200}, .usual_units = {"mg/hr", "mg"}},
    {.name = "Octreotide", .group = kOther, .concentration = 5, .unit = "mcg/mL",
     .dose_unit = "mcg/hr", .onset_min = 10, .half_life_min = 90, .hemostasis = 0.35, .hemostasis_ec50 = 40,
     .rate_limit = {"mcg/hr", 50, 100}, .usual_units = {"mcg/hr"}},
    {.name = "Pantoprazole", .group = kOther, .concentration = 0.4, .unit = "mg/mL",
     .dose_unit = "mg/hr", .onset_min = 30, .half_life_min = 180, .hemostasis = 0.08, .hemostasis_ec50 = 8,
     .rate_limit = {"mg/hr", 8, 12}, .bolus_limit = {"mg", 80, 160}, .usual_units = {"mg/hr", "mg"}},
    {.name = "Mannitol 20%", .group = kOther, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .onset_min = 10, .half_life_min = 60, .map_per_unit = -0.004, .edema_per_ml = -0.002,
     .rate_limit = {"mL/hr", 500, 999}},
    {.name = "TXA", .group = kOther, .concentration = 10, .unit = "mg/mL", .dose_unit = "mg/hr",
     .onset_min = 8, .half_life_min = 120,
     .hemostasis = 0.55, .hemostasis_ec50 = 100,
     .rate_limit = {"mg/hr", 125, 250}, .bolus_limit = {"mg", 1000, 2000}, .usual_units = {"mg/hr", "mg"}},
    {.name = "Acetaminophen IV", .group = kOther, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mg", .dose_units = {"mg", "mg/hr", "mg/min", "g", "mL/hr"},
     .bolus_minutes = 15, .onset_min = 20, .half_life_min = 150,
     .analgesia = {1.5, 1200}, .antipyretic = {1.2, 1500},
     .bolus_limit = {.unit = "mg", .hard = 1000}, .usual_units = {"mg", "g"}},
}};

namespace {
// Scans from the front, comparing whole names, and returns the first match or null. The pointer
// refers to static storage, so callers may keep it. It is constexpr so the assertions below can
// run it at compile time, which is also why it has to follow the table's definition.
constexpr const DrugEntry* find_in_library(std::string_view name) {
  for (const DrugEntry& e : DRUG_LIBRARY)
    if (e.name == name) return &e;
  return nullptr;
}

// Looks each name up and requires the search to end at that very entry. If entry 5 repeated the
// name of entry 2, the search would stop at 2, the addresses would differ and the result would be
// false.
constexpr bool names_unique() {
  for (size_t i = 0; i < DRUG_LIBRARY.size(); ++i)
    if (find_in_library(DRUG_LIBRARY[i].name) != &DRUG_LIBRARY[i]) return false;
  return true;
}
// drug_or_none returns the front entry for a name it cannot find, so that place must hold the
// entry with no drug in it. A drug inserted above it would become the answer for unknown names.
static_assert(DRUG_LIBRARY.front().name == "None" && DRUG_LIBRARY.front().concentration == 0);
// Guards the count. The language fills unwritten array elements with defaults, so a drug removed
// without lowering kDrugCount would leave a default entry at the back; one entry too many already
// fails to compile. A drug added at the end needs its name here and the count raised to 53.
static_assert(DRUG_LIBRARY.back().name == "Acetaminophen IV");
// With a duplicate, the later entry could not be reached by name, because the search stops at the
// first.
static_assert(names_unique(), "drug names are lookup keys");
}  // namespace

// The match is exact, case included. "none" is in the list, so the text for no alarm is accepted
// as well.
bool is_error_state(std::string_view text) {
  return std::find(ERROR_STATES.begin(), ERROR_STATES.end(), text) != ERROR_STATES.end();
}

// Searches this library alone, without the blood products that drug_or_none adds. The "None" entry
// is a normal match, so a caller that wants a real drug has to rule it out besides checking for
// null.
const DrugEntry* find_drug(std::string_view name) { return find_in_library(name); }

// For callers that need an entry whatever the name: the search goes from this library to the blood
// products and ends at "None", so the result needs no null check. An unknown name and "None"
// itself give the same entry, and a caller cannot tell them apart from the result.
const DrugEntry& drug_or_none(std::string_view name) {
  const DrugEntry* e = find_in_library(name);
  // Asked second, so a library drug keeps its own entry if a blood product has the same name.
  if (!e) e = find_blood_product(name);
  return e ? *e : DRUG_LIBRARY.front();
}

// An unknown name and a drug without classes both give an empty set, so the result does not tell
// whether the drug exists. Classes combine as bits: diltiazem's av_nodal and rate_treatment are 1
// and 8, giving 9, and has(beta_blocker) tests the value 2 and is false.
DrugClasses drug_classes(std::string_view name) {
  // The tick asks for every drug on board, and few drugs have a class: look among those only.
  static const std::vector<const DrugEntry*> classed = [] {
    // Runs once, on the first call, and the language makes concurrent first calls wait for it. The
    // list keeps pointers to entries, not copies, so the clinical library must stay in place while
    // the program runs, and classes added to it later would be missed.
    std::vector<const DrugEntry*> out;
    for (const DrugEntry& e : clinical_drug_library())
      if (e.classes.bits != 0) out.push_back(&e);
    return out;
  }();
  // If a name occurs twice among the classed entries, the first one's classes are returned; they
  // are not merged.
  for (const DrugEntry* e : classed)
    if (e->name == name) return e->classes;
  return {};
}

// Takes any entry, not just one from DRUG_LIBRARY. It does not look at `pump`: leaving out
// push-only drugs is up to the caller, as drug_catalog does.
json drug_catalog_row(const DrugEntry& e) {
  json row = json::object();
  row["name"] = e.name;
  // The entries in the table above all name a group, so the fallback serves entries from other
  // tables.
  row["group"] = e.group.empty() ? kOther : e.group;
  row["unit"] = e.unit;
  row["dose_unit"] = e.dose_unit;
  // Asked for by name, unlike the fields that come from `e` itself, so editing a copy of an entry
  // does not change its units here unless the name changes.
  row["dose_units"] = dose_units_for(e.name);
  row["concentration"] = e.concentration;
  // Zero means the entry sets no bolus time, and null keeps the page from reading it as a bolus of
  // no length. Acetaminophen IV sets 15 and sends 15, even though that equals the default. Both
  // arms are made json because a double and a null pointer have no common type.
  row["bolus_minutes"] = e.bolus_minutes != 0 ? json(e.bolus_minutes) : json(nullptr);
  row["limits"] = infusion_limits_json(e);
  row["limits_text"] = infusion_limits_text(e);
  return row;
}

// Gives 50 rows for the 52 entries: etomidate and succinylcholine have `pump` false, while "None"
// keeps the default true and comes first. Row numbers therefore stop matching library indexes
// after the gap: counting from 0, amiodarone is entry 25 in the table but row 23 here. Match drugs
// by name, not by position.
json drug_catalog() {
  json rows = json::array();
  for (const DrugEntry& e : DRUG_LIBRARY)
    if (e.pump) rows.push_back(drug_catalog_row(e));
  return rows;
}

}  // namespace tarnwell
