// The checker that judges a case's checkable objectives (instructor_guide.success_checks, which
// the scenario loader reads: engine/success_checks.h) against a run: the self-tests judge their
// scripted runs with it, and the bridge judges the live run for the debrief with the same rules.
// The expectation format is described in docs/scenarios.md.
//
// Every verdict is reached one sample at a time by an ExpectationJudge, which keeps only what
// its verdict and its text need; judging a list of samples is a fold over it. What a sample is
// differs by caller (a record read back to json, or the pushed record's text and the engine's
// news), so what an expectation reads of one is a Reading, and the rules see only Readings.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/assessment.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "engine/success_checks.h"
#include "engine/thread_annotations.h"

namespace tarnwell {

// What the checker sees of a run at one moment: the state record (null unless a value
// expectation reads it) and the engine's inspection (null unless an expectation reads it).
struct ObjectiveSample {
  double minute;
  json state;
  json inspect;
};

// What one expectation read of one sample.
struct Reading {
  std::optional<json> value;  // a value expectation's value; none when the record has no such value
  std::string outcome;        // an event's outcome: fired, skipped or pending; "" when there is no such event
  bool logged = false;        // a log expectation: a line holding its text has been written
};

// An event's outcome in a sample's inspection: "fired", "skipped" or "pending"; "" when the case
// has no event of that title.
std::string event_outcome(const ObjectiveSample& s, const std::string& title);

// What `x` reads of a sample.
Reading read_sample(const SelftestExpectation& x, const ObjectiveSample& s);

// The value at `path` of a state record given as its text, in either form, read as value
// expectations read the record (a patient field may be named alone): the same value the record
// read back as json gives, found without reading the rest of the record.
std::optional<json> record_value(const RecordText& record, std::string_view path);

// One expectation judged as the run goes: fed the samples oldest first, it holds the verdict over
// those seen so far.
class ExpectationJudge {
 public:
  explicit ExpectationJudge(SelftestExpectation x) : _x(std::move(x)) {}

  void observe(double minute, const Reading& r);

  bool begun() const { return _samples > 0; }
  // REQUIRES: begun(). Nothing when met; otherwise what was seen ("the lowest was 58 at minute 4").
  std::optional<std::string> unmet() const;
  // The minute it was met: the first sample it held at for "by", the sample read for "at" and
  // the end, the last minute of its window for "throughout". Nothing when unmet or not begun.
  std::optional<double> met_minute() const;

  const SelftestExpectation& expectation() const { return _x; }

 private:
  SelftestExpectation _x;
  size_t _samples = 0;
  double _last_minute = 0;
  // The reading the verdict rests on: the end's last, the one "at" read, the latest "by" missed
  // before its minute, the one that broke "throughout".
  std::optional<Reading> _read;
  double _read_minute = 0;
  bool _ok = false;       // the verdict so far
  bool _settled = false;  // no later sample can change it
  // "by" with a number: the value that came closest (the highest for a floor, the lowest for a
  // ceiling) and when.
  std::optional<json> _best;
  double _best_score = 0;
  double _best_minute = 0;
  // "throughout": a sample fell in the window, and the last one that did.
  bool _in_window = false;
  double _window_last = 0;
};

// Whether any expectation reads the inspection (events, logs, "inspect." values), and whether
// any reads the state record.
bool needs_inspect(const std::vector<SelftestExpectation>& expect);
bool needs_state(const std::vector<SelftestExpectation>& expect);

// Nothing when the expectation is met over `samples` (oldest first, at least one); otherwise what
// was seen ("the lowest was 58 at minute 4").
std::optional<std::string> judge(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples);

// The minute a met expectation was met (see ExpectationJudge::met_minute). Nothing when unmet.
std::optional<double> met_at(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples);

// The case's objectives judged over `samples`: [{index, criterion, criterion_text, text, met,
// minute, seen}], one per check in file order. `criteria`: the case's success_criteria texts.
json judge_objectives(const std::vector<SuccessCheck>& checks, const json& criteria,
                      const std::vector<ObjectiveSample>& samples);

// An event of the case's timeline as the assessment follows it.
struct TimelineEvent {
  std::string title;
  double minute = 0;        // its minute as written
  bool stops_pump = false;  // it raises a pump alarm
};

// The case's timeline as the assessment follows it, in file order.
std::vector<TimelineEvent> timeline_of(const Scenario& scenario);

// The timeline event a log line names (its params' index), of a timeline of `events` events;
// nothing when it names none.
std::optional<size_t> event_of_line(const RunNews::Line& line, size_t events);

// One success check judged as the run goes. A check that answers an event is judged on the run's
// own timeline until the event fires, and from then on on the event's timeline alone: its minutes
// moved as far as the event was moved, and only what came from the firing on counts. The live run
// and the self-tests both judge a check with this, so an event fired early is timed alike.
class CheckJudge {
 public:
  explicit CheckJudge(const SuccessCheck& c) : _own(c.expect) {}

  // The event the check answers fired at `minute`; `written` is that event's minute as written.
  // Only the first firing starts the event's timeline.
  void event_fired(double minute, double written);
  void observe(double minute, const Reading& r);
  // The judge whose verdict stands: the event's once it has fired, else the run's own.
  const ExpectationJudge& verdict() const { return _after ? *_after : _own; }

 private:
  ExpectationJudge _own;
  std::optional<ExpectationJudge> _after;
};

// The live run's assessment: its objectives judged on every record the engine gives (each tick
// and each command), from the record's text and the engine's news (events arrived, log entries
// written), keeping only each check's running verdict and how far the logs were read; beside
// them the crew's errors and times to action (CareFindings) from the same records and news. One
// belongs to one run; the bridge feeds it every record of the run that is current, whether or not
// anyone is shown them, so the verdict does not depend on who watches. Thread safe: records may
// come from the tick thread and from commands at once.
class LiveObjectives {
 public:
  LiveObjectives(std::vector<SuccessCheck> checks, std::vector<TimelineEvent> events);
  // `event_titles`: the case's timeline in file order, its minutes and pumps unknown.
  LiveObjectives(std::vector<SuccessCheck> checks, const std::vector<std::string>& event_titles);

  // One record of the run, with what `engine` (the run's) says is new.
  void observe(const RecordText& record, Engine& engine) EXCLUDES(_mutex);

  // The rows of judge_objectives over every record observed and then `present` (the record
  // now), which is judged but not kept; each row also carries "label", the author's words for
  // the objective (its check's label, else its criterion's text, else null).
  json rows(const json& criteria, const RecordText& present, Engine& engine) const EXCLUDES(_mutex);
  // {"objectives": rows, "errors": CareFindings::errors, "actions": CareFindings::actions}, all
  // over the same records.
  json assess(const json& criteria, const RecordText& present, Engine& engine) const EXCLUDES(_mutex);

 private:
  // How far the run has been read, and what of its events and logs the checks follow.
  struct Follow {
    size_t crew_seen = 0;
    size_t proctor_seen = 0;
    std::vector<bool> arrived;  // by event
    std::vector<bool> skipped;  // by event
    std::vector<bool> logged;   // by check: a log check's line was written
  };
  // What is judged as the run goes; copied to judge the present without keeping it.
  struct Judged {
    Follow follow;
    std::vector<CheckJudge> judges;  // by check
    CareFindings findings;
  };
  void _read(const RecordText& record, Engine& engine, Judged& j) const;
  json _rows(const json& criteria, const Judged& j) const;
  Judged _judged_now(const RecordText& present, Engine& engine) const EXCLUDES(_mutex);

  const std::vector<SuccessCheck> _checks;
  const std::vector<TimelineEvent> _events;
  std::vector<std::optional<size_t>> _event_of;  // by check: the first event of its title
  std::vector<std::optional<size_t>> _after_of;  // by check: the event it answers
  bool _inspect = false;  // a check reads the inspection's values

  mutable Mutex _mutex;
  Judged _judged GUARDED_BY(_mutex);
};

}  // namespace tarnwell
