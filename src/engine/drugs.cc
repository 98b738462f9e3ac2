#include "engine/drugs.h"

#include <algorithm>

#include "engine/clinical/clinical_drugs.h"
#include "engine/dose.h"

namespace tarnwell {

namespace {
constexpr std::string_view kPressors = "Pressors / inotropes";
constexpr std::string_view kVasodilators = "Vasodilators";
constexpr std::string_view kSedation = "Sedation / analgesia / paralysis";
constexpr std::string_view kRsi = "RSI";
constexpr std::string_view kRateRhythm = "Rate / rhythm";
constexpr std::string_view kFluids = "Fluids / electrolytes";
constexpr std::string_view kOther = "Other infusions";
}  // namespace

// Library order is the order of the pump drop-down and of every walk over the library. Effect
// coefficients are per unit of the drug's native dose unit.
constexpr std::array<DrugEntry, kDrugCount> DRUG_LIBRARY = {{
    {.name = "None", .group = "None", .concentration = 0, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min"},

    // Pressors / inotropes.
    {.name = "Norepinephrine", .group = kPressors, .concentration = 16, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .map_max = 38, .kd = 0.05, .hr_shift = 6},
    {.name = "Epinephrine", .group = kPressors, .concentration = 4, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .map_max = 40, .kd = 0.04, .hr_shift = 48,
     .bronchodilation = {0.85, 0.05}},
    {.name = "Vasopressin", .group = kPressors, .concentration = 0.2, .unit = "units/mL",
     .dose_unit = "units/min", .map_max = 16, .kd = 0.02, .hr_shift = -2},
    {.name = "Phenylephrine", .group = kPressors, .concentration = 80, .unit = "mcg/mL",
     .dose_unit = "mcg/min", .map_max = 30, .kd = 40, .hr_shift = -14},
    {.name = "Dopamine", .group = kPressors, .concentration = 1600, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .map_max = 26, .kd = 8, .hr_shift = 28},
    {.name = "Dobutamine", .group = kPressors, .concentration = 1000, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .map_per_unit = -0.6, .hr_per_unit = 2.2},
    {.name = "Milrinone", .group = kPressors, .concentration = 200, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .map_per_unit = -8, .hr_per_unit = 16},

    // Vasodilators.
    {.name = "Nicardipine", .group = kVasodilators, .concentration = 0.1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .map_per_unit = -3.2, .hr_per_unit = 0.8},
    {.name = "Nitroglycerin", .group = kVasodilators, .concentration = 200, .unit = "mcg/mL",
     .dose_unit = "mcg/min", .map_per_unit = -0.35, .hr_per_unit = 0.15,
     .edema_per_unit = -0.012, .analgesia = {4.5, 40}},
    {.name = "Nitroprusside", .group = kVasodilators, .concentration = 200, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .map_per_unit = -12, .hr_per_unit = 8},
    {.name = "Clevidipine", .group = kVasodilators, .concentration = 0.5, .unit = "mg/mL",
     .dose_unit = "mg/hr", .map_per_unit = -3, .hr_per_unit = 0.6},

    // Sedation, analgesia and paralysis.
    {.name = "Fentanyl", .group = kSedation, .concentration = 10, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/hr", .map_per_unit = -1.2, .analgesia = {3.5, 0.8}, .effect_rr = -4,
     .effect_gcs = -1.5},
    {.name = "Propofol", .group = kSedation, .concentration = 10000, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/min", .map_per_unit = -0.35, .effect_rr = -0.3, .effect_gcs = -0.25},
    {.name = "Midazolam", .group = kSedation, .concentration = 1000, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/hr", .map_per_unit = -0.8, .effect_rr = -0.06, .effect_gcs = -0.08},
    {.name = "Ketamine", .group = kSedation, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mg/kg/hr", .map_per_unit = 1.5, .hr_per_unit = 4,
     .bronchodilation = {0.35, 0.8}, .analgesia = {5, 0.3}, .effect_gcs = -4},
    {.name = "Dexmedetomidine", .group = kSedation, .concentration = 4, .unit = "mcg/mL",
     .dose_unit = "mcg/kg/hr", .map_per_unit = -2.5, .hr_per_unit = -8, .effect_gcs = -3},
    {.name = "Morphine", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .map_per_unit = -0.8, .hr_per_unit = -0.4, .analgesia = {4, 3},
     .effect_rr = -1, .effect_gcs = -0.5},
    {.name = "Hydromorphone", .group = kSedation, .concentration = 0.2, .unit = "mg/mL",
     .dose_unit = "mg/hr", .map_per_unit = -2, .hr_per_unit = -1, .analgesia = {4, 0.6},
     .effect_rr = -5, .effect_gcs = -2},
    {.name = "Lorazepam", .group = kSedation, .concentration = 0.2, .unit = "mg/mL",
     .dose_unit = "mg/hr", .map_per_unit = -0.6, .effect_rr = -1, .effect_gcs = -2},
    {.name = "Rocuronium", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .paralytic = true, .paralytic_ec50 = 4},
    {.name = "Cisatracurium", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .paralytic = true, .paralytic_ec50 = 1.5},
    {.name = "Vecuronium", .group = kSedation, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .paralytic = true, .paralytic_ec50 = 0.8},

    // Rapid sequence intubation: push doses only, with their own onset and half-life.
    {.name = "Etomidate", .group = kRsi, .concentration = 2, .unit = "mg/mL", .dose_unit = "mg",
     .pump = false, .onset_min = 0.5, .half_life_min = 8, .map_per_unit = -2, .effect_rr = -14,
     .effect_gcs = -10},
    {.name = "Succinylcholine", .group = kRsi, .concentration = 20, .unit = "mg/mL",
     .dose_unit = "mg", .pump = false, .onset_min = 0.5, .half_life_min = 5, .hr_per_unit = -6,
     .paralytic = true, .paralytic_ec50 = 0.6},

    // Rate and rhythm.
    {.name = "Amiodarone", .group = kRateRhythm, .concentration = 1.8, .unit = "mg/mL",
     .dose_unit = "mg/hr", .hr_per_unit = -0.25},
    {.name = "Lidocaine", .group = kRateRhythm, .concentration = 8, .unit = "mg/mL",
     .dose_unit = "mg/min", .hr_per_unit = -4},
    {.name = "Diltiazem", .group = kRateRhythm, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .map_per_unit = -0.6, .hr_per_unit = -1.4},
    {.name = "Esmolol", .group = kRateRhythm, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mcg/kg/min", .map_per_unit = -0.08, .hr_per_unit = -0.35},
    {.name = "Labetalol", .group = kRateRhythm, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/min", .map_per_unit = -8, .hr_per_unit = -10},

    // Fluids and electrolytes.
    {.name = "Normal Saline (0.9%)", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.008, .redistribute_min = 15, .edema_per_ml = 0.003},
    {.name = "Lactated Ringer's", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.008, .redistribute_min = 15, .edema_per_ml = 0.003},
    {.name = "Plasma-Lyte", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.008, .redistribute_min = 15, .edema_per_ml = 0.003},
    {.name = "3% Saline", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.004, .redistribute_min = 40, .edema_per_ml = 0.002},
    {.name = "D5W", .group = kFluids, .concentration = 1, .unit = "mL/mL", .dose_unit = "mL/hr",
     .fluid_map = 0.003, .redistribute_min = 20, .glucose_per_unit = 0.035},
    {.name = "D10W", .group = kFluids, .concentration = 1, .unit = "mL/mL", .dose_unit = "mL/hr",
     .fluid_map = 0.003, .redistribute_min = 20, .glucose_per_unit = 0.045},
    {.name = "D50W", .group = kFluids, .concentration = 0.5, .unit = "g/mL", .dose_unit = "g/hr",
     .glucose_per_unit = 0.16},
    {.name = "Albumin 5%", .group = kFluids, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = 0.012, .redistribute_min = 90, .edema_per_ml = 0.004},
    {.name = "Magnesium Sulfate", .group = kFluids, .concentration = 8, .unit = "mg/mL",
     .dose_unit = "g/hr", .map_per_unit = -1.5, .hr_per_unit = -4,
     .bronchodilation = {0.45, 2.5}},
    {.name = "Calcium Chloride", .group = kFluids, .concentration = 20, .unit = "mg/mL",
     .dose_unit = "g/hr", .map_per_unit = 4, .hr_per_unit = -2, .membrane_per_unit = 0.22},
    {.name = "Calcium Gluconate", .group = kFluids, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "g/hr", .map_per_unit = 2, .membrane_per_unit = 0.12},
    {.name = "Potassium Chloride", .group = kFluids, .concentration = 0.2, .unit = "mEq/mL",
     .dose_unit = "mEq/hr", .k_per_unit = 0.01},
    {.name = "Sodium Bicarbonate", .group = kFluids, .concentration = 1, .unit = "mEq/mL",
     .dose_unit = "mEq/hr", .edema_per_ml = 0.002, .k_per_unit = -0.0005},
    {.name = "Albuterol (continuous neb)", .group = kFluids, .concentration = 1, .unit = "mg/mL",
     .dose_unit = "mg/hr", .hr_per_unit = 0.8, .k_per_unit = -0.004,
     .bronchodilation = {0.9, 8}},

    // Other infusions.
    {.name = "Heparin", .group = kOther, .concentration = 100, .unit = "units/mL",
     .dose_unit = "units/kg/hr", .hemostasis = -0.3, .hemostasis_ec50 = 12},
    {.name = "Insulin", .group = kOther, .concentration = 1, .unit = "units/mL",
     .dose_unit = "units/hr", .glucose_per_unit = -0.55, .k_per_unit = -0.012},
    {.name = "Furosemide", .group = kOther, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mg/hr", .edema_per_unit = -0.015, .k_per_unit = -0.0004,
     .needs_urine = true},
    {.name = "Octreotide", .group = kOther, .concentration = 5, .unit = "mcg/mL",
     .dose_unit = "mcg/hr", .hemostasis = 0.35, .hemostasis_ec50 = 40},
    {.name = "Pantoprazole", .group = kOther, .concentration = 0.4, .unit = "mg/mL",
     .dose_unit = "mg/hr", .hemostasis = 0.08, .hemostasis_ec50 = 8},
    {.name = "Mannitol 20%", .group = kOther, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .map_per_unit = -0.004, .edema_per_ml = -0.002},
    {.name = "TXA", .group = kOther, .concentration = 10, .unit = "mg/mL", .dose_unit = "mg/hr",
     .hemostasis = 0.55, .hemostasis_ec50 = 100},
    {.name = "Acetaminophen IV", .group = kOther, .concentration = 10, .unit = "mg/mL",
     .dose_unit = "mg", .dose_units = {"mg", "mg/hr", "mg/min", "g", "mL/hr"},
     .bolus_minutes = 15, .analgesia = {1.5, 1200}, .antipyretic = {1.2, 1500}},
}};

namespace {
constexpr const DrugEntry* find_in_library(std::string_view name) {
  for (const DrugEntry& e : DRUG_LIBRARY)
    if (e.name == name) return &e;
  return nullptr;
}

constexpr bool names_unique() {
  for (size_t i = 0; i < DRUG_LIBRARY.size(); ++i)
    if (find_in_library(DRUG_LIBRARY[i].name) != &DRUG_LIBRARY[i]) return false;
  return true;
}
static_assert(DRUG_LIBRARY.front().name == "None" && DRUG_LIBRARY.front().concentration == 0);
static_assert(DRUG_LIBRARY.back().name == "Acetaminophen IV");
static_assert(names_unique(), "drug names are lookup keys");
}  // namespace

bool is_error_state(std::string_view text) {
  return std::find(ERROR_STATES.begin(), ERROR_STATES.end(), text) != ERROR_STATES.end();
}

const DrugEntry* find_drug(std::string_view name) { return find_in_library(name); }

const DrugEntry& drug_or_none(std::string_view name) {
  const DrugEntry* e = find_in_library(name);
  if (!e) e = find_blood_product(name);
  return e ? *e : DRUG_LIBRARY.front();
}

json drug_catalog_row(const DrugEntry& e) {
  json row = json::object();
  row["name"] = e.name;
  row["group"] = e.group.empty() ? kOther : e.group;
  row["unit"] = e.unit;
  row["dose_unit"] = e.dose_unit;
  row["dose_units"] = dose_units_for(e.name);
  row["concentration"] = e.concentration;
  row["bolus_minutes"] = e.bolus_minutes != 0 ? json(e.bolus_minutes) : json(nullptr);
  return row;
}

json drug_catalog() {
  json rows = json::array();
  for (const DrugEntry& e : DRUG_LIBRARY)
    if (e.pump) rows.push_back(drug_catalog_row(e));
  return rows;
}

}  // namespace tarnwell
