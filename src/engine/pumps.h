// Infusion pump record. The engine owns six, "pump1" to "pump6".
#pragma once

#include <string>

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
};

}  // namespace tarnwell
