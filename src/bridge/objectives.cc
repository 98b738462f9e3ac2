#include "bridge/objectives.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// A scalar's JSON text as json, as the parser reads it (an integer without sign unsigned, with a
// sign signed, anything with a fraction or exponent a double), without the parser's setup for
// the numbers and literals a record holds; anything else goes through the parser.
std::optional<json> json_of(std::string_view t) {
  if (t == "true") return json(true);
  if (t == "false") return json(false);
  if (t == "null") return json(nullptr);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (!t.empty() && std::isdigit(static_cast<unsigned char>(t.back())) &&
      (t[0] == '-' || std::isdigit(static_cast<unsigned char>(t[0])))) {
    if (t.find_first_of(".eE") == std::string_view::npos) {
      if (t[0] == '-') {
        std::int64_t n = 0;
        if (auto [end, ec] = std::from_chars(first, last, n); ec == std::errc() && end == last) return json(n);
      } else {
        std::uint64_t n = 0;
        if (auto [end, ec] = std::from_chars(first, last, n); ec == std::errc() && end == last) return json(n);
      }
    } else {
      double x = 0;
      if (auto [end, ec] = std::from_chars(first, last, x); ec == std::errc() && end == last) return json(x);
    }
  }
  json v = json::parse(t, nullptr, /*allow_exceptions=*/false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

// Walks a record's JSON text without building it. The script form is the same JSON with every
// '"' and '\' behind one more backslash; `kScript` reads each character through that layer.
template <bool kScript>
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : _at(text.data()), _end(text.data() + text.size()) {}

  bool done() const { return _at >= _end; }
  // The character here as the reply form has it ('\0' at the end).
  char peek() const {
    if (_at >= _end) return '\0';
    return kScript && *_at == '\\' && _at + 1 < _end ? _at[1] : *_at;
  }
  // The character here, and past it.
  char take() {
    char c = *_at++;
    if (kScript && c == '\\' && _at < _end) c = *_at++;
    return c;
  }

  void skip_space() {
    while (!done() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) take();
  }

  void skip_value() {
    skip_space();
    const char c = peek();
    if (c == '"') {
      _at = past_string(ahead(_at, kQuote));
      return;
    }
    if (c == '{' || c == '[') return skip_container();
    // A number or a literal: plain characters in either form.
    while (_at < _end) {
      const char d = *_at;
      if (d == ',' || d == '}' || d == ']' || d == ' ' || d == '\n' || d == '\r' || d == '\t') return;
      ++_at;
    }
  }

  // At an object's '{': moves to the value of its member `key` (true), or gives up (false).
  bool member(std::string_view key) {
    if (peek() != '{') return false;
    take();
    while (true) {
      skip_space();
      if (peek() != '"') return false;
      const bool match = key_is(key);
      skip_space();
      if (peek() != ':') return false;
      take();
      skip_space();
      if (match) return true;
      skip_value();
      skip_space();
      if (peek() != ',') return false;
      take();
    }
  }

  // At an object's '{': the text of the value of each member named in `keys` (empty when the
  // object has none), in the text's own form, found in one pass over the object that ends at the
  // member `stop` (the members after it are not read).
  template <size_t N>
  std::array<std::string_view, N> members(const std::array<std::string_view, N>& keys, std::string_view stop) {
    std::array<std::string_view, N> out{};
    if (peek() != '{') return out;
    take();
    while (true) {
      skip_space();
      if (peek() != '"') return out;
      if (TextCursor at_stop = *this; at_stop.key_is(stop)) return out;
      size_t which = N;
      TextCursor past = *this;
      for (size_t k = 0; k < N && which == N; ++k) {
        past = *this;
        if (past.key_is(keys[k])) which = k;
      }
      // Every attempt moved past the key alike.
      *this = past;
      skip_space();
      if (peek() != ':') return out;
      take();
      skip_space();
      const char* from = _at;
      skip_value();
      if (which < N) out[which] = std::string_view(from, static_cast<size_t>(_at - from));
      skip_space();
      if (peek() != ',') return out;
      take();
    }
  }

  // At an array's '[': moves to its element `i` (true), or gives up (false).
  bool element(size_t i) {
    if (peek() != '[') return false;
    take();
    for (size_t k = 0;; ++k) {
      skip_space();
      if (done() || peek() == ']') return false;
      if (k == i) return true;
      skip_value();
      skip_space();
      if (peek() != ',') return false;
      take();
    }
  }

  // The value here, read as json.
  std::optional<json> value() {
    skip_space();
    const char* from = _at;
    skip_value();
    if constexpr (kScript) return json_of(reply_text(from, _at));
    else return json_of(std::string_view(from, static_cast<size_t>(_at - from)));
  }

 private:
  // At a '{' or '[': past the matching '}' or ']'. Most of a record is skipped here, so this
  // walks the bytes themselves: outside a string only a string's start and the brackets count;
  // inside one, only its escapes and its end.
  void skip_container() {
    static constexpr std::array<bool, 256> kCounts = [] {
      std::array<bool, 256> t{};
      for (unsigned char c : {'{', '[', '}', ']', kScript ? '\\' : '"'}) t[c] = true;
      return t;
    }();
    int depth = 0;
    const char* p = _at;
    while (p < _end) {
      const char c = *p;
      if (!kCounts[static_cast<unsigned char>(c)]) {
        ++p;
      } else if (c == '{' || c == '[') {
        ++depth;
        ++p;
      } else if (c == '}' || c == ']') {
        ++p;
        if (--depth == 0) break;
      } else if (c == (kScript ? '\\' : '"')) {
        p = past_string(ahead(p, kQuote));
      } else {
        ++p;
      }
    }
    _at = std::min(p, _end);
  }

  // `p` just inside a string: past its closing quote.
  const char* past_string(const char* p) const {
    while (p < _end) {
      if constexpr (kScript) {
        // Inside a string only a backslash matters.
        const void* b = std::memchr(p, '\\', static_cast<size_t>(_end - p));
        if (!b) return _end;
        p = static_cast<const char*>(b);
        // Every '"' and '\' of the reply form is a pair here: "\"" ends the string, "\\" starts
        // one of its escapes, whose character is a pair again when it is '"' or '\'.
        if (p + 1 < _end && p[1] == '"') return p + 2;
        p = ahead(p, 2);
        if (p < _end) p = ahead(p, *p == '\\' ? 2 : 1);
      } else {
        const char c = *p;
        if (c == '"') return p + 1;
        p = ahead(p, c == '\\' ? 2 : 1);
      }
    }
    return _end;
  }

  // At a key's '"': whether the key is `key`, and past it.
  bool key_is(std::string_view key) {
    const char* from = _at;
    const char* body = ahead(_at, kQuote);
    _at = past_string(body);
    const char* body_end = _at - kQuote;
    if (body_end < body) return false;
    const size_t n = static_cast<size_t>(body_end - body);
    // A key without escapes is its bytes.
    if (!std::memchr(body, '\\', n)) return n == key.size() && std::memcmp(body, key.data(), n) == 0;
    json k = json::parse(reply_text(from, _at), nullptr, /*allow_exceptions=*/false);
    return k.is_string() && k.get_ref<const std::string&>() == key;
  }

  // The text from `from` to `to` as the reply form has it.
  static std::string reply_text(const char* from, const char* to) {
    std::string out;
    out.reserve(static_cast<size_t>(to - from));
    TextCursor c(std::string_view(from, static_cast<size_t>(to - from)));
    while (!c.done()) out.push_back(c.take());
    return out;
  }

  // `n` characters of the text past `p`, or its end.
  const char* ahead(const char* p, size_t n) const {
    return static_cast<size_t>(_end - p) < n ? _end : p + n;
  }

  static constexpr size_t kQuote = kScript ? 2 : 1;  // a quote's width in the text

  const char* _at;
  const char* _end;
};

// The value at `path` of a record's text. `patient_first`: a path without a dot names a patient
// field when the patient has it.
template <bool kScript>
std::optional<json> text_value_at(std::string_view text, std::string_view path, bool patient_first) {
  if (patient_first && path.find('.') == std::string_view::npos) {
    TextCursor<kScript> c(text);
    c.skip_space();
    if (c.member("patient") && c.member(path)) return c.value();
  }
  TextCursor<kScript> c(text);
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

std::optional<json> text_value_at(const RecordText& record, std::string_view path, bool patient_first) {
  return record.form == RecordForm::script ? text_value_at<true>(record.text, path, patient_first)
                                           : text_value_at<false>(record.text, path, patient_first);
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
  if (!r) return fmt::format("nothing was read by minute {}", fmt_compact(x.minute));
  {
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
  return text_value_at(record, path, true);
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
    // The objective in the author's words: the check's own label, else the criterion it checks.
    row["label"] = !c.label.empty() ? json(c.label) : row["criterion_text"];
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

std::vector<TimelineEvent> timeline_of(const Scenario& scenario) {
  std::vector<TimelineEvent> events;
  for (const ScenarioEvent& e : scenario.events) events.push_back({e.title, e.minute(), e.pump_error.raised});
  return events;
}

std::optional<size_t> event_of_line(const RunNews::Line& line, size_t events) {
  const json index = line.params.is_object() ? line.params.value("index", json()) : json();
  if (!index.is_number_integer() || index.get<long long>() < 0 || static_cast<size_t>(index.get<long long>()) >= events)
    return std::nullopt;
  return index.get<size_t>();
}

namespace {

std::vector<TimelineEvent> titled(const std::vector<std::string>& titles) {
  std::vector<TimelineEvent> out;
  for (const std::string& t : titles) out.push_back({t, 0, false});
  return out;
}

// `x` with its minutes moved by `shift`. A window cannot open before the run did: an event fired
// earlier than written moves a window's start no further back than minute 0.
SelftestExpectation moved(SelftestExpectation x, double shift) {
  x.minute += shift;
  x.from_minute = std::max(0.0, x.from_minute + shift);
  if (x.to_minute) *x.to_minute += shift;
  return x;
}

}  // namespace

void CheckJudge::event_fired(double minute, double written) {
  if (!_after) _after.emplace(moved(_own.expectation(), minute - written));
}

void CheckJudge::observe(double minute, const Reading& r) {
  _own.observe(minute, r);
  if (_after) _after->observe(minute, r);
}

namespace {

// What the crew's errors and times read of a record: the patient, the ventilator and the tube,
// which the record writes before its pumps; the rest (mostly trend and logs) is never walked.
template <bool kScript>
CareSample care_sample(std::string_view text, double minute) {
  static constexpr std::array<std::string_view, 3> kParts = {"patient", "vent", "airway"};
  TextCursor<kScript> c(text);
  c.skip_space();
  const auto [patient, vent, airway] = c.members(kParts, "pumps");
  CareSample s;
  s.minute = minute;
  if (std::optional<json> ecg = text_value_at<kScript>(patient, "ecg", false); ecg && ecg->is_string())
    s.ecg = ecg->get<std::string>();
  std::optional<json> on = text_value_at<kScript>(vent, "on", false);
  const bool vent_on = on && *on == true;
  s.ventilated = vent_on;
  if (vent_on)
    if (std::optional<json> vt = text_value_at<kScript>(airway, "vt_per_kg_ibw", false); vt && vt->is_number())
      s.vt_per_kg_ibw = vt->get<double>();
  // The settings as written, up to what the ventilator delivers (which the patient moves).
  s.vent_settings = std::string(vent.substr(0, vent.find("delivered_vt")));
  return s;
}

CareSample care_sample(const RecordText& record, double minute) {
  return record.form == RecordForm::script ? care_sample<true>(record.text, minute)
                                           : care_sample<false>(record.text, minute);
}

}  // namespace

LiveObjectives::LiveObjectives(std::vector<SuccessCheck> checks, const std::vector<std::string>& event_titles)
    : LiveObjectives(std::move(checks), titled(event_titles)) {}

LiveObjectives::LiveObjectives(std::vector<SuccessCheck> checks, std::vector<TimelineEvent> events)
    : _checks(std::move(checks)), _events(std::move(events)) {
  MutexLock hold(_mutex);
  auto event_titled = [&](const std::string& title) -> std::optional<size_t> {
    for (size_t e = 0; e < _events.size(); ++e)
      if (_events[e].title == title) return e;
    return std::nullopt;
  };
  for (const SuccessCheck& c : _checks) {
    const SelftestExpectation& x = c.expect;
    _judged.judges.emplace_back(c);
    _event_of.push_back(x.kind == Kind::kEvent ? event_titled(x.subject) : std::nullopt);
    _after_of.push_back(c.after_event ? event_titled(*c.after_event) : std::nullopt);
    _inspect = _inspect || reads_inspect(x);
  }
  std::vector<bool> stops_pump;
  for (const TimelineEvent& e : _events) stops_pump.push_back(e.stops_pump);
  _judged.findings = CareFindings(std::move(stops_pump));
  _judged.follow.arrived.assign(_events.size(), false);
  _judged.follow.skipped.assign(_events.size(), false);
  _judged.follow.logged.assign(_checks.size(), false);
}

void LiveObjectives::_read(const RecordText& record, Engine& engine, Judged& j) const {
  Follow& follow = j.follow;
  std::optional<json> minute_value = text_value_at(record, "sim_minute", false);
  // As the record read back reads it: a minute that is no number counts as 0.
  const double minute = minute_value && minute_value->is_number() ? minute_value->get<double>() : 0.0;
  RunNews news = engine.news_since(follow.crew_seen, follow.proctor_seen);
  for (size_t e = 0; e < news.events_arrived.size() && e < _events.size(); ++e) follow.arrived[e] = news.events_arrived[e];
  auto read_lines = [&](const std::vector<RunNews::Line>& lines, bool proctor) {
    for (const RunNews::Line& line : lines) {
      j.findings.line(line, proctor);
      if (line.code == LogCode::event_skipped)
        if (std::optional<size_t> e = event_of_line(line, _events.size())) follow.skipped[*e] = true;
      // A check that answers an event starts its own clock when the event fires, its minutes
      // moved as far as the event was moved.
      if (!proctor && line.code == LogCode::event_fired)
        if (std::optional<size_t> e = event_of_line(line, _events.size()))
          for (size_t i = 0; i < _checks.size(); ++i)
            if (_after_of[i] == e) j.judges[i].event_fired(line.minute, _events[*e].minute);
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
  j.findings.sample(care_sample(record, minute));
  const json inside = _inspect ? engine.inspect() : json(nullptr);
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
    j.judges[i].observe(minute, r);
  }
}

void LiveObjectives::observe(const RecordText& record, Engine& engine) {
  MutexLock hold(_mutex);
  _read(record, engine, _judged);
}

LiveObjectives::Judged LiveObjectives::_judged_now(const RecordText& present, Engine& engine) const {
  Judged j;
  {
    MutexLock hold(_mutex);
    j = _judged;
  }
  _read(present, engine, j);
  return j;
}

json LiveObjectives::_rows(const json& criteria, const Judged& j) const {
  // A check that answers an event is judged on the event's timeline once the event has fired;
  // until then (and when it never fires) on the run's own.
  std::vector<ExpectationJudge> judges;
  for (const CheckJudge& c : j.judges) judges.push_back(c.verdict());
  std::vector<SuccessCheck> shown = _checks;
  for (size_t i = 0; i < shown.size(); ++i) shown[i].expect = judges[i].expectation();
  json rows = objective_rows(shown, criteria, judges);
  // The check's own words: on an event's timeline it says which event.
  for (size_t i = 0; i < rows.size(); ++i)
    if (_checks[i].after_event)
      rows[i]["text"] = fmt::format("{} (after \"{}\")", rows[i]["text"].get<std::string>(), *_checks[i].after_event);
  return rows;
}

json LiveObjectives::rows(const json& criteria, const RecordText& present, Engine& engine) const {
  return _rows(criteria, _judged_now(present, engine));
}

json LiveObjectives::assess(const json& criteria, const RecordText& present, Engine& engine) const {
  const Judged j = _judged_now(present, engine);
  json out = json::object();
  out["objectives"] = _rows(criteria, j);
  out["errors"] = j.findings.errors();
  out["actions"] = j.findings.actions();
  return out;
}

}  // namespace tarnwell
