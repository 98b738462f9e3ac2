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

class PhysiologyModel {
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
  // The tables the run uses: every stage looks a drug up through these.
  virtual const DrugEntry* find_drug(std::string_view name) const;
  virtual std::span<const DrugEntry> drug_library() const;
  virtual const PushEntry* find_push(std::string_view name) const;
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
};

// The written model.
const PhysiologyModel& written_model();

}  // namespace tarnwell
