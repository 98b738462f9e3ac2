// The proctor's overrides: a bailout nudge of the blood pressure or heart rate in any case, and a
// vital sign or the rhythm set outright in a manual one. Each writes what it changed to the logs.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "engine/tick_engine.h"

namespace tarnwell {

void TickEngine::manual_adjust(const std::string& kind, double delta) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    std::string sign = delta >= 0 ? "+" : "";
    std::string label;
    if (kind == "bp") {
      patient.sbp += delta;
      patient.dbp += delta;
      label = fmt::format("BP/MAP {}{}", sign, fmt_compact(delta));
    } else if (kind == "hr") {
      patient.hr += delta;
      label = fmt::format("HR {}{}", sign, fmt_compact(delta));
    } else {
      throw CommandError(fmt::format("Unknown manual_adjust kind: {}", kind));
    }
    patient.clamp();
    std::string now = kind == "bp" ? "MAP " + fmt_fixed1(patient.map()) : fmt_whole(patient.hr);
    std::string msg =
        fmt::format("[t+{}m] Instructor override: {} → now {}", _minute_m(), label, now);
    const json params = {{"kind", kind}, {"delta", delta},
                         {"now", kind == "bp" ? json(round_places(patient.map(), 1)) : json_whole(patient.hr)}};
    _log(msg, LogCode::override, params);
    _instructor_log(msg + " (bailout/override)", LogCode::override, params);
    _add_trend_point();
    return true;
  });
}

namespace {

// The vitals the proctor sets by hand, with the names the proctor log gives them.
struct SettableVital {
  std::string_view kind;
  std::string_view name;
  double PatientState::*field;
};
constexpr std::array<SettableVital, 8> kSettableVitals = {{
    {"hr", "HR", &PatientState::hr},
    {"sbp", "SBP", &PatientState::sbp},
    {"dbp", "DBP", &PatientState::dbp},
    {"spo2", "SpO2", &PatientState::spo2},
    {"rr", "RR", &PatientState::rr},
    {"etco2", "EtCO2", &PatientState::etco2},
    {"temp_c", "Temp", &PatientState::temp_c},
    {"gcs", "GCS", &PatientState::gcs},
}};

}  // namespace

bool TickEngine::manual_set(const std::string& kind, const json& value) {
  const auto vital = std::find_if(kSettableVitals.begin(), kSettableVitals.end(),
                                  [&](const SettableVital& v) { return v.kind == kind; });
  std::optional<double> number;
  std::string rhythm_label;
  if (vital != kSettableVitals.end()) {
    number = parse_number(value);
    if (!number || !std::isfinite(*number))
      throw CommandError(fmt::format("{} must be set to a number, not {}", vital->name, json_text(value)));
  } else if (kind == "rhythm") {
    rhythm_label = value.is_string() ? value.get<std::string>() : json_text(value);
    if (std::find(MANUAL_RHYTHMS.begin(), MANUAL_RHYTHMS.end(), rhythm_label) == MANUAL_RHYTHMS.end())
      throw CommandError(fmt::format("The rhythm must be one of {}, not {}", fmt::join(MANUAL_RHYTHMS, ", "),
                                     rhythm_label));
  } else {
    throw CommandError(fmt::format("Unknown instructor_set kind: {}", kind));
  }
  bool applied = false;
  _command([&]() LOCK_HELD_BY_CALLER {
    // A case that runs on its own would move the value straight back: only a manual patient is
    // the proctor's to set.
    if (!_care_ok() || !clock.manual_mode) return false;
    if (number) {
      const auto shown = [&](double x) { return vital->kind == "temp_c" ? fmt_fixed1(x) : fmt_whole(x); };
      double& field = patient.*(vital->field);
      const std::string was = shown(field);
      field = *number;
      patient.clamp();
      _instructor_log(fmt::format("[t+{}m] Proctor set {} to {} (was {})", _minute_m(), vital->name, shown(field), was),
                      LogCode::proctor_set_vital, {{"vital", vital->kind}, {"value", field}, {"was", was}});
    } else {
      const std::string was = _monitor_rhythm();
      rhythm.rhythm_override = rhythm_label;
      // VF's clock starts when the proctor puts it on, as it does when the heart stops by itself.
      if (rhythm_label != "VF" || was != "VF") rhythm.vf_minutes = 0;
      _instructor_log(fmt::format("[t+{}m] Proctor set the rhythm to {} (was {})", _minute_m(), rhythm_label, was),
                      LogCode::proctor_set_rhythm, {{"rhythm", rhythm_label}, {"was", was}});
    }
    applied = true;
    return true;
  });
  return applied;
}

}  // namespace tarnwell
