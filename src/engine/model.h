// The physiology a run follows, chosen once when its engine is built: the written model, or the
// clinical layer (clinical/clinical_model.h), which adds terms, stages and tables and replaces
// some written behaviours. The engine calls its model at the seams below and never asks which
// one it holds, so the written stages read on their own.
//
// This class is the written model: each hook does what the written model does there, most of
// them nothing. A model holds no state of its own (the run's state stays in the engine's concern
// structs), so one instance of each serves every run. Every hook is called with the engine lock
// held.
#pragma once

#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/tick_engine.h"

namespace tarnwell {

class PhysiologyModel : public DrugTables {
 public:
  using HemoTerms = std::vector<TickEngine::HemoTerm>;

  virtual ~PhysiologyModel() = default;

  // ---- Building the run ----
  // The arriving airway: after the ventilator is set, before the drug levels are primed.
  virtual void arrive(TickEngine& e) const REQUIRES(e._lock);
  // After the baselines are set, before the first log line.
  virtual void settle(TickEngine& e) const REQUIRES(e._lock);

  // ---- The tick ----
  // A manual case's physiology runs anyway (its pulse came back after an arrest).
  virtual bool runs_in_manual(const TickEngine& e) const REQUIRES(e._lock);
  virtual void step_bleeding(TickEngine& e, double dt) const REQUIRES(e._lock);
  virtual void step_hemodynamics(TickEngine& e, PatientState& p, double dt) const REQUIRES(e._lock);
  // Stages the model adds: after pacing while the physiology runs, and then on every tick.
  virtual void step_heart(TickEngine& e, PatientState& p, double dt) const REQUIRES(e._lock);
  virtual void step_arrest(TickEngine& e, PatientState& p, double dt) const REQUIRES(e._lock);

  // ---- The MAP and HR targets (`_hemo_terms`) ----
  // (MAP, HR) shares of a pressor's rise (other than epinephrine's) that anaphylaxis leaves.
  virtual std::pair<double, double> anaphylaxis_shares(bool epinephrine_acting) const;
  // Terms the model adds after the drugs' terms, after the fluids', and after the glucose term;
  // where they enter decides how the sum rounds.
  virtual void add_drug_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const REQUIRES(e._lock);
  virtual void add_volume_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const REQUIRES(e._lock);
  virtual void add_late_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const REQUIRES(e._lock);
  // The why view: members the model adds to each target's block, and to the circulation's view.
  virtual void explain_target(json& block) const;
  virtual void explain_circulation(const TickEngine& e, json& why) const REQUIRES(e._lock);
  // ---- Drugs ----
  // The tables the run uses (`DrugTables`, push_library.h): every stage looks a drug up through
  // them.
  // The catalogs the page offers while the run is loaded.
  virtual json drug_catalog() const;
  virtual json push_catalog() const;
  // A drug's effect level (above 0) after what blocks its receptors.
  virtual double blocked_effect(const TickEngine& e, std::string_view drug, double level) const REQUIRES(e._lock);
  // A push that fills its fluid pool at once rather than building an effect level.
  virtual bool rapid_bolus(std::string_view drug) const;
  // After a push has been given and logged.
  virtual void pushed(TickEngine& e, std::string_view drug, double amount) const REQUIRES(e._lock);
  // Fluid entering the vessels from a pump or a push, `ml` of it.
  virtual void fluid_entering(TickEngine& e, PatientState& p, std::string_view drug, double ml) const
      REQUIRES(e._lock);

  // ---- Consciousness, pain and the nebuliser (the sedation stage) ----
  // The GCS target after the drugs' offsets, and the share of the gap closed this tick.
  virtual void aim_gcs(TickEngine& e, const PatientState& p, double dt, double& target, double& blend) const
      REQUIRES(e._lock);
  // The pain target after the drugs' relief took `drop` points off the baseline.
  virtual void aim_pain(TickEngine& e, const std::vector<TickEngine::Effect>& on_board, double drop, double dt,
                        double& target) const REQUIRES(e._lock);
  // After the stage has moved consciousness, breathing and pain.
  virtual void after_sedation(TickEngine& e, const PatientState& p,
                              const std::vector<TickEngine::Effect>& on_board) const REQUIRES(e._lock);
  // mEq/L a minute the albuterol nebuliser moves potassium into the cells.
  virtual double neb_k_per_min() const;

  // ---- Labs, fluids and edema (the labs stage) ----
  // A drug's change of the edema burden (negative: unloading), as it lands on the burden.
  virtual double edema_change(TickEngine& e, double change) const REQUIRES(e._lock);
  // A running pump's fluid loading the lungs.
  virtual void pump_fluid_edema(TickEngine& e, const DrugEntry& drug, double rate_ml_hr, double dt) const
      REQUIRES(e._lock);
  // After the fluid pools have moved: what the model adds to the stage.
  virtual void step_labs(TickEngine& e, PatientState& p, double dt) const REQUIRES(e._lock);

  // ---- Events ----
  // Reasons the model adds why an event does not fire.
  virtual void add_skip_reasons(const TickEngine& e, const ScenarioEvent& event,
                                std::vector<TickEngine::SkipReason>& reasons) const REQUIRES(e._lock);
  // A fired event moved a vital sign by `delta`.
  virtual void event_moved(TickEngine& e, std::string_view field, double delta) const REQUIRES(e._lock);

  // ---- The airway ----
  // The tube a crew manages ("suction", "intubate"...); false for an action refused as a whole.
  virtual bool manage_airway(TickEngine& e, const json& action) const REQUIRES(e._lock);
  // A tube fault takes hold (an event or the proctor); false when no working tube is there.
  virtual bool fault_tube(TickEngine& e, Tube fault) const REQUIRES(e._lock);
  // The ventilator's gas reaches the lungs (asked only while it is on).
  virtual bool vent_reaches_lungs(const TickEngine& e) const REQUIRES(e._lock);

  // ---- The heart and its therapy ----
  // VF: the record gives no heart rate. Pulseless (VF, or VT without a pressure): no SpO2 and no
  // cuff pressure.
  virtual bool fibrillating(const TickEngine& e) const REQUIRES(e._lock);
  virtual bool pulseless(const TickEngine& e, const PatientState& p) const REQUIRES(e._lock);
  virtual bool pacer_cannot_capture(const TickEngine& e, const PatientState& p) const REQUIRES(e._lock);
  // Compressions started or stopped; false when the model has none.
  virtual bool set_cpr(TickEngine& e, bool on) const REQUIRES(e._lock);
  // A shock whose outcome the model decides itself; false leaves it to the written outcomes.
  virtual bool cardiovert(TickEngine& e, PatientState& p, RhythmKind kind, int joules, bool unstable,
                          bool awake) const REQUIRES(e._lock);
  virtual bool defibrillate(TickEngine& e, PatientState& p, RhythmKind kind, int joules, bool pulseless) const
      REQUIRES(e._lock);
  // After a synchronised shock was given, and after an unsynchronised one on a perfusing rhythm.
  virtual void after_sync_shock(TickEngine& e, PatientState& p) const REQUIRES(e._lock);
  virtual void after_perfusing_shock(TickEngine& e, PatientState& p) const REQUIRES(e._lock);
  // A morphology the monitor shows before the rhythm's own label; empty for none.
  virtual std::string_view ecg_morphology(const PatientState& p) const;

  // ---- The record and the proctor's views ----
  // The ventilator's value after its key (and any member the model adds after it).
  virtual void write_vent(const TickEngine& e, RecordWriter& w) const REQUIRES(e._lock);
  // Members the model adds to the therapy block, to `inspect` and to the physiology's why view.
  virtual void write_therapy(const TickEngine& e, RecordWriter& w) const REQUIRES(e._lock);
  virtual void inspect(const TickEngine& e, json& d) const REQUIRES(e._lock);
  virtual void explain_physiology(const TickEngine& e, json& why) const REQUIRES(e._lock);

  // ---- Breathing and the ventilator (`_oxygenation` and the ventilation stage) ----
  // A tube is in: the written model reads the chart's flag that the patient is ventilated.
  virtual bool tube_in(const TickEngine& e, const PatientState& p) const REQUIRES(e._lock);
  // The patient's own breathing as the drugs leave it (drive, depth, apnea).
  virtual void breathing_drive(const TickEngine& e, const std::vector<TickEngine::Effect>& on_board,
                               OxygenationTerms& t) const REQUIRES(e._lock);
  // The breathing patient's sums: SpO2 terms before its limits; an EtCO2 the model sets itself
  // (true: nothing is breathed out); EtCO2 terms after the written ones.
  virtual void add_breathing_spo2(const TickEngine& e, OxygenationTerms& t) const REQUIRES(e._lock);
  virtual bool apneic_etco2(const TickEngine& e, OxygenationTerms& t) const REQUIRES(e._lock);
  virtual void add_breathing_etco2(const TickEngine& e, OxygenationTerms& t) const REQUIRES(e._lock);
  // A tube in and the ventilator off: both sums when the model sets them (true: bagged through
  // the tube), else the EtCO2's change a minute.
  virtual bool bagged_through_tube(const TickEngine& e, OxygenationTerms& t) const REQUIRES(e._lock);
  virtual double idle_tube_etco2_per_min() const;
  // On the ventilator: terms after the written ones of each sum.
  virtual void add_vent_spo2(const TickEngine& e, OxygenationTerms& t) const REQUIRES(e._lock);
  virtual void add_vent_etco2(const TickEngine& e, OxygenationTerms& t) const REQUIRES(e._lock);
  // The stage's moves where the model breathes out itself (true: the written EtCO2 approach is
  // replaced), around the ventilator's breaths, and after every airway.
  virtual bool breathe_out(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const
      REQUIRES(e._lock);
  virtual bool breathe_through_idle_tube(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const
      REQUIRES(e._lock);
  virtual void before_vent_breaths(TickEngine& e, PatientState& p) const REQUIRES(e._lock);
  virtual void after_vent_breaths(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const
      REQUIRES(e._lock);
  virtual void after_ventilation(TickEngine& e, const PatientState& p, const OxygenationTerms& t, double dt) const
      REQUIRES(e._lock);
  // Members the model adds to the proctor's view of the drivers.
  virtual void explain_oxygenation(const TickEngine& e, const PatientState& p, const OxygenationTerms& t,
                                   json& d) const REQUIRES(e._lock);
};

// The written model.
const PhysiologyModel& written_model();

}  // namespace tarnwell
