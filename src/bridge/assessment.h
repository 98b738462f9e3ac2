// What the debrief tells of the crew's care besides the objectives: the errors they made and
// their times to action, found from the engine's log entries (codes and parameters, never their
// text) and from the state records of the run, as the run goes. The bridge keeps one per run
// beside its objectives (bridge/objectives.h) and feeds both the same records and news, so the
// two can never disagree about what happened when.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace tarnwell {

// What the findings read of one state record.
struct CareSample {
  double minute = 0;
  std::string ecg;                       // the monitor's rhythm label
  bool ventilated = false;               // a ventilator runs (the bag is told by the log)
  std::optional<double> vt_per_kg_ibw;   // the delivered tidal volume per kg of ideal weight, while ventilated
  std::string vent_settings;             // what the crew set on the ventilator, as the record writes it
};

// The ideal-weight tidal volume above which a breath is an error, in mL/kg.
inline constexpr double kVtPerKgIbwMax = 8.0;
// How long a paralysed patient may stay apnoeic with nothing moving the chest, in minutes.
inline constexpr double kApneaUnventilatedMinutes = 1.0;

class CareFindings {
 public:
  // By event of the timeline, in file order: whether it stops a pump (its clock asks for the pump).
  explicit CareFindings(std::vector<bool> event_stops_pump = {}) : _stops_pump(std::move(event_stops_pump)) {}

  // The lines each log gained, in the order written, then the record of that moment.
  void line(const RunNews::Line& line, bool proctor);
  void sample(const CareSample& s);

  // [{"minute", "name", "code", "log_code", "text"}], oldest first: `name` the debrief's words,
  // `code` which error, `log_code` the log entry that shows it (null for one found in the
  // records), `text` the entry's text without its time stamp (or what the records showed).
  json errors() const;
  // [{"name", "what", "from", "at", "minutes"}], by the minute each clock started: from what
  // needed doing to the crew's first fitting action (`at` and `minutes` null: none before the
  // run ended).
  json actions() const;

 private:
  struct Error {
    double minute;
    std::string_view name;
    std::string_view code;
    std::optional<LogCode> log_code;
    std::string text;
  };
  enum class Rule { first_shock_in_vf, apnea_ventilated, pacer_capture, occlusion_cleared, first_treatment };
  struct Clock {
    Rule rule;
    std::string what;
    double from;
    std::optional<double> at;
    std::string apnea_text;  // the apnoea line that started it
    bool error_counted = false;
  };

  void _error(double minute, std::string_view name, std::string_view code, std::optional<LogCode> log_code,
              std::string text);
  // Stops the open clocks of `rule` at `minute`.
  void _stop(Rule rule, double minute);

  std::vector<bool> _stops_pump;
  std::vector<Error> _errors;
  std::vector<Clock> _clocks;
  bool _cpr = false;
  bool _seen_vf = false;
  bool _pacing_clock = false;
  bool _vt_high = false;
  bool _bag = false;  // the oxygen device is the BVM
  std::optional<std::string> _vent_settings;
};

}  // namespace tarnwell
