#include "bridge/objectives.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/log_entry.h"
#include "engine/scenario.h"

namespace tarnwell {

namespace {

using Kind = SelftestExpectation::Kind;
using When = SelftestExpectation::When;

constexpr std::array<std::string_view, 5> kComparators = {"at_least", "at_most", "above", "below", "equals"};
constexpr std::array<std::string_view, 3> kOutcomes = {"fired", "skipped", "pending"};
constexpr std::array<std::string_view, 15> kExpectKeys = {
    "value", "at_least", "at_most", "above", "below", "equals", "event", "outcome",
    "log", "proctor_log", "by_minute", "at_minute", "from_minute", "to_minute", "note"};
// A checkable objective is an expectation that may also name its success criterion.
constexpr std::array<std::string_view, 16> kCheckKeys = {
    "value", "at_least", "at_most", "above", "below", "equals", "event", "outcome", "log",
    "proctor_log", "by_minute", "at_minute", "from_minute", "to_minute", "note", "criterion"};

std::string lower(std::string_view s) { return lower_ascii(std::string(s)); }

// Edit distance with adjacent transpositions counted as one edit.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

const json* find_path(const json& root, const std::string& path) {
  const json* at = &root;
  size_t from = 0;
  while (from <= path.size()) {
    size_t dot = path.find('.', from);
    std::string part = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    if (at->is_object()) {
      auto it = at->find(part);
      if (it == at->end()) return nullptr;
      at = &*it;
    } else if (at->is_array()) {
      size_t i = 0;
      if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      i = std::stoul(part);
      if (i >= at->size()) return nullptr;
      at = &(*at)[i];
    } else {
      return nullptr;
    }
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return at;
}

// A value path: "inspect.X" reads the engine's inside, a patient field may be named alone
// ("map" for "patient.map"), anything else is a path into the state record.
std::optional<json> value_at(const ObjectiveSample& s, const std::string& path) {
  if (path.rfind("inspect.", 0) == 0) {
    const json* v = find_path(s.inspect, path.substr(8));
    return v ? std::optional<json>(*v) : std::nullopt;
  }
  if (path.find('.') == std::string::npos && s.state.contains("patient") && s.state["patient"].is_object() &&
      s.state["patient"].contains(path))
    return s.state["patient"][path];
  const json* v = find_path(s.state, path);
  return v ? std::optional<json>(*v) : std::nullopt;
}

}  // namespace

std::string event_outcome(const ObjectiveSample& s, const std::string& title) {
  const json events = s.inspect.value("events", json::array());
  for (size_t i = 0; i < events.size(); ++i) {
    const json& e = events[i];
    if (e.value("title", json()) != title) continue;
    if (!e.value("triggered", false)) return "pending";
    for (const json& entry : s.inspect.value("log_entries", json::array()))
      if (entry.value("code", "") == log_code_name(LogCode::event_skipped) &&
          entry["params"].value("index", json()) == i)
        return "skipped";
    return "fired";
  }
  return "";
}

namespace {

bool log_has(const ObjectiveSample& s, const SelftestExpectation& x) {
  for (const json& line : s.inspect.value(x.proctor_log ? "instructor_log" : "event_log", json::array()))
    if (line.is_string() && line.get<std::string>().find(x.subject) != std::string::npos) return true;
  return false;
}

std::string shown(const json& v) { return v.is_number() ? fmt_compact(v.get<double>()) : v.dump(); }

// Whether the expectation holds at one sample, and what was seen there. `absent` is set when
// there was nothing to compare, and `what` then says why.
struct Verdict {
  bool ok;
  std::string what;
  bool absent = false;
};

Verdict holds_at(const SelftestExpectation& x, const ObjectiveSample& s) {
  switch (x.kind) {
    case Kind::kEvent: {
      std::string outcome = event_outcome(s, x.subject);
      if (outcome.empty()) return {false, fmt::format("the case has no event titled \"{}\"", x.subject), true};
      return {outcome == x.comparator, outcome};
    }
    case Kind::kLog:
      return {log_has(s, x), "no such line", true};
    case Kind::kValue:
      break;
  }
  auto v = value_at(s, x.subject);
  if (!v) return {false, fmt::format("the record has no value {}", x.subject), true};
  if (x.comparator == "equals") return {*v == x.operand, shown(*v)};
  if (!v->is_number()) return {false, shown(*v)};
  double a = v->get<double>(), b = x.operand.get<double>();
  bool ok = x.comparator == "at_least" ? a >= b
            : x.comparator == "at_most" ? a <= b
            : x.comparator == "above"   ? a > b
                                        : a < b;
  return {ok, shown(*v)};
}

}  // namespace

namespace check_format {

[[noreturn]] void bad(const std::string& path, const std::string& message) {
  throw SelftestError(fmt::format("{}: {}", path, message));
}

void only_keys(const json& obj, const std::string& path, const std::vector<std::string_view>& names) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (std::find(names.begin(), names.end(), it.key()) != names.end()) continue;
    std::string guess = likely_key(it.key(), names);
    bad(path.empty() ? it.key() : fmt::format("{}.{}", path, it.key()),
        guess.empty() ? std::string("unknown key") : fmt::format("unknown key; did you mean {}?", guess));
  }
}

double minute_of(const json& obj, const char* key, const std::string& path) {
  const json& v = obj.at(key);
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
  int kinds = e.contains("value") + e.contains("event") + e.contains("log") + e.contains("proctor_log");
  if (kinds != 1) bad(path, "needs exactly one of value, event, log and proctor_log");
  if (e.contains("value")) {
    x.kind = Kind::kValue;
    x.subject = text_of(e, "value", path);
    for (std::string_view c : kComparators)
      if (e.contains(c)) {
        if (!x.comparator.empty()) bad(path, "needs exactly one of at_least, at_most, above, below and equals");
        x.comparator = std::string(c);
        x.operand = e.at(c);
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
    if (x.to_minute && *x.to_minute < x.from_minute) bad(path + ".to_minute", "comes before from_minute");
  }
  return x;
}

std::optional<std::string> judge(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples) {
  const ObjectiveSample& last = samples.back();
  auto seen = [](const Verdict& v, double minute) {
    return v.absent ? v.what : fmt::format("was {} at minute {}", v.what, fmt_compact(minute));
  };
  switch (x.when) {
    case When::kEnd: {
      Verdict v = holds_at(x, last);
      if (v.ok) return std::nullopt;
      return seen(v, last.minute);
    }
    case When::kAt: {
      for (const ObjectiveSample& s : samples)
        if (s.minute >= x.minute) {
          Verdict v = holds_at(x, s);
          if (v.ok) return std::nullopt;
          return seen(v, s.minute);
        }
      return fmt::format("the run ended at minute {}", fmt_compact(last.minute));
    }
    case When::kBy: {
      // Report the sample that came closest: the highest value for a floor, the lowest for a ceiling.
      std::optional<std::pair<double, std::string>> best;
      Verdict latest{false, ""};
      double latest_minute = 0;
      for (const ObjectiveSample& s : samples) {
        if (s.minute > x.minute) break;
        Verdict v = holds_at(x, s);
        if (v.ok) return std::nullopt;
        latest = v;
        latest_minute = s.minute;
        auto value = x.kind == Kind::kValue ? value_at(s, x.subject) : std::nullopt;
        if (value && value->is_number() && x.comparator != "equals") {
          double score = (x.comparator == "at_least" || x.comparator == "above") ? value->get<double>()
                                                                                 : -value->get<double>();
          if (!best || score > best->first)
            best = {score, fmt::format("{} at minute {}", shown(*value), fmt_compact(s.minute))};
        }
      }
      if (best) {
        bool floor = x.comparator == "at_least" || x.comparator == "above";
        return fmt::format("{} was {}", floor ? "the highest" : "the lowest", best->second);
      }
      return seen(latest, latest_minute);
    }
    case When::kThroughout: {
      bool any = false;
      for (const ObjectiveSample& s : samples) {
        if (s.minute < x.from_minute || (x.to_minute && s.minute > *x.to_minute)) continue;
        any = true;
        Verdict v = holds_at(x, s);
        if (!v.ok) return seen(v, s.minute);
      }
      if (!any) return fmt::format("the run ended at minute {}", fmt_compact(last.minute));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

bool needs_inspect(const std::vector<SelftestExpectation>& expect) {
  for (const SelftestExpectation& x : expect)
    if (x.kind != Kind::kValue || x.subject.rfind("inspect.", 0) == 0) return true;
  return false;
}

// Only value expectations outside "inspect." read the state record.
bool needs_state(const std::vector<SelftestExpectation>& expect) {
  for (const SelftestExpectation& x : expect)
    if (x.kind == Kind::kValue && x.subject.rfind("inspect.", 0) != 0) return true;
  return false;
}

std::string SelftestExpectation::describe() const {
  std::string what;
  switch (kind) {
    case Kind::kValue: {
      std::string op = comparator;
      std::replace(op.begin(), op.end(), '_', ' ');
      what = fmt::format("{} {} {}", subject, op, shown(operand));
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
  if (!scenario.is_object() || !scenario.contains("instructor_guide") || !scenario["instructor_guide"].is_object())
    return checks;
  const json& g = scenario["instructor_guide"];
  auto it = g.find("success_checks");
  if (it == g.end() || it->is_null()) return checks;
  const std::string path = "instructor_guide.success_checks";
  if (!it->is_array()) bad(path, "must be a list of expectations");
  size_t criteria = g.contains("success_criteria") && g["success_criteria"].is_array() ? g["success_criteria"].size() : 0;
  for (size_t i = 0; i < it->size(); ++i) {
    std::string at = fmt::format("{}[{}]", path, i);
    SuccessCheck c;
    c.expect = parse_expectation((*it)[i], at, true);
    if (auto k = (*it)[i].find("criterion"); k != (*it)[i].end()) {
      if (!k->is_number_unsigned() || k->get<size_t>() >= criteria)
        bad(at + ".criterion", fmt::format("must be the index of a success criterion (0 to {})",
                                           criteria == 0 ? 0 : criteria - 1));
      c.criterion = k->get<size_t>();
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
    if (folded == lower(k)) return std::string(k);
    // Short keys are too close to one another for a guess to mean anything.
    size_t longer = std::max(k.size(), key.size());
    size_t limit = longer <= 2 ? 0 : longer <= 5 ? 1 : 2;
    size_t d = edit_distance(folded, lower(k));
    if (d <= limit && (best.empty() || d < best_distance)) {
      best = std::string(k);
      best_distance = d;
    }
  }
  return best;
}

std::optional<double> met_at(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples) {
  if (samples.empty() || judge(x, samples)) return std::nullopt;
  switch (x.when) {
    case When::kEnd:
      return samples.back().minute;
    case When::kAt:
      for (const ObjectiveSample& s : samples)
        if (s.minute >= x.minute) return s.minute;
      break;
    case When::kBy:
      for (const ObjectiveSample& s : samples) {
        if (s.minute > x.minute) break;
        if (holds_at(x, s).ok) return s.minute;
      }
      break;
    case When::kThroughout: {
      std::optional<double> last;
      for (const ObjectiveSample& s : samples)
        if (s.minute >= x.from_minute && (!x.to_minute || s.minute <= *x.to_minute)) last = s.minute;
      return last;
    }
  }
  return std::nullopt;
}

void ObjectiveTrail::add(unsigned long long generation, std::string record, json inspect) {
  std::lock_guard<std::mutex> hold(_mutex);
  if (generation < _generation) return;
  if (generation > _generation) {
    _generation = generation;
    _records.clear();
  }
  _records.emplace_back(std::move(record), std::move(inspect));
}

std::vector<ObjectiveSample> ObjectiveTrail::samples(unsigned long long generation) const {
  std::vector<std::pair<std::string, json>> records;
  {
    std::lock_guard<std::mutex> hold(_mutex);
    if (generation != _generation) return {};
    records = _records;
  }
  std::vector<ObjectiveSample> out;
  for (auto& [text, inspect] : records) {
    json state = json::parse(text, nullptr, false);
    if (!state.is_object()) continue;
    double minute = state.value("sim_minute", 0.0);
    out.push_back({minute, std::move(state), std::move(inspect)});
  }
  return out;
}

json inspect_for(const std::vector<SelftestExpectation>& expect, json inspect) {
  for (const SelftestExpectation& x : expect)
    if (x.kind == Kind::kValue && x.subject.rfind("inspect.", 0) == 0) return inspect;
  json cut = json::object();
  if (!inspect.is_object()) return cut;
  for (const char* key : {"events", "instructor_log", "event_log", "log_entries"})
    if (auto it = inspect.find(key); it != inspect.end()) cut[key] = std::move(*it);
  return cut;
}

json judge_objectives(const std::vector<SuccessCheck>& checks, const json& criteria,
                      const std::vector<ObjectiveSample>& samples) {
  json out = json::array();
  for (size_t i = 0; i < checks.size(); ++i) {
    const SuccessCheck& c = checks[i];
    json row = json::object();
    row["index"] = i;
    row["criterion"] = c.criterion ? json(*c.criterion) : json(nullptr);
    const json* text = c.criterion && criteria.is_array() && *c.criterion < criteria.size() ? &criteria[*c.criterion] : nullptr;
    row["criterion_text"] = text && text->is_string() ? *text : json(nullptr);
    row["text"] = c.expect.describe();
    std::optional<std::string> why = samples.empty() ? std::optional<std::string>("the run has not begun")
                                                     : judge(c.expect, samples);
    row["met"] = !why;
    std::optional<double> when = why ? std::nullopt : met_at(c.expect, samples);
    row["minute"] = when ? json_number(*when) : json(nullptr);
    row["seen"] = why ? json(*why) : json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace tarnwell
