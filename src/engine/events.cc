// Timed events: complications that fire at their minute unless care has made them moot.
#include <algorithm>

#include <fmt/format.h>

#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

// Gathers each reason that applies instead of stopping at the first, so the proctor's log can name
// them together. An empty list is what lets the event fire. Thresholds the scenario leaves unset
// are not tested, and nothing is changed here.
std::vector<TickEngine::SkipReason> TickEngine::_event_skip_reasons(const ScenarioEvent& e,
                                                                    const PatientState& p) const {
  std::vector<SkipReason> reasons;
  auto add = [&](std::string text, std::string_view code, json detail = json::object()) {
    // The code goes in first and the detail is merged after it, so "reason" leads the object and a
    // detail must not carry a key of that name.
    json d = {{"reason", code}};
    d.update(detail);
    reasons.push_back({std::move(text), std::move(d)});
  };
  // One running drug of the list is enough. An empty list asks for nothing, which is why it is
  // tested before the search.
  if (!e.require_any_infusing.empty()) {
    bool any = false;
    for (const std::string& drug : e.require_any_infusing) any = any || _drug_running(drug);
    if (!any) add("required infusion not running", "required_infusion_not_running");
  }
  if (!e.skip_if_any_infusing.empty()) {
    std::vector<std::string> running;
    for (const std::string& drug : e.skip_if_any_infusing)
      if (_drug_running(drug)) running.push_back(drug);
    if (!running.empty()) add(fmt::format("already on {}", fmt::join(running, ", ")), "already_infusing", {{"drugs", running}});
  }
  // The test uses the unrounded value and the text the rounded one: with a limit of 5.5, a K of
  // 5.46 skips the event and is logged as "K already 5.5". A K of exactly 5.5 does not skip it.
  if (e.skip_if_k_below && p.k_meq < *e.skip_if_k_below)
    add(fmt::format("K already {}", fmt_fixed1(p.k_meq)), "k_below", {{"k_meq", round_places(p.k_meq, 1)}});
  if (e.skip_if_glucose_above && p.glucose_mgdl > *e.skip_if_glucose_above)
    add(fmt::format("glucose {}", fmt_whole(p.glucose_mgdl)), "glucose_above", {{"glucose_mgdl", json_whole(p.glucose_mgdl)}});
  // From here the limits are inclusive, unlike the two above: a PEEP equal to the limit already
  // skips the event. PEEP is read from the ventilator settings, not from the patient state passed
  // in.
  if (e.skip_if_peep_at_least && airway.vent.peep >= *e.skip_if_peep_at_least)
    add(fmt::format("PEEP already {}", fmt_compact(airway.vent.peep)), "peep_at_least", {{"peep", airway.vent.peep}});
  if (e.skip_if_etco2_at_most && p.etco2 <= *e.skip_if_etco2_at_most)
    add(fmt::format("EtCO2 already {}", fmt_whole(p.etco2)), "etco2_at_most", {{"etco2", json_whole(p.etco2)}});
  if (e.skip_if_hr_at_most && p.hr <= *e.skip_if_hr_at_most)
    add(fmt::format("HR already {}", fmt_whole(p.hr)), "hr_at_most", {{"hr", json_whole(p.hr)}});
  if (e.skip_if_map_at_most && p.map() <= *e.skip_if_map_at_most)
    add(fmt::format("MAP already {}", fmt_whole(p.map())), "map_at_most", {{"map", json_whole(p.map())}});
  if (e.skip_if_rhythm && _monitor_rhythm() == *e.skip_if_rhythm)
    add(fmt::format("rhythm is {}", *e.skip_if_rhythm), "rhythm_is", {{"rhythm", *e.skip_if_rhythm}});
  if (e.skip_if_rhythm_not && _monitor_rhythm() != *e.skip_if_rhythm_not)
    add(fmt::format("rhythm now {}", _monitor_rhythm()), "rhythm_not", {{"rhythm", _monitor_rhythm()}});
  // A setting of false is a test too: it skips the event while no compressions are running. Only
  // an unset value turns the test off.
  if (e.skip_if_cpr && rhythm.cpr == *e.skip_if_cpr)
    add(rhythm.cpr ? "compressions under way" : "no compressions", "cpr", {{"cpr", rhythm.cpr}});
  // The model adds to the same list, so a reason of its own blocks the event just as those above
  // do.
  _model.add_skip_reasons(*this, e, reasons);
  return reasons;
}

// Shares the full test with _event_arrives, so both give the same answer for the same state.
bool TickEngine::_event_should_fire(const ScenarioEvent& e, const PatientState& p) const {
  return _event_skip_reasons(e, p).empty();
}

json TickEngine::_event_params(const ScenarioEvent& e) const {
  // The index is the distance from the first element of scenario.events. The event must therefore
  // be a reference into that vector; a copy would give a meaningless index.
  return {{"index", static_cast<long long>(&e - scenario.events.data())}, {"title", e.title}};
}

void TickEngine::_fire_due_events(PatientState& p) {
  // Goes through the events in list order, not by minute. When several are due in one tick, a
  // later one is tested against the patient as the earlier ones left it.
  for (ScenarioEvent& e : scenario.events) {
    if (e.triggered || clock.sim_minute < e.minute()) continue;
    _event_arrives(e, p);
  }
}

void TickEngine::_event_arrives(ScenarioEvent& e, PatientState& p) {
  const long long m = _minute_m();
  // Marked before the skip tests, so a skipped event is used up as well and does not return when
  // its condition later ends.
  e.triggered = true;
  if (const std::vector<SkipReason> reasons = _event_skip_reasons(e, p); !reasons.empty()) {
    std::vector<std::string> texts;
    json params = _event_params(e);
    params["by"] = "condition";
    params["reasons"] = json::array();
    for (const SkipReason& r : reasons) {
      texts.push_back(r.text);
      params["reasons"].push_back(r.detail);
    }
    std::string why = fmt::format("{}", fmt::join(texts, "; "));
    params["why"] = why;
    _instructor_log(fmt::format("[t+{}m] {} skipped — {}", m, e.title, why), LogCode::event_skipped, std::move(params));
    return;
  }
  std::string line = fmt::format("[t+{}m] {}: {}", m, e.title, e.description);
  const bool pump_alarm = e.pump_error.raised;
  std::string pump_text;
  // In a manual case the vitals belong to the proctor: the event is still marked and logged, but
  // none of the effects in this block are applied.
  if (!clock.manual_mode) {
    for (const auto& [field, delta] : e.vital_deltas) {
      // A field the patient state does not hold as a number yields null and is left alone; the
      // model is told of the change either way.
      if (double* v = p.numeric_field(field)) *v += delta;
      _model.event_moved(*this, field, delta);
    }
    // Drifts add up over events, starting from zero for a vital not yet listed: two events of -0.5
    // leave a drift of -1.0.
    for (const auto& [vital, delta] : e.drift_deltas)
      drift[vital] = drift.value(vital, 0.0) + delta;
    if (e.co2_burden != 0) airway.co2_burden += e.co2_burden;
    // A negative step may relieve the burden but stops at zero: 0.3 with a step of -0.5 ends at 0,
    // not -0.2.
    if (e.edema_burden != 0) fluids.edema_burden = std::max(0.0, fluids.edema_burden + e.edema_burden);
    if (e.bronchospasm != 0) {
      // The set-point and the present value take the same step, each held at zero or above on its
      // own.
      sedation.bronchospasm_setpoint = std::max(0.0, sedation.bronchospasm_setpoint + e.bronchospasm);
      sedation.bronchospasm = std::max(0.0, sedation.bronchospasm + e.bronchospasm);
    }
    // Comes after the additive steps, so a fixed value wins over a step in the same event: a CO2
    // burden of 2 raised by 3 and then set to 1 ends at 1.
    _apply_physiology_set(e.physiology_set);
    if (e.tube_fault)
      if (const std::optional<Tube> fault = tube_fault_of(*e.tube_fault)) _model.fault_tube(*this, *fault);
    if (pump_alarm) {
      // Empty text means that no pump could take the alarm. The crew's line is then replaced,
      // because its description would tell of an alarm that never came.
      pump_text = _apply_pump_error(e.pump_error);
      if (pump_text.empty())
        line = fmt::format("[t+{}m] {}: No vasopressor infusing - shock still progressing.", m, e.title);
    }
  }
  json params = _event_params(e);
  if (pump_alarm) params["pump_error"] = pump_text.empty() ? json(nullptr) : json(pump_text);
  // The parameters are still needed for the proctor's entry below, so they are moved only there.
  // The crew's line carries the title and description; the teaching notes go to the proctor's log
  // alone.
  _log(std::move(line), LogCode::event_fired, params);
  std::vector<std::string> entry = {fmt::format("[t+{}m] {}", m, e.title)};
  if (!e.why.empty()) entry.push_back("WHY: " + e.why);
  if (!e.expected_action.empty()) entry.push_back("EXPECT: " + e.expected_action);
  if (!e.instructor_note.empty()) entry.push_back("PROCTOR: " + e.instructor_note);
  if (pump_alarm)
    entry.push_back("PUMP: " + (pump_text.empty() ? std::string("occlusion did not fire (no matching running drug).")
                                                  : pump_text));
  _instructor_log(fmt::format("{}", fmt::join(entry, "\n")), LogCode::event_fired, std::move(params));
}

// The pointer leads into scenario.events, so marking the event through it marks the original. Null
// means that no event is left.
ScenarioEvent* TickEngine::_next_event() {
  for (ScenarioEvent& e : scenario.events)
    if (!e.triggered) return &e;
  return nullptr;
}

std::string TickEngine::fire_next_event() {
  std::string title;
  // The title is set inside the command and returned after it, so a refused call or a finished
  // timeline leaves it empty.
  _command([&]() LOCK_HELD_BY_CALLER {
    ScenarioEvent* e = _care_ok() ? _next_event() : nullptr;
    if (!e) return false;
    title = e->title;
    json params = _event_params(*e);
    params["from_minute"] = e->minute();
    // Logged before the event arrives, so the proctor's log shows the cause ahead of the firing or
    // the skip that follows. The title is returned in both cases.
    _instructor_log(fmt::format("[t+{}m] The proctor brought {} forward from t+{}m", _minute_m(), e->title,
                                fmt_compact(e->minute())),
                    LogCode::event_brought_forward, std::move(params));
    // Between ticks, as at the tick's event stage: the event may move the vitals past their bounds.
    _event_arrives(*e, patient);
    patient.clamp();
    return true;
  });
  return title;
}

std::string TickEngine::skip_next_event() {
  std::string title;
  _command([&]() LOCK_HELD_BY_CALLER {
    ScenarioEvent* e = _care_ok() ? _next_event() : nullptr;
    if (!e) return false;
    title = e->title;
    // Marking the event is all it takes to pass it over: _event_arrives is not called, so its
    // tests do not run, its effects do not apply and the crew's log gains no line.
    e->triggered = true;
    // The same words as a skip of the event's own tests, so the timeline reads the reason alike.
    json params = _event_params(*e);
    params["by"] = "proctor";
    params["reasons"] = json::array();
    params["why"] = "by the proctor";
    _instructor_log(fmt::format("[t+{}m] {} skipped — by the proctor", _minute_m(), e->title), LogCode::event_skipped,
                    std::move(params));
    return true;
  });
  return title;
}

void TickEngine::_apply_physiology_set(const PhysiologySet& values) {
  // These values replace what is there instead of adding to it, and a value left unset keeps the
  // present one.
  if (values.empty()) return;
  circulation.set_untreated(values.untreated_map_target, values.untreated_hr_target);
  if (values.spo2_target) airway.spo2_target = *values.spo2_target;
  if (values.co2_burden) airway.co2_burden = *values.co2_burden;
  if (values.hypovolemia) circulation.hypovolemia = *values.hypovolemia;
}

// Puts the alarm on at most one pump: first one running the named drug, then, if the alarm allows
// it, any that runs a drug. A pump already in error is passed over, so its error is not
// overwritten.
std::string TickEngine::_apply_pump_error(const PumpAlarm& alarm) {
  Pump* target = nullptr;
  if (!alarm.match_drug.empty())
    for (Pump& pump : therapy.pumps)
      if (!target && pump.drug == alarm.match_drug && pump.running && pump.error == "none") target = &pump;
  if (!target && alarm.fallback_any_running)
    for (Pump& pump : therapy.pumps)
      if (!target && pump.running && pump.error == "none" && pump.drug != "None") target = &pump;
  if (!target) return "";
  target->error = alarm.error;
  std::string shown = alarm.error;
  // Underscores become spaces in the message only; the pump keeps the code as given.
  std::replace(shown.begin(), shown.end(), '_', ' ');
  return fmt::format("{} ({}) → {}", target->label, target->drug, shown);
}

}  // namespace tarnwell
