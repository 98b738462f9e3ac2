// The state record, the vitals check and its trend, and the proctor view.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "engine/dose.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

// Builds the views of a run that leave the engine: the state record, the vitals check, the
// proctor's view, the briefing and a full dump of internals. The public readers take the engine
// lock and hand over to private const writers that expect it to be held. The record is written
// straight as text, and pieces that are finished once (trend points, log lines, the last vitals
// check, the case's texts) are kept as text and spliced in. take_vitals() is the command among
// them: it freezes a set of readings that the record repeats until the next check. With no patient
// loaded, idle_record() supplies a record made from default-constructed settings.
json idle_record() {
  const VentSettings vent;
  const AirwayAndOxygen airway;
  const RhythmAndPacer pacer;
  json s = json::object();
  s["loaded"] = false;
  s["running"] = false;
  s["sim_minute"] = 0;
  s["level"] = "";
  s["patient"] = nullptr;
  s["vent"] = {{"on", vent.on},
               {"mode", vent.mode},
               {"rate", json_whole(vent.rate)},
               {"tidal_volume", json_whole(vent.tidal_volume)},
               {"pinsp", json_whole(vent.pinsp)},
               {"peep", json_whole(vent.peep)},
               {"fio2", json_whole(vent.fio2)},
               {"pressure_support", json_whole(vent.pressure_support)},
               {"ps_on", vent.ps_on}};
  s["pumps"] = json::array();
  s["trend"] = json::array();
  s["log"] = json::array({"No patient loaded. Select a scenario."});
  LogEntry idle_line;
  idle_line.code = LogCode::no_patient;
  s["log_entries"] = json::array({written_json([&](RecordWriter& w) { idle_line.write(w); })});
  s["clock"] = nullptr;
  s["instructor"] = json::object();
  s["care_assumed"] = false;
  s["transferred"] = false;
  s["vitals"] = nullptr;
  s["labs"] = nullptr;
  s["ecg_12lead"] = nullptr;
  s["general_impression"] = json::object();
  s["therapy"] = {{"pads_on", pacer.pads_on},
                  {"pacing", pacer.pacing},
                  {"pace_rate", json_whole(pacer.pace_rate)},
                  {"pace_ma", json_whole(pacer.pace_ma)},
                  {"capture", false},
                  {"note", pacer.therapy_note},
                  {"pace_status", pace_status_name(pacer._pace_status)}};
  s["oxygen"] = {{"device", airway.o2_device}, {"lpm", json_whole(airway.o2_lpm)}};
  s["albuterol_neb"] = false;
  s["pushes"] = json::array();
  s["clearance"] = {{"active", false}};
  return s;
}

// Either sign is enough: the patient's own flag or a ventilator that is switched on. The answer
// also decides whether a RASS is reported and whether _awake() can be true.
bool TickEngine::_is_vented() const { return patient.on_vent || airway.vent.is_on(); }

// Steps a GCS down to a RASS between 0 and -5, so agitation (a RASS above 0) never comes out. The
// tests run from the top and the first match wins: a GCS of 13 gives -2, 10 gives -3, 8 gives -4
// and 5 gives -5.
int TickEngine::_rass_value(double gcs) {
  long long g = whole(gcs);
  if (g >= 15) return 0;
  if (g == 14) return -1;
  if (g >= 12) return -2;
  if (g >= 9) return -3;
  if (g >= 6) return -4;
  return -5;
}

// Reads the live patient into the form a check reports. A reading that cannot be taken is null,
// but breathing rate, EtCO2 and temperature are given even without a pulse.
json TickEngine::_vitals_dict() const {
  const PatientState& p = patient;
  json v = json::object();
  // A fibrillating heart gives no rate to count; without a pulse the cuff and the oximeter read
  // nothing.
  const bool pulse = !_pulseless(p);
  auto read = [&](double x, bool ok) { return ok ? json_whole(x) : json(nullptr); };
  v["hr"] = read(p.hr, !_fibrillating());
  v["sbp"] = read(p.sbp, pulse);
  v["dbp"] = read(p.dbp, pulse);
  v["map"] = read(p.map(), pulse);
  v["spo2"] = read(p.spo2, pulse);
  v["rr"] = json_whole(p.rr);
  v["etco2"] = json_whole(p.etco2);
  v["temp_c"] = json_number(round_places(p.temp_c, 1));
  // As held: a scenario may start the patient between two whole scores.
  v["gcs"] = p.gcs == std::trunc(p.gcs) ? json_whole(p.gcs) : json_number(p.gcs);
  bool vented = _is_vented();
  v["vented"] = vented;
  v["ecg"] = _ecg_label(p);
  v["at_minute"] = json_number(round_places(clock.sim_minute, 1));
  // Off the ventilator the key is left out, not set to null; take_vitals() goes by its presence to
  // choose between RASS and GCS. Pain is likewise left out when the patient has no score.
  if (vented) v["rass"] = _rass_value(p.gcs);
  if (p.pain) v["pain"] = json_whole(*p.pain);
  return v;
}

// Adds one point from the live patient at full precision, where the check itself shows whole
// numbers. Potassium and glucose go in as well, though the check does not report them.
void TickEngine::_add_trend_point() {
  const PatientState& p = patient;
  // The trend charts what the check read: nothing for a rate, pressure or saturation it could not.
  constexpr double kUnread = std::numeric_limits<double>::quiet_NaN();
  const bool pulse = !_pulseless(p);
  TrendPoint point{round_places(clock.sim_minute, 1), _fibrillating() ? kUnread : p.hr, pulse ? p.map() : kUnread,
                   pulse ? p.spo2 : kUnread, p.etco2, p.rr, p.k_meq, p.glucose_mgdl, {}};
  // The point is turned into text once, before it is stored, because _write_record() splices this
  // text in and does not write the point again.
  point.text = kept_text([&](RecordWriter& w) { point.write(w); });
  // The newest point goes to the back and the oldest leave from the front, so the list stays in
  // time order and within its limit.
  clock.trend.push_back(std::move(point));
  while (clock.trend.size() > kTrendMax) clock.trend.erase(clock.trend.begin());
}

void TickEngine::take_vitals() {
  _command([&]() LOCK_HELD_BY_CALLER {
    // One reading feeds both the stored vitals and most of the log line, so the two agree.
    json v = _vitals_dict();
    clock.displayed_vitals = v;
    // The JSON and its text have to change together: the record only tests whether the JSON is
    // there and then splices in the text.
    clock._displayed_vitals_text = kept_text([&](RecordWriter& w) { w.value(v); });
    _add_trend_point();
    std::string mental = v.contains("rass") ? fmt::format("RASS {}", v["rass"].get<int>())
                                            : fmt::format("GCS {}", fmt_compact(patient.gcs));
    // Covers the readings that may be null. In fibrillation without a pulse the line begins "HR
    // ---  ---/--- (MAP ---)". Breathing rate and EtCO2 are fetched directly below because
    // _vitals_dict() gives them as numbers in every case.
    auto shown = [&](const char* k) { return v[k].is_null() ? std::string("---") : fmt::format("{}", v[k].get<long long>()); };
    std::string line = fmt::format(
        "Vitals at t+{} min — HR {}  {}/{} (MAP {})  SpO2 {}  RR {}  EtCO2 {}  T {}  {}  {}",
        _minute_m(), shown("hr"), shown("sbp"), shown("dbp"), shown("map"), shown("spo2"),
        v["rr"].get<long long>(), v["etco2"].get<long long>(), fmt_fixed1(patient.temp_c), mental,
        v["ecg"].get<std::string>());
    if (v.contains("pain")) line += fmt::format("  Pain {}/10", v["pain"].get<long long>());
    // The values are the record's `vitals` and the trend point of this minute; the entry says when.
    _log(std::move(line), LogCode::vitals_taken);
    return true;
  });
}

// Returns a finished text of its own, so the caller can go on using it after the lock is released.
RecordText TickEngine::state_text() {
  MutexLock hold(_lock);
  return _record_locked(RecordForm::reply);
}

// Takes no lock itself because state_text() does. The parsing runs once that lock is released, and
// the JSON holds just what the text record holds.
json TickEngine::state_snapshot() { return state_text().to_json(); }

// The caller must hold the lock: the writers below read the whole engine state without taking it.
RecordText TickEngine::_record_locked(RecordForm form) const {
  RecordText record{{}, form};
  // A busy patient's record is some tens of kilobytes; the last size keeps it to one allocation.
  record.text.reserve(_record_size_hint);
  RecordWriter w(record.text, form);
  _write_record(w);
  // Keeps an eighth of headroom over the largest record so far and never shrinks: a record of
  // 40,000 bytes raises the hint to 45,000.
  _record_size_hint = std::max(_record_size_hint, record.text.size() + record.text.size() / 8);
  return record;
}

void TickEngine::_write_record(RecordWriter& w) const {
  w.begin_object();
  w.field("sim_minute", round_places(clock.sim_minute, 1));
  w.key("patient");
  // This call leaves the patient's object open so that the rhythm label and the ventilation
  // members can join it; the end_object() below closes it. The two flags say whether a heart rate
  // and a pulse can be read.
  patient.write(w, !_fibrillating(), !_pulseless(patient));
  w.field("ecg", _ecg_label(patient));
  bool vented = _is_vented();
  w.field("vented", vented);
  // Here the member is present with null off the ventilator, while _vitals_dict() leaves it out.
  if (vented) w.field("rass", _rass_value(patient.gcs));
  else w.field("rass", nullptr);
  w.end_object();
  w.key("vent");
  _model.write_vent(*this, w);
  w.key("pumps").begin_array();
  for (const Pump& pump : therapy.pumps) {
    w.begin_object();
    pump.write_fields(w);
    w.field("dose_per_min", pump.dose_per_min(patient.weight_kg, false));
    // A pump programmed in a bolus unit shows the dose as programmed. Any other shows a dose
    // worked back from its present rate and the patient's weight, so a changed rate shows up in
    // the dose.
    w.field("display_dose", is_bolus_unit(pump.program_unit)
                                ? pump.programmed_dose
                                : dose_from_rate(pump.drug, pump.rate_ml_hr, pump.program_unit, patient.weight_kg));
    w.field("infusing", pump.infusing());
    w.end_object();
  }
  w.end_array();

  w.key("trend").begin_array();
  // Shows the tail of the list. The size is compared first because these are unsigned numbers:
  // subtracting from a shorter list would wrap to a huge start index. The logs and pushes below do
  // the same.
  size_t from = clock.trend.size() > kTrendShown ? clock.trend.size() - kTrendShown : 0;
  for (size_t i = from; i < clock.trend.size(); ++i) w.raw(clock.trend[i].text);
  w.end_array();

  w.key("log").begin_array();
  // The start index comes from event_log but is also used on the kept texts and the entries, so
  // the three lists must stay in step, one element in each per log line.
  size_t lfrom = clock.event_log.size() > kLogShown ? clock.event_log.size() - kLogShown : 0;
  for (size_t i = lfrom; i < clock.event_log.size(); ++i) w.raw(clock._event_log_text[i]);
  w.end_array();
  w.key("log_entries").begin_array();
  for (size_t i = lfrom; i < clock.event_entries.size(); ++i) w.raw(clock.event_entries[i].text);
  w.end_array();

  w.field("running", clock._running);
  w.field("care_assumed", clock.care_assumed_);
  w.field("transferred", clock.transferred_);
  w.field("manual_mode", clock.manual_mode);
  w.key("clock").begin_object();
  w.field("tick_interval_sec", clock.tick_interval_sec);
  w.field("sim_minutes_per_tick", clock.sim_minutes_per_tick);
  w.end_object();
  w.key("instructor");
  _write_proctor_view(w);
  w.field("level", scenario.level.empty() ? std::string_view("cct") : std::string_view(scenario.level));
  w.key("clearance");
  _write_clearance(w);
  // These are the readings of the last check, not the present ones; the live values are in the
  // patient object above. Before the first check the member is null.
  if (clock.displayed_vitals) w.key("vitals").raw(clock._displayed_vitals_text);
  else w.field("vitals", nullptr);
  // Spliced in without a key because the text already holds whole members with their names.
  w.raw(_case_text_locked().case_facts);
  w.key("therapy");
  _write_therapy(w);
  w.key("oxygen").begin_object();
  w.field("device", airway.o2_device);
  w.field("lpm", airway.o2_lpm);
  w.end_object();
  w.field("spo2_drill", airway.allow_spo2_drop);
  // The first value that is set wins: student_spo2, then spo2_target, then the patient's present
  // saturation.
  w.key("room_air_spo2").whole(airway.student_spo2 ? *airway.student_spo2 : airway.spo2_target ? *airway.spo2_target : patient.spo2);
  w.field("albuterol_neb", sedation.albuterol_neb);
  w.key("pushes").begin_array();
  for (size_t i = therapy.push_log.size() > kPushesShown ? therapy.push_log.size() - kPushesShown : 0; i < therapy.push_log.size(); ++i)
    w.raw(therapy._push_log_text[i]);
  w.end_array();
  w.end_object();
}

// Writes bare members with no object around them, since the kept text is placed inside the
// record's open object.
void TickEngine::_write_case_members(RecordWriter& w) const {
  w.field("labs", fluids.labs);
  w.field("ecg_12lead", scenario.ecg_12lead);
  w.field("general_impression", scenario.general_impression);
}

void TickEngine::_write_guide_members(RecordWriter& w) const {
  const json& g = scenario.instructor_guide;
  // A text the guide gives as null is shown as null; only a missing one becomes "".
  auto text = [&](const char* key) LOCK_HELD_BY_CALLER {
    auto it = g.find(key);
    if (it != g.end()) w.field(key, *it);
    else w.field(key, "");
  };
  // Stricter than the texts: a value that is present but not truthy is replaced too, here by an
  // empty object and for success_criteria by an empty list. Objectives are kept only if they are
  // an array.
  auto open_state = g.find("open_state");
  if (open_state != g.end() && truthy(*open_state)) w.field("open_state", *open_state);
  else w.key("open_state").begin_object().end_object();
  text("how_to_run");
  text("why_auto");
  if (scenario.objectives.is_array()) w.field("objectives", scenario.objectives);
  else w.key("objectives").begin_array().end_array();
  auto sc = g.find("success_criteria");
  if (sc != g.end() && truthy(*sc)) w.field("success_criteria", *sc);
  else w.key("success_criteria").begin_array().end_array();
  text("bailout");
  w.field("briefing_proctor", scenario.briefing_proctor);
}

// Builds the case's texts on first use and returns the same ones as long as ready is set. Code
// that changes the guide, the events or the case facts must clear ready for the change to show,
// and must empty the events list, because the build only appends to it.
const TickEngine::CaseText& TickEngine::_case_text_locked() const {
  CaseText& c = _case_text;
  if (c.ready) return c;
  c.guide = kept_text([&](RecordWriter& w) LOCK_HELD_BY_CALLER { _write_guide_members(w); });
  for (const ScenarioEvent& e : scenario.events) {
    // Each event is written twice, untriggered at index 0 and triggered at index 1, so firing an
    // event only selects the other text. The flag is set on a copy, which leaves the running
    // scenario untouched.
    ScenarioEvent copy = e;
    auto& texts = c.events.emplace_back();
    for (bool triggered : {false, true}) {
      copy.triggered = triggered;
      texts[triggered] = kept_text([&](RecordWriter& w) { copy.write_instructor(w); });
    }
  }
  c.case_facts = kept_text([&](RecordWriter& w) LOCK_HELD_BY_CALLER { _write_case_members(w); });
  c.ready = true;
  return c;
}

// Goes through the same writer as the record's instructor member, so the two views have the same
// content.
json TickEngine::_proctor_view() const {
  return written_json([&](RecordWriter& w) LOCK_HELD_BY_CALLER { _write_proctor_view(w); });
}

void TickEngine::_write_proctor_view(RecordWriter& w) const {
  const CaseText& texts = _case_text_locked();
  const json& g = scenario.instructor_guide;
  w.begin_object();
  w.field("manual_mode", clock.manual_mode);
  // The kept guide text is a run of bare members and belongs inside the object just opened.
  w.raw(texts.guide);

  const ScenarioEvent* current = nullptr;
  const ScenarioEvent* next = nullptr;
  // The current event is the last triggered one in list order and the next is the first one not
  // triggered, wherever it stands. With A and C triggered out of A, B and C, the current event is
  // C and the next is B.
  for (const ScenarioEvent& e : scenario.events) {
    if (e.triggered) current = &e;
    else if (!next) next = &e;
  }
  // The distance from the start of scenario.events is the index into the kept texts, so the
  // pointer must lead into that list and never to a copy of an event.
  auto event_text = [&](const ScenarioEvent* e) LOCK_HELD_BY_CALLER -> const KeptText& {
    return texts.events[static_cast<size_t>(e - scenario.events.data())][e->triggered];
  };
  w.key("current");
  // Before any event has fired, the guide's open_state is given as it stands, null or empty
  // included, unlike the guide member of that name.
  if (current) w.raw(event_text(current));
  else if (auto open_state = g.find("open_state"); open_state != g.end()) w.value(*open_state);
  else w.null();
  w.key("next");
  if (next) w.raw(event_text(next));
  else w.null();
  w.key("events").begin_array();
  for (const ScenarioEvent& e : scenario.events) w.raw(event_text(&e));
  w.end_array();

  w.key("log").begin_array();
  // One start index serves the kept texts and the entries, so the proctor's lists must stay in
  // step as the crew's do.
  size_t from = clock.instructor_log.size() > kInstructorLogShown ? clock.instructor_log.size() - kInstructorLogShown : 0;
  for (size_t i = from; i < clock.instructor_log.size(); ++i) w.raw(clock._instructor_log_text[i]);
  w.end_array();
  w.key("log_entries").begin_array();
  for (size_t i = from; i < clock.instructor_entries.size(); ++i) w.raw(clock.instructor_entries[i].text);
  w.end_array();
  w.end_object();
}

json TickEngine::instructor_guide_payload() {
  MutexLock hold(_lock);
  return _proctor_view();
}

json TickEngine::briefing(const std::string& file) {
  MutexLock hold(_lock);
  json b = json::object();
  b["id"] = scenario.id;
  // During a clearance call the case's title is replaced and its pathophysiology emptied further
  // down, so the briefing carries neither. Labs, ECG and general impression are still given.
  b["title"] = clearance.clearance_active_ ? "Clearance call" : scenario.title;
  b["briefing"] = scenario.briefing;
  b["file"] = file;
  b["loaded"] = true;
  // Only identity and body size are copied out of the patient's JSON; the present vital signs stay
  // out of the briefing.
  json p = patient.to_dict();
  b["patient"] = {{"name", p["name"]},           {"age", p["age"]},
                  {"weight_kg", p["weight_kg"]}, {"weight_lb", p["weight_lb"]},
                  {"height_cm", p["height_cm"]}, {"height_in", p["height_in"]}};
  b["labs"] = fluids.labs;
  b["ecg_12lead"] = scenario.ecg_12lead;
  b["general_impression"] = scenario.general_impression;
  b["pathophysiology"] = clearance.clearance_active_ ? json::object() : scenario.pathophysiology;
  return b;
}

// Holds the lock for the whole dump, so the values belong to one moment. Numbers are not rounded
// as in the record, and an optional that is not set becomes null, which keeps it apart from a real
// 0.
json TickEngine::inspect() {
  MutexLock hold(_lock);
  json d = json::object();
  d["sim_minute"] = clock.sim_minute;
  d["manual_mode"] = clock.manual_mode;
  d["care_assumed"] = clock.care_assumed_;
  d["transferred"] = clock.transferred_;
  d["running"] = clock._running;
  d["tick_interval_sec"] = clock.tick_interval_sec;
  d["sim_minutes_per_tick"] = clock.sim_minutes_per_tick;
  d["drift"] = drift;
  d["untreated_map_target"] = circulation.untreated_map_target();
  d["untreated_hr_target"] = circulation.untreated_hr_target();
  auto [map_target, hr_target] = _hemo_targets(patient);
  d["hemo_targets"] = json::array({map_target, hr_target});
  d["map_target_min"] = circulation.map_target_min;
  d["map_target_max"] = circulation.map_target_max;
  d["hemo_blend"] = circulation.hemo_blend;
  d["anaphylaxis"] = circulation.anaphylaxis;
  d["hypovolemia"] = circulation.hypovolemia;
  d["bleeding"] = circulation.bleeding;
  d["fluid_gain"] = fluids.fluid_gain;
  d["co2_burden"] = airway.co2_burden;
  d["edema_burden"] = fluids.edema_burden;
  d["bronchospasm"] = sedation.bronchospasm;
  d["bronchospasm_setpoint"] = sedation.bronchospasm_setpoint;
  d["anuric"] = fluids.anuric;
  d["fluid_edema"] = fluids.fluid_edema;
  d["membrane_protect"] = fluids.membrane_protect;
  json pools = json::object();
  for (const FluidPool& pool : fluids.fluid_pools) pools[pool.drug] = pool.ml;
  d["fluid_pools"] = pools;
  d["neb_relief"] = sedation.neb_relief;
  d["albuterol_neb"] = sedation.albuterol_neb;
  d["albuterol_remaining"] = sedation.albuterol_remaining;
  d["antipyresis"] = sedation.antipyresis;
  d["gcs_baseline"] = sedation.gcs_baseline;
  d["rr_baseline"] = sedation.rr_baseline;
  d["pain_baseline"] = sedation.pain_baseline ? json(*sedation.pain_baseline) : json(nullptr);
  d["spo2_target"] = airway.spo2_target ? json(*airway.spo2_target) : json(nullptr);
  d["vent_spo2_base"] = airway.vent_spo2_base;
  d["allow_spo2_drop"] = airway.allow_spo2_drop;
  d["student_spo2"] = airway.student_spo2 ? json(*airway.student_spo2) : json(nullptr);
  d["o2_device"] = airway.o2_device;
  d["o2_lpm"] = airway.o2_lpm;
  d["apnea_logged"] = apnea_note_json(airway._apnea_logged);
  json levels = json::object();
  for (const auto& [drug, l] : therapy.pk) levels[drug] = {{"plasma", l.plasma}, {"site", l.site}};
  d["pk"] = levels;
  json bol = json::object();
  for (const auto& [drug, level] : therapy.bolus) bol[drug] = level;
  d["bolus"] = bol;
  json effects = json::object();
  for (const Effect& e : _each_effect()) effects[std::string(e.drug)] = e.level;
  d["effects"] = effects;
  d["paralysis"] = _paralysis();
  auto [gcs_offset, rr_offset] = _sedation_offsets();
  d["sedation_offsets"] = json::array({gcs_offset, rr_offset});
  d["base_rhythm"] = rhythm.base_rhythm;
  d["rhythm_override"] = rhythm.rhythm_override ? json(*rhythm.rhythm_override) : json(nullptr);
  d["ecg_label"] = _ecg_label(patient);
  d["rhythm_kind"] = rhythm_kind_name(_rhythm_kind(patient));
  d["capture_threshold"] = _capture_threshold(patient);
  d["pace_status"] = pace_status_name(rhythm._pace_status);
  d["pads_on"] = rhythm.pads_on;
  d["pacing"] = rhythm.pacing;
  d["pace_rate"] = rhythm.pace_rate;
  d["pace_ma"] = rhythm.pace_ma;
  d["clearance_active"] = clearance.clearance_active_;
  d["ecg_read"] = clearance.ecg_read;
  d["hr_treatments"] = clearance.hr_treatments;
  d["push_log"] = therapy.push_log;
  d["event_log"] = clock.event_log;
  d["instructor_log"] = clock.instructor_log;
  // Both logs' entries with their texts, in the order written.
  json entries = json::array();
  // Merges two lists that are each in ascending seq. Crew entries 1 and 4 with proctor entries 2
  // and 3 come out as 1, 2, 3, 4. When one list runs out, the rest of the other follows.
  for (size_t c = 0, i = 0; c < clock.event_entries.size() || i < clock.instructor_entries.size();) {
    const bool crew = i == clock.instructor_entries.size() ||
                      (c < clock.event_entries.size() && clock.event_entries[c].seq < clock.instructor_entries[i].seq);
    if (crew) {
      // The entry is given its text from the log at the same index, so both must be read before
      // the index moves on.
      entries.push_back(clock.event_entries[c].to_json(clock.event_log[c]));
      ++c;
    } else {
      entries.push_back(clock.instructor_entries[i].to_json(clock.instructor_log[i]));
      ++i;
    }
  }
  d["log_entries"] = std::move(entries);
  json events = json::array();
  for (const ScenarioEvent& e : scenario.events) events.push_back(e.to_instructor_dict());
  d["events"] = events;
  d["physiology_why"] = _physiology_why();
  // Comes after the shared members are in place, so the run's model works on a filled object.
  _model.inspect(*this, d);
  return d;
}

json TickEngine::drug_catalog() {
  MutexLock hold(_lock);
  return _model.drug_catalog();
}

json TickEngine::push_catalog() {
  MutexLock hold(_lock);
  return _model.push_catalog();
}

json TickEngine::physiology_why() {
  MutexLock hold(_lock);
  return _physiology_why();
}

// Takes no lock, because inspect() calls it with the lock already held; outside callers use
// physiology_why().
json TickEngine::_physiology_why() const {
  json d = _hemo_why();
  d["oxygenation"] = _oxygenation_why(patient);
  // In manual mode no stage moves the patient: the targets are what the model would aim for. A
  // manual case whose pulse came back after an arrest runs on the model (clinical layer).
  d["manual_mode"] = !_model_runs();
  _model.explain_physiology(*this, d);
  return d;
}

}  // namespace tarnwell
