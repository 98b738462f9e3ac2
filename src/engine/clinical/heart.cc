// The clinical layer's heart: arrest and its rescue (compressions, shocks by chance, return of
// circulation), pacing that hurts, and amiodarone's slow conversion of VT.
#include "engine/clinical/clinical_model.h"

namespace tarnwell {

bool ClinicalModel::runs_in_manual(const TickEngine& e) const { return e.rhythm.circulation_returned; }

void ClinicalModel::step_heart(TickEngine& e, PatientState& p, double dt) const { e._apply_heart_layer(p, dt); }

void ClinicalModel::step_arrest(TickEngine& e, PatientState& p, double dt) const { e._apply_arrest(p, dt); }

}  // namespace tarnwell
