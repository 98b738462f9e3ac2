// The infusion drug library: what every drug is, its bag, its dose unit and the parameters
// through which its effect level moves the patient. Compile-time data in library order.
#pragma once

#include <array>
#include <string_view>

#include "engine/format.h"

namespace tarnwell {

// An effect curve: emax × level / (ec50 + level).
struct Curve {
  double emax = 0;
  double ec50 = 0;
};

// The classes of a drug that the model asks about, as bits of `DrugClasses`. A class belongs to the
// drug, not to a table: the calibrated tables keep the written entry's classes.
enum class DrugClass : unsigned {
  av_nodal = 1u << 0,        // slows the rate through the AV node
  beta_blocker = 1u << 1,    // its slowing is what glucagon works around
  opioid = 1u << 2,          // naloxone blocks its effects
  rate_treatment = 1u << 3,  // treats the heart rate: starting it is noted for the clearance check
};

struct DrugClasses {
  unsigned bits = 0;
  constexpr DrugClasses() = default;
  constexpr DrugClasses(DrugClass c) : bits(static_cast<unsigned>(c)) {}  // NOLINT: a single class converts
  constexpr bool has(DrugClass c) const { return (bits & static_cast<unsigned>(c)) != 0; }
};
constexpr DrugClasses operator|(DrugClasses a, DrugClasses b) {
  DrugClasses out;
  out.bits = a.bits | b.bits;
  return out;
}
constexpr DrugClasses operator|(DrugClass a, DrugClass b) { return DrugClasses(a) | DrugClasses(b); }

// A dose limit, as a smart pump's drug library keeps one for an adult: a dose above `soft` asks
// before it is given, one above `hard` is refused. `hard` 0: no limit; `soft` 0: none below `hard`.
struct DoseLimit {
  std::string_view unit;
  double soft = 0;
  double hard = 0;
};

// One library entry. An absent field is zero, false or an empty curve: every consumer treats
// them alike.
struct DrugEntry {
  std::string_view name;
  std::string_view group;
  double concentration = 0;     // amount per mL, in `unit`
  std::string_view unit;        // "{kind}/mL"
  std::string_view dose_unit;   // native dose unit
  DrugClasses classes{};
  bool pump = true;             // false: push doses only
  std::array<std::string_view, 6> dose_units{};  // own list of offered units; empty entries unused
  double bolus_minutes = 0;     // 0: 15
  // How fast its effect appears (onset) and fades (half-life), minutes; 2 and 15 unless both are set.
  double onset_min = 0;
  double half_life_min = 0;
  // Hemodynamics.
  double map_max = 0;
  double kd = 0;
  double hr_shift = 0;
  double map_per_unit = 0;
  double hr_per_unit = 0;
  // Fluids, labs, bleeding.
  double fluid_map = 0;
  double redistribute_min = 0;
  double edema_per_ml = 0;
  double edema_per_unit = 0;
  double glucose_per_unit = 0;
  double k_per_unit = 0;
  double membrane_per_unit = 0;
  bool needs_urine = false;
  double hemostasis = 0;
  double hemostasis_ec50 = 0;   // 0: 1
  // Sedation, paralysis, airway, pain, fever.
  bool paralytic = false;
  double paralytic_ec50 = 0;    // 0: 4
  Curve bronchodilation{};
  Curve analgesia{};
  Curve antipyretic{};
  double effect_rr = 0;         // breaths/min per unit of effect level
  double effect_gcs = 0;        // GCS points per unit of effect level
  // Dose safety: the limit of a running dose, the limit of one bolus program (for a drug commonly
  // loaded through the pump), and the program units a crew expects besides mL/hr. A drug with
  // neither limit expects every unit.
  DoseLimit rate_limit{};
  DoseLimit bolus_limit{};
  std::array<std::string_view, 3> usual_units{};
};

inline constexpr size_t kDrugCount = 52;
extern const std::array<DrugEntry, kDrugCount> DRUG_LIBRARY;

// Alarm states a pump's error may take from the page or a scenario, "none" first.
inline constexpr std::array<std::string_view, 6> ERROR_STATES = {
    "none", "occlusion", "air_in_line", "low_battery", "door_open", "empty_bag"};
bool is_error_state(std::string_view text);

// The entry of that exact name, or null.
const DrugEntry* find_drug(std::string_view name);
// The entry of that name, or the "None" entry. Blood products (clinical_drugs.h) are found as well,
// for their units and concentration: only a case with the clinical layer can put one on a pump.
const DrugEntry& drug_or_none(std::string_view name);

// The classes of the drug of that exact name in any table (written, calibrated, blood products,
// rescue pushes); none for a name no table holds.
DrugClasses drug_classes(std::string_view name);

// The pump drugs for the page, in library order (drugs that cannot go on a pump left out).
json drug_catalog();
// One row of the catalog.
json drug_catalog_row(const DrugEntry& e);

}  // namespace tarnwell
