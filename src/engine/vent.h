// Transport ventilator settings.
#pragma once

#include "engine/format.h"
#include "engine/scenario.h"

namespace tarnwell {

struct VentSettings {
  json on = false;      // tested by truthiness; a scenario's value is shown as written
  json mode = "AC/VC";  // one of the modes offered, or what a scenario wrote
  double rate = 14;              // breaths/min
  double tidal_volume = 450;     // mL
  double pinsp = 18;             // cmH2O
  double peep = 5;               // cmH2O
  double fio2 = 40;              // %
  double pressure_support = 10;  // cmH2O
  json ps_on = false;

  bool is_on() const { return truthy(on); }
};

// Builds the ventilator from the scenario's starting_vent; numeric settings must be numbers.
VentSettings _vent_from_scenario(const Scenario& scenario);

}  // namespace tarnwell
