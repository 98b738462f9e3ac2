// Log entries: every line the engine writes to the crew's log or the proctor's log, as data. The
// line's text is made once where it happens and never changes; beside it the entry says what
// happened as a code with its parameters, so that whoever reads the logs (the page, the debrief,
// the objectives) reads codes and fields, never the text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format.h"
#include "engine/record_writer.h"

namespace tarnwell {

// What a line says happened, in the order the codes were defined (a code's number is not part of
// any record: records write its name). The parameters each code carries are listed in
// docs/console.md.
#define TARNWELL_LOG_CODES(X)                                                                  \
  /* The run */                                                                                \
  X(no_patient) X(scenario_loaded) X(already_infusing) X(bedside) X(arrival_labs)              \
  X(arrival_anaphylaxis) X(oxygen_already_on) X(proctor_brief) X(care_assumed)                 \
  X(transport_resumed) X(transport_paused) X(care_transferred) X(notice)                       \
  /* Clearance check */                                                                        \
  X(clearance_started) X(ecg_read) X(ecg_read_cleared)                                         \
  /* Vitals and the proctor's hand */                                                          \
  X(vitals_taken) X(override) X(proctor_set_vital) X(proctor_set_rhythm)                       \
  /* Timed events */                                                                           \
  X(event_fired) X(event_skipped) X(event_brought_forward)                                     \
  /* Pumps and pushes */                                                                       \
  X(pump_started) X(pump_bolus_started) X(pump_stopped) X(pump_changed) X(pump_dose_complete)  \
  X(pump_empty) X(push_given) X(push_refused) X(potassium_change) X(adenosine)                 \
  X(amiodarone_conversion) X(neb_started) X(neb_stopped) X(neb_complete)                       \
  /* Labs, sedation */                                                                         \
  X(seizure) X(aware_under_paralysis)                                                          \
  /* Airway and oxygen */                                                                      \
  X(oxygen_set) X(room_air_set) X(apnea) X(poor_effort) X(vent_no_tube) X(tube_suctioned)      \
  X(circuit_reconnected) X(intubation_refused) X(tube_placed) X(intubation_failed)             \
  X(tube_fault) X(vent_alarm) X(tube_confirmed)                                                \
  /* Rhythm, pads, pacer, shocks */                                                            \
  X(ecg_changed) X(cardiac_arrest) X(cpr_started) X(cpr_stopped) X(pads_on) X(pads_off)       \
  X(pacing_refused) X(pacing_on) X(pacing_stopped) X(pace_status) X(pacing_pain)              \
  X(cardioversion) X(defibrillation) X(shock_on_t_wave) X(shock_felt) X(embolus)              \
  X(shock_during_compressions)

enum class LogCode : std::uint8_t {
#define TARNWELL_LOG_CODE_ENUM(name) name,
  TARNWELL_LOG_CODES(TARNWELL_LOG_CODE_ENUM)
#undef TARNWELL_LOG_CODE_ENUM
};

inline constexpr std::array kLogCodeNames = {
#define TARNWELL_LOG_CODE_NAME(name) std::string_view(#name),
    TARNWELL_LOG_CODES(TARNWELL_LOG_CODE_NAME)
#undef TARNWELL_LOG_CODE_NAME
};

// The code's name as records write it.
constexpr std::string_view log_code_name(LogCode code) { return kLogCodeNames[static_cast<size_t>(code)]; }

enum class Audience : std::uint8_t { crew, proctor };
constexpr std::string_view audience_name(Audience a) { return a == Audience::crew ? "crew" : "proctor"; }

// One line of a log. Its text is the log's line at the same place (the logs keep the texts as they
// always have); `seq` counts every line of both logs in the order written, from 1, so a line
// written to both logs has two entries with consecutive numbers.
struct LogEntry {
  long long seq = 0;
  double minute = 0;  // the run's minute when the line was written, to two places
  Audience audience = Audience::crew;
  LogCode code = LogCode::notice;
  json params = json::object();
  // The time stamp the line begins with ("t+12m" of "[t+12m] ..."), as the proctor's timed lines
  // carry one; "" for a line without. The page shows it apart from the rest of the line.
  std::string stamp;
  KeptText text;  // the entry as the record writes it (without the line's text), kept: it never changes

  // {"seq", "minute", "audience", "code", "params", "stamp"}.
  void write(RecordWriter& w) const {
    w.begin_object();
    w.field("seq", seq);
    w.field("minute", minute);
    w.field("audience", audience_name(audience));
    w.field("code", log_code_name(code));
    w.field("params", params);
    w.field("stamp", stamp);
    w.end_object();
  }
  // The entry with its line's text, as inspect and the assessment read it.
  json to_json(const std::string& line) const {
    return {{"seq", seq}, {"minute", minute}, {"audience", audience_name(audience)}, {"code", log_code_name(code)},
            {"params", params}, {"stamp", stamp}, {"text", line}};
  }
};

// The stamp a line begins with: "t+12m" for "[t+12m] ...", "" when it begins with none.
inline std::string line_stamp(std::string_view line) {
  if (line.substr(0, 3) != "[t+") return "";
  const size_t end = line.find(']');
  return end == std::string_view::npos ? "" : std::string(line.substr(1, end - 1));
}

}  // namespace tarnwell
