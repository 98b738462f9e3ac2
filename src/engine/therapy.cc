// Pads and pacing.
#include "engine/tick_engine.h"

namespace tarnwell {

bool TickEngine::_pace_captures(const PatientState&) const { return false; }

bool TickEngine::_demand_firing(const PatientState&) const { return false; }

void TickEngine::_apply_pacing(PatientState&) {}

}  // namespace tarnwell
