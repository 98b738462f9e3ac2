// A case's checkable objectives (instructor_guide.success_checks) and the checker that judges
// them against a run: the self-tests judge their scripted runs with it, and the bridge judges the
// live run for the debrief with the same rules. The expectation format is described in
// docs/scenarios.md.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/format.h"

namespace tarnwell {

// A self-test or objective that cannot be run as written. The message names the key.
class SelftestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SelftestExpectation {
  enum class Kind { kValue, kEvent, kLog };
  enum class When { kEnd, kBy, kAt, kThroughout };
  Kind kind = Kind::kValue;
  std::string subject;     // value path, event title or log text
  std::string comparator;  // at_least, at_most, above, below, equals; or the event outcome
  json operand;
  bool proctor_log = false;
  When when = When::kEnd;
  double minute = 0;       // by_minute or at_minute
  double from_minute = 0;  // throughout: from_minute to to_minute
  std::optional<double> to_minute;

  // "map at least 65 by minute 10"
  std::string describe() const;
};

// One checkable objective of a case: an expectation in the self-test's shape, with the index of
// the success criterion it checks (or none).
struct SuccessCheck {
  std::optional<size_t> criterion;
  SelftestExpectation expect;
};

// Parses one expectation at `path` ("runs[0].expect[2]"). `check`: an objective, which may also
// name its criterion. Throws SelftestError naming the key.
SelftestExpectation parse_expectation(const json& e, const std::string& path, bool check = false);

// Parses instructor_guide.success_checks of a scenario file's JSON (missing: none). Throws
// SelftestError naming the key ("instructor_guide.success_checks[1].by_minute: ...").
std::vector<SuccessCheck> parse_success_checks(const json& scenario);

// What the checker sees of a run at one moment: the state record (null unless a value
// expectation reads it) and the engine's inspection (null unless an expectation reads it).
struct ObjectiveSample {
  double minute;
  json state;
  json inspect;
};

// An event's outcome in a sample's inspection: "fired", "skipped" or "pending"; "" when the case
// has no event of that title.
std::string event_outcome(const ObjectiveSample& s, const std::string& title);

// Whether any expectation reads the inspection (events, logs, "inspect." values), and whether
// any reads the state record.
bool needs_inspect(const std::vector<SelftestExpectation>& expect);
bool needs_state(const std::vector<SelftestExpectation>& expect);

// Nothing when the expectation is met over `samples` (oldest first, at least one); otherwise what
// was seen ("the lowest was 58 at minute 4").
std::optional<std::string> judge(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples);

// The minute a met expectation was met: the first sample it held at for "by", the sample read
// for "at" and the end, the last minute of its window for "throughout". Nothing when unmet.
std::optional<double> met_at(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples);

// The live run's trail for its objectives: every state record the engine pushes (as its text:
// the push pays for a copy, and only a judgement reads it), with what of the inspection the checks
// read. One trail serves the bridge across runs; a record of a newer run starts it afresh and one
// of an older run is dropped. Thread safe.
class ObjectiveTrail {
 public:
  // Keeps one record of run `generation` (a newer generation replaces the trail). `record`: the
  // state record's JSON text; `inspect`: what the checks read of the inspection, or null.
  void add(unsigned long long generation, std::string record, json inspect);
  // The samples of run `generation`, oldest first: each record read back, at its sim_minute.
  std::vector<ObjectiveSample> samples(unsigned long long generation) const;

 private:
  mutable std::mutex _mutex;
  unsigned long long _generation = 0;                    // guarded by _mutex
  std::vector<std::pair<std::string, json>> _records;    // guarded by _mutex
};

// The inspection cut to what expectations read: events and both logs, or all of it when a value
// expectation reads "inspect.".
json inspect_for(const std::vector<SelftestExpectation>& expect, json inspect);

// The case's objectives judged over `samples`: [{index, criterion, criterion_text, text, met,
// minute, seen}], one per check in file order. `criteria`: the case's success_criteria texts.
json judge_objectives(const std::vector<SuccessCheck>& checks, const json& criteria,
                      const std::vector<ObjectiveSample>& samples);

// "at_minute" for "at_minite": the known key an unknown one most likely misspells, or "".
std::string likely_key(std::string_view key, const std::vector<std::string_view>& known);

// Parsing helpers the self-test format shares with the objectives. Each throws SelftestError
// naming the key.
namespace check_format {
[[noreturn]] void bad(const std::string& path, const std::string& message);
void only_keys(const json& obj, const std::string& path, const std::vector<std::string_view>& known);
double minute_of(const json& obj, const char* key, const std::string& path);
std::string text_of(const json& obj, const char* key, const std::string& path);
}  // namespace check_format

}  // namespace tarnwell
