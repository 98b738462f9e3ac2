/*
 * Converts between the dose a pump is programmed with and the mL/hr it runs at, in both
 * directions, and lists the units a drug can be programmed in. A unit string is first split into
 * its kind, a per-kg flag and a time; the amount is then scaled by weight, brought to the mass
 * kind of the drug's concentration and divided by it. A unit without a time is a bolus, which also
 * yields a volume. The functions keep no state and read only the drug library.
 */
#include "engine/dose.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/drugs.h"

namespace tarnwell {

namespace {

// Size of each mass kind in micrograms.
struct MassKind {
  std::string_view kind;
  double mcg;
};
constexpr std::array<MassKind, 3> MASS = {{{"mcg", 1}, {"mg", 1000}, {"g", 1000000}}};

const MassKind* find_mass(std::string_view kind) {
  for (const MassKind& m : MASS)
    if (m.kind == kind) return &m;
  return nullptr;
}

constexpr std::array<std::string_view, 10> kMassUnits = {
    "mcg/kg/min", "mcg/min", "mcg/kg/hr", "mcg/hr", "mg/kg/hr",
    "mg/hr",      "mg/min",  "mg",        "g/hr",   "g"};
constexpr std::array<std::string_view, 4> kUnitsUnits = {"units/kg/hr", "units/hr", "units/min",
                                                          "units/kg/min"};
constexpr std::array<std::string_view, 3> kMeqUnits = {"mEq/hr", "mEq/min", "mEq"};

// The unit a conversion works in: the one given, else the drug's native unit, else "mL/hr".
std::string_view unit_or_native(std::string_view unit, const DrugEntry& entry) {
  if (!unit.empty()) return unit;
  return entry.dose_unit.empty() ? std::string_view("mL/hr") : entry.dose_unit;
}

// Skips empty and repeated units, so the first mention fixes a unit's place; the native unit stays
// at the front although the general lists may name it again.
void add_unit(std::vector<std::string>& units, std::string_view unit) {
  if (unit.empty() || std::find(units.begin(), units.end(), unit) != units.end()) return;
  units.emplace_back(unit);
}

}  // namespace

// Splits at each slash: "mcg/kg/min" gives kind "mcg", per_kg true and time "min". Empty pieces
// are passed over, and "kg" counts as per-kg only after the kind has been found.
ParsedUnit _parse_unit(std::string_view unit) {
  const std::string u = trim(std::string(unit));
  ParsedUnit p;
  bool first = true;
  size_t start = 0;
  while (start <= u.size()) {
    size_t slash = u.find('/', start);
    if (slash == std::string::npos) slash = u.size();
    std::string_view piece = std::string_view(u).substr(start, slash - start);
    if (!piece.empty()) {
      if (first) {
        p.kind = piece;
        first = false;
      } else if (piece == "kg") {
        p.per_kg = true;
      }
    }
    start = slash + 1;
  }
  std::string_view whole_unit = u;
  // The time is read from the end of the whole string, slash included, so a bare "min" is a kind
  // and not a time.
  if (whole_unit.ends_with("/min")) p.time = "min";
  else if (whole_unit.ends_with("/hr") || whole_unit.ends_with("/hour")) p.time = "hr";
  return p;
}

// An empty unit also parses to no time, so it has to be ruled out by name.
bool is_bolus_unit(std::string_view unit) {
  return !unit.empty() && unit != "mL/hr" && _parse_unit(unit).time.empty();
}

std::vector<std::string> dose_units_for(std::string_view drug) {
  const DrugEntry& entry = drug_or_none(drug);
  std::vector<std::string> units;
  // A drug with its own list offers just those units and mL/hr; the general lists by kind serve
  // the drugs without one.
  if (std::any_of(entry.dose_units.begin(), entry.dose_units.end(),
                  [](std::string_view u) { return !u.empty(); })) {
    for (std::string_view u : entry.dose_units) add_unit(units, u);
    add_unit(units, "mL/hr");
    return units;
  }
  add_unit(units, entry.dose_unit.empty() ? std::string_view("mL/hr") : entry.dose_unit);
  const std::string_view kind = unit_kind(entry.unit);
  if (find_mass(kind)) {
    for (std::string_view u : kMassUnits) add_unit(units, u);
  } else if (kind == "units") {
    for (std::string_view u : kUnitsUnits) add_unit(units, u);
  } else if (kind == "mEq") {
    for (std::string_view u : kMeqUnits) add_unit(units, u);
  }
  add_unit(units, "mL/hr");
  return units;
}

double _to_conc_amount(double amount, std::string_view from_kind, std::string_view conc_kind) {
  if (from_kind == conc_kind) return amount;
  const MassKind* from = find_mass(from_kind);
  const MassKind* to = find_mass(conc_kind);
  // Only masses convert into each other, as 2 mg into 2000 mcg. Kinds with no known mass, such as
  // units or mEq, pass through unscaled.
  if (!from || !to) return amount;
  return amount * from->mcg / to->mcg;
}

RateAndVolume ml_hr_from_dose(std::string_view drug, const json& dose, std::string_view unit,
                              double weight_kg) {
  const DrugEntry& entry = drug_or_none(drug);
  const std::string_view u = unit_or_native(unit, entry);
  const std::optional<double> parsed = parse_number(dose);
  if (!parsed) return {};
  // Written so that a negative amount and NaN both become 0, since neither compares greater than
  // 0.
  const double amount_in = *parsed > 0 ? *parsed : 0.0;

  // Without a concentration no dose can be turned into a volume, so only a plain mL/hr program
  // gives a rate; this also keeps the divisions below from dividing by zero.
  if (entry.name == "None" || entry.concentration == 0)
    return {u == "mL/hr" ? amount_in : 0.0, std::nullopt};
  if (u == "mL/hr") return {amount_in, std::nullopt};

  const ParsedUnit p = _parse_unit(u);
  double amount = amount_in;
  if (p.per_kg) amount *= floored_weight(weight_kg);
  amount = _to_conc_amount(amount, p.kind, unit_kind(entry.unit));

  if (p.time.empty()) {
    // A bolus runs in over a fixed time; the rate comes from the unrounded volume.
    const double minutes = entry.bolus_minutes != 0 ? entry.bolus_minutes : 15.0;
    // For example 1000 mg at 50 mg/mL is 20 mL; over 15 minutes that runs at 80 mL/hr.
    const double volume_ml = amount / entry.concentration;
    const double rate = volume_ml / (std::max(minutes, 1.0) / 60);
    return {rate, round_places(volume_ml, 2)};
  }
  // For example 5 mcg/kg/min at 80 kg is 400 mcg/min, or 24000 mcg/hr; at 1600 mcg/mL the pump
  // runs at 15 mL/hr.
  const double hourly = p.time == "min" ? amount * 60 : amount;
  return {hourly / entry.concentration, std::nullopt};
}

double dose_from_rate(std::string_view drug, const json& rate, std::string_view unit,
                      double weight_kg) {
  const DrugEntry& entry = drug_or_none(drug);
  const std::string_view u = unit_or_native(unit, entry);
  const std::optional<double> rate_ml_hr = parse_number(rate);
  if (!rate_ml_hr) return 0;
  if (entry.name == "None") return 0;
  if (u == "mL/hr") return round_places(*rate_ml_hr, 2);

  const ParsedUnit p = _parse_unit(u);
  // Undoes the steps of ml_hr_from_dose in reverse order: 15 mL/hr at 1600 mcg/mL is 24000 mcg/hr,
  // then 400 mcg/min, then 5 mcg/kg/min at 80 kg.
  double dose = _to_conc_amount(*rate_ml_hr * entry.concentration, unit_kind(entry.unit), p.kind);
  if (p.time == "min") dose /= 60;
  if (p.per_kg) dose /= floored_weight(weight_kg);
  // A bolus unit reports the amount delivered per hour.
  return round_places(dose, p.time.empty() ? 2 : 3);
}

}  // namespace tarnwell
