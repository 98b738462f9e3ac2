// Oxygen devices, the room-air drill and the ventilation stage: SpO2, EtCO2 and breathing rate.
#include "engine/tick_engine.h"

namespace tarnwell {

double TickEngine::_oxygen_fio2() const { return 21.0; }

void TickEngine::_apply_vent_effects(PatientState&, double) {}

}  // namespace tarnwell
