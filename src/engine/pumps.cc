/*
 * Turns a pump's rate into a drug dose, advances the volume infused and writes the pump's fields.
 * The running flag and error text link these: tick_volume stops the pump at its limit, after which
 * dose_per_min gives 0 unless the caller waives the running check. Drug details come from the drug
 * entry, and their written form is kept between writes.
 */
#include "engine/pumps.h"

#include <algorithm>
#include <cmath>

#include "engine/dose.h"
#include "engine/drugs.h"

namespace tarnwell {

namespace {
bool ends_with(std::string_view s, std::string_view tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a shorter
  // text.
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
  // Only a per-minute unit is divided by 60; an hourly unit stays hourly. At 10 mL/hr of 0.016
  // mg/mL, a mcg/kg/min drug gets 160 mcg/hr, 2.667 a minute, and 0.033 per kg at 80 kg.
  double dose = ends_with(unit, "/min") ? hourly / 60 : hourly;
  if (per_kg) dose /= floored_weight(weight_kg);
  return round_places(dose, 3);
}

PumpTick Pump::tick_volume(double minutes) {
  if (!running || error != "none") return PumpTick::idle;
  double volume = rate_ml_hr * minutes / 60;
  // A volume limit of 0 or less means none is set, leaving the bag as the only limit.
  double cap = vtbi_ml > 0 ? std::min(bag_volume_ml, vtbi_ml) : bag_volume_ml;
  double next = volume_infused_ml + volume;
  if (next >= cap) {
    volume_infused_ml = cap;
    running = false;
    // The bag is tested first, so when both limits are reached together the pump reports an empty
    // bag. A finished volume limit leaves error unchanged.
    if (next >= bag_volume_ml) {
      error = "empty_bag";
      return PumpTick::empty_bag;
    }
    return PumpTick::vtbi_done;
  }
  volume_infused_ml = next;
  return PumpTick::ok;
}

void Pump::_write_drug_facts(RecordWriter& w) const {
  const DrugEntry& entry = drug_or_none(drug);
  w.field("concentration", entry.concentration);
  w.field("dose_unit", entry.dose_unit);
  w.field("unit", entry.unit);
  w.key("dose_units").begin_array();
  for (const std::string& unit : dose_units_for(drug)) w.string(unit);
  w.end_array();
  w.field("bolus", is_bolus_unit(program_unit));
}

void Pump::write_fields(RecordWriter& w) const {
  w.field("id", id);
  w.field("label", label);
  w.field("drug", drug);
  w.field("rate_ml_hr", rate_ml_hr);
  w.field("running", running);
  w.field("error", error);
  w.field("bag_volume_ml", bag_volume_ml);
  w.field("volume_infused_ml", volume_infused_ml);
  w.field("program_mode", program_mode);
  w.field("program_unit", program_unit);
  w.field("programmed_dose", programmed_dose);
  w.field("vtbi_ml", vtbi_ml);
  // The newline keeps the two names apart in the key. Anything else _write_drug_facts comes to
  // depend on must join this key, or old text would be written.
  std::string facts_for = drug + '\n' + program_unit;
  if (facts_for != _facts_for) {
    _facts = kept_text([&](RecordWriter& k) { _write_drug_facts(k); });
    _facts_for = std::move(facts_for);
  }
  w.raw(_facts);
  // The limit may be lower than the volume already infused, so what remains of it stops at 0.
  double remaining = vtbi_ml > 0 ? std::max(0.0, vtbi_ml - volume_infused_ml)
                                 : bag_volume_ml - volume_infused_ml;
  w.field("remaining_ml", round_places(remaining, 1));
}

}  // namespace tarnwell
