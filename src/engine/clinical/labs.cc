// The clinical layer's labs: the edema of fluids given apart from the case's own, dextrose used up
// and insulin's low made good, and the hypoglycaemic seizure.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/clinical/clinical_model.h"
#include "engine/labs.h"

namespace tarnwell {

using namespace labs_model;

double ClinicalModel::edema_change(TickEngine& e, double change) const {
  if (!(change < 0)) return change;
  // Unloading clears the edema of fluids given first, and lung injury not at all.
  LabsAndFluids& fluids = e.fluids;
  const double from_fluids = std::max(change, -fluids.fluid_edema_burden);
  fluids.fluid_edema_burden += from_fluids;
  return fluids.lung_injury_edema ? 0 : change - from_fluids;
}

void ClinicalModel::pump_fluid_edema(TickEngine& e, const DrugEntry& drug, double rate_ml_hr, double dt) const {
  add_to(e.fluids.fluid_edema_burden, drug.edema_per_ml * rate_ml_hr * dt / 60 * e.fluids.edema_sensitivity);
}

void ClinicalModel::step_labs(TickEngine& e, PatientState& p, double dt) const {
  LabsAndFluids& fluids = e.fluids;
  // Dextrose is used up and insulin's low is slowly made good, towards the patient's own level.
  if (!fluids.glucose_setpoint_known) {
    fluids.glucose_setpoint = p.glucose_mgdl;
    fluids.glucose_setpoint_known = true;
  }
  const double gap = p.glucose_mgdl - fluids.glucose_setpoint;
  const double share = gap > 0 ? kGlucoseUsePerMin : kGlucoseRecoverPerMin;
  add_to(p.glucose_mgdl, -gap * std::min(1.0, share * dt));
  if (p.glucose_mgdl < kSeizureMgdl && !fluids.hypoglycemic_seizure) {
    fluids.hypoglycemic_seizure = true;
    e._log("Generalized seizure", LogCode::seizure);
    e._instructor_log(fmt::format("Hypoglycemic seizure — glucose {} mg/dL", fmt_whole(p.glucose_mgdl)), LogCode::seizure,
                      {{"cause", "hypoglycemia"}, {"glucose_mgdl", json_whole(p.glucose_mgdl)}});
  } else if (p.glucose_mgdl >= kClinicalHypoglycemiaGcsMgdl) {
    fluids.hypoglycemic_seizure = false;
  }
  // The fluids' edema clears with its own half-life.
  fluids.fluid_edema_burden =
      std::max(0.0, fluids.fluid_edema_burden * std::exp(-std::numbers::ln2 * dt / kFluidEdemaHalfLifeMin));
}

double TickEngine::_glucose_gcs_offset(const PatientState& p) const {
  double offset = -std::max(0.0, kClinicalHypoglycemiaGcsMgdl - p.glucose_mgdl) * kClinicalGcsPerMgdlBelow;
  // A seizing brain is unresponsive until the glucose comes back.
  if (fluids.hypoglycemic_seizure) offset -= kSeizureGcsDrop;
  return offset;
}

}  // namespace tarnwell
