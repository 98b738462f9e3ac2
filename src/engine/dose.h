// Dose and rate arithmetic of the infusion pumps: pure functions over the drug library.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format.h"

namespace tarnwell {

struct ParsedUnit {
  std::string kind;  // first non-empty piece
  bool per_kg = false;
  std::string time;  // "min", "hr" or "" (a bolus unit)
};

// The weight every weight-based figure uses: below 1 kg (0, negative or not a number included)
// counts as 1 kg.
inline double floored_weight(double weight_kg) { return weight_kg >= 1 ? weight_kg : 1.0; }

// The kind of a unit: the text before its first "/" ("mg" of "mg/mL").
inline std::string_view unit_kind(std::string_view unit) { return unit.substr(0, unit.find('/')); }

ParsedUnit _parse_unit(std::string_view unit);
bool is_bolus_unit(std::string_view unit);
// The dose units offered for programming the drug, first the one a pump switches to.
std::vector<std::string> dose_units_for(std::string_view drug);
double _to_conc_amount(double amount, std::string_view from_kind, std::string_view conc_kind);

struct RateAndVolume {
  double rate_ml_hr = 0;
  std::optional<double> volume_ml;  // set for a bolus unit: the volume to be infused
};

// `dose` and `rate` are read with the number parse; an empty unit means the drug's native unit.
RateAndVolume ml_hr_from_dose(std::string_view drug, const json& dose, std::string_view unit,
                              double weight_kg);
double dose_from_rate(std::string_view drug, const json& rate, std::string_view unit,
                      double weight_kg);

}  // namespace tarnwell
