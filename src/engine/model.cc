#include "engine/model.h"

#include "engine/drugs.h"
#include "engine/labs.h"
#include "engine/push_library.h"
#include "engine/sedation.h"

namespace tarnwell {

void PhysiologyModel::arrive(TickEngine&) const {}
void PhysiologyModel::settle(TickEngine&) const {}

bool PhysiologyModel::runs_in_manual(const TickEngine&) const { return false; }
void PhysiologyModel::step_bleeding(TickEngine& e, double dt) const { e._apply_bleeding(dt); }
void PhysiologyModel::step_hemodynamics(TickEngine& e, PatientState& p, double dt) const {
  e._apply_hemodynamics(p, dt);
}
void PhysiologyModel::step_heart(TickEngine&, PatientState&, double) const {}
void PhysiologyModel::step_arrest(TickEngine&, PatientState&, double) const {}

std::pair<double, double> PhysiologyModel::anaphylaxis_shares(bool) const {
  return {circulation_model::kAnaphylaxisMapFactor, circulation_model::kAnaphylaxisHrFactor};
}
void PhysiologyModel::add_drug_terms(const TickEngine&, const PatientState&, HemoTerms&) const {}
void PhysiologyModel::add_volume_terms(const TickEngine&, const PatientState&, HemoTerms&) const {}
void PhysiologyModel::add_late_terms(const TickEngine&, const PatientState&, HemoTerms&) const {}
void PhysiologyModel::explain_target(json&) const {}
void PhysiologyModel::explain_circulation(const TickEngine&, json&) const {}
void PhysiologyModel::fluid_entering(TickEngine&, PatientState&, std::string_view, double) const {}

const DrugEntry* PhysiologyModel::find_drug(std::string_view name) const { return tarnwell::find_drug(name); }
std::span<const DrugEntry> PhysiologyModel::drug_library() const { return DRUG_LIBRARY; }
const PushEntry* PhysiologyModel::find_push(std::string_view name) const { return tarnwell::find_push(name); }
json PhysiologyModel::drug_catalog() const { return tarnwell::drug_catalog(); }
json PhysiologyModel::push_catalog() const { return tarnwell::push_catalog(); }
double PhysiologyModel::blocked_effect(const TickEngine&, std::string_view, double level) const { return level; }
bool PhysiologyModel::rapid_bolus(std::string_view) const { return false; }
void PhysiologyModel::pushed(TickEngine&, std::string_view, double) const {}

void PhysiologyModel::aim_gcs(TickEngine&, const PatientState& p, double, double& target, double&) const {
  using namespace sedation_model;
  if (p.glucose_mgdl < kHypoglycemiaGcsMgdl) target -= (kHypoglycemiaGcsMgdl - p.glucose_mgdl) * kGcsPerMgdlBelow;
}
void PhysiologyModel::aim_pain(TickEngine&, const std::vector<TickEngine::Effect>&, double, double, double&) const {}
void PhysiologyModel::after_sedation(TickEngine&, const PatientState&, const std::vector<TickEngine::Effect>&) const {}
double PhysiologyModel::neb_k_per_min() const { return sedation_model::kNebKPerMin; }

double PhysiologyModel::edema_change(TickEngine&, double change) const { return change; }
void PhysiologyModel::pump_fluid_edema(TickEngine& e, const DrugEntry& drug, double rate_ml_hr, double dt) const {
  add_to(e.fluids.edema_burden, drug.edema_per_ml * rate_ml_hr * dt);
}
void PhysiologyModel::step_labs(TickEngine&, PatientState&, double) const {}

const PhysiologyModel& written_model() {
  static const PhysiologyModel model;
  return model;
}

}  // namespace tarnwell
