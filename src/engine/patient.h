// The simulated patient's chart at one instant: identity, size, vital signs and two labs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/format.h"
#include "engine/record_writer.h"

namespace tarnwell {

struct PatientState {
  std::string name = "Patient";
  double age = 45;  // years; whole unless a scenario or a drift makes it otherwise
  double weight_kg = 80.0;
  double height_cm = 170.0;
  double hr = 88.0;
  double sbp = 118.0;
  double dbp = 76.0;
  double spo2 = 97.0;
  double rr = 16.0;
  double etco2 = 38.0;
  double temp_c = 37.0;
  double gcs = 15;  // whole outside a tick: the clamp rounds it
  std::optional<double> pain;  // none: the patient has no pain score
  double k_meq = 4.0;
  double glucose_mgdl = 110.0;
  bool on_vent = false;
  std::string notes;
  // Nothing is breathed out, so the capnometer reads 0 (the clinical layer's apnea); not a field
  // of the chart.
  bool no_exhaled_co2 = false;
  // "male", "female", or empty when the case does not say; not a field of the chart.
  std::string sex;

  // Ideal body weight (kg) from height and sex (Devine, as the ARDS Network tables use it). A case
  // that gives no sex gets the female formula, the lower of the two: a tidal volume then counts
  // more mL/kg, never fewer, so a lung-protective limit is not passed unseen for want of a sex.
  std::optional<double> ibw_kg() const;

  // Mean arterial pressure, 1 decimal place.
  double map() const;
  // Weight in pounds, whole.
  long long weight_lb() const;
  // Feet and inches, e.g. 5'7".
  std::string height_in() const;

  // Holds every vital within survivable bounds; rounds gcs to a whole number.
  void clamp();

  // Opens the chart's object and writes its fields, leaving it open for the caller to add to and
  // close. to_dict is the same fields, closed and read back.
  // `rate` false: null for the heart rate (a fibrillating heart gives none to count);
  // `saturation` false: null for the SpO2 (no pulse for the oximeter to read).
  void write(RecordWriter& w, bool rate = true, bool saturation = true) const;
  json to_dict() const;

  // The numeric field of that name, or null when the name is no numeric field (text, flags,
  // derived values, and pain while it has no score).
  double* numeric_field(std::string_view field);

  // True when `field` names one of the seventeen fields.
  static bool is_field(std::string_view field);
};

// Tick stage: the disease's own course, `drift` giving each vital's change a minute. The blood
// pressure and heart rate are left out: they move towards their targets (hemodynamics.h).
void apply_disease_drift(PatientState& p, const json& drift, double dt);

}  // namespace tarnwell
