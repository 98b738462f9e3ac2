#include "bridge/objectives.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "engine/log_entry.h"

namespace tarnwell {

namespace {

using Kind = SelftestExpectation::Kind;
using When = SelftestExpectation::When;

// ---- Paths ----

// The parts of a value path: "pumps.0.rate" is "pumps", "0", "rate"; an empty part names the key "".
template <typename Fn>
bool each_part(std::string_view path, Fn&& step) {
  size_t from = 0;
  while (true) {
    size_t dot = path.find('.', from);
    if (!step(path.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from))) return false;
    if (dot == std::string_view::npos) return true;
    from = dot + 1;
  }
}

// An array index as a path names it: digits only.
std::optional<size_t> index_of(std::string_view part) {
  size_t i = 0;
  if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), i);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return i;
}

const json* find_path(const json& root, std::string_view path) {
  const json* at = &root;
  bool found = each_part(path, [&](std::string_view part) {
    if (at->is_object()) {
      auto it = at->find(std::string(part));
      if (it == at->end()) return false;
      at = &*it;
    } else if (at->is_array()) {
      std::optional<size_t> i = index_of(part);
      if (!i || *i >= at->size()) return false;
      at = &(*at)[*i];
    } else {
      return false;
    }
    return true;
  });
  return found ? at : nullptr;
}

constexpr std::string_view kInspect = "inspect.";

bool reads_inspect(const SelftestExpectation& x) {
  return x.kind == Kind::kValue && std::string_view(x.subject).substr(0, kInspect.size()) == kInspect;
}

// A value path: "inspect.X" reads the engine's inside, a patient field may be named alone
// ("map" for "patient.map"), anything else is a path into the state record.
std::optional<json> value_at(const ObjectiveSample& s, const std::string& path) {
  if (path.rfind(kInspect, 0) == 0) {
    const json* v = find_path(s.inspect, std::string_view(path).substr(kInspect.size()));
    return v ? std::optional<json>(*v) : std::nullopt;
  }
  if (path.find('.') == std::string::npos && s.state.contains("patient") && s.state["patient"].is_object() &&
      s.state["patient"].contains(path))
    return s.state["patient"][path];
  const json* v = find_path(s.state, path);
  return v ? std::optional<json>(*v) : std::nullopt;
}

// ---- A record's text, read in place ----

// Walks a record's JSON text without building it. The script form is the same JSON with every
// '"' and '\' behind one more backslash, so each character is read through that layer.
class TextCursor {
 public:
  TextCursor(std::string_view text, RecordForm form) : _text(text), _script(form == RecordForm::script) {}

  bool done() const { return _at >= _text.size(); }
  char peek() const {
    if (done()) return '\0';
    return _script && _text[_at] == '\\' && _at + 1 < _text.size() ? _text[_at + 1] : _text[_at];
  }
  void next() { _at += _script && _text[_at] == '\\' && _at + 1 < _text.size() ? 2 : 1; }
  size_t at() const { return _at; }

  void skip_space() {
    while (!done() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) next();
  }

  // At a '"': past the string.
  void skip_string() {
    next();
    while (!done()) {
      char c = peek();
      next();
      if (c == '\\') next();
      else if (c == '"') return;
    }
  }

  // At a '"': the string's JSON text, quotes included, as the reply form writes it.
  std::string string_text() {
    size_t from = _at;
    skip_string();
    return reply_text(from, _at);
  }

  void skip_value() {
    skip_space();
    char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      int depth = 0;
      while (!done()) {
        c = peek();
        if (c == '"') {
          skip_string();
          continue;
        }
        next();
        if (c == '{' || c == '[') ++depth;
        else if ((c == '}' || c == ']') && --depth == 0) return;
      }
      return;
    }
    while (!done() && peek() != ',' && peek() != '}' && peek() != ']' && peek() != ' ' && peek() != '\n' &&
           peek() != '\r' && peek() != '\t')
      next();
  }

  // At an object's '{': moves to the value of its member `key` (true), or past the object (false).
  bool member(std::string_view key) {
    if (peek() != '{') return false;
    next();
    while (true) {
      skip_space();
      if (done() || peek() != '"') return false;
      bool match = key_is(key);
      skip_space();
      if (peek() != ':') return false;
      next();
      skip_space();
      if (match) return true;
      skip_value();
      skip_space();
      if (peek() != ',') return false;
      next();
    }
  }

  // At an array's '[': moves to its element `i` (true), or past the array (false).
  bool element(size_t i) {
    if (peek() != '[') return false;
    next();
    for (size_t k = 0;; ++k) {
      skip_space();
      if (done() || peek() == ']') return false;
      if (k == i) return true;
      skip_value();
      skip_space();
      if (peek() != ',') return false;
      next();
    }
  }

  // The value here, read as json.
  std::optional<json> value() {
    skip_space();
    size_t from = _at;
    skip_value();
    json v = json::parse(reply_text(from, _at), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return std::nullopt;
    return v;
  }

 private:
  // At a key's '"': whether the key is `key`, and past it.
  bool key_is(std::string_view key) {
    const size_t from = _at;
    next();
    size_t n = 0;
    bool same = true;
    while (!done() && peek() != '"') {
      if (peek() == '\\') {
        // A key with escapes: read as JSON reads it.
        _at = from;
        json k = json::parse(string_text(), nullptr, /*allow_exceptions=*/false);
        return k.is_string() && k.get_ref<const std::string&>() == key;
      }
      same = same && n < key.size() && key[n] == peek();
      ++n;
      next();
    }
    next();
    return same && n == key.size();
  }

  std::string reply_text(size_t from, size_t to) const {
    if (!_script) return std::string(_text.substr(from, to - from));
    std::string out;
    out.reserve(to - from);
    for (size_t i = from; i < to; ++i) {
      if (_text[i] == '\\' && i + 1 < to) ++i;
      out.push_back(_text[i]);
    }
    return out;
  }

  std::string_view _text;
  bool _script;
  size_t _at = 0;
};

std::optional<json> text_value_at(const RecordText& record, std::string_view path) {
  TextCursor c(record.text, record.form);
  c.skip_space();
  bool found = each_part(path, [&](std::string_view part) {
    if (c.peek() == '{') return c.member(part);
    if (c.peek() == '[') {
      std::optional<size_t> i = index_of(part);
      return i && c.element(*i);
    }
    return false;
  });
  return found ? c.value() : std::nullopt;
}

// ---- The rules ----

bool holds(const SelftestExpectation& x, const Reading& r) {
  switch (x.kind) {
    case Kind::kEvent:
      return !r.outcome.empty() && r.outcome == x.comparator;
    case Kind::kLog:
      return r.logged;
    case Kind::kValue:
      break;
  }
  if (!r.value) return false;
  const json& v = *r.value;
  if (x.comparator == "equals") return v == x.operand;
  if (!v.is_number()) return false;
  double a = v.get<double>(), b = x.operand.get<double>();
  return x.comparator == "at_least" ? a >= b
         : x.comparator == "at_most" ? a <= b
         : x.comparator == "above"   ? a > b
                                     : a < b;
}

// What an unmet expectation saw in the reading it rests on (none: nothing was read in time).
std::string seen(const SelftestExpectation& x, const std::optional<Reading>& r, double minute) {
  std::string what;
  if (r) {
    switch (x.kind) {
      case Kind::kEvent:
        if (r->outcome.empty()) return fmt::format("the case has no event titled \"{}\"", x.subject);
        what = r->outcome;
        break;
      case Kind::kLog:
        return "no such line";
      case Kind::kValue:
        if (!r->value) return fmt::format("the record has no value {}", x.subject);
        what = shown_value(*r->value);
        break;
    }
  }
  return fmt::format("was {} at minute {}", what, fmt_compact(minute));
}

bool is_floor(const SelftestExpectation& x) { return x.comparator == "at_least" || x.comparator == "above"; }

}  // namespace

std::optional<json> record_value(const RecordText& record, std::string_view path) {
  if (path.find('.') == std::string_view::npos) {
    TextCursor c(record.text, record.form);
    c.skip_space();
    if (c.member("patient") && c.member(path)) return c.value();
  }
  return text_value_at(record, path);
}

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

Reading read_sample(const SelftestExpectation& x, const ObjectiveSample& s) {
  Reading r;
  switch (x.kind) {
    case Kind::kEvent:
      r.outcome = event_outcome(s, x.subject);
      break;
    case Kind::kLog:
      for (const json& line : s.inspect.value(x.proctor_log ? "instructor_log" : "event_log", json::array()))
        if (line.is_string() && line.get_ref<const std::string&>().find(x.subject) != std::string::npos) {
          r.logged = true;
          break;
        }
      break;
    case Kind::kValue:
      r.value = value_at(s, x.subject);
      break;
  }
  return r;
}

void ExpectationJudge::observe(double minute, const Reading& r) {
  ++_samples;
  _last_minute = minute;
  if (_settled) return;
  switch (_x.when) {
    case When::kEnd:
      _ok = holds(_x, r);
      _read = r;
      _read_minute = minute;
      return;
    case When::kAt:
      if (minute < _x.minute) return;
      _ok = holds(_x, r);
      _read = r;
      _read_minute = minute;
      _settled = true;
      return;
    case When::kBy: {
      // The first sample past its minute closes it.
      if (minute > _x.minute) {
        _settled = true;
        return;
      }
      if (holds(_x, r)) {
        _ok = _settled = true;
        _read_minute = minute;
        return;
      }
      _read = r;
      _read_minute = minute;
      if (r.value && r.value->is_number() && _x.comparator != "equals") {
        double score = is_floor(_x) ? r.value->get<double>() : -r.value->get<double>();
        if (!_best || score > _best_score) {
          _best = *r.value;
          _best_score = score;
          _best_minute = minute;
        }
      }
      return;
    }
    case When::kThroughout:
      if (minute < _x.from_minute || (_x.to_minute && minute > *_x.to_minute)) return;
      _in_window = true;
      _window_last = minute;
      if (!holds(_x, r)) {
        _read = r;
        _read_minute = minute;
        _settled = true;
      }
      return;
  }
}

std::optional<std::string> ExpectationJudge::unmet() const {
  switch (_x.when) {
    case When::kEnd:
      if (_ok) return std::nullopt;
      return seen(_x, _read, _read_minute);
    case When::kAt:
      if (!_settled) return fmt::format("the run ended at minute {}", fmt_compact(_last_minute));
      if (_ok) return std::nullopt;
      return seen(_x, _read, _read_minute);
    case When::kBy:
      if (_ok) return std::nullopt;
      if (_best)
        return fmt::format("{} was {} at minute {}", is_floor(_x) ? "the highest" : "the lowest", shown_value(*_best),
                           fmt_compact(_best_minute));
      return seen(_x, _read, _read ? _read_minute : 0);
    case When::kThroughout:
      if (_settled) return seen(_x, _read, _read_minute);
      if (!_in_window) return fmt::format("the run ended at minute {}", fmt_compact(_last_minute));
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> ExpectationJudge::met_minute() const {
  if (!begun() || unmet()) return std::nullopt;
  switch (_x.when) {
    case When::kEnd:
      return _last_minute;
    case When::kAt:
    case When::kBy:
      return _read_minute;
    case When::kThroughout:
      return _window_last;
  }
  return std::nullopt;
}

bool needs_inspect(const std::vector<SelftestExpectation>& expect) {
  for (const SelftestExpectation& x : expect)
    if (x.kind != Kind::kValue || reads_inspect(x)) return true;
  return false;
}

// Only value expectations outside "inspect." read the state record.
bool needs_state(const std::vector<SelftestExpectation>& expect) {
  for (const SelftestExpectation& x : expect)
    if (x.kind == Kind::kValue && !reads_inspect(x)) return true;
  return false;
}

namespace {

ExpectationJudge folded(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples) {
  ExpectationJudge j(x);
  for (const ObjectiveSample& s : samples) j.observe(s.minute, read_sample(x, s));
  return j;
}

// One row of the objectives' answer per check, from each check's judge.
json objective_rows(const std::vector<SuccessCheck>& checks, const json& criteria,
                    const std::vector<ExpectationJudge>& judges) {
  json out = json::array();
  for (size_t i = 0; i < checks.size(); ++i) {
    const SuccessCheck& c = checks[i];
    const ExpectationJudge& j = judges[i];
    json row = json::object();
    row["index"] = i;
    row["criterion"] = c.criterion ? json(*c.criterion) : json(nullptr);
    const json* text = c.criterion && criteria.is_array() && *c.criterion < criteria.size() ? &criteria[*c.criterion] : nullptr;
    row["criterion_text"] = text && text->is_string() ? *text : json(nullptr);
    row["text"] = c.expect.describe();
    std::optional<std::string> why = j.begun() ? j.unmet() : std::optional<std::string>("the run has not begun");
    row["met"] = !why;
    std::optional<double> when = why ? std::nullopt : j.met_minute();
    row["minute"] = when ? json_number(*when) : json(nullptr);
    row["seen"] = why ? json(*why) : json(nullptr);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

std::optional<std::string> judge(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples) {
  return folded(x, samples).unmet();
}

std::optional<double> met_at(const SelftestExpectation& x, const std::vector<ObjectiveSample>& samples) {
  return folded(x, samples).met_minute();
}

json judge_objectives(const std::vector<SuccessCheck>& checks, const json& criteria,
                      const std::vector<ObjectiveSample>& samples) {
  std::vector<ExpectationJudge> judges;
  for (const SuccessCheck& c : checks) judges.push_back(folded(c.expect, samples));
  return objective_rows(checks, criteria, judges);
}

// ---- The live run ----

LiveObjectives::LiveObjectives(std::vector<SuccessCheck> checks, std::vector<std::string> event_titles)
    : _checks(std::move(checks)), _events(event_titles.size()) {
  MutexLock hold(_mutex);
  for (const SuccessCheck& c : _checks) {
    const SelftestExpectation& x = c.expect;
    _judges.emplace_back(x);
    std::optional<size_t> event;
    if (x.kind == Kind::kEvent) {
      auto it = std::find(event_titles.begin(), event_titles.end(), x.subject);
      if (it != event_titles.end()) event = static_cast<size_t>(it - event_titles.begin());
    }
    _event_of.push_back(event);
    _news = _news || x.kind != Kind::kValue;
    _inspect = _inspect || reads_inspect(x);
  }
  _follow.arrived.assign(_events, false);
  _follow.skipped.assign(_events, false);
  _follow.logged.assign(_checks.size(), false);
}

void LiveObjectives::_read(const RecordText& record, Engine& engine, Follow& follow,
                           std::vector<ExpectationJudge>& judges) const {
  if (_news) {
    RunNews news = engine.news_since(follow.crew_seen, follow.proctor_seen);
    for (size_t e = 0; e < news.events_arrived.size() && e < _events; ++e) follow.arrived[e] = news.events_arrived[e];
    auto read_lines = [&](const std::vector<RunNews::Line>& lines, bool proctor) {
      for (const RunNews::Line& line : lines) {
        if (line.code == LogCode::event_skipped && line.params.is_object()) {
          const json index = line.params.value("index", json());
          if (index.is_number_integer() && index.get<long long>() >= 0 &&
              static_cast<size_t>(index.get<long long>()) < _events)
            follow.skipped[index.get<long long>()] = true;
        }
        for (size_t i = 0; i < _checks.size(); ++i) {
          const SelftestExpectation& x = _checks[i].expect;
          if (x.kind == Kind::kLog && x.proctor_log == proctor && !follow.logged[i] &&
              line.text.find(x.subject) != std::string::npos)
            follow.logged[i] = true;
        }
      }
    };
    read_lines(news.crew, false);
    read_lines(news.proctor, true);
    follow.crew_seen += news.crew.size();
    follow.proctor_seen += news.proctor.size();
  }
  const json inside = _inspect ? engine.inspect() : json(nullptr);
  std::optional<json> minute_value = record_value(record, "sim_minute");
  // As the record read back reads it: a minute that is no number counts as 0.
  const double minute = minute_value && minute_value->is_number() ? minute_value->get<double>() : 0.0;
  for (size_t i = 0; i < _checks.size(); ++i) {
    const SelftestExpectation& x = _checks[i].expect;
    Reading r;
    switch (x.kind) {
      case Kind::kEvent:
        if (const std::optional<size_t> e = _event_of[i])
          r.outcome = !follow.arrived[*e] ? "pending" : follow.skipped[*e] ? "skipped" : "fired";
        break;
      case Kind::kLog:
        r.logged = follow.logged[i];
        break;
      case Kind::kValue:
        if (reads_inspect(x)) {
          const json* v = find_path(inside, std::string_view(x.subject).substr(kInspect.size()));
          if (v) r.value = *v;
        } else {
          r.value = record_value(record, x.subject);
        }
        break;
    }
    judges[i].observe(minute, r);
  }
}

void LiveObjectives::observe(const RecordText& record, Engine& engine) {
  MutexLock hold(_mutex);
  _read(record, engine, _follow, _judges);
}

json LiveObjectives::rows(const json& criteria, const RecordText& present, Engine& engine) const {
  Follow follow;
  std::vector<ExpectationJudge> judges;
  {
    MutexLock hold(_mutex);
    follow = _follow;
    judges = _judges;
  }
  _read(present, engine, follow, judges);
  return objective_rows(_checks, criteria, judges);
}

}  // namespace tarnwell
