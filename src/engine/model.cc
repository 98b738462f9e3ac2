#include "engine/model.h"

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

const PhysiologyModel& written_model() {
  static const PhysiologyModel model;
  return model;
}

}  // namespace tarnwell
