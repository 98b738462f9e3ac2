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
  if (x.comparator == "equals") return {*v == x.operand, shown_value(*v)};
  if (!v->is_number()) return {false, shown_value(*v)};
  double a = v->get<double>(), b = x.operand.get<double>();
  bool ok = x.comparator == "at_least" ? a >= b
            : x.comparator == "at_most" ? a <= b
            : x.comparator == "above"   ? a > b
                                        : a < b;
  return {ok, shown_value(*v)};
}

}  // namespace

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
            best = {score, fmt::format("{} at minute {}", shown_value(*value), fmt_compact(s.minute))};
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
