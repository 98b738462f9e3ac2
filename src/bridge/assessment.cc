/*
 * Turns a run into the two lists of a debrief: errors, and clocks that measure how long the crew
 * took to respond. Log lines and periodic samples feed the same clocks and flags, so an event seen
 * in one can be answered in the other. Both must arrive in time order, because a flag such as
 * `_cpr` or `_bag` holds whatever the latest input said. The two report methods only read, so they
 * can be called in mid-run.
 */
#include "bridge/assessment.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarnwell {

namespace {

// The errors, as the debrief names them.
struct ErrorKind {
  // Both views point at string literals, so they stay valid however long an error keeps them.
  std::string_view code;
  std::string_view name;
};
constexpr ErrorKind kShockWithPulse{"shock_with_pulse", "Unsynchronised shock with a pulse"};
constexpr ErrorKind kShockDuringCpr{"shock_during_compressions", "Shock during compressions"};
constexpr ErrorKind kDoseRefused{"dose_refused", "Dose refused: outside the push range"};
constexpr ErrorKind kParalysedAwake{"paralysis_without_sedation", "Paralysis without sedation"};
// The limit is spelled out in this text but tested through kVtPerKgIbwMax, so the two have to
// change together.
constexpr ErrorKind kTidalVolume{"tidal_volume_high", "Tidal volume above 8 mL/kg of ideal body weight"};
constexpr ErrorKind kApnea{"apnea_unventilated", "Apnoea while paralysed without ventilation"};

// A line's text without the time stamp it may begin with ("[t+5m] ").
std::string without_stamp(const std::string& text) {
  const std::string stamp = line_stamp(text);
  if (stamp.empty()) return text;
  // The stamp comes without its brackets, hence the 2. For "[t+5m] Pads on" the stamp has 4
  // characters, `from` is 6, the space there is skipped and the text starts at 7. The min keeps
  // `compare` from throwing on a position past the end.
  const size_t from = std::min(text.size(), stamp.size() + 2);
  return text.substr(text.compare(from, 1, " ") == 0 ? from + 1 : from);
}

// Gives "" for a missing key, a value that is not a string, or params that are not an object, so
// callers can compare without checking first.
std::string param_text(const json& params, const char* key) {
  if (!params.is_object()) return "";
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : "";
}

// What a crew's line says they did, as a first treatment counts it: pumps, pushes, oxygen and
// the nebuliser, shocks, pacing, compressions, the tube.
bool is_treatment(LogCode code) {
  switch (code) {
    case LogCode::pump_started: case LogCode::pump_bolus_started: case LogCode::pump_stopped:
    case LogCode::pump_changed: case LogCode::push_given: case LogCode::oxygen_set: case LogCode::neb_started:
    case LogCode::neb_stopped: case LogCode::cardioversion: case LogCode::defibrillation: case LogCode::pacing_on:
    case LogCode::pacing_stopped: case LogCode::cpr_started: case LogCode::cpr_stopped: case LogCode::tube_placed:
    case LogCode::tube_suctioned: case LogCode::circuit_reconnected:
      return true;
    // A refused push and oxygen that was already on end here: nothing changed for the patient, so
    // neither stops a treatment clock.
    default:
      return false;
  }
}

bool is_pump_change(LogCode code) {
  return code == LogCode::pump_started || code == LogCode::pump_bolus_started || code == LogCode::pump_stopped ||
         code == LogCode::pump_changed;
}

constexpr std::string_view rule_name(int rule) {
  // Indexed by the numeric value of Rule, so the names must keep the enumerators' order.
  constexpr std::string_view kNames[] = {"First shock in VF", "Apnea ventilated", "Pacer capture",
                                         "Occlusion found and cleared", "First treatment after the event"};
  return kNames[rule];
}

}  // namespace

void CareFindings::_error(double minute, std::string_view name, std::string_view code,
                          std::optional<LogCode> log_code, std::string text) {
  _errors.push_back({minute, name, code, log_code, std::move(text)});
}

void CareFindings::_stop(Rule rule, double minute) {
  for (Clock& c : _clocks) {
    // A clock keeps its first stop, and a line older than its start cannot stop it. One at the
    // same minute can, giving zero minutes.
    if (c.rule != rule || c.at || minute < c.from) continue;
    c.at = minute;
    // Catches an apnea that passed the limit between two samples. `error_counted` keeps it to one
    // error, whichever of this and `sample` notices first.
    if (rule == Rule::apnea_ventilated && !c.error_counted && minute - c.from >= kApneaUnventilatedMinutes) {
      c.error_counted = true;
      // Dated at the start of the apnea, not its discovery, so `_errors` is not in time order.
      _error(c.from, kApnea.name, kApnea.code, LogCode::apnea, c.apnea_text);
    }
  }
}

void CareFindings::line(const RunNews::Line& line, bool proctor) {
  const double m = line.minute;
  const json& p = line.params;
  // Proctor lines return here, so they never start or stop a clock or touch the flags.
  if (proctor) {
    if (line.code == LogCode::aware_under_paralysis)
      _error(m, kParalysedAwake.name, kParalysedAwake.code, line.code, without_stamp(line.text));
    return;
  }
  bool harm = false;  // the line is an error or did nothing: no treatment
  switch (line.code) {
    case LogCode::defibrillation:
    case LogCode::cardioversion: {
      const std::string outcome = param_text(p, "outcome");
      // Without pads nothing was delivered: no shock, and no treatment either.
      if (outcome == "no_pads") {
        harm = true;
        break;
      }
      if (line.code == LogCode::defibrillation) _stop(Rule::first_shock_in_vf, m);
      if (line.code == LogCode::defibrillation && outcome == "perfusing_rhythm") {
        harm = true;
        _error(m, kShockWithPulse.name, kShockWithPulse.code, line.code, without_stamp(line.text));
      }
      // Independent of the pulse check: one shock can yield both errors.
      if (_cpr) {
        harm = true;
        _error(m, kShockDuringCpr.name, kShockDuringCpr.code, line.code, without_stamp(line.text));
      }
      break;
    }
    case LogCode::push_refused:
      if (param_text(p, "reason") == "out_of_range")
        _error(m, kDoseRefused.name, kDoseRefused.code, line.code, without_stamp(line.text));
      break;
    case LogCode::cpr_started:
      _cpr = true;
      break;
    case LogCode::cpr_stopped:
      _cpr = false;
      break;
    case LogCode::oxygen_set:
    case LogCode::oxygen_already_on:
      // Any other device clears the flag, since the bag is no longer in use.
      _bag = param_text(p, "device") == "bvm";
      if (_bag) _stop(Rule::apnea_ventilated, m);
      break;
    case LogCode::apnea:
      if (p.is_object() && p.value("bagged", json()) == json(false))
        _clocks.push_back({Rule::apnea_ventilated, "Apnea, nothing moving the chest", m, std::nullopt, line.text});
      else if (p.is_object() && p.value("bagged", json()) == json(true))
        _stop(Rule::apnea_ventilated, m);
      break;
    case LogCode::pacing_on:
      if (!_pacing_clock) _clocks.push_back({Rule::pacer_capture, "Pacing on", m, std::nullopt, ""});
      // Set on the first pacing only; switching on again opens no second clock.
      _pacing_clock = true;
      break;
    case LogCode::pace_status:
      if (param_text(p, "status") == "capture") _stop(Rule::pacer_capture, m);
      break;
    case LogCode::event_fired: {
      const json index = p.is_object() ? p.value("index", json()) : json();
      // The sign is tested before the cast, which would turn a negative index into a huge one.
      if (!index.is_number_integer() || index.get<long long>() < 0 ||
          static_cast<size_t>(index.get<long long>()) >= _stops_pump.size())
        break;
      const bool pump = _stops_pump[index.get<size_t>()];
      _clocks.push_back({pump ? Rule::occlusion_cleared : Rule::first_treatment, param_text(p, "title"), m,
                         std::nullopt, ""});
      break;
    }
    default:
      break;
  }
  // Pump changes are also treatments, so one line can stop both kinds of clock.
  if (is_pump_change(line.code)) _stop(Rule::occlusion_cleared, m);
  if (is_treatment(line.code) && !harm) _stop(Rule::first_treatment, m);
}

void CareFindings::sample(const CareSample& s) {
  if (!_seen_vf && s.ecg == "VF") {
    _seen_vf = true;
    _clocks.push_back({Rule::first_shock_in_vf, "VF on the monitor", s.minute, std::nullopt, ""});
  }
  const bool ventilated = s.ventilated || _bag;
  // Runs before the loop below, which then sees only apneas still open.
  if (ventilated) _stop(Rule::apnea_ventilated, s.minute);
  // A change of the ventilator's settings is a treatment too; the crew's log does not tell it.
  if (_vent_settings && s.vent_settings != *_vent_settings) _stop(Rule::first_treatment, s.minute);
  // The first sample has nothing to compare with and just sets the baseline.
  _vent_settings = s.vent_settings;
  const bool high = s.vt_per_kg_ibw && *s.vt_per_kg_ibw > kVtPerKgIbwMax;
  // Reports each rise above the limit once. With a limit of 8, the values 7.5, 8.4, 8.6, 7.9, 8.2
  // give two errors. A missing value counts as not high.
  if (high && !_vt_high)
    _error(s.minute, kTidalVolume.name, kTidalVolume.code, std::nullopt,
           fmt::format("Tidal volume {:.1f} mL/kg of ideal body weight", *s.vt_per_kg_ibw));
  _vt_high = high;
  for (Clock& c : _clocks)
    if (c.rule == Rule::apnea_ventilated && !c.at && !c.error_counted && s.minute - c.from >= kApneaUnventilatedMinutes) {
      // The clock stays open after its error, so a later stop still records the response time.
      c.error_counted = true;
      _error(c.from, kApnea.name, kApnea.code, LogCode::apnea, c.apnea_text);
    }
}

json CareFindings::errors() const {
  std::vector<const Error*> order;
  for (const Error& e : _errors) order.push_back(&e);
  // Stable, so errors of the same minute keep the order they were found in.
  std::stable_sort(order.begin(), order.end(), [](const Error* a, const Error* b) { return a->minute < b->minute; });
  json out = json::array();
  for (const Error* e : order) {
    json row = json::object();
    row["minute"] = json_number(round_places(e->minute, 2));
    row["name"] = e->name;
    row["code"] = e->code;
    row["log_code"] = e->log_code ? json(log_code_name(*e->log_code)) : json(nullptr);
    row["text"] = e->text;
    out.push_back(std::move(row));
  }
  return out;
}

json CareFindings::actions() const {
  std::vector<const Clock*> order;
  for (const Clock& c : _clocks) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](const Clock* a, const Clock* b) { return a->from < b->from; });
  json out = json::array();
  for (const Clock* c : order) {
    json row = json::object();
    row["name"] = rule_name(static_cast<int>(c->rule));
    row["what"] = c->what;
    row["from"] = json_number(round_places(c->from, 2));
    row["at"] = c->at ? json_number(round_places(*c->at, 2)) : json(nullptr);
    // Rounded from the exact difference, so it can differ from the rounded ends: 1.004 to 2.006
    // shows 1.0 and 2.01, but 1.0 minutes.
    row["minutes"] = c->at ? json_number(round_places(*c->at - c->from, 2)) : json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace tarnwell
