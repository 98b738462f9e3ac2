#include "engine/pumps.h"

#include <algorithm>
#include <cmath>

#include "engine/dose.h"
#include "engine/drugs.h"

namespace tarnwell {

namespace {
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}
}  // namespace

double Pump::concentration() const { return drug_or_none(drug).concentration; }
std::string_view Pump::dose_unit() const { return drug_or_none(drug).dose_unit; }

double Pump::dose_per_min(double weight_kg, bool require_running) const {
  if (drug == "None") return 0;
  if (require_running && (!running || error != "none")) return 0;
  const DrugEntry& entry = drug_or_none(drug);
  std::string_view unit = entry.dose_unit;
  if (unit == "mL/hr") return round_places(rate_ml_hr, 1);
  // Mass kinds convert (mg/mL bag, mcg/kg/min dose); any other pair is taken as it is.
  double hourly = _to_conc_amount(rate_ml_hr * entry.concentration, unit_kind(entry.unit), unit_kind(unit));
  bool per_kg = unit.find("kg") != std::string_view::npos;
  double dose = ends_with(unit, "/min") ? hourly / 60 : hourly;
  if (per_kg) dose /= floored_weight(weight_kg);
  return round_places(dose, 3);
}

std::string_view Pump::tick_volume(double minutes) {
  if (!running || error != "none") return "idle";
  double volume = rate_ml_hr * minutes / 60;
  double cap = vtbi_ml > 0 ? std::min(bag_volume_ml, vtbi_ml) : bag_volume_ml;
  double next = volume_infused_ml + volume;
  if (next >= cap) {
    volume_infused_ml = cap;
    running = false;
    if (next >= bag_volume_ml) {
      error = "empty_bag";
      return "empty_bag";
    }
    return "vtbi_done";
  }
  volume_infused_ml = next;
  return "ok";
}

json Pump::to_dict() const {
  const DrugEntry& entry = drug_or_none(drug);
  json d = json::object();
  d["id"] = id;
  d["label"] = label;
  d["drug"] = drug;
  d["rate_ml_hr"] = json_number(rate_ml_hr);
  d["running"] = running;
  d["error"] = error;
  d["bag_volume_ml"] = json_number(bag_volume_ml);
  d["volume_infused_ml"] = json_number(volume_infused_ml);
  d["program_mode"] = program_mode;
  d["program_unit"] = program_unit;
  d["programmed_dose"] = json_number(programmed_dose);
  d["vtbi_ml"] = json_number(vtbi_ml);
  d["concentration"] = json_number(entry.concentration);
  d["dose_unit"] = entry.dose_unit;
  d["unit"] = entry.unit;
  d["dose_units"] = dose_units_for(drug);
  d["bolus"] = is_bolus_unit(program_unit);
  double remaining = vtbi_ml > 0 ? std::max(0.0, vtbi_ml - volume_infused_ml)
                                 : bag_volume_ml - volume_infused_ml;
  d["remaining_ml"] = json_number(round_places(remaining, 1));
  return d;
}

}  // namespace tarnwell
