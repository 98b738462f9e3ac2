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

// Each hook takes the engine's state by reference and is const itself, so what lasts from tick to
// tick lives in the engine, not here. The hooks that take a TickEngine require its lock to be held
// already. Many only choose when to act and pass the work to the engine's private members. Shocks,
// compressions and the arrest step share the rhythm state: VF minutes feed the chance of the next
// shock, and a successful defibrillation sets the flag that runs_in_manual reads.
class ClinicalModel final : public PhysiologyModel {
 public:
  void arrive(TickEngine& e) const override REQUIRES(e._lock);
  void settle(TickEngine& e) const override REQUIRES(e._lock);

  bool runs_in_manual(const TickEngine& e) const override REQUIRES(e._lock);
  void step_bleeding(TickEngine& e, double dt) const override REQUIRES(e._lock);
  void step_hemodynamics(TickEngine& e, PatientState& p, double dt) const override REQUIRES(e._lock);
  void step_heart(TickEngine& e, PatientState& p, double dt) const override REQUIRES(e._lock);
  // Does nothing while there is a pulse. VF minutes count in full without compressions and by a
  // share with them. When no CO2 can reach the capnograph, the last value is saved once in
  // airway.lung_co2 before the reading drops to 0; saving it on later ticks would overwrite it
  // with that 0.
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
  // Scales the level passed in, so it must be applied once per level. With naloxone at its ec50 of
  // 0.04 mg the block is one half, and an opioid level of 2 acts as 1.
  double blocked_effect(const TickEngine& e, std::string_view drug, double level) const override REQUIRES(e._lock);
  bool rapid_bolus(std::string_view drug) const override;
  void pushed(TickEngine& e, std::string_view drug, double amount) const override REQUIRES(e._lock);
  void fluid_entering(TickEngine& e, PatientState& p, std::string_view drug, double ml) const override
      REQUIRES(e._lock);

  // The insult decays only while MAP is high enough for recovery, and before it is subtracted, so
  // this tick already uses the smaller value. The blend is replaced only when the target lies
  // below the present GCS.
  void aim_gcs(TickEngine& e, const PatientState& p, double dt, double& target, double& blend) const override
      REQUIRES(e._lock);
  // Needs pain_baseline to be set. Ischaemic pain can fall no lower than minus the baseline: with
  // a baseline of 3 it stops at -3. Nitroglycerin slows only a positive rate, so a share of 0.5
  // turns 0.2 per minute into 0.1, while a negative rate runs in full.
  void aim_pain(TickEngine& e, const std::vector<TickEngine::Effect>& on_board, double drop, double dt,
                double& target) const override REQUIRES(e._lock);
  // Logs once per episode: the flag follows the state, so losing awareness rearms the message.
  void after_sedation(TickEngine& e, const PatientState& p, const std::vector<TickEngine::Effect>& on_board) const override
      REQUIRES(e._lock);
  double neb_k_per_min() const override;

  double edema_change(TickEngine& e, double change) const override REQUIRES(e._lock);
  void pump_fluid_edema(TickEngine& e, const DrugEntry& drug, double rate_ml_hr, double dt) const override
      REQUIRES(e._lock);
  void step_labs(TickEngine& e, PatientState& p, double dt) const override REQUIRES(e._lock);

  void add_skip_reasons(const TickEngine& e, const ScenarioEvent& event,
                        std::vector<TickEngine::SkipReason>& reasons) const override REQUIRES(e._lock);
  // A GCS delta of -3 adds 3 to the insult, up to its cap; a rise leaves the insult alone.
  void event_moved(TickEngine& e, std::string_view field, double delta) const override REQUIRES(e._lock);

  bool manage_airway(TickEngine& e, const json& action) const override REQUIRES(e._lock);
  bool fault_tube(TickEngine& e, Tube fault) const override REQUIRES(e._lock);
  bool vent_reaches_lungs(const TickEngine& e) const override REQUIRES(e._lock);

  bool fibrillating(const TickEngine& e) const override REQUIRES(e._lock);
  bool pulseless(const TickEngine& e, const PatientState& p) const override REQUIRES(e._lock);
  bool pacer_cannot_capture(const TickEngine& e, const PatientState& p) const override REQUIRES(e._lock);
  // Sets the flag before running the arrest step with dt 0, so the capnograph changes at once but
  // no VF time is added.
  bool set_cpr(TickEngine& e, bool on) const override REQUIRES(e._lock);
  bool cardiovert(TickEngine& e, PatientState& p, RhythmKind kind, int joules, bool unstable, bool awake) const override
      REQUIRES(e._lock);
  // True means the shock was handled here, not that it worked. With noise off the draw is 0.5, so
  // a chance of 0.6 converts and 0.5 does not.
  bool defibrillate(TickEngine& e, PatientState& p, RhythmKind kind, int joules, bool pulseless) const override
      REQUIRES(e._lock);
  void after_sync_shock(TickEngine& e, PatientState& p) const override REQUIRES(e._lock);
  // The shock is felt before the T wave draw, because that draw can take the pulse away.
  void after_perfusing_shock(TickEngine& e, PatientState& p) const override REQUIRES(e._lock);
  std::string_view ecg_morphology(const PatientState& p) const override;

  void write_vent(const TickEngine& e, RecordWriter& w) const override REQUIRES(e._lock);
  void write_therapy(const TickEngine& e, RecordWriter& w) const override REQUIRES(e._lock);
  void inspect(const TickEngine& e, json& d) const override REQUIRES(e._lock);
  void explain_physiology(const TickEngine& e, json& why) const override REQUIRES(e._lock);

  bool tube_in(const TickEngine& e, const PatientState& p) const override REQUIRES(e._lock);
  void breathing_drive(const TickEngine& e, const std::vector<TickEngine::Effect>& on_board,
                       OxygenationTerms& t) const override REQUIRES(e._lock);
  void add_breathing_spo2(const TickEngine& e, OxygenationTerms& t) const override REQUIRES(e._lock);
  bool apneic_etco2(const TickEngine& e, OxygenationTerms& t) const override REQUIRES(e._lock);
  void add_breathing_etco2(const TickEngine& e, OxygenationTerms& t) const override REQUIRES(e._lock);
  bool bagged_through_tube(const TickEngine& e, OxygenationTerms& t) const override REQUIRES(e._lock);
  double idle_tube_etco2_per_min() const override;
  void add_vent_spo2(const TickEngine& e, OxygenationTerms& t) const override REQUIRES(e._lock);
  void add_vent_etco2(const TickEngine& e, OxygenationTerms& t) const override REQUIRES(e._lock);
  bool breathe_out(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const override
      REQUIRES(e._lock);
  bool breathe_through_idle_tube(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const override
      REQUIRES(e._lock);
  void before_vent_breaths(TickEngine& e, PatientState& p) const override REQUIRES(e._lock);
  void after_vent_breaths(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const override
      REQUIRES(e._lock);
  void after_ventilation(TickEngine& e, const PatientState& p, const OxygenationTerms& t, double dt) const override
      REQUIRES(e._lock);
  void explain_oxygenation(const TickEngine& e, const PatientState& p, const OxygenationTerms& t,
                           json& d) const override REQUIRES(e._lock);
};

const PhysiologyModel& clinical_model();

}  // namespace tarnwell
