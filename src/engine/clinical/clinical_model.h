// The clinical layer: the written model with calibrated drug tables, blood and clotting, the
// brain's blood supply, the arrest and its rescue (compressions, return of circulation), shunt,
// the tube's states, and the rescue pushes. A case switches it on with `"clinical_layer": true`;
// the engine's constructor picks this model then, and nothing else asks.
//
// Its hooks are defined by concern in this folder (circulation.cc, ...). The layer's own
// operations on the run's state are the engine's private members marked as the layer's in
// tick_engine.h, defined in the same files.
#pragma once

#include "engine/model.h"

namespace tarnwell {

class ClinicalModel final : public PhysiologyModel {
 public:
  void arrive(TickEngine& e) const override REQUIRES(e._lock);
  void settle(TickEngine& e) const override REQUIRES(e._lock);

  bool runs_in_manual(const TickEngine& e) const override REQUIRES(e._lock);
  void step_bleeding(TickEngine& e, double dt) const override REQUIRES(e._lock);
  void step_hemodynamics(TickEngine& e, PatientState& p, double dt) const override REQUIRES(e._lock);
  void step_heart(TickEngine& e, PatientState& p, double dt) const override REQUIRES(e._lock);
  void step_arrest(TickEngine& e, PatientState& p, double dt) const override REQUIRES(e._lock);

  std::pair<double, double> anaphylaxis_shares(bool epinephrine_acting) const override;
  void add_drug_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const override REQUIRES(e._lock);
  void add_volume_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const override
      REQUIRES(e._lock);
  void add_late_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const override REQUIRES(e._lock);
  void explain_target(json& block) const override;
  void explain_circulation(const TickEngine& e, json& why) const override REQUIRES(e._lock);
  const DrugEntry* find_drug(std::string_view name) const override;
  std::span<const DrugEntry> drug_library() const override;
  const PushEntry* find_push(std::string_view name) const override;
  json drug_catalog() const override;
  json push_catalog() const override;
  double blocked_effect(const TickEngine& e, std::string_view drug, double level) const override REQUIRES(e._lock);
  bool rapid_bolus(std::string_view drug) const override;
  void pushed(TickEngine& e, std::string_view drug, double amount) const override REQUIRES(e._lock);
  void fluid_entering(TickEngine& e, PatientState& p, std::string_view drug, double ml) const override
      REQUIRES(e._lock);

  void aim_gcs(TickEngine& e, const PatientState& p, double dt, double& target, double& blend) const override
      REQUIRES(e._lock);
  void aim_pain(TickEngine& e, const std::vector<TickEngine::Effect>& on_board, double drop, double dt,
                double& target) const override REQUIRES(e._lock);
  void after_sedation(TickEngine& e, const PatientState& p, const std::vector<TickEngine::Effect>& on_board) const override
      REQUIRES(e._lock);
  double neb_k_per_min() const override;

  double edema_change(TickEngine& e, double change) const override REQUIRES(e._lock);
  void pump_fluid_edema(TickEngine& e, const DrugEntry& drug, double rate_ml_hr, double dt) const override
      REQUIRES(e._lock);
  void step_labs(TickEngine& e, PatientState& p, double dt) const override REQUIRES(e._lock);
};

const PhysiologyModel& clinical_model();

}  // namespace tarnwell
