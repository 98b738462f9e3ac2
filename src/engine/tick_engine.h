// The simulation of one run: the live patient, the clock and its tick thread, the two logs, the
// trend and the state of every treatment.
//
// Thread safety: every field below `_lock` is guarded by `_lock` (the engine lock), a
// non-recursive mutex; clang's -Wthread-safety checks the annotations. Public operations take it
// themselves (EXCLUDES); the private members expect it held (REQUIRES), the stages among them.
// The lock is never held while `on_tick` runs or while the tick thread sleeps. The bridge reaches
// an engine while holding its own lock, so the order is always bridge lock, then engine lock; the
// tick thread takes only the engine lock.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/clearance.h"
#include "engine/clock.h"
#include "engine/drugs.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "engine/hemodynamics.h"
#include "engine/labs.h"
#include "engine/noise.h"
#include "engine/oxygenation.h"
#include "engine/patient.h"
#include "engine/push_library.h"
#include "engine/record_writer.h"
#include "engine/pumps.h"
#include "engine/rhythm.h"
#include "engine/scenario.h"
#include "engine/sedation.h"
#include "engine/thread_annotations.h"
#include "engine/vent.h"

namespace tarnwell {

class PhysiologyModel;
class ClinicalModel;

class TickEngine final : public Engine, public std::enable_shared_from_this<TickEngine> {
 public:
  // Builds the engine; throws ScenarioError when a value of the scenario cannot be used.
  static std::shared_ptr<TickEngine> create(Scenario scenario, EngineOptions options = {});

  TickEngine(const TickEngine&) = delete;
  TickEngine& operator=(const TickEngine&) = delete;

  // The operations of Engine (engine.h), each taking the engine lock.
  void set_on_tick(PushFn fn, RecordForm form = RecordForm::reply) override EXCLUDES(_lock);
  void start() override EXCLUDES(_lock);
  void pause() override EXCLUDES(_lock);
  void transfer() override EXCLUDES(_lock);
  void tick() override EXCLUDES(_lock);
  bool wake() override EXCLUDES(_lock);
  void take_vitals() override EXCLUDES(_lock);
  void manual_adjust(const std::string& kind, double delta) override EXCLUDES(_lock);
  bool manual_set(const std::string& kind, const json& value) override EXCLUDES(_lock);
  std::string fire_next_event() override EXCLUDES(_lock);
  std::string skip_next_event() override EXCLUDES(_lock);
  void set_pump(const std::string& pump_id, const json& changes) override EXCLUDES(_lock);
  void push_dose(const json& drug, const json& dose) override EXCLUDES(_lock);
  void set_pads(bool on) override EXCLUDES(_lock);
  void set_pacing(const json& on, const json& rate = nullptr, const json& ma = nullptr) override EXCLUDES(_lock);
  void cardiovert(const json& energy) override EXCLUDES(_lock);
  void defibrillate(const json& energy) override EXCLUDES(_lock);
  void set_cpr(bool on) override EXCLUDES(_lock);
  void set_vent(const json& changes) override EXCLUDES(_lock);
  void set_oxygen(const json& changes) override EXCLUDES(_lock);
  void set_room_air_spo2(const json& value) override EXCLUDES(_lock);
  void set_albuterol_neb(const json& on) override EXCLUDES(_lock);
  void manage_airway(const json& action) override EXCLUDES(_lock);
  void tube_fault(const json& kind) override EXCLUDES(_lock);
  json oxygenation_terms() override EXCLUDES(_lock);
  bool has_pass_read() override EXCLUDES(_lock);
  void activate_clearance(const std::string& medic, const std::string& fto) override EXCLUDES(_lock);
  void record_ecg_read(const json& read_id) override EXCLUDES(_lock);
  RecordText state_text() override EXCLUDES(_lock);
  json state_snapshot() override EXCLUDES(_lock);
  json instructor_guide_payload() override EXCLUDES(_lock);
  json inspect() override EXCLUDES(_lock);
  json physiology_why() override EXCLUDES(_lock);
  bool running() override EXCLUDES(_lock);
  double clock_minute() override EXCLUDES(_lock);
  bool care_assumed() override EXCLUDES(_lock);
  bool transferred() override EXCLUDES(_lock);
  bool clearance_active() override EXCLUDES(_lock);
  json drug_catalog() override EXCLUDES(_lock);
  json push_catalog() override EXCLUDES(_lock);
  std::vector<std::string> event_log_copy() override EXCLUDES(_lock);
  std::vector<std::string> instructor_log_copy() override EXCLUDES(_lock);
  RunNews news_since(size_t crew_seen, size_t proctor_seen) override EXCLUDES(_lock);  // run_news.cc
  json briefing(const std::string& file) override EXCLUDES(_lock);

 private:
  // The models reach the run's state at their seams (model.h).
  friend class PhysiologyModel;
  friend class ClinicalModel;

  TickEngine(Scenario scenario, EngineOptions options);

  // Tick thread.
  void _run_loop() EXCLUDES(_lock);
  // Under the lock: the steps of one tick; returns the record to push, if any.
  std::optional<RecordText> _tick_locked() REQUIRES(_lock);
  // Whether the tick's physiology stages move the patient: an automatic case, or (clinical layer)
  // a manual one whose pulse came back after an arrest.
  bool _model_runs() const REQUIRES(_lock);

  // The tick stages that still take the engine, in their order: their model hooks reach the whole
  // run. The other stages are free functions over the concern structs they name (the area
  // headers; docs/architecture.md, "The tick").
  void _apply_bleeding(double dt) REQUIRES(_lock);
  void _apply_labs(PatientState& p, double dt) REQUIRES(_lock);
  void _apply_hemodynamics(PatientState& p, double dt) REQUIRES(_lock);
  void _apply_effect_site(PatientState& p, double dt) REQUIRES(_lock);
  void _apply_vent_effects(PatientState& p, double dt) REQUIRES(_lock);
  // The proctor hears of a new ECG label after a shock or adenosine (`note_ecg_change`).
  void _note_ecg_change(PatientState& p) REQUIRES(_lock);
  void _fire_due_events(PatientState& p) REQUIRES(_lock);
  // One event whose time has come: skipped with its reasons, or fired (steps of the tick stage).
  void _event_arrives(ScenarioEvent& e, PatientState& p) REQUIRES(_lock);
  // The first event of the timeline not yet reached; null when every one has been.
  ScenarioEvent* _next_event() REQUIRES(_lock);

  // Hemodynamics (hemodynamics.cc). Queries read state only.
  // One addition to the MAP and HR targets, with what the proctor's explanation needs to say
  // where it comes from.
  struct HemoTerm {
    HemoSource source = HemoSource::untreated;
    std::string_view name{};    // the drug or fluid; empty for the other sources
    double map = 0;           // mmHg added to the MAP target
    double hr = 0;            // /min added to the HR target
    double amount = 0;        // drug: effect level; fluid: mL in the vessels; potassium: mEq/L;
                              // glucose: mg/dL; pacing: pace rate
    bool linear = false;      // drug: the linear per-unit share rather than the pressor curve
    bool blunted_by_anaphylaxis = false;  // pressor curve
    bool blunted_by_empty_tank = false;   // pressor curve, hypovolaemia with no volume on board
    double shock_factor = 1;  // fluid: what anaphylaxis and hypovolaemia multiplied it by
  };
  // The additions that make up the targets, in the order they are summed, the untreated
  // set-points first. `_hemo_targets` is their clamped sum, so an explanation built from them
  // always agrees with the model.
  std::vector<HemoTerm> _hemo_terms(const PatientState& p) const REQUIRES(_lock);
  // (MAP target, HR target).
  std::pair<double, double> _hemo_targets(const PatientState& p) const REQUIRES(_lock);
  bool _volume_on_board() const REQUIRES(_lock);
  double _fluid_equiv_rate(std::string_view drug) const REQUIRES(_lock);
  // (HR penalty, MAP penalty), both >= 0.
  std::pair<double, double> _hyperk_penalties(const PatientState& p) const REQUIRES(_lock);
  // The MAP and HR targets and what makes them up, for the proctor: {"map": ..., "hr": ...}.
  json _hemo_why() const REQUIRES(_lock);
  // The clinical layer's circulation (hemodynamics.cc): blood volume (mL), hemoglobin in the
  // vessels after dilution (g/dL), the clotting factors' share, what makes up the bleed rate, the
  // GCS lost to the brain's blood supply, and their lines for the proctor.
  double _blood_volume_ml() const REQUIRES(_lock);
  double _hemoglobin() const REQUIRES(_lock);
  double _clotting_share() const REQUIRES(_lock);
  BleedFactors _bleed_factors() const REQUIRES(_lock);
  double _cerebral_gcs_offset(const PatientState& p) const REQUIRES(_lock);
  json _blood_why() const REQUIRES(_lock);
  // Fluid entering the vessels: mixes its hemoglobin into the patient's blood, and cold fluid
  // cools him (clinical layer only).
  void _fluid_entering(PatientState& p, std::string_view drug, double ml) REQUIRES(_lock);

  // Labs, fluids and edema (labs.cc).
  // Millilitres of the drug's pool still in the vessels; 0 when it has none.
  double _pool_ml(std::string_view drug) const REQUIRES(_lock);
  // The once-per-drug effects of one drug's whole effect level on potassium, glucose, membrane
  // protection and edema.
  void _apply_drug_labs(PatientState& p, const DrugEntry* entry, double level, double dt) REQUIRES(_lock);
  // Clinical layer: GCS points lost (<= 0) to low glucose.
  double _glucose_gcs_offset(const PatientState& p) const REQUIRES(_lock);

  // Sedation, paralysis, bronchospasm, pain and fever (sedation.cc).
  // Construction: GCS, breathing and pain baselines net of the drugs already on board.
  void _set_baselines() REQUIRES(_lock);
  // (GCS offset, RR offset) of the drugs on board.
  std::pair<double, double> _sedation_offsets() const REQUIRES(_lock);
  // 0 to 1.
  double _paralysis() const REQUIRES(_lock);
  // 0 to 1: the drugs with that curve ("bronchodilation", "analgesia", "antipyretic") combined.
  double _fractional_relief(std::string_view key) const REQUIRES(_lock);
  // The clinical layer: a paralysed patient whose sedation has lightened; the proctor is told
  // once each time it begins.
  static bool _aware_under_paralysis(const PatientState& p, double paralysis);
  void _note_awareness(const PatientState& p, double paralysis) REQUIRES(_lock);
  // The clinical layer: an event's fall in the GCS lowers the value the GCS returns to; the
  // insult wears off only while the brain is perfused.
  static bool _insult_recovering(const PatientState& p);
  void _add_brain_insult(double gcs_delta) REQUIRES(_lock);
  // (MAP, HR) the surge of awareness under paralysis adds.
  std::pair<double, double> _awareness_shares(const PatientState& p, double paralysis) const REQUIRES(_lock);

  // Oxygenation and ventilation (oxygenation.cc).
  // Construction: device and flow from the scenario's starting oxygen.
  double _oxygen_fio2() const REQUIRES(_lock);
  // How far the drill has lowered room air; 0 when no drill value is in force.
  double _spo2_drop() const REQUIRES(_lock);
  // Moves the shown saturation at once after a drill change.
  void _snap_spo2(double shown, double rest) REQUIRES(_lock);
  OxygenationTerms _oxygenation(const PatientState& p) const REQUIRES(_lock);
  // The drivers as the proctor's view shows them: airway, device, FiO2, PEEP, minute
  // ventilation, burdens, paralysis and sedation, and both targets with their terms.
  json _oxygenation_terms(const PatientState& p) const REQUIRES(_lock);
  // {"spo2": block, "etco2": block, "drivers": {...}} for the why view.
  json _oxygenation_why(const PatientState& p) const REQUIRES(_lock);
  // The clinical layer: the CO2 breathed out (none in apnea, when the lungs keep it) and the
  // breathing rate of an apneic or bagged patient.
  void _breathe_out(PatientState& p, const OxygenationTerms& t, double dt) REQUIRES(_lock);
  // The ventilator's pressures in this patient's lungs.
  VentPressures _vent_pressures() const REQUIRES(_lock);
  // What the ventilator's sensors show: its pressures in these lungs, or, with the clinical layer
  // and no gas reaching them, those of a blocked, displaced or open circuit.
  VentPressures _vent_measured() const REQUIRES(_lock);
  // mmHg the MAP target loses to positive airway pressure (0 without the clinical layer).
  double _airway_pressure_map() const REQUIRES(_lock);
  // The ventilator is on and its gas reaches the lungs: without the clinical layer whenever it is
  // on; with it, only through a tube that is placed and connected.
  bool _vent_ventilates() const REQUIRES(_lock);
  // The clinical layer: the crew's action on the tube; false for an action refused as a whole.
  bool _manage_airway(const json& action) REQUIRES(_lock);
  // A tube fault takes hold (events and the proctor); false when no working tube is there.
  bool _apply_tube_fault(Tube fault) REQUIRES(_lock);
  // The crew's log the first time the capnogram shows CO2 through a new tube.
  void _note_tube(const PatientState& p) REQUIRES(_lock);
  // Counts minutes of severe hypoxia; enough of them stop the heart.
  void _note_hypoxia(const PatientState& p, double dt) REQUIRES(_lock);
  // /min the HR target loses to long severe hypoxia (0 without the clinical layer).
  double _hypoxic_hr_loss() const REQUIRES(_lock);

  // Rhythm (rhythm.cc), pads and pacing (therapy.cc), shocks (shocks.cc).
  double _capture_threshold(const PatientState& p) const REQUIRES(_lock);
  RhythmKind _rhythm_kind(const PatientState& p) const REQUIRES(_lock);
  bool _pace_captures(const PatientState& p) const REQUIRES(_lock);
  // Pads on, pacer on, output captures and the patient's own rate target lies below the set rate.
  bool _demand_firing(const PatientState& p) const REQUIRES(_lock);
  // Keeps `msg` as the therapy note and writes it to both logs.
  void _therapy(std::string msg, LogCode code, json params = json::object()) REQUIRES(_lock);
  // What the pacer stage reads of the other concerns (defaults while it is off or has no pads).
  PacerInputs _pacer_inputs(const PatientState& p) const REQUIRES(_lock);
  bool _awake(const PatientState& p) const REQUIRES(_lock);
  void _stun(PatientState& p, double amount) REQUIRES(_lock);
  void _convert_to_sinus(PatientState& p, bool stunned, bool helped) REQUIRES(_lock);
  // The clinical layer's heart (rhythm.cc, shocks.cc). True with the given chance, drawn from the
  // noise source around its median (noise off: true when the chance is above one half).
  double _draw() REQUIRES(_lock);  // uniform in [0, 1], 0.5 with the noise off
  bool _by_chance(double chance) REQUIRES(_lock);
  double _minutes_in_vf() const REQUIRES(_lock);
  // The heart fibrillates: VF on the monitor, no pulse. Every cause of arrest enters here.
  void _enter_arrest(std::string_view reason) REQUIRES(_lock);
  void _return_of_circulation(PatientState& p) REQUIRES(_lock);
  // The clinical layer: VF, or VT without a pressure. The record gives no SpO2 then, and a vitals
  // check no cuff pressure.
  bool _pulseless(const PatientState& p) const REQUIRES(_lock);
  // The clinical layer: VF. The record gives no heart rate then (VT's complexes can be counted).
  bool _fibrillating() const REQUIRES(_lock);
  // Tick stage, manual case or not: in arrest, the EtCO2 that compressions (or their absence)
  // give, and VF's minutes as a shock's chance feels them.
  void _apply_arrest(PatientState& p, double dt) REQUIRES(_lock);
  // mmHg the EtCO2 heads for in arrest: what compressions bring, or 0 with no flow.
  double _arrest_etco2_target() const REQUIRES(_lock);
  // The arrest's terms for the why view: pulse, compressions, the EtCO2 they give, VF's minutes.
  json _arrest_why(const PatientState& p) const REQUIRES(_lock);
  // A shock's log parameters: the energy, the rhythm on the monitor when it was given, and what it did.
  static json _shock_params(int joules, const std::string& rhythm, std::string_view outcome);
  void _cardiovert_by_chance(PatientState& p, RhythmKind kind, int j, bool unstable, bool awake) REQUIRES(_lock);
  void _defibrillate_by_chance(PatientState& p, RhythmKind kind, int j) REQUIRES(_lock);
  // A converted A-fib of long standing without anticoagulation may throw a clot: a stroke.
  void _draw_embolus(const std::string& label) REQUIRES(_lock);
  void _shock_on_the_t_wave(PatientState& p) REQUIRES(_lock);
  // Tick stage: VF's clock and amiodarone's slow conversion of VT.
  void _apply_heart_layer(PatientState& p, double dt) REQUIRES(_lock);
  // An awake patient with neither analgesia nor sedation on board: therapy hurts him.
  bool _feels_therapy(const PatientState& p) const REQUIRES(_lock);
  bool _pacing_hurts(const PatientState& p) const REQUIRES(_lock);
  // A shock felt: pain and a surge of heart rate, and a line in the log.
  void _shock_felt(PatientState& p) REQUIRES(_lock);
  // A shock that left the pads while compressions ran: a line in both logs.
  void _note_shock_during_compressions(int joules) REQUIRES(_lock);
  // Adenosine's rapid push: a few seconds of AV block that may end re-entrant SVT.
  void _adenosine_push(double mg) REQUIRES(_lock);

  // Timed events.
  // Why an event does not fire: the reason's words in the proctor's log, and the reason as data
  // ({"reason": code, and the value that decided it}).
  struct SkipReason {
    std::string text;
    json detail;
  };
  std::vector<SkipReason> _event_skip_reasons(const ScenarioEvent& event, const PatientState& p) const REQUIRES(_lock);
  // {"index", "title"} of an event of the case.
  json _event_params(const ScenarioEvent& event) const REQUIRES(_lock);
  bool _event_should_fire(const ScenarioEvent& event, const PatientState& p) const REQUIRES(_lock);
  void _apply_physiology_set(const PhysiologySet& values) REQUIRES(_lock);
  std::string _apply_pump_error(const PumpAlarm& alarm) REQUIRES(_lock);

  // Drugs (lock held). The tables the case uses: the written ones, or the calibrated ones of the
  // clinical layer (clinical_drugs.h). Every stage looks a drug up through these.
  const DrugEntry* _find_drug(std::string_view name) const REQUIRES(_lock);
  std::span<const DrugEntry> _drug_library() const REQUIRES(_lock);
  const PushEntry* _find_push(std::string_view name) const REQUIRES(_lock);
  bool _drug_running(std::string_view drug) const REQUIRES(_lock);
  double _effect(std::string_view drug) const REQUIRES(_lock);
  // The clinical layer: the share of the opioids' effect naloxone blocks, 0 to 1.
  double _naloxone_block() const REQUIRES(_lock);
  // The clinical layer: the rescue pushes' lines of the why view (only those on board).
  json _rescue_why() const REQUIRES(_lock);
  struct Effect {
    std::string_view drug;
    const DrugEntry* entry;
    double level;
  };
  // Every library drug with an effect level above 0, in library order.
  std::vector<Effect> _each_effect() const REQUIRES(_lock);
  // The sedation queries over one walk of the drugs on board.
  static std::pair<double, double> _sedation_offsets_of(const std::vector<Effect>& on_board);
  // The clinical layer: ongoing ischaemia builds the score pain returns to; a nitrate's share
  // of effect (0-1) slows a build.
  static double _nitrate_share(const std::vector<Effect>& on_board);
  double _ischemic_pain_per_min(const std::vector<Effect>& on_board) const REQUIRES(_lock);
  static double _paralysis_of(const std::vector<Effect>& on_board);
  static double _fractional_relief_of(const std::vector<Effect>& on_board, std::string_view key);

  // Logs: the line's text, and what it says as a code and its parameters; the minute stamp.
  void _log(std::string msg, LogCode code, json params = json::object()) REQUIRES(_lock);
  void _instructor_log(std::string msg, LogCode code, json params = json::object()) REQUIRES(_lock);
  long long _minute_m() const REQUIRES(_lock);

  bool _care_ok() const REQUIRES(_lock) { return clock.care_assumed_ && !clock.transferred_; }
  // Lock held: appends a heart-rate treatment with the current minute.
  void _note_hr_treatment(const std::string& what) REQUIRES(_lock);
  void _add_trend_point() REQUIRES(_lock);

  // Queries (lock held).
  bool _is_vented() const REQUIRES(_lock);
  static int _rass_value(double gcs);
  json _vitals_dict() const REQUIRES(_lock);
  // The state record, written once: its text for pushes and replies, read back for json callers.
  RecordText _record_locked(RecordForm form) const REQUIRES(_lock);
  // The record in the form the push callback asked for.
  RecordText _record_locked() const REQUIRES(_lock) { return _record_locked(clock._push_form); }
  void _write_record(RecordWriter& w) const REQUIRES(_lock);
  void _write_proctor_view(RecordWriter& w) const REQUIRES(_lock);
  void _write_therapy(RecordWriter& w) const REQUIRES(_lock);
  void _write_clearance(RecordWriter& w) const REQUIRES(_lock);
  json _proctor_view() const REQUIRES(_lock);
  json _physiology_why() const REQUIRES(_lock);
  std::string _monitor_rhythm() const REQUIRES(_lock);
  std::string _k_morphology(const PatientState& p) const REQUIRES(_lock);
  std::string _ecg_label(const PatientState& p) const REQUIRES(_lock);
  // Hands a record to the push callback; takes the lock only to read the callback.
  void _push(const std::optional<RecordText>& record) EXCLUDES(_lock);
  // Whether a command's new record goes to the push callback. The lifecycle commands (start,
  // pause, transfer), the ventilator's settings and the clearance check's commands answer their
  // caller with the record instead, and push nothing: a pause while a case is replaced must not
  // push the outgoing run's record.
  enum class Push { record, none };
  // The envelope of every command that changes the run: runs `change` under the lock, then, with
  // the lock released, hands the new record to the push callback when one is set and `push`
  // asks for it. `change` returns false for a command refused as a whole (no care yet, a value
  // out of bounds): nothing is pushed then. Its lambda is marked LOCK_HELD_BY_CALLER.
  template <class Change>
  void _command(Change&& change, Push push = Push::record) EXCLUDES(_lock) {
    std::optional<RecordText> record;
    {
      MutexLock hold(_lock);
      if (!change()) return;
      if (push == Push::record && clock.on_tick) record = _record_locked();
    }
    _push(record);
  }

  // Fixed for the life of the engine.
  const bool _real_clock;
  const std::shared_ptr<NoiseSource> _noise;
  // The physiology the run follows (model.h), chosen when it is built.
  const PhysiologyModel& _model;

  mutable Mutex _lock;

  // ---- The run's state, guarded by _lock, by concern. Each concern's struct is declared in its
  // header beside the stages that own it, and says which files change it. ----
  Scenario scenario GUARDED_BY(_lock);
  PatientState patient GUARDED_BY(_lock);
  json drift GUARDED_BY(_lock) = json::object();  // per vital, change per minute (tick_engine.cc)
  ClockAndLogs clock GUARDED_BY(_lock);           // clock.h
  Circulation circulation GUARDED_BY(_lock);      // hemodynamics.h
  LabsAndFluids fluids GUARDED_BY(_lock);         // labs.h
  SedationAndEffects sedation GUARDED_BY(_lock);  // sedation.h
  AirwayAndOxygen airway GUARDED_BY(_lock);       // oxygenation.h
  RhythmAndPacer rhythm GUARDED_BY(_lock);        // rhythm.h
  Therapy therapy GUARDED_BY(_lock);              // pumps.h
  ClearanceCheck clearance GUARDED_BY(_lock);     // clearance.h

  // Caches of the record writer (snapshot.cc), filled by const members under the lock.
  mutable size_t _record_size_hint GUARDED_BY(_lock) = 4096;  // bytes to reserve for the next record
  // Parts of the record that come from the case alone, written on the first record: the guide's
  // members of the proctor view, each event in both its states, and the case's own members.
  struct CaseText {
    bool ready = false;
    KeptText guide;
    std::vector<std::array<KeptText, 2>> events;  // [untriggered, triggered]
    KeptText case_facts;
  };
  mutable CaseText _case_text GUARDED_BY(_lock);
  const CaseText& _case_text_locked() const REQUIRES(_lock);
  void _write_guide_members(RecordWriter& w) const REQUIRES(_lock);
  void _write_case_members(RecordWriter& w) const REQUIRES(_lock);
};

}  // namespace tarnwell
