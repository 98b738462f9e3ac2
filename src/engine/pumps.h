// Infusion pump record. The engine owns six, "pump1" to "pump6", guarded by its lock.
#pragma once

#include <string>
#include <string_view>

#include "engine/format.h"
#include "engine/record_writer.h"

namespace tarnwell {

struct Pump {
  std::string id;
  std::string label = "Pump";
  std::string drug = "None";
  double rate_ml_hr = 0;
  bool running = false;
  std::string error = "none";
  double bag_volume_ml = 250;
  double volume_infused_ml = 0;
  std::string program_mode = "volume";
  std::string program_unit = "mL/hr";
  double programmed_dose = 0;
  double vtbi_ml = 0;

  // The library's concentration and native dose unit for the pump's drug.
  double concentration() const;
  std::string_view dose_unit() const;

  // Running, no alarm, and a drug other than "None".
  bool infusing() const { return drug != "None" && running && error == "none"; }

  // The native dose the pump delivers at its rate, for a patient of `weight_kg` (below 1 kg
  // counts as 1). With require_running, a pump that is stopped or alarmed delivers 0.
  double dose_per_min(double weight_kg, bool require_running = true) const;

  // Delivers the volume of `minutes`; returns "idle", "ok", "vtbi_done" or "empty_bag".
  std::string_view tick_volume(double minutes);

  // The pump's own members of its record (its fields, then drug facts and the remaining volume),
  // written into an object the caller opened.
  void write_fields(RecordWriter& w) const;

 private:
  // The drug's facts and the offered units, which change only with the drug and the unit: kept
  // as written for the drug and unit they were written for.
  void _write_drug_facts(RecordWriter& w) const;
  mutable std::string _facts_for;
  mutable KeptText _facts;
};

}  // namespace tarnwell
