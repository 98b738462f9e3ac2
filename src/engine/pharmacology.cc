#include "engine/pharmacology.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace tarnwell {

namespace {

struct PkRow {
  std::string_view drug;
  double onset_min;
  double half_life_min;
};

// How fast each drug's clinical effect appears (onset) and fades (half-life), in minutes.
// Library drugs without a row use 2 and 15: "None", the crystalloids but D5W, and albumin.
constexpr std::array<PkRow, 46> PK = {{
    {"Norepinephrine", 1, 2.5},
    {"Epinephrine", 0.8, 2},
    {"Vasopressin", 5, 15},
    {"Phenylephrine", 0.8, 15},
    {"Dopamine", 2, 2},
    {"Dobutamine", 2, 2.5},
    {"Milrinone", 10, 120},
    {"Nicardipine", 8, 45},
    {"Nitroglycerin", 2, 5},
    {"Nitroprusside", 0.5, 2},
    {"Clevidipine", 2, 8},
    {"Fentanyl", 3, 30},
    {"Propofol", 1, 8},
    {"Midazolam", 3, 90},
    {"Ketamine", 0.5, 15},
    {"Dexmedetomidine", 8, 120},
    {"Morphine", 6, 150},
    {"Hydromorphone", 6, 150},
    {"Lorazepam", 8, 480},
    {"Etomidate", 0.5, 8},
    {"Succinylcholine", 0.5, 5},
    {"Rocuronium", 1.2, 40},
    {"Cisatracurium", 3, 50},
    {"Vecuronium", 3, 35},
    {"Amiodarone", 20, 240},
    {"Adenosine", 0.1, 0.1},  // acts within seconds; half-life under 10 s
    {"Lidocaine", 2, 100},
    {"Diltiazem", 4, 120},
    {"Esmolol", 1, 9},
    {"Labetalol", 4, 180},
    {"Magnesium Sulfate", 5, 40},
    {"Calcium Chloride", 1, 30},
    {"Calcium Gluconate", 2, 45},
    {"Potassium Chloride", 2, 60},
    {"Sodium Bicarbonate", 2, 20},
    {"Albuterol (continuous neb)", 3, 40},
    {"D5W", 1, 15},
    {"D50W", 2, 20},
    {"Insulin", 8, 40},
    {"Heparin", 5, 60},
    {"Furosemide", 8, 90},
    {"Octreotide", 10, 90},
    {"Pantoprazole", 30, 180},
    {"Mannitol 20%", 10, 60},
    {"TXA", 8, 120},
    {"Acetaminophen IV", 20, 150},
}};

constexpr Timing kDefaultTiming = {2, 15};

// Levels below this read as exactly zero, so a worn-off drug drops out of every effect.
constexpr double kLevelFloor = 0.0001;

const PkRow* find_pk(std::string_view drug) {
  for (const PkRow& row : PK)
    if (row.drug == drug) return &row;
  return nullptr;
}

}  // namespace

Timing timing(std::string_view drug, const DrugEntry* entry) {
  if (entry && entry->onset_min != 0 && entry->half_life_min != 0)
    return {entry->onset_min, entry->half_life_min};
  if (const PkRow* row = find_pk(drug)) return {row->onset_min, row->half_life_min};
  return kDefaultTiming;
}

double saturate(double level, double ec50) {
  if (!(level > 0) || !(ec50 > 0)) return 0;
  return level / (ec50 + level);
}

std::pair<double, double> step_compartment(double plasma, double site, double rate,
                                           double onset_min, double half_life_min, double dt) {
  const double k_on = 1 / std::max(0.2, onset_min);
  double new_plasma = plasma + (rate - plasma) * (1 - std::exp(-k_on * dt));
  // The effect site follows plasma up at the onset speed and down at the half-life speed.
  const double k = site > new_plasma ? std::numbers::ln2 / std::max(0.25, half_life_min) : k_on;
  double new_site = site + (new_plasma - site) * (1 - std::exp(-k * dt));
  if (new_plasma < kLevelFloor) new_plasma = 0;
  if (new_site < kLevelFloor) new_site = 0;
  return {new_plasma, new_site};
}

}  // namespace tarnwell
