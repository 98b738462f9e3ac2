// Sedation, paralysis, bronchospasm, pain and fever: what the drugs on board do to GCS, breathing,
// the airways, pain and temperature.
#include "engine/tick_engine.h"

namespace tarnwell {

std::pair<double, double> TickEngine::_sedation_offsets() const { return {0.0, 0.0}; }

double TickEngine::_paralysis() const { return 0.0; }

double TickEngine::_fractional_relief(std::string_view) const { return 0.0; }

void TickEngine::_apply_effect_site(PatientState&, double) {}

void TickEngine::_apply_treatments(PatientState&, double) {}

}  // namespace tarnwell
