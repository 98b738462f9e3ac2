// Potassium, glucose, membrane protection, edema and the fluid pools.
#include "engine/tick_engine.h"

namespace tarnwell {

void TickEngine::_apply_labs(PatientState&, double) {}

}  // namespace tarnwell
