// A case's checkable objectives (instructor_guide.success_checks) as the scenario loader reads
// them, in the expectation format the self-tests share (docs/scenarios.md). Judging them against
// a run is the bridge's (bridge/objectives.h).
#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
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
  // The event whose arrival the check answers: its minutes are read on that event's timeline
  // (the event's own minute as written, moved to when it arrived), and it is judged only from
  // the event's arrival on. None: the run's own timeline from the start.
  std::optional<std::string> after_event;
  // The author's words for the objective ("" when the case gives none).
  std::string label;
};

// Parses one expectation at `path` ("runs[0].expect[2]"). `check`: an objective, which may also
// name its criterion. Throws SelftestError naming the key.
SelftestExpectation parse_expectation(const json& e, const std::string& path, bool check = false);

// Parses instructor_guide.success_checks of a scenario file's JSON (missing: none): the loader's
// reading, which a Scenario holds. Throws SelftestError naming the key
// ("instructor_guide.success_checks[1].by_minute: ...").
std::vector<SuccessCheck> parse_success_checks(const json& scenario);

// A value as an expectation's text shows it: a number in compact form, anything else as JSON.
std::string shown_value(const json& v);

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
