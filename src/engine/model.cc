/*
 * Gives the default answer at each point where the engine's stages hand over to their physiology.
 * Hooks with an empty body leave the caller's targets, term lists and records as they were, while
 * a few forward to the engine's own stage methods or to free functions. Where a bool asks whether
 * the model has done the work itself, false sends the caller on to its written path. Any change to
 * the run goes through the engine, patient or other references passed in, because the object keeps
 * nothing between calls.
 */
#include "engine/model.h"

#include "engine/drugs.h"
#include "engine/rhythm.h"
#include "engine/labs.h"
#include "engine/oxygenation.h"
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
  // MAP share first, then HR: both are plain doubles, so swapping them would still compile. The
  // flag for acting epinephrine is ignored here, so the shares are the same either way.
  return {circulation_model::kAnaphylaxisMapFactor, circulation_model::kAnaphylaxisHrFactor};
}
void PhysiologyModel::add_drug_terms(const TickEngine&, const PatientState&, HemoTerms&) const {}
void PhysiologyModel::add_volume_terms(const TickEngine&, const PatientState&, HemoTerms&) const {}
void PhysiologyModel::add_late_terms(const TickEngine&, const PatientState&, HemoTerms&) const {}
void PhysiologyModel::explain_target(json&) const {}
void PhysiologyModel::explain_circulation(const TickEngine&, json&) const {}
// For a pump, `_apply_labs` has already added the volume to its pool before this call, so doing
// nothing here loses no fluid.
void PhysiologyModel::fluid_entering(TickEngine&, PatientState&, std::string_view, double) const {}

// The `tarnwell::` prefix is needed here and in `push_catalog`: the bare name would find this
// method first and call itself without end.
json PhysiologyModel::drug_catalog() const { return tarnwell::drug_catalog(); }
json PhysiologyModel::push_catalog() const { return tarnwell::push_catalog(); }
double PhysiologyModel::blocked_effect(const TickEngine&, std::string_view, double level) const { return level; }
bool PhysiologyModel::rapid_bolus(std::string_view) const { return false; }
void PhysiologyModel::pushed(TickEngine&, std::string_view, double) const {}

void PhysiologyModel::aim_gcs(TickEngine&, const PatientState& p, double, double& target, double&) const {
  using namespace sedation_model;
  // The loss grows from zero at the threshold, so the target does not jump there: 10 mg/dL below
  // it takes off 10 times `kGcsPerMgdlBelow`. It comes on top of the drugs' offsets already in
  // `target`, and `blend` stays as the caller set it.
  if (p.glucose_mgdl < kHypoglycemiaGcsMgdl) target -= (kHypoglycemiaGcsMgdl - p.glucose_mgdl) * kGcsPerMgdlBelow;
}
void PhysiologyModel::aim_pain(TickEngine&, const std::vector<TickEngine::Effect>&, double, double, double&) const {}
void PhysiologyModel::after_sedation(TickEngine&, const PatientState&, const std::vector<TickEngine::Effect>&) const {}
double PhysiologyModel::neb_k_per_min() const { return sedation_model::kNebKPerMin; }

// The sign is kept and no floor is applied; `_apply_labs` does that at the end of its tick. With a
// burden of 1, a change of -2 followed by another drug's +0.5 gives -0.5, which ends as 0.
double PhysiologyModel::edema_change(TickEngine&, double change) const { return change; }
void PhysiologyModel::pump_fluid_edema(TickEngine& e, const DrugEntry& drug, double rate_ml_hr, double dt) const {
  // Called for each infusing pump before drugs are counted once, so two pumps with the same fluid
  // both add their share. `add_to` keeps the old burden if the sum is not a number.
  add_to(e.fluids.edema_burden, drug.edema_per_ml * rate_ml_hr * dt);
}
void PhysiologyModel::step_labs(TickEngine&, PatientState&, double) const {}

void PhysiologyModel::add_skip_reasons(const TickEngine&, const ScenarioEvent&,
                                       std::vector<TickEngine::SkipReason>&) const {}
void PhysiologyModel::event_moved(TickEngine&, std::string_view, double) const {}

bool PhysiologyModel::manage_airway(TickEngine&, const json&) const { return false; }
bool PhysiologyModel::fault_tube(TickEngine&, Tube) const { return false; }
bool PhysiologyModel::vent_reaches_lungs(const TickEngine&) const { return true; }

bool PhysiologyModel::fibrillating(const TickEngine&) const { return false; }
bool PhysiologyModel::pulseless(const TickEngine&, const PatientState&) const { return false; }
bool PhysiologyModel::pacer_cannot_capture(const TickEngine& e, const PatientState& p) const {
  // The free function must be qualified, since this method's own name hides it inside the class.
  return tarnwell::pacer_cannot_capture(e._monitor_rhythm(), p.map(), p.sbp, /*vt_may_be_pulseless=*/false);
}
bool PhysiologyModel::set_cpr(TickEngine&, bool) const { return false; }
bool PhysiologyModel::cardiovert(TickEngine&, PatientState&, RhythmKind, int, bool, bool) const { return false; }
bool PhysiologyModel::defibrillate(TickEngine&, PatientState&, RhythmKind, int, bool) const { return false; }
void PhysiologyModel::after_sync_shock(TickEngine&, PatientState&) const {}
void PhysiologyModel::after_perfusing_shock(TickEngine&, PatientState&) const {}
std::string_view PhysiologyModel::ecg_morphology(const PatientState&) const { return {}; }

// The caller has already written the key, so an override must still write a value here.
void PhysiologyModel::write_vent(const TickEngine& e, RecordWriter& w) const { e.airway.vent.write(w); }
void PhysiologyModel::write_therapy(const TickEngine&, RecordWriter&) const {}
void PhysiologyModel::inspect(const TickEngine&, json&) const {}
void PhysiologyModel::explain_physiology(const TickEngine&, json&) const {}

bool PhysiologyModel::tube_in(const TickEngine&, const PatientState& p) const { return p.on_vent; }
void PhysiologyModel::breathing_drive(const TickEngine&, const std::vector<TickEngine::Effect>&, OxygenationTerms&) const {}
void PhysiologyModel::add_breathing_spo2(const TickEngine&, OxygenationTerms&) const {}
bool PhysiologyModel::apneic_etco2(const TickEngine&, OxygenationTerms&) const { return false; }
void PhysiologyModel::add_breathing_etco2(const TickEngine&, OxygenationTerms&) const {}
bool PhysiologyModel::bagged_through_tube(const TickEngine&, OxygenationTerms&) const { return false; }
double PhysiologyModel::idle_tube_etco2_per_min() const { return airway_model::kTubeNoVentEtco2PerMin; }
void PhysiologyModel::add_vent_spo2(const TickEngine&, OxygenationTerms&) const {}
void PhysiologyModel::add_vent_etco2(const TickEngine&, OxygenationTerms&) const {}
bool PhysiologyModel::breathe_out(TickEngine&, PatientState&, const OxygenationTerms&, double) const { return false; }
bool PhysiologyModel::breathe_through_idle_tube(TickEngine&, PatientState&, const OxygenationTerms&, double) const {
  return false;
}
void PhysiologyModel::before_vent_breaths(TickEngine&, PatientState&) const {}
void PhysiologyModel::after_vent_breaths(TickEngine&, PatientState&, const OxygenationTerms&, double) const {}
void PhysiologyModel::after_ventilation(TickEngine&, const PatientState&, const OxygenationTerms&, double) const {}
void PhysiologyModel::explain_oxygenation(const TickEngine&, const PatientState&, const OxygenationTerms&, json&) const {}

const PhysiologyModel& written_model() {
  // Built on the first call, which C++ makes safe between threads, and kept until the program
  // exits, so engines may hold the reference.
  static const PhysiologyModel model;
  return model;
}

}  // namespace tarnwell
