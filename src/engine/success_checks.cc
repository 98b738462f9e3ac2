/*
 * Turns the JSON of self-test expectations and of a case's success checks into typed structs, and
 * renders an expectation back into a sentence. parse_success_checks walks the list in the
 * instructor guide and hands each entry to parse_expectation, then reads the keys that belong to
 * an objective alone. Input that breaks a rule ends in bad, which throws SelftestError with the
 * path of the offending key, so parsing stops at the first problem and no partial list comes back.
 * The functions keep no state between calls. A rejected key goes through likely_key, which looks
 * for a near spelling to suggest.
 */
#include "engine/success_checks.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tarnwell {

namespace {

using Kind = SelftestExpectation::Kind;
using When = SelftestExpectation::When;

// parse_expectation looks for these keys and stores the one it finds as the comparator. A name
// added here must also go into both key lists below, or only_keys rejects it first.
constexpr std::array<std::string_view, 5> kComparators = {"at_least", "at_most", "above", "below", "equals"};
constexpr std::array<std::string_view, 3> kOutcomes = {"fired", "skipped", "pending"};
constexpr std::array<std::string_view, 15> kExpectKeys = {
    "value", "at_least", "at_most", "above", "below", "equals", "event", "outcome",
    "log", "proctor_log", "by_minute", "at_minute", "from_minute", "to_minute", "note"};
// A checkable objective is an expectation that may also name its success criterion.
// Its minutes may be read on the timeline of an event (after_event), and it may carry the
// author's words for it (label).
constexpr std::array<std::string_view, 18> kCheckKeys = {
    "value", "at_least", "at_most", "above", "below", "equals", "event", "outcome", "log",
    "proctor_log", "by_minute", "at_minute", "from_minute", "to_minute", "note", "criterion",
    "after_event", "label"};

std::string lower(std::string_view s) { return lower_ascii(std::string(s)); }

// Edit distance with adjacent transpositions counted as one edit.
size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the cost of turning the first i characters of a into the first j of b. The extra
  // row and column stand for the empty prefix, so empty strings need no special case.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapped neighbours cost 1 instead of two substitutions, so "abvoe" against "above" comes
      // to 1. The tests on i and j keep the indices i - 2 and j - 2 from wrapping below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string shown_value(const json& v) { return v.is_number() ? fmt_compact(v.get<double>()) : v.dump(); }

namespace check_format {

[[noreturn]] void bad(const std::string& path, const std::string& message) {
  throw SelftestError(fmt::format("{}: {}", path, message));
}

// Stops at the first key that is not in names. With an empty path the message starts with the bare
// key rather than with a dot.
void only_keys(const json& obj, const std::string& path, const std::vector<std::string_view>& names) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (std::find(names.begin(), names.end(), it.key()) != names.end()) continue;
    std::string guess = likely_key(it.key(), names);
    bad(path.empty() ? it.key() : fmt::format("{}.{}", path, it.key()),
        guess.empty() ? std::string("unknown key") : fmt::format("unknown key; did you mean {}?", guess));
  }
}

double minute_of(const json& obj, const char* key, const std::string& path) {
  // The calls below test contains first, because at throws the json library's own exception for a
  // missing key, not SelftestError.
  const json& v = obj.at(key);
  // NaN and positive infinity would both pass the less-than test, so isfinite has to turn them
  // away.
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0)
    bad(fmt::format("{}.{}", path, key), "must be a number of minutes, 0 or more");
  return v.get<double>();
}

std::string text_of(const json& obj, const char* key, const std::string& path) {
  const json& v = obj.at(key);
  if (!v.is_string() || v.get<std::string>().empty())
    bad(path.empty() ? std::string(key) : fmt::format("{}.{}", path, key), "must be text");
  return v.get<std::string>();
}

}  // namespace check_format

using namespace check_format;

SelftestExpectation parse_expectation(const json& e, const std::string& path, bool check) {
  if (!e.is_object()) bad(path, "must be an object");
  if (check) only_keys(e, path, {kCheckKeys.begin(), kCheckKeys.end()});
  else only_keys(e, path, {kExpectKeys.begin(), kExpectKeys.end()});
  SelftestExpectation x;
  // Each contains adds 0 or 1, so the sum counts the kinds named. An entry with both event and log
  // gives 2 and fails just as an entry with neither value, event nor log line does.
  int kinds = e.contains("value") + e.contains("event") + e.contains("log") + e.contains("proctor_log");
  if (kinds != 1) bad(path, "needs exactly one of value, event, log and proctor_log");
  if (e.contains("value")) {
    x.kind = Kind::kValue;
    x.subject = text_of(e, "value", path);
    for (std::string_view c : kComparators)
      if (e.contains(c)) {
        // A comparator already stored means this is the second one in the entry, so at_least
        // together with below is refused.
        if (!x.comparator.empty()) bad(path, "needs exactly one of at_least, at_most, above, below and equals");
        x.comparator = std::string(c);
        x.operand = e.at(c);
        // Ordering needs a number, while equals takes whatever JSON value is given, such as true
        // or a string.
        if (c != "equals" && !x.operand.is_number()) bad(fmt::format("{}.{}", path, c), "must be a number");
      }
    if (x.comparator.empty()) bad(path, "needs one of at_least, at_most, above, below and equals");
    if (e.contains("outcome")) bad(path + ".outcome", "belongs to an event expectation");
  } else {
    for (std::string_view c : kComparators)
      if (e.contains(c)) bad(fmt::format("{}.{}", path, c), "belongs to a value expectation");
    if (e.contains("event")) {
      x.kind = Kind::kEvent;
      x.subject = text_of(e, "event", path);
      if (!e.contains("outcome")) bad(path, "needs an outcome: fired, skipped or pending");
      x.comparator = text_of(e, "outcome", path);
      if (std::find(kOutcomes.begin(), kOutcomes.end(), x.comparator) == kOutcomes.end())
        bad(path + ".outcome", "must be fired, skipped or pending");
    } else {
      x.kind = Kind::kLog;
      x.proctor_log = e.contains("proctor_log");
      x.subject = text_of(e, x.proctor_log ? "proctor_log" : "log", path);
      if (e.contains("outcome")) bad(path + ".outcome", "belongs to an event expectation");
    }
  }
  // from_minute and to_minute together count once, as the two ends of one span. With none of these
  // keys given, when keeps its default, kEnd.
  int whens = e.contains("by_minute") + e.contains("at_minute") +
              (e.contains("from_minute") || e.contains("to_minute"));
  if (whens > 1) bad(path, "takes one of by_minute, at_minute and from_minute/to_minute");
  if (e.contains("by_minute")) {
    x.when = When::kBy;
    x.minute = minute_of(e, "by_minute", path);
  } else if (e.contains("at_minute")) {
    x.when = When::kAt;
    x.minute = minute_of(e, "at_minute", path);
  } else if (whens == 1) {
    x.when = When::kThroughout;
    if (e.contains("from_minute")) x.from_minute = minute_of(e, "from_minute", path);
    if (e.contains("to_minute")) x.to_minute = minute_of(e, "to_minute", path);
    // A lone to_minute is compared with the default from_minute of 0 and so passes. Equal ends are
    // accepted.
    if (x.to_minute && *x.to_minute < x.from_minute) bad(path + ".to_minute", "comes before from_minute");
  }
  return x;
}

std::string SelftestExpectation::describe() const {
  std::string what;
  switch (kind) {
    case Kind::kValue: {
      std::string op = comparator;
      std::replace(op.begin(), op.end(), '_', ' ');
      what = fmt::format("{} {} {}", subject, op, shown_value(operand));
      break;
    }
    case Kind::kEvent:
      what = fmt::format("event \"{}\" {}", subject, comparator);
      break;
    case Kind::kLog:
      what = fmt::format("{} line with \"{}\"", proctor_log ? "proctor log" : "log", subject);
      break;
  }
  switch (when) {
    case When::kEnd: return what + " at the end";
    case When::kBy: return fmt::format("{} by minute {}", what, fmt_compact(minute));
    case When::kAt: return fmt::format("{} at minute {}", what, fmt_compact(minute));
    case When::kThroughout:
      return to_minute ? fmt::format("{} from minute {} to {}", what, fmt_compact(from_minute), fmt_compact(*to_minute))
                       : fmt::format("{} from minute {} on", what, fmt_compact(from_minute));
  }
  return what;
}

std::vector<SuccessCheck> parse_success_checks(const json& scenario) {
  std::vector<SuccessCheck> checks;
  // A missing or wrongly typed guide yields an empty list rather than an error. The contains test
  // must come before the subscript, since the const operator[] requires the key to exist.
  if (!scenario.is_object() || !scenario.contains("instructor_guide") || !scenario["instructor_guide"].is_object())
    return checks;
  const json& g = scenario["instructor_guide"];
  auto it = g.find("success_checks");
  if (it == g.end() || it->is_null()) return checks;
  const std::string path = "instructor_guide.success_checks";
  if (!it->is_array()) bad(path, "must be a list of expectations");
  // Zero when the criteria are missing or are no array. No index can then pass the range test
  // below, so a criterion key is refused.
  size_t criteria = g.contains("success_criteria") && g["success_criteria"].is_array() ? g["success_criteria"].size() : 0;
  for (size_t i = 0; i < it->size(); ++i) {
    std::string at = fmt::format("{}[{}]", path, i);
    SuccessCheck c;
    c.expect = parse_expectation((*it)[i], at, true);
    if (auto k = (*it)[i].find("criterion"); k != (*it)[i].end()) {
      // The type is tested first, so a negative or fractional index fails before get would convert
      // it. With three criteria, 0 to 2 pass and 3 fails.
      if (!k->is_number_unsigned() || k->get<size_t>() >= criteria)
        bad(at + ".criterion", fmt::format("must be the index of a success criterion (0 to {})",
                                           criteria == 0 ? 0 : criteria - 1));
      c.criterion = k->get<size_t>();
    }
    if ((*it)[i].contains("label")) c.label = text_of((*it)[i], "label", at);
    if ((*it)[i].contains("after_event")) {
      std::string title = text_of((*it)[i], "after_event", at);
      const json events = scenario.value("events", json::array());
      bool known = false;
      // Titles must match exactly, case included. An event without a title falls back to null,
      // which equals no string.
      for (const json& e : events.is_array() ? events : json::array())
        known = known || (e.is_object() && e.value("title", json()) == title);
      if (!known) bad(at + ".after_event", fmt::format("names no event of the timeline: \"{}\"", title));
      // The event moves the minutes of the check, and a check judged at the end has none to move.
      if (c.expect.when == When::kEnd) bad(at + ".after_event", "needs by_minute, at_minute or from_minute/to_minute");
      c.after_event = std::move(title);
    }
    checks.push_back(std::move(c));
  }
  return checks;
}

std::string likely_key(std::string_view key, const std::vector<std::string_view>& known) {
  std::string folded = lower(key);
  std::string best;
  size_t best_distance = 0;
  for (std::string_view k : known) {
    // A difference in case alone ends the search at once, so By_Minute gives by_minute.
    if (folded == lower(k)) return std::string(k);
    // Short keys are too close to one another for a guess to mean anything.
    size_t longer = std::max(k.size(), key.size());
    // The longer of the two names sets the edits allowed: none up to 2 characters, one up to 5,
    // two beyond. "at_minite" has 9 characters and is 1 edit from "at_minute", so it is within the
    // limit.
    size_t limit = longer <= 2 ? 0 : longer <= 5 ? 1 : 2;
    size_t d = edit_distance(folded, lower(k));
    // Replacing a guess takes a strictly smaller distance, so on a tie the earlier name in known
    // stays.
    if (d <= limit && (best.empty() || d < best_distance)) {
      best = std::string(k);
      best_distance = d;
    }
  }
  return best;
}

}  // namespace tarnwell
