// The run's clock, its lifecycle flags, the two logs, the trend and the vitals check: the state
// the tick, the lifecycle operations and the logs (tick_engine.cc) own, with the vitals and the
// trend points the record writes (snapshot.cc).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/log_entry.h"
#include "engine/record_writer.h"
#include "engine/scenario_keys.h"

namespace tarnwell {

struct TrendPoint {
  double sim_minute;
  double hr;    // NaN: not read (written as null)
  double map;   // NaN: not read
  double spo2;  // NaN: not read
  double etco2;
  double rr;
  double k_meq;
  double glucose_mgdl;
  KeptText text;  // the point as the record writes it, kept: a point never changes
  void write(RecordWriter& w) const;
};

// Guarded by the engine lock.
struct ClockAndLogs {
  double tick_interval_sec = clock_default("tick_interval_sec");  // wall-clock seconds between ticks
  double sim_minutes_per_tick = clock_default("sim_minutes_per_tick");
  double sim_minute = 0.0;
  bool manual_mode = false;            // no stage moves the patient; only the proctor does
  bool care_assumed_ = false;
  bool transferred_ = false;
  bool _running = false;               // the clock runs
  bool _thread_alive = false;          // a tick thread exists (perhaps asleep)
  PushFn on_tick;
  RecordForm _push_form = RecordForm::reply;
  std::vector<std::string> event_log;
  std::vector<std::string> instructor_log;
  // Each log line as a JSON string, written once when it is logged: the logs only grow.
  std::vector<KeptText> _event_log_text;
  std::vector<KeptText> _instructor_log_text;
  // Each log line as an entry (log_entry.h), one beside each line of the log above.
  std::vector<LogEntry> event_entries;
  std::vector<LogEntry> instructor_entries;
  long long _next_seq = 1;  // the next entry's sequence number, shared by both logs
  std::vector<TrendPoint> trend;
  std::optional<json> displayed_vitals;
  KeptText _displayed_vitals_text;     // written when the vitals are taken
};

// Where a stage writes its log lines: the run's two logs and nothing else of the clock. Each line
// gets its entry (the next sequence number, the run's minute) as it is written, so the lines keep
// the order the stages write them in (tick_engine.cc).
class LogSink {
 public:
  explicit LogSink(ClockAndLogs& clock) : _clock(clock) {}
  void crew(std::string msg, LogCode code, json params = json::object());
  void proctor(std::string msg, LogCode code, json params = json::object());

 private:
  ClockAndLogs& _clock;
};

}  // namespace tarnwell
