// Dose safety: a program or a push checked against the drug library's limits before it is sent,
// and the texts the page shows for it. The engine itself never refuses a dose by these limits; the
// page asks here first (the `check_dose` command) and decides. Pure functions over the tables.
#pragma once

#include <string>
#include <string_view>

#include "engine/drugs.h"
#include "engine/format.h"
#include "engine/push_library.h"

namespace tarnwell {

enum class DoseLevel { none, ok, soft, hard };
std::string_view dose_level_name(DoseLevel level);

// A dose checked against one limit. `dose` is in `unit`, the limit's unit; `dose_text` names the
// dose ("0.75 mcg/kg/min") and `limit_text` the limit it crosses ("soft limit 0.5 mcg/kg/min"),
// empty when it crosses none. Level none: no limit applies, and the rest is empty.
struct DoseCheck {
  DoseLevel level = DoseLevel::none;
  double dose = 0;
  std::string_view unit;
  std::string dose_text;
  std::string limit_text;
  json to_json() const;
};

// A pump program of `value` in `unit` (a program unit or "mL/hr") for the drug, checked in the
// unit of its limit: a bolus unit against the bolus limit when the drug has one, anything else
// against the rate limit, by way of the rate in mL/hr the pump would run.
DoseCheck check_infusion(const DrugEntry& drug, double value, std::string_view unit, double weight_kg);
// A push of `amount` (a total in the box's unit) against the push's limits.
DoseCheck check_push(const PushEntry& push, double amount);

// Whether the crew would expect the drug programmed in `unit` (mL/hr always).
bool usual_unit(const DrugEntry& drug, std::string_view unit);

// The one-line summary of a drug's limits a pump card shows before it is started, and a push's.
std::string infusion_limits_text(const DrugEntry& drug);
std::string push_limits_text(const PushEntry& push);

// The limits as a catalog row carries them: {"rate", "bolus" ({"unit", "soft", "hard"} or null),
// "usual_units"} for a drug and {"soft", "hard"} for a push; null where there are none. A soft
// limit of none is null.
json infusion_limits_json(const DrugEntry& drug);
json push_limits_json(const PushEntry& push);

// The number as the page writes a dose or a limit: four significant digits, then the shortest
// form of the result ("0.5", "833.3", "1500").
std::string dose_number_text(double x);

// The `check_dose` command: `route` "pump" (program {"value", "unit", "weight_kg"}) or "push"
// (program {"value"}), the drug by its exact name in any table. Anything it cannot read answers
// level none.
json check_dose(const json& route, const json& drug, const json& program);

}  // namespace tarnwell
