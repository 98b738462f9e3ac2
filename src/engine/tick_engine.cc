/*
 * Runs one simulated patient transport: it builds the live state from a scenario, advances it tick
 * by tick and takes commands in between. The constructor fills the shared groups of state
 * (patient, airway, circulation, fluids, pumps, rhythm, clock), and the clinical model then works
 * on them through the engine. The background thread, wake and tick all reach _tick_locked with
 * _lock held, and hand the record it returns to _push once the lock is released. Commands are
 * lambdas given to _command that return whether they took effect. A run may start and pause
 * repeatedly until transfer, after which start refuses.
 */
#include "engine/tick_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "engine/clearance.h"
#include "engine/clinical/clinical_model.h"
#include "engine/dose.h"
#include "engine/scenario_keys.h"

namespace tarnwell {

// Sleeps a number of wall-clock seconds, in bounded pieces so that any finite interval works.
void sleep_seconds(double seconds) {
  constexpr double kPiece = 3600.0;
  // 9000 seconds are slept as 3600, 3600 and 1800. Zero, a negative number or NaN fails the test
  // and returns at once. The pieces keep a huge interval from overflowing the integer ticks that
  // sleep_for may convert to.
  while (seconds > 0) {
    double piece = std::min(seconds, kPiece);
    std::this_thread::sleep_for(std::chrono::duration<double>(piece));
    seconds -= piece;
  }
}

void TrendPoint::write(RecordWriter& w) const {
  // A figure the check could not read (no pulse) is NaN here and null in the record.
  auto read = [&](std::string_view k, double x) {
    if (std::isnan(x)) w.field(k, nullptr);
    else w.field(k, x);
  };
  w.begin_object();
  w.field("sim_minute", sim_minute);
  read("hr", hr);
  read("map", map);
  read("spo2", spo2);
  w.field("etco2", etco2);
  w.field("rr", rr);
  w.field("k_meq", k_meq);
  w.field("glucose_mgdl", glucose_mgdl);
  w.end_object();
}

std::shared_ptr<Engine> create_engine(Scenario scenario, EngineOptions options) {
  return TickEngine::create(std::move(scenario), std::move(options));
}

std::shared_ptr<TickEngine> TickEngine::create(Scenario scenario, EngineOptions options) {
  // The engine must be owned by a shared_ptr, because start calls shared_from_this for its thread.
  return std::shared_ptr<TickEngine>(new TickEngine(std::move(scenario), std::move(options)));
}

// The initialiser list reads sc.clinical_layer to choose the model, which has to happen before the
// body moves sc away.
TickEngine::TickEngine(Scenario sc, EngineOptions options)
    : _real_clock(options.real_clock),
      _noise(options.noise ? options.noise : make_random_noise()),
      _model(sc.clinical_layer ? clinical_model() : written_model()) {
  // 1. The scenario, its patient as the live record, the ventilator and the six pumps.
  scenario = std::move(sc);
  patient = scenario.starting_patient;
  airway.vent = scenario.starting_vent.get();
  therapy.pumps = scenario.starting_pumps.get();
  // 2. Programmed doses of the starting pumps for this patient's weight.
  for (Pump& pump : therapy.pumps)
    if (pump.drug != "None")
      pump.programmed_dose = dose_from_rate(pump.drug, pump.rate_ml_hr, pump.dose_unit(), patient.weight_kg);

  // 3. Clock: an option replaces the file's value, which the loader read (a fault in it is raised
  // here, after the ventilator's and the pumps').
  clock.tick_interval_sec =
      options.tick_interval_sec ? *options.tick_interval_sec : scenario.clock.tick_interval_sec.get();
  clock.sim_minutes_per_tick =
      options.sim_minutes_per_tick ? *options.sim_minutes_per_tick : scenario.clock.sim_minutes_per_tick.get();
  // The thread must neither spin nor stop, and time must move forward.
  if (!(clock.tick_interval_sec > 0) || !std::isfinite(clock.tick_interval_sec))
    scenario_fail("clock.tick_interval_sec must be a number above 0");
  // Written as a negated comparison so that NaN fails along with zero and negative numbers.
  // isfinite then catches infinity.
  if (!(clock.sim_minutes_per_tick > 0) || !std::isfinite(clock.sim_minutes_per_tick))
    scenario_fail("clock.sim_minutes_per_tick must be a number above 0");
  clock.sim_minute = 0.0;
  clock.manual_mode = scenario.mode == RunMode::manual;

  // 4. Physiology settings, as the loader read them (or its fault, raised here).
  const PhysiologySettings& ph = scenario.physiology.get();
  // Overwrites the vitals the scenario names and leaves other entries of drift at their initial
  // values.
  for (const auto& [vital, rate] : ph.drift_per_min) drift[vital] = rate;
  airway.co2_burden = ph.co2_burden;
  fluids.edema_burden = ph.edema_burden;
  sedation.bronchospasm = ph.bronchospasm;
  fluids.anuric = ph.anuric;
  circulation.anaphylaxis = ph.anaphylaxis;
  circulation.hypovolemia = ph.hypovolemia;
  fluids.fluid_edema = ph.fluid_edema;
  fluids.fluid_gain = ph.fluid_gain;
  airway.spo2_target = ph.spo2_target;
  airway.vent_spo2_base = ph.vent_spo2_base;
  airway.allow_spo2_drop = ph.allow_spo2_drop;
  circulation.map_target_max = ph.map_target_max;
  circulation.map_target_min = ph.map_target_min;
  circulation.bleeding = ph.bleeding;
  circulation.bleed_map_per_min = ph.bleed_map_per_min;
  circulation.set_untreated(ph.untreated_map_target, ph.untreated_hr_target);
  circulation.hemo_blend = ph.hemo_blend;
  airway.co2_retainer = ph.co2_retainer;
  airway.compliance = ph.lung_compliance;
  fluids.edema_sensitivity = ph.edema_sensitivity;
  fluids.lung_injury_edema = ph.lung_injury_edema;
  circulation.hb_gdl = ph.hemoglobin_gdl;
  circulation.usual_map = ph.usual_map;
  rhythm.afib_hours = ph.afib_hours;
  rhythm.anticoagulated = ph.anticoagulated;
  sedation.ischemic_pain_per_min = ph.ischemic_pain_per_min;
  // Zero stands for a usual pressure that was not given. It is then estimated from the starting
  // pressures as diastolic plus a third of the difference: 120 over 80 gives about 93.
  if (circulation.usual_map == 0) circulation.usual_map = patient.dbp + (patient.sbp - patient.dbp) / 3;
  // Keeps the starting severity apart from the live value, which can then change without losing
  // it.
  sedation.bronchospasm_setpoint = sedation.bronchospasm;

  if (scenario.base_rhythm) rhythm.base_rhythm = *scenario.base_rhythm;

  airway.o2_device = scenario.starting_oxygen.device;
  airway.o2_lpm = scenario.starting_oxygen.lpm;

  fluids.labs = scenario.labs;
  // Values written in the scenario's labs win. A missing one is taken from the patient, with
  // potassium at one decimal, so 5.26 is shown as 5.3, and glucose as a whole number.
  if (!fluids.labs.contains("k_meq")) fluids.labs["k_meq"] = json_number(round_places(patient.k_meq, 1));
  if (!fluids.labs.contains("glucose_mgdl")) fluids.labs["glucose_mgdl"] = json_whole(patient.glucose_mgdl);

  // 5. Run state starts stopped, with no thread and no callback (the field initialisers).

  // 6. A ventilator that starts on ventilates the patient at its rate.
  if (airway.vent.is_on()) {
    // Done before the model's arrive and the baselines below, so that both see the ventilated rate
    // rather than the patient's written one.
    patient.on_vent = true;
    patient.rr = airway.vent.rate;
  }

  _model.arrive(*this);

  // 7. Drug levels of the starting infusions begin at their steady state.
  step_pk(therapy, _model, patient.weight_kg, 0, /*prime=*/true);

  // 8. Baselines, so that a patient who arrives sedated shows the starting values and still
  // wakes when the sedation stops.
  _set_baselines();
  _model.settle(*this);

  // 9. Trainee log.
  _log(fmt::format("Scenario loaded — {} ({})", scenario.title, clock.manual_mode ? "MANUAL" : "AUTO"),
       LogCode::scenario_loaded, {{"title", scenario.title}, {"manual", clock.manual_mode}});
  // Gathers the same pumps twice, as text for the log line and as JSON for its params. A pump that
  // holds a drug but is not running is left out of both.
  std::vector<std::string> infusing;
  json infusing_pumps = json::array();
  for (const Pump& pump : therapy.pumps)
    if (pump.drug != "None" && pump.running) {
      infusing.push_back(
          fmt::format("{}: {} @ {} mL/hr", pump.label, pump.drug, fmt_compact(pump.rate_ml_hr)));
      infusing_pumps.push_back({{"pump", pump.label}, {"drug", pump.drug}, {"rate_ml_hr", pump.rate_ml_hr}});
    }
  if (!infusing.empty())
    _log(fmt::format("Already infusing — {}", fmt::join(infusing, "; ")), LogCode::already_infusing,
         {{"pumps", std::move(infusing_pumps)}});
  _log("Bedside — review the setup. Assume care to treat and start the clock.", LogCode::bedside);

  // 10. The ECG label the proctor has been told of.
  rhythm._last_ecg = _ecg_label(patient);

  // 11.-14. Arrival notes.
  if (patient.k_meq >= labs_model::kHyperkalemiaMeqL)
    _instructor_log(fmt::format("Arrival labs (paperwork) — K {}  Glu {}  ECG {}",
                                fmt_fixed1(patient.k_meq), fmt_whole(patient.glucose_mgdl),
                                rhythm._last_ecg),
                    LogCode::arrival_labs,
                    {{"k_meq", round_places(patient.k_meq, 1)},
                     {"glucose_mgdl", json_whole(patient.glucose_mgdl)},
                     {"ecg", rhythm._last_ecg}});
  if (circulation.anaphylaxis)
    _log("Arrival picture — anaphylaxis. IM epinephrine already given, no infusion running.",
         LogCode::arrival_anaphylaxis);
  // Both a device and a flow above zero are needed, so a mask that is on at 0 L/min is not
  // announced.
  if (airway.o2_device != "none" && airway.o2_lpm > 0)
    _log(fmt::format("Oxygen already on — {} at {} L/min", oxygen_label(airway.o2_device), fmt_compact(airway.o2_lpm)),
         LogCode::oxygen_already_on, {{"device", airway.o2_device}, {"lpm", airway.o2_lpm}});
  _instructor_log(
      "Patient is running autonomously. Treatments and timed events move vitals. Use BP/HR "
      "overrides only as a bailout.",
      LogCode::proctor_brief);
}

void TickEngine::set_on_tick(PushFn fn, RecordForm form) {
  // The callback and the form of its record change together under the lock, so a tick cannot pair
  // the new callback with the old form. A push that has already copied the old callback still
  // calls it.
  MutexLock hold(_lock);
  clock.on_tick = std::move(fn);
  clock._push_form = form;
}

// ---- Lifecycle ----

void TickEngine::start() {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (clock.transferred_) return false;
    // Remembered before the flag is set, because the first start and a resume after a pause are
    // logged differently.
    bool first = !clock.care_assumed_;
    clock.care_assumed_ = true;
    // Starting a running clock succeeds without a log line or a second thread.
    if (clock._running) return true;
    clock._running = true;
    // A thread still asleep in its wait carries on; otherwise a new one starts. It shares
    // ownership, so a dropped engine lives until its thread wakes and ends.
    if (_real_clock && !clock._thread_alive) {
      // Set before the thread exists and cleared in _run_loop under the lock, in the same step
      // that sees the clock stopped. A pause and restart within one wait therefore keeps the old
      // thread, and two threads never tick the engine together.
      clock._thread_alive = true;
      std::thread([self = shared_from_this()] { self->_run_loop(); }).detach();
    }
    if (first) _log("Care assumed — clock running", LogCode::care_assumed);
    else _log("Transport resumed", LogCode::transport_resumed);
    return true;
  }, Push::none);
}

void TickEngine::pause() {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!clock._running) return false;
    // The thread is not interrupted. It sees the flag after its current wait and ends there,
    // unless the clock has been started again by then.
    clock._running = false;
    _log("Transport paused", LogCode::transport_paused);
    return true;
  }, Push::none);
}

void TickEngine::transfer() {
  _command([&]() LOCK_HELD_BY_CALLER {
    clock._running = false;
    // Final for the run: nothing here resets it, and start and record_ecg_read both refuse once it
    // is set.
    clock.transferred_ = true;
    clock.care_assumed_ = true;
    if (clearance.clearance_active_) {
      // Graded at the moment of transfer, from the ECG read, its minute and the heart rate
      // treatments gathered since the check began. The names are added afterwards, as the grading
      // does not receive them.
      json sheet = grade_station(clearance.ecg_read, clearance.ecg_read_minute, clearance.hr_treatments, scenario.clearance);
      sheet["medic"] = clearance.clearance_medic;
      sheet["fto"] = clearance.clearance_fto;
      clearance.clearance_result = std::move(sheet);
    }
    long long m = _minute_m();
    _log(fmt::format("Care transferred at t+{} min — give your report.", m), LogCode::care_transferred);
    _instructor_log(fmt::format(
        "[t+{}m] TRANSFER: Crew ended the transport. Have them give a one-minute report from the "
        "strip and the log.",
        m), LogCode::care_transferred);
    return true;
  }, Push::none);
}

void TickEngine::_run_loop() {
  for (;;) {
    double interval;
    {
      MutexLock hold(_lock);
      // Copied under the lock so that the sleep below can run without it. Holding the lock while
      // asleep would block commands for the whole interval.
      interval = clock.tick_interval_sec;
    }
    // The wait comes first, so a new thread makes its first tick one full interval after the
    // start.
    sleep_seconds(interval);
    std::optional<RecordText> record;
    {
      MutexLock hold(_lock);
      // Checked after the sleep and under the same lock as the tick, so a pause made during the
      // wait prevents the tick.
      if (!clock._running) {
        clock._thread_alive = false;
        return;
      }
      record = _tick_locked();
    }
    _push(record);
  }
}

// Runs one tick on the caller's thread if the clock is running, which lets an engine without a
// real clock be driven from outside. False means the clock was stopped and nothing happened.
bool TickEngine::wake() {
  std::optional<RecordText> record;
  {
    MutexLock hold(_lock);
    if (!clock._running) return false;
    record = _tick_locked();
  }
  _push(record);
  return true;
}

// Unlike wake, this does not ask whether the clock is running, so it can step a paused engine. The
// _care_ok test in _tick_locked still applies.
void TickEngine::tick() {
  std::optional<RecordText> record;
  {
    MutexLock hold(_lock);
    record = _tick_locked();
  }
  _push(record);
}

// Must be called without _lock, which is not recursive. The callback is copied under the lock and
// called after its release, so it may itself use the engine without a deadlock. An absent record
// or callback means there is nothing to send.
void TickEngine::_push(const std::optional<RecordText>& record) {
  if (!record) return;
  PushFn fn;
  {
    MutexLock hold(_lock);
    fn = clock.on_tick;
  }
  if (fn) fn(*record);
}

std::optional<RecordText> TickEngine::_tick_locked() {
  if (!_care_ok()) return std::nullopt;
  const double dt = clock.sim_minutes_per_tick;
  PatientState& p = patient;
  LogSink log(clock);
  tick_pumps(therapy, log, dt);
  // Asked once, so that the physiology and the ECG note below agree within a tick. When it is
  // false, as it can be in manual mode, the pumps, the arrest step, the clock and the timed events
  // still advance.
  const bool model_runs = _model_runs();
  if (model_runs) {
    step_pk(therapy, _model, p.weight_kg, dt);
    apply_disease_drift(p, drift, dt);
    _model.step_bleeding(*this, dt);
    _apply_labs(p, dt);
    _model.step_hemodynamics(*this, p, dt);
    _apply_effect_site(p, dt);
    apply_treatments(p, sedation, _model.neb_k_per_min(), log, dt);
    _apply_vent_effects(p, dt);
    step_bolus(therapy, _model, dt);
    apply_noise(p, *_noise, _vent_ventilates());
    // Comes after the noise, so that a captured heart shows the exact set rate and not a jittered
    // one.
    apply_pacing(p, rhythm, _pacer_inputs(p), log);
    _model.step_heart(*this, p, dt);
  }
  _model.step_arrest(*this, p, dt);
  if (model_runs) note_ecg_change(rhythm, _ecg_label(p), p.k_meq, log);
  // Time moves on after the physiology and before the events. With a step of 0.5 from minute 3,
  // lines logged above are stamped 3 and the events see 3.5.
  clock.sim_minute += dt;
  _fire_due_events(p);
  // Clamped after the events, since they receive the patient and may push a vital out of range.
  p.clamp();
  // Removes at most one point a tick, the oldest.
  if (clock.trend.size() > kTrendMax) clock.trend.erase(clock.trend.begin());
  // Without a callback nobody would receive the record, so the work of building it is skipped.
  if (!clock.on_tick) return std::nullopt;
  return _record_locked();
}

// ---- Ventilator ----

void TickEngine::set_vent(const json& changes) {
  _command([&]() LOCK_HELD_BY_CALLER {
    // Anything but an object is turned down before the ventilator is touched.
    if (!_care_ok() || !changes.is_object()) return false;
    airway.vent.apply_changes(changes);
    return true;
  }, Push::none);
}

// ---- Clearance check ----

bool TickEngine::has_pass_read() {
  MutexLock hold(_lock);
  return scenario.clearance.names_pass_read;
}

void TickEngine::activate_clearance(const std::string& medic, const std::string& fto) {
  _command([&]() LOCK_HELD_BY_CALLER {
    clearance.clearance_active_ = true;
    clearance.clearance_medic = medic;
    clearance.clearance_fto = fto;
    // A check starts from nothing: an earlier read, result and list of treatments are dropped, so
    // what was given before this point does not count towards the grade.
    clearance.ecg_read.clear();
    clearance.ecg_read_minute.reset();
    clearance.hr_treatments = json::array();
    clearance.clearance_result.reset();
    _log(fmt::format("Clearance check — {}. Field training officer {}.", medic, fto), LogCode::clearance_started,
         {{"medic", medic}, {"fto", fto}});
    return true;
  }, Push::none);
}

void TickEngine::record_ecg_read(const json& read_id) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!clearance.clearance_active_ || clock.transferred_) return false;
    // Null and empty text both mean that the crew withdraws its read, which also removes the
    // minute it was made.
    std::string id = read_id.is_null() ? "" : json_text(read_id);
    if (id.empty()) {
      clearance.ecg_read.clear();
      clearance.ecg_read_minute.reset();
      _log("12-lead read cleared", LogCode::ecg_read_cleared);
      return true;
    }
    std::optional<std::string> label = scenario.clearance.label_of(id);
    // An id that the scenario does not list changes nothing, so an earlier read stays in place.
    if (!label) return false;
    clearance.ecg_read = id;
    clearance.ecg_read_minute = _minute_m();
    _log(fmt::format("12-lead read — {}", *label), LogCode::ecg_read, {{"read", id}, {"label", *label}});
    return true;
  }, Push::none);
}

void TickEngine::_note_hr_treatment(const std::string& what) {
  // Appends whether or not a check is active, since activate_clearance empties the list when one
  // begins.
  clearance.hr_treatments.push_back({{"what", what}, {"at_minute", _minute_m()}});
}

void TickEngine::_write_clearance(RecordWriter& w) const {
  w.begin_object();
  w.field("active", clearance.clearance_active_);
  // An inactive check is written as its active flag alone, so readers must not expect the other
  // keys.
  if (clearance.clearance_active_) {
    const ClearanceSection& settings = scenario.clearance;
    w.field("beta", settings.beta);
    w.field("medic", clearance.clearance_medic);
    w.field("fto", clearance.clearance_fto);
    w.field("physician", settings.physician);
    w.field("physician_title", settings.physician_title);
    w.field("jurisdiction", settings.jurisdiction);
    w.field("read", clearance.ecg_read);
    if (clearance.ecg_read_minute) w.field("read_at_minute", *clearance.ecg_read_minute);
    else w.field("read_at_minute", nullptr);
    w.key("reads").begin_array();
    for (const ClearanceSection::Read& r : settings.reads) {
      w.begin_object();
      w.field("id", r.id);
      w.field("label", r.label);
      w.end_object();
    }
    w.end_array();
    // The result needs the transfer as well as a sheet, so the grade stays out of the record while
    // the crew is still treating.
    if (clock.transferred_ && clearance.clearance_result) w.field("result", *clearance.clearance_result);
  }
  w.end_object();
}

// ---- Logs ----

namespace {

// The next entry of the logs, written once for every record that will show it.
LogEntry next_entry(ClockAndLogs& clock, Audience audience, LogCode code, json params, std::string_view line) {
  // Both logs draw their numbers from one counter, so the entries of crew and proctor can be
  // merged back into the order they were made. The minute is rounded to two places: 3.14159
  // becomes 3.14.
  LogEntry e{clock._next_seq++, round_places(clock.sim_minute, 2), audience, code, std::move(params), line_stamp(line), {}};
  // The text is made last, once the other fields are filled in, because it is the written form of
  // the entry itself. A field changed afterwards would not show in it.
  e.text = kept_text([&](RecordWriter& w) { e.write(w); });
  return e;
}

}  // namespace

void LogSink::crew(std::string msg, LogCode code, json params) {
  // One message goes into three lists, as written text, as an entry and as the plain line, which
  // keeps their indices in step. The plain line comes last because it moves msg away.
  _clock._event_log_text.push_back(kept_text([&](RecordWriter& w) { w.string(msg); }));
  _clock.event_entries.push_back(next_entry(_clock, Audience::crew, code, std::move(params), msg));
  _clock.event_log.push_back(std::move(msg));
}
void LogSink::proctor(std::string msg, LogCode code, json params) {
  _clock._instructor_log_text.push_back(kept_text([&](RecordWriter& w) { w.string(msg); }));
  _clock.instructor_entries.push_back(next_entry(_clock, Audience::proctor, code, std::move(params), msg));
  _clock.instructor_log.push_back(std::move(msg));
}

void TickEngine::_log(std::string msg, LogCode code, json params) {
  LogSink(clock).crew(std::move(msg), code, std::move(params));
}
void TickEngine::_instructor_log(std::string msg, LogCode code, json params) {
  LogSink(clock).proctor(std::move(msg), code, std::move(params));
}
// Drops the fraction, so 7.9 minutes is logged as minute 7.
long long TickEngine::_minute_m() const { return truncated(clock.sim_minute); }

bool TickEngine::_model_runs() const { return !clock.manual_mode || _model.runs_in_manual(*this); }

// ---- Read-only facts ----

bool TickEngine::running() {
  // The getters here take the lock themselves, so they must not be called from inside a command's
  // lambda, where it is already held and a second lock would hang.
  MutexLock hold(_lock);
  return clock._running;
}
double TickEngine::clock_minute() {
  MutexLock hold(_lock);
  return clock.sim_minute;
}
bool TickEngine::care_assumed() {
  MutexLock hold(_lock);
  return clock.care_assumed_;
}
bool TickEngine::transferred() {
  MutexLock hold(_lock);
  return clock.transferred_;
}
bool TickEngine::clearance_active() {
  MutexLock hold(_lock);
  return clearance.clearance_active_;
}
std::vector<std::string> TickEngine::event_log_copy() {
  // The list is copied while the lock is held, so the caller can read its copy while ticks go on
  // adding lines.
  MutexLock hold(_lock);
  return clock.event_log;
}
std::vector<std::string> TickEngine::instructor_log_copy() {
  MutexLock hold(_lock);
  return clock.instructor_log;
}

}  // namespace tarnwell
