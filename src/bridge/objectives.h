// The checker that judges a case's checkable objectives (instructor_guide.success_checks, which
// the scenario loader reads: engine/success_checks.h) against a run: the self-tests judge their scripted runs with it, and the bridge judges the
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
#include "engine/success_checks.h"

namespace tarnwell {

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

}  // namespace tarnwell
