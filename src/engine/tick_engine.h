// The simulation of one run: the live patient, the clock and its tick thread, the two logs, the
// trend and the state of every treatment.
//
// Thread safety: every field below `_lock` is guarded by `_lock` (the engine lock), a
// non-recursive mutex. Public operations take it themselves; members whose names end in
// `_locked` and the tick stages expect it held. The lock is never held while `on_tick` runs or
// while the tick thread sleeps. The bridge reaches an engine while holding its own lock, so the
// order is always bridge lock, then engine lock; the tick thread takes only the engine lock.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/drugs.h"
#include "engine/format.h"
#include "engine/hemodynamics.h"
#include "engine/noise.h"
#include "engine/oxygenation.h"
#include "engine/patient.h"
#include "engine/record_writer.h"
#include "engine/pumps.h"
#include "engine/rhythm.h"
#include "engine/scenario.h"
#include "engine/vent.h"

namespace tarnwell {

// A command that fails towards the page (an unknown override kind, for one).
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Waits `seconds` of wall-clock time (finite and not negative), however long that is: the tick
// thread's wait and the console's `sleep` command.
void sleep_seconds(double seconds);

struct TrendPoint {
  double sim_minute;
  double hr;
  double map;
  double spo2;
  double etco2;
  double rr;
  double k_meq;
  double glucose_mgdl;
  KeptText text;  // the point as the record writes it, kept: a point never changes
  void write(RecordWriter& w) const;
};

struct EngineOptions {
  // Overrides of the scenario's clock.
  std::optional<double> tick_interval_sec;
  std::optional<double> sim_minutes_per_tick;
  // True: start() runs the real tick thread. False: ticks come only through wake().
  bool real_clock = true;
  // Null: an unseeded random source.
  std::shared_ptr<NoiseSource> noise;
};

// Receives a state record. A callback taking `const json&` gets the record read back from its text.
using PushFn = std::function<void(const RecordText&)>;

class TickEngine : public std::enable_shared_from_this<TickEngine> {
 public:
  static constexpr size_t kTrendMax = 300;
  static constexpr size_t kTrendShown = 120;
  static constexpr size_t kLogShown = 30;
  static constexpr size_t kInstructorLogShown = 20;
  static constexpr size_t kPushesShown = 8;

  // Builds the engine; throws ScenarioError when a value of the scenario cannot be used.
  static std::shared_ptr<TickEngine> create(Scenario scenario, EngineOptions options = {});

  TickEngine(const TickEngine&) = delete;
  TickEngine& operator=(const TickEngine&) = delete;

  // Sets the callback that receives a state record after every tick and pushing operation, and
  // the form its records are written in.
  void set_on_tick(PushFn fn, RecordForm form = RecordForm::reply);

  // Lifecycle.
  void start();     // assume care or resume the clock
  void pause();     // stop the clock
  void transfer();  // transfer care; the run is over

  // One tick (the care guard applies). Pushes the record when on_tick is set.
  void tick();
  // What the tick thread does when it wakes: one tick if the clock runs. Returns whether it ran.
  bool wake();

  // Crew and proctor operations.
  void take_vitals();
  // Throws CommandError for a kind other than "bp" or "hr".
  void manual_adjust(const std::string& kind, double delta);
  static bool is_adjust_kind(const std::string& kind) { return kind == "bp" || kind == "hr"; }

  // Programs one pump with a map of changes (care guard); always pushes a record.
  void set_pump(const std::string& pump_id, const json& changes);
  // Gives one IV push from the push-dose box (care guard).
  void push_dose(const json& drug, const json& dose);

  // Defibrillator: pads, pacer and shocks. Each is under the care guard (a refused call changes
  // nothing and pushes nothing) and pushes a record when it acts.
  void set_pads(bool on);
  // A null argument leaves its value as it is. With `on` an object and both others null, the
  // three values come from its keys "on", "rate" and "ma".
  void set_pacing(const json& on, const json& rate = nullptr, const json& ma = nullptr);
  // `energy` may be anything: it is snapped to an energy the defibrillator offers.
  void cardiovert(const json& energy);
  void defibrillate(const json& energy);

  // Ventilator: applies a trainee's changes (care guard; nothing logged or pushed).
  void set_vent(const json& changes);

  // Oxygen device and flow from the entries `device` and `lpm` (care guard; logs and pushes).
  void set_oxygen(const json& changes);
  // The proctor's room-air drill on a practice patient (care guard; pushes when it acts).
  void set_room_air_spo2(const json& value);
  // Starts (topping up to 10 minutes) or stops the albuterol nebuliser (care guard; pushes).
  void set_albuterol_neb(const json& on);
  // What drives SpO2 and EtCO2 now, for the proctor (see _oxygenation_terms).
  json oxygenation_terms();

  // Clearance check.
  // True when the call's clearance section names a pass read: it can be run as a check.
  bool has_pass_read();
  // Makes this run a graded check for the medic and the field training officer.
  void activate_clearance(const std::string& medic, const std::string& fto);
  // Records, replaces or (with empty text) clears the 12-lead read of an active check.
  void record_ecg_read(const json& read_id);

  // Records and queries. The state record as text is what pushes and the console's replies
  // send; state_snapshot is the same record read back as json.
  RecordText state_text();
  json state_snapshot();
  json instructor_guide_payload();
  json inspect();
  // Why the patient is heading where it is: {"map", "hr", "oxygenation", "manual_mode"}.
  json physiology_why();

  // Read-only facts of the run, each under the lock.
  bool running();
  // The simulated minute as held (not rounded).
  double clock_minute();
  bool care_assumed();
  bool transferred();
  bool clearance_active();
  std::vector<std::string> event_log_copy();
  std::vector<std::string> instructor_log_copy();

  // The case as the briefing shows it, keys in briefing order; `file` names the scenario file.
  json briefing(const std::string& file);

 private:
  TickEngine(Scenario scenario, EngineOptions options);

  // Tick thread.
  void _run_loop();
  // Under the lock: the steps of one tick; returns the record to push, if any.
  std::optional<RecordText> _tick_locked();

  // Construction: the six pumps from the scenario's starting pumps.
  void _pumps_from_scenario();

  // Tick stages, in their order. Stages of areas not simulated yet do nothing.
  void _tick_pumps(double dt);
  void _step_pk(double dt, bool prime = false);
  void _apply_disease_drift(PatientState& p, double dt);
  void _apply_bleeding(double dt);
  void _apply_labs(PatientState& p, double dt);
  void _apply_hemodynamics(PatientState& p, double dt);
  void _apply_effect_site(PatientState& p, double dt);
  void _apply_treatments(PatientState& p, double dt);
  void _apply_vent_effects(PatientState& p, double dt);
  void _step_bolus(double dt);
  void _apply_noise(PatientState& p);
  void _apply_pacing(PatientState& p);
  void _note_ecg_change(PatientState& p);
  void _fire_due_events(PatientState& p);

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
  std::vector<HemoTerm> _hemo_terms(const PatientState& p) const;
  // (MAP target, HR target).
  std::pair<double, double> _hemo_targets(const PatientState& p) const;
  bool _volume_on_board() const;
  double _fluid_equiv_rate(std::string_view drug) const;
  // (HR penalty, MAP penalty), both >= 0.
  std::pair<double, double> _hyperk_penalties(const PatientState& p) const;
  // The MAP and HR targets and what makes them up, for the proctor: {"map": ..., "hr": ...}.
  json _hemo_why() const;

  // Labs, fluids and edema (labs.cc).
  // Millilitres of the drug's pool still in the vessels; 0 when it has none.
  double _pool_ml(std::string_view drug) const;
  // The once-per-drug effects of one drug's whole effect level on potassium, glucose, membrane
  // protection and edema.
  void _apply_drug_labs(PatientState& p, const DrugEntry* entry, double level, double dt);

  // Sedation, paralysis, bronchospasm, pain and fever (sedation.cc).
  // Construction: GCS, breathing and pain baselines net of the drugs already on board.
  void _set_baselines();
  // (GCS offset, RR offset) of the drugs on board.
  std::pair<double, double> _sedation_offsets() const;
  // 0 to 1.
  double _paralysis() const;
  // 0 to 1: the drugs with that curve ("bronchodilation", "analgesia", "antipyretic") combined.
  double _fractional_relief(std::string_view key) const;

  // Oxygenation and ventilation (oxygenation.cc).
  // Construction: device and flow from the scenario's starting oxygen.
  void _apply_starting_oxygen(const json& raw);
  double _oxygen_fio2() const;
  // How far the drill has lowered room air; 0 when no drill value is in force.
  double _spo2_drop() const;
  // Moves the shown saturation at once after a drill change.
  void _snap_spo2(double shown, double rest);
  OxygenationTerms _oxygenation(const PatientState& p) const;
  // The drivers as the proctor's view shows them: airway, device, FiO2, PEEP, minute
  // ventilation, burdens, paralysis and sedation, and both targets with their terms.
  json _oxygenation_terms(const PatientState& p) const;
  // {"spo2": block, "etco2": block, "drivers": {...}} for the why view.
  json _oxygenation_why(const PatientState& p) const;

  // Rhythm (rhythm.cc), pads and pacing (therapy.cc), shocks (shocks.cc).
  double _capture_threshold(const PatientState& p) const;
  RhythmKind _rhythm_kind(const PatientState& p) const;
  bool _pace_captures(const PatientState& p) const;
  // Pads on, pacer on, output captures and the patient's own rate target lies below the set rate.
  bool _demand_firing(const PatientState& p) const;
  // Keeps `msg` as the therapy note and writes it to both logs.
  void _therapy(std::string msg);
  // Stores a pacer state; a state that differs from the stored one is reported.
  void _set_pace_status(PaceStatus status, const PatientState& p);
  bool _awake(const PatientState& p) const;
  void _stun(PatientState& p, double amount);
  void _convert_to_sinus(PatientState& p, bool stunned, bool helped);

  // Timed events.
  std::vector<std::string> _event_skip_reasons(const ScenarioEvent& event, const PatientState& p) const;
  bool _event_should_fire(const ScenarioEvent& event, const PatientState& p) const;
  std::string _event_skip_reason(const ScenarioEvent& event, const PatientState& p) const;
  void _apply_physiology_set(const json& values);
  std::string _apply_pump_error(const json& spec);

  // Drugs (lock held).
  bool _drug_running(std::string_view drug) const;
  double _effect(std::string_view drug) const;
  struct Effect {
    std::string_view drug;
    const DrugEntry* entry;
    double level;
  };
  // Every library drug with an effect level above 0, in library order.
  std::vector<Effect> _each_effect() const;
  // The sedation queries over one walk of the drugs on board.
  static std::pair<double, double> _sedation_offsets_of(const std::vector<Effect>& on_board);
  static double _paralysis_of(const std::vector<Effect>& on_board);
  static double _fractional_relief_of(const std::vector<Effect>& on_board, std::string_view key);

  // Logs; the minute stamp.
  void _log(std::string msg);
  void _instructor_log(std::string msg);
  long long _minute_m() const;

  bool _care_ok() const { return care_assumed_ && !transferred_; }
  // Lock held: appends a heart-rate treatment with the current minute.
  void _note_hr_treatment(const std::string& what);
  void _add_trend_point();

  // Queries (lock held).
  bool _is_vented() const;
  static int _rass_value(double gcs);
  json _vitals_dict() const;
  // The state record, written once: its text for pushes and replies, read back for json callers.
  RecordText _record_locked(RecordForm form) const;
  // The record in the form the push callback asked for.
  RecordText _record_locked() const { return _record_locked(_push_form); }
  void _write_record(RecordWriter& w) const;
  void _write_proctor_view(RecordWriter& w) const;
  void _write_therapy(RecordWriter& w) const;
  void _write_clearance(RecordWriter& w) const;
  json _proctor_view() const;
  json _physiology_why() const;
  std::string _monitor_rhythm() const;
  std::string _k_morphology(const PatientState& p) const;
  std::string _ecg_label(const PatientState& p) const;
  void _push(const std::optional<RecordText>& record);

  // Fixed for the life of the engine.
  const bool _real_clock;
  const std::shared_ptr<NoiseSource> _noise;

  mutable std::mutex _lock;

  // ---- guarded by _lock ----
  Scenario scenario;
  PatientState patient;
  VentSettings vent;
  std::array<Pump, 6> pumps;

  double tick_interval_sec = 30.0;
  double sim_minutes_per_tick = 1.0;
  double sim_minute = 0.0;
  bool manual_mode = false;
  bool care_assumed_ = false;
  bool transferred_ = false;
  bool _running = false;
  bool _thread_alive = false;
  PushFn on_tick;
  RecordForm _push_form = RecordForm::reply;
  std::vector<std::string> event_log;
  std::vector<std::string> instructor_log;
  // Each log line as a JSON string, written once when it is logged: the logs only grow.
  std::vector<KeptText> _event_log_text;
  std::vector<KeptText> _instructor_log_text;
  json drift = json::object();

  json labs = json::object();
  std::vector<TrendPoint> trend;
  std::optional<json> displayed_vitals;
  KeptText _displayed_vitals_text;  // written when the vitals are taken
  mutable size_t _record_size_hint = 4096;  // bytes to reserve for the next record
  // Parts of the record that come from the case alone, written on the first record: the guide's
  // members of the proctor view, each event in both its states, and the case's own members.
  struct CaseText {
    bool ready = false;
    KeptText guide;
    std::vector<std::array<KeptText, 2>> events;  // [untriggered, triggered]
    KeptText case_facts;
  };
  mutable CaseText _case_text;
  const CaseText& _case_text_locked() const;
  void _write_guide_members(RecordWriter& w) const;
  void _write_case_members(RecordWriter& w) const;

  double co2_burden = 0.0;
  double edema_burden = 0.0;
  double bronchospasm = 0.0;
  double bronchospasm_setpoint = 0.0;
  bool anuric = false;
  bool anaphylaxis = false;
  bool hypovolemia = false;
  bool fluid_edema = true;
  double fluid_gain = 1.0;
  std::optional<double> spo2_target;
  double vent_spo2_base = 80;
  bool allow_spo2_drop = false;
  std::optional<double> student_spo2;
  double map_target_max = 125;
  double map_target_min = 40;
  bool bleeding = false;
  double bleed_map_per_min = 0.4;
  double untreated_map_target = 50;
  double untreated_hr_target = 130;
  double hemo_blend = 0.32;
  double membrane_protect = 0.0;
  // Fluid still in the vessels, per fluid, in the order the pools were first filled.
  struct FluidPool {
    std::string drug;
    double ml = 0.0;
  };
  std::vector<FluidPool> fluid_pools;
  double neb_relief = 0.0;
  double antipyresis = 0.0;
  double _antipyresis_applied = 0.0;
  bool albuterol_neb = false;
  double albuterol_remaining = 0.0;
  double gcs_baseline = 15.0;
  double rr_baseline = 16.0;
  std::optional<double> pain_baseline;
  std::string o2_device = "none";
  double o2_lpm = 0.0;
  ApneaNote _apnea_logged = ApneaNote::none;

  struct Levels {
    double plasma = 0.0;
    double site = 0.0;
  };
  // Looked up by name without building a string (std::less<>): effect walks run every tick.
  std::map<std::string, Levels, std::less<>> pk;
  std::map<std::string, double, std::less<>> bolus;
  json push_log = json::array();
  std::vector<KeptText> _push_log_text;  // each entry of push_log as written, in step with it

  std::string base_rhythm = "NSR";
  std::optional<std::string> rhythm_override;
  std::string _last_ecg;
  bool pads_on = false;
  bool pacing = false;
  double pace_rate = rhythm_model::kPaceRateDefault;
  double pace_ma = rhythm_model::kPaceMaDefault;
  PaceStatus _pace_status = PaceStatus::unset;
  std::string therapy_note;

  bool clearance_active_ = false;
  std::string clearance_medic;
  std::string clearance_fto;
  std::string ecg_read;
  std::optional<long long> ecg_read_minute;
  json hr_treatments = json::array();
  std::optional<json> clearance_result;
};

}  // namespace tarnwell
