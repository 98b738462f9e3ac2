// Blood pressure and heart rate: the targets set by disease and treatment, the approach to them,
// and the bleeding stage.
#include <algorithm>

#include "engine/tick_engine.h"

namespace tarnwell {

std::pair<double, double> TickEngine::_hemo_targets(const PatientState&) const {
  double map_target = std::max(map_target_min, std::min(map_target_max, untreated_map_target));
  double hr_target = std::clamp(untreated_hr_target, 45.0, 190.0);
  return {map_target, hr_target};
}

bool TickEngine::_volume_on_board() const { return false; }

double TickEngine::_fluid_equiv_rate(std::string_view) const { return 0.0; }

std::pair<double, double> TickEngine::_hyperk_penalties(const PatientState&) const { return {0.0, 0.0}; }

void TickEngine::_apply_bleeding(double) {}

void TickEngine::_apply_hemodynamics(PatientState&, double) {}

}  // namespace tarnwell
