#include "engine/tick_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "engine/clearance.h"
#include "engine/dose.h"

namespace tarnwell {

namespace {

// Physiology and clock read modes.
[[noreturn]] void bad_number(const char* section, const std::string& key) {
  throw ScenarioError(fmt::format("{}.{} must be a number", section, key));
}

double read_absent_default(const json& obj, const char* section, const char* key, double dflt) {
  auto it = obj.find(key);
  if (it == obj.end()) return dflt;
  auto x = parse_number(*it);
  if (!x) bad_number(section, key);
  return *x;
}

double read_empty_default(const json& obj, const char* section, const char* key, double dflt) {
  auto it = obj.find(key);
  if (it == obj.end() || !truthy(*it)) return dflt;
  auto x = parse_number(*it);
  if (!x) bad_number(section, key);
  return *x;
}

std::optional<double> read_number_or_null(const json& obj, const char* section, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  auto x = parse_number(*it);
  if (!x) bad_number(section, key);
  return x;
}

bool read_truthy(const json& obj, const char* key, bool dflt) {
  auto it = obj.find(key);
  return it == obj.end() ? dflt : truthy(*it);
}

}  // namespace

// Sleeps a number of wall-clock seconds, in bounded pieces so that any finite interval works.
void sleep_seconds(double seconds) {
  constexpr double kPiece = 3600.0;
  while (seconds > 0) {
    double piece = std::min(seconds, kPiece);
    std::this_thread::sleep_for(std::chrono::duration<double>(piece));
    seconds -= piece;
  }
}

void TrendPoint::write(RecordWriter& w) const {
  w.begin_object();
  w.field("sim_minute", sim_minute);
  w.field("hr", hr);
  w.field("map", map);
  w.field("spo2", spo2);
  w.field("etco2", etco2);
  w.field("rr", rr);
  w.field("k_meq", k_meq);
  w.field("glucose_mgdl", glucose_mgdl);
  w.end_object();
}

std::shared_ptr<TickEngine> TickEngine::create(Scenario scenario, EngineOptions options) {
  return std::shared_ptr<TickEngine>(new TickEngine(std::move(scenario), std::move(options)));
}

TickEngine::TickEngine(Scenario sc, EngineOptions options)
    : _real_clock(options.real_clock),
      _noise(options.noise ? options.noise : make_random_noise()) {
  // 1. The scenario, its patient as the live record, the ventilator and the six pumps.
  scenario = std::move(sc);
  patient = scenario.starting_patient;
  vent = _vent_from_scenario(scenario);
  _pumps_from_scenario();
  // 2. Programmed doses of the starting pumps for this patient's weight.
  for (Pump& pump : pumps)
    if (pump.drug != "None")
      pump.programmed_dose = dose_from_rate(pump.drug, pump.rate_ml_hr, pump.dose_unit(), patient.weight_kg);

  // 3. Clock.
  tick_interval_sec = options.tick_interval_sec
                          ? *options.tick_interval_sec
                          : read_absent_default(scenario.clock, "clock", "tick_interval_sec", 30.0);
  sim_minutes_per_tick =
      options.sim_minutes_per_tick
          ? *options.sim_minutes_per_tick
          : read_absent_default(scenario.clock, "clock", "sim_minutes_per_tick", 1.0);
  // The thread must neither spin nor stop, and time must move forward.
  if (!(tick_interval_sec > 0) || !std::isfinite(tick_interval_sec))
    throw ScenarioError("clock.tick_interval_sec must be a number above 0");
  if (!(sim_minutes_per_tick > 0) || !std::isfinite(sim_minutes_per_tick))
    throw ScenarioError("clock.sim_minutes_per_tick must be a number above 0");
  sim_minute = 0.0;
  manual_mode = !(scenario.mode.is_string() && scenario.mode.get<std::string>() == "auto");

  // 4. Physiology settings, in the order they are read.
  const json& ph = scenario.physiology;
  if (auto it = ph.find("drift_per_min"); it != ph.end() && truthy(*it)) {
    if (!it->is_object()) throw ScenarioError("physiology.drift_per_min must be an object");
    for (auto d = it->begin(); d != it->end(); ++d) {
      if (!d.value().is_number())
        throw ScenarioError(fmt::format("physiology.drift_per_min.{} must be a number", d.key()));
      drift[d.key()] = d.value().get<double>();
    }
  }
  co2_burden = read_empty_default(ph, "physiology", "co2_burden", 0.0);
  edema_burden = read_empty_default(ph, "physiology", "edema_burden", 0.0);
  bronchospasm = read_empty_default(ph, "physiology", "bronchospasm", 0.0);
  anuric = read_truthy(ph, "anuric", false);
  anaphylaxis = read_truthy(ph, "anaphylaxis", false);
  hypovolemia = read_truthy(ph, "hypovolemia", false);
  fluid_edema = read_truthy(ph, "fluid_edema", true);
  fluid_gain = read_empty_default(ph, "physiology", "fluid_gain", 1.0);
  spo2_target = read_number_or_null(ph, "physiology", "spo2_target");
  vent_spo2_base = read_empty_default(ph, "physiology", "vent_spo2_base", 80);
  allow_spo2_drop = read_truthy(ph, "allow_spo2_drop", false);
  map_target_max = read_empty_default(ph, "physiology", "map_target_max", 125);
  map_target_min = read_empty_default(ph, "physiology", "map_target_min", 40);
  bleeding = read_truthy(ph, "bleeding", false);
  bleed_map_per_min = read_empty_default(ph, "physiology", "bleed_map_per_min", 0.4);
  untreated_map_target = read_absent_default(ph, "physiology", "untreated_map_target", 50);
  untreated_hr_target = read_absent_default(ph, "physiology", "untreated_hr_target", 130);
  hemo_blend = read_absent_default(ph, "physiology", "hemo_blend", 0.32);
  bronchospasm_setpoint = bronchospasm;

  if (auto it = scenario.ecg_12lead.find("rhythm"); it != scenario.ecg_12lead.end() && truthy(*it)) {
    base_rhythm = json_text(*it);
    if (base_rhythm.empty()) base_rhythm = "NSR";
  }

  _apply_starting_oxygen(scenario.starting_oxygen);

  labs = scenario.labs;
  if (!labs.contains("k_meq")) labs["k_meq"] = json_number(round_places(patient.k_meq, 1));
  if (!labs.contains("glucose_mgdl")) labs["glucose_mgdl"] = json_whole(patient.glucose_mgdl);

  // 5. Run state starts stopped, with no thread and no callback (the field initialisers).

  // 6. A ventilator that starts on ventilates the patient at its rate.
  if (vent.is_on()) {
    patient.on_vent = true;
    patient.rr = vent.rate;
  }

  // 7. Drug levels of the starting infusions begin at their steady state.
  _step_pk(0, /*prime=*/true);

  // 8. Baselines, so that a patient who arrives sedated shows the starting values and still
  // wakes when the sedation stops.
  _set_baselines();

  // 9. Trainee log.
  _log(fmt::format("Scenario loaded — {} ({})", scenario.title, manual_mode ? "MANUAL" : "AUTO"));
  std::vector<std::string> infusing;
  for (const Pump& pump : pumps)
    if (pump.drug != "None" && pump.running)
      infusing.push_back(
          fmt::format("{}: {} @ {} mL/hr", pump.label, pump.drug, fmt_compact(pump.rate_ml_hr)));
  if (!infusing.empty()) _log(fmt::format("Already infusing — {}", fmt::join(infusing, "; ")));
  _log("Bedside — review the setup. Assume care to treat and start the clock.");

  // 10. The ECG label the proctor has been told of.
  _last_ecg = _ecg_label(patient);

  // 11.-14. Arrival notes.
  if (patient.k_meq >= labs_model::kHyperkalemiaMeqL)
    _instructor_log(fmt::format("Arrival labs (paperwork) — K {}  Glu {}  ECG {}",
                                fmt_fixed1(patient.k_meq), fmt_whole(patient.glucose_mgdl),
                                _last_ecg));
  if (anaphylaxis)
    _log("Arrival picture — anaphylaxis. IM epinephrine already given, no infusion running.");
  if (o2_device != "none" && o2_lpm > 0)
    _log(fmt::format("Oxygen already on — {} at {} L/min", oxygen_label(o2_device), fmt_compact(o2_lpm)));
  _instructor_log(
      "Patient is running autonomously. Treatments and timed events move vitals. Use BP/HR "
      "overrides only as a bailout.");
}

void TickEngine::set_on_tick(PushFn fn, RecordForm form) {
  std::lock_guard<std::mutex> hold(_lock);
  on_tick = std::move(fn);
  _push_form = form;
}

// ---- Lifecycle ----

void TickEngine::start() {
  std::lock_guard<std::mutex> hold(_lock);
  if (transferred_) return;
  bool first = !care_assumed_;
  care_assumed_ = true;
  if (_running) return;
  _running = true;
  // A thread still asleep in its wait carries on; otherwise a new one starts. It shares
  // ownership, so a dropped engine lives until its thread wakes and ends.
  if (_real_clock && !_thread_alive) {
    _thread_alive = true;
    std::thread([self = shared_from_this()] { self->_run_loop(); }).detach();
  }
  _log(first ? "Care assumed — clock running" : "Transport resumed");
}

void TickEngine::pause() {
  std::lock_guard<std::mutex> hold(_lock);
  if (!_running) return;
  _running = false;
  _log("Transport paused");
}

void TickEngine::transfer() {
  std::lock_guard<std::mutex> hold(_lock);
  _running = false;
  transferred_ = true;
  care_assumed_ = true;
  if (clearance_active_) {
    json sheet = grade_station(ecg_read, ecg_read_minute, hr_treatments, scenario.clearance);
    sheet["medic"] = clearance_medic;
    sheet["fto"] = clearance_fto;
    clearance_result = std::move(sheet);
  }
  long long m = _minute_m();
  _log(fmt::format("Care transferred at t+{} min — give your report.", m));
  _instructor_log(fmt::format(
      "[t+{}m] TRANSFER: Crew ended the transport. Have them give a one-minute report from the "
      "strip and the log.",
      m));
}

void TickEngine::_run_loop() {
  for (;;) {
    double interval;
    {
      std::lock_guard<std::mutex> hold(_lock);
      interval = tick_interval_sec;
    }
    sleep_seconds(interval);
    std::optional<RecordText> record;
    {
      std::lock_guard<std::mutex> hold(_lock);
      if (!_running) {
        _thread_alive = false;
        return;
      }
      record = _tick_locked();
    }
    _push(record);
  }
}

bool TickEngine::wake() {
  std::optional<RecordText> record;
  {
    std::lock_guard<std::mutex> hold(_lock);
    if (!_running) return false;
    record = _tick_locked();
  }
  _push(record);
  return true;
}

void TickEngine::tick() {
  std::optional<RecordText> record;
  {
    std::lock_guard<std::mutex> hold(_lock);
    record = _tick_locked();
  }
  _push(record);
}

void TickEngine::_push(const std::optional<RecordText>& record) {
  if (!record) return;
  PushFn fn;
  {
    std::lock_guard<std::mutex> hold(_lock);
    fn = on_tick;
  }
  if (fn) fn(*record);
}

std::optional<RecordText> TickEngine::_tick_locked() {
  if (!_care_ok()) return std::nullopt;
  const double dt = sim_minutes_per_tick;
  PatientState& p = patient;
  _tick_pumps(dt);
  if (!manual_mode) {
    _step_pk(dt);
    _apply_disease_drift(p, dt);
    _apply_bleeding(dt);
    _apply_labs(p, dt);
    _apply_hemodynamics(p, dt);
    _apply_effect_site(p, dt);
    _apply_treatments(p, dt);
    _apply_vent_effects(p, dt);
    _step_bolus(dt);
    _apply_noise(p);
    _apply_pacing(p);
    _note_ecg_change(p);
  }
  sim_minute += dt;
  _fire_due_events(p);
  p.clamp();
  if (trend.size() > kTrendMax) trend.erase(trend.begin());
  if (!on_tick) return std::nullopt;
  return _record_locked();
}

// ---- Stages of this engine's own: disease drift and noise ----

void TickEngine::_apply_disease_drift(PatientState& p, double dt) {
  for (auto it = drift.begin(); it != drift.end(); ++it) {
    const std::string& vital = it.key();
    if (vital == "sbp" || vital == "dbp" || vital == "hr" || vital == "map") continue;
    double* field = p.numeric_field(vital);
    if (!field || !it.value().is_number()) continue;
    *field += it.value().get<double>() * dt;
  }
}

void TickEngine::_apply_noise(PatientState& p) {
  p.hr += _noise->uniform(-0.5, 0.5);
  p.sbp += _noise->uniform(-0.8, 0.8);
  p.dbp += _noise->uniform(-0.5, 0.5);
  if (!vent.is_on()) {
    p.spo2 += _noise->uniform(-0.3, 0.3);
    p.rr += _noise->uniform(-0.4, 0.4);
  }
}

// ---- Ventilator ----

void TickEngine::set_vent(const json& changes) {
  std::lock_guard<std::mutex> hold(_lock);
  if (!_care_ok() || !changes.is_object()) return;
  vent.apply_changes(changes);
}

// ---- Clearance check ----

bool TickEngine::has_pass_read() {
  std::lock_guard<std::mutex> hold(_lock);
  auto it = scenario.clearance.find("pass_read");
  return it != scenario.clearance.end() && truthy(*it);
}

void TickEngine::activate_clearance(const std::string& medic, const std::string& fto) {
  std::lock_guard<std::mutex> hold(_lock);
  clearance_active_ = true;
  clearance_medic = medic;
  clearance_fto = fto;
  ecg_read.clear();
  ecg_read_minute.reset();
  hr_treatments = json::array();
  clearance_result.reset();
  _log(fmt::format("Clearance check — {}. Field training officer {}.", medic, fto));
}

void TickEngine::record_ecg_read(const json& read_id) {
  std::lock_guard<std::mutex> hold(_lock);
  if (!clearance_active_ || transferred_) return;
  std::string id = read_id.is_null() ? "" : json_text(read_id);
  if (id.empty()) {
    ecg_read.clear();
    ecg_read_minute.reset();
    _log("12-lead read cleared");
    return;
  }
  std::optional<std::string> label;
  for (const json& r : reads_for(scenario.clearance))
    if (r["id"] == id) label = r["label"].get<std::string>();
  if (!label) return;
  ecg_read = id;
  ecg_read_minute = _minute_m();
  _log(fmt::format("12-lead read — {}", *label));
}

void TickEngine::_note_hr_treatment(const std::string& what) {
  hr_treatments.push_back({{"what", what}, {"at_minute", _minute_m()}});
}

void TickEngine::_write_clearance(RecordWriter& w) const {
  w.begin_object();
  w.field("active", clearance_active_);
  if (clearance_active_) {
    json settings = sheet_settings(scenario.clearance);
    w.field("beta", settings["beta"]);
    w.field("medic", clearance_medic);
    w.field("fto", clearance_fto);
    w.field("physician", settings["physician"]);
    w.field("physician_title", settings["physician_title"]);
    w.field("jurisdiction", settings["jurisdiction"]);
    w.field("read", ecg_read);
    if (ecg_read_minute) w.field("read_at_minute", *ecg_read_minute);
    else w.field("read_at_minute", nullptr);
    w.field("reads", reads_for(scenario.clearance));
    if (transferred_ && clearance_result) w.field("result", *clearance_result);
  }
  w.end_object();
}

// ---- Logs ----

void TickEngine::_log(std::string msg) {
  _event_log_text.push_back(kept_text([&](RecordWriter& w) { w.string(msg); }));
  event_log.push_back(std::move(msg));
}
void TickEngine::_instructor_log(std::string msg) {
  _instructor_log_text.push_back(kept_text([&](RecordWriter& w) { w.string(msg); }));
  instructor_log.push_back(std::move(msg));
}
long long TickEngine::_minute_m() const { return truncated(sim_minute); }

// ---- Read-only facts ----

bool TickEngine::running() {
  std::lock_guard<std::mutex> hold(_lock);
  return _running;
}
double TickEngine::clock_minute() {
  std::lock_guard<std::mutex> hold(_lock);
  return sim_minute;
}
bool TickEngine::care_assumed() {
  std::lock_guard<std::mutex> hold(_lock);
  return care_assumed_;
}
bool TickEngine::transferred() {
  std::lock_guard<std::mutex> hold(_lock);
  return transferred_;
}
bool TickEngine::clearance_active() {
  std::lock_guard<std::mutex> hold(_lock);
  return clearance_active_;
}
std::vector<std::string> TickEngine::event_log_copy() {
  std::lock_guard<std::mutex> hold(_lock);
  return event_log;
}
std::vector<std::string> TickEngine::instructor_log_copy() {
  std::lock_guard<std::mutex> hold(_lock);
  return instructor_log;
}

}  // namespace tarnwell
