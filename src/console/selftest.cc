#include "console/selftest.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "bridge/api.h"
#include "console/lint.h"
#include "engine/scenario.h"

namespace tarnwell {

namespace {

using Kind = SelftestExpectation::Kind;
using When = SelftestExpectation::When;

constexpr std::array<std::string_view, 3> kTopKeys = {"scenario", "runs", "note"};
constexpr std::array<std::string_view, 7> kRunKeys = {"name",     "minutes",    "steps", "expect",
                                                      "awaiting", "objectives", "note"};
constexpr std::array<std::string_view, 4> kStepKeys = {"at_minute", "cmd", "args", "note"};
constexpr std::array<std::string_view, 5> kComparators = {"at_least", "at_most", "above", "below", "equals"};
constexpr std::array<std::string_view, 3> kOutcomes = {"fired", "skipped", "pending"};
constexpr std::array<std::string_view, 15> kExpectKeys = {
    "value", "at_least", "at_most", "above", "below", "equals", "event", "outcome",
    "log", "proctor_log", "by_minute", "at_minute", "from_minute", "to_minute", "note"};
// A checkable objective is an expectation that may also name its success criterion.
constexpr std::array<std::string_view, 16> kCheckKeys = {
    "value", "at_least", "at_most", "above", "below", "equals", "event", "outcome", "log",
    "proctor_log", "by_minute", "at_minute", "from_minute", "to_minute", "note", "criterion"};

[[noreturn]] void bad(const std::string& path, const std::string& message) {
  throw SelftestError(fmt::format("{}: {}", path, message));
}

template <size_t N>
void only_keys(const json& obj, const std::string& path, const std::array<std::string_view, N>& known) {
  std::vector<std::string_view> names(known.begin(), known.end());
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

SelftestExpectation parse_expectation(const json& e, const std::string& path, bool check = false) {
  if (!e.is_object()) bad(path, "must be an object");
  if (check) only_keys(e, path, kCheckKeys);
  else only_keys(e, path, kExpectKeys);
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

SelftestRun parse_run(const json& r, const std::string& path) {
  if (!r.is_object()) bad(path, "must be an object");
  only_keys(r, path, kRunKeys);
  SelftestRun run;
  if (!r.contains("name")) bad(path, "needs a name");
  run.name = text_of(r, "name", path);
  double last = 0;
  if (auto it = r.find("steps"); it != r.end()) {
    if (!it->is_array()) bad(path + ".steps", "must be a list");
    for (size_t i = 0; i < it->size(); ++i) {
      const json& s = (*it)[i];
      std::string at = fmt::format("{}.steps[{}]", path, i);
      if (!s.is_object()) bad(at, "must be an object");
      only_keys(s, at, kStepKeys);
      SelftestStep step;
      if (s.contains("at_minute")) step.at_minute = minute_of(s, "at_minute", at);
      if (!s.contains("cmd")) bad(at, "needs a cmd: the name of a bridge command");
      step.cmd = text_of(s, "cmd", at);
      auto names = Api::command_names();
      if (std::find(names.begin(), names.end(), step.cmd) == names.end())
        bad(at + ".cmd", fmt::format("\"{}\" is not a bridge command", step.cmd));
      if (s.contains("args")) {
        if (!s["args"].is_array()) bad(at + ".args", "must be a list");
        step.args = s["args"];
      }
      last = std::max(last, step.at_minute);
      run.steps.push_back(std::move(step));
    }
  }
  if (!r.contains("expect") || !r["expect"].is_array() || r["expect"].empty())
    bad(path + ".expect", "must be a list of at least one expectation");
  for (size_t i = 0; i < r["expect"].size(); ++i) {
    SelftestExpectation x = parse_expectation(r["expect"][i], fmt::format("{}.expect[{}]", path, i));
    last = std::max({last, x.minute, x.from_minute, x.to_minute.value_or(0)});
    run.expect.push_back(std::move(x));
  }
  run.minutes = r.contains("minutes") ? minute_of(r, "minutes", path) : last;
  if (r.contains("awaiting")) run.awaiting = text_of(r, "awaiting", path);
  if (r.contains("objectives")) {
    run.objectives = text_of(r, "objectives", path);
    if (run.objectives != "met" && run.objectives != "unmet") bad(path + ".objectives", "must be met or unmet");
  }
  return run;
}

// ---- Playing ----

struct Sample {
  double minute;
  json state;    // null unless an expectation reads it
  json inspect;  // null unless an expectation reads it
};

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
std::optional<json> value_at(const Sample& s, const std::string& path) {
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

std::string outcome_of(const Sample& s, const std::string& title) {
  for (const json& e : s.inspect.value("events", json::array())) {
    if (e.value("title", json()) != title) continue;
    if (!e.value("triggered", false)) return "pending";
    std::string mark = fmt::format("] {} skipped — ", title);
    for (const json& line : s.inspect.value("instructor_log", json::array()))
      if (line.is_string() && line.get<std::string>().find(mark) != std::string::npos) return "skipped";
    return "fired";
  }
  return "";
}

bool log_has(const Sample& s, const SelftestExpectation& x) {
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

Verdict holds_at(const SelftestExpectation& x, const Sample& s) {
  switch (x.kind) {
    case Kind::kEvent: {
      std::string outcome = outcome_of(s, x.subject);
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

// Nothing when the expectation is met; otherwise what was seen.
std::optional<std::string> judge(const SelftestExpectation& x, const std::vector<Sample>& samples) {
  const Sample& last = samples.back();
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
      for (const Sample& s : samples)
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
      for (const Sample& s : samples) {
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
      for (const Sample& s : samples) {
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

SelftestOutcome play_run(const SelftestRun& run, const std::string& scenario, const std::filesystem::path& resources,
                         const std::vector<SuccessCheck>& checks) {
  SelftestOutcome outcome;
  outcome.run = run.name;
  outcome.awaiting = run.awaiting;
  // The run's own expectations, then the case's objectives when the run checks them.
  // A run that checks them lasts at least as long as the latest minute they name, so that an
  // objective is never counted as missed only because the run ended first.
  std::vector<SelftestExpectation> expect = run.expect;
  double minutes = run.minutes;
  if (!run.objectives.empty())
    for (const SuccessCheck& c : checks) {
      expect.push_back(c.expect);
      minutes = std::max({minutes, c.expect.minute, c.expect.from_minute, c.expect.to_minute.value_or(0)});
    }
  ApiOptions options;
  options.resource_dir = resources;
  options.real_clock = false;
  auto zero = make_zero_noise();
  options.noise = [zero] { return zero; };
  Api api(std::move(options));

  Outcome loaded = api.load_outcome(scenario);
  if (!loaded.result.to_json().value("loaded", false)) {
    outcome.failures.push_back(loaded.notice.is_string()
                                   ? loaded.notice.get<std::string>()
                                   : fmt::format("{} is not in {}", scenario, api.scenarios_dir().string()));
    return outcome;
  }
  api.start_sim();
  bool inspect = needs_inspect(expect);
  bool state = needs_state(expect);
  std::vector<bool> done(run.steps.size(), false);
  std::vector<Sample> samples;
  while (true) {
    auto engine = api.current_engine();
    double minute = engine ? engine->clock_minute() : 0.0;
    for (size_t i = 0; i < run.steps.size(); ++i) {
      if (done[i] || run.steps[i].at_minute > minute) continue;
      done[i] = true;
      try {
        api.call(run.steps[i].cmd, run.steps[i].args);
      } catch (const std::exception& e) {
        outcome.failures.push_back(fmt::format("steps[{}] ({}) failed: {}", i, run.steps[i].cmd, e.what()));
      }
    }
    engine = api.current_engine();
    samples.push_back({minute, state ? api.get_state().to_json() : json(nullptr),
                       inspect && engine ? engine->inspect() : json(nullptr)});
    if (!engine || minute >= minutes) break;
    engine->wake();
    // A step that paused the clock or transferred care ends the run here.
    if (engine->clock_minute() <= minute) break;
  }
  outcome.ended_at_minute = samples.back().minute;
  for (size_t i = 0; i < run.steps.size(); ++i)
    if (!done[i])
      outcome.failures.push_back(fmt::format("steps[{}] ({}) never ran: the run ended at minute {}", i,
                                             run.steps[i].cmd, fmt_compact(outcome.ended_at_minute)));
  for (size_t i = 0; i < run.expect.size(); ++i)
    if (auto why = judge(run.expect[i], samples))
      outcome.failures.push_back(fmt::format("expect[{}] {}: {}", i, run.expect[i].describe(), *why));
  std::vector<std::string> unmet;
  for (size_t i = run.expect.size(); i < expect.size(); ++i)
    if (auto why = judge(expect[i], samples))
      unmet.push_back(fmt::format("objective[{}] {}: {}", i - run.expect.size(), expect[i].describe(), *why));
  if (run.objectives == "met") outcome.failures.insert(outcome.failures.end(), unmet.begin(), unmet.end());
  if (run.objectives == "unmet" && unmet.empty() && !checks.empty())
    outcome.failures.push_back("objectives: every objective was met; this care should miss at least one");
  if (auto engine = api.current_engine()) {
    Sample end{samples.back().minute, json(nullptr), engine->inspect()};
    for (const json& e : end.inspect.value("events", json::array())) {
      std::string title = e.value("title", "");
      outcome.events.emplace_back(title, outcome_of(end, title));
    }
  }
  return outcome;
}

}  // namespace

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

Selftest parse_selftest(const json& doc, const std::string& file_name) {
  if (!doc.is_object()) throw SelftestError("the file must hold one JSON object");
  only_keys(doc, "", kTopKeys);
  Selftest t;
  if (doc.contains("scenario")) {
    t.scenario = text_of(doc, "scenario", "");
  } else {
    const std::string suffix = ".selftest.json";
    if (file_name.size() <= suffix.size() || file_name.compare(file_name.size() - suffix.size(), suffix.size(), suffix) != 0)
      throw SelftestError("scenario: missing, and the file name does not end in .selftest.json");
    t.scenario = file_name.substr(0, file_name.size() - suffix.size()) + ".json";
  }
  if (!doc.contains("runs") || !doc["runs"].is_array() || doc["runs"].empty())
    throw SelftestError("runs: must be a list of at least one run");
  for (size_t i = 0; i < doc["runs"].size(); ++i)
    t.runs.push_back(parse_run(doc["runs"][i], fmt::format("runs[{}]", i)));
  return t;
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

std::vector<SelftestOutcome> play_selftest(const Selftest& test, const std::filesystem::path& resource_dir) {
  std::vector<SuccessCheck> checks;
  bool wants = std::any_of(test.runs.begin(), test.runs.end(), [](const SelftestRun& r) { return !r.objectives.empty(); });
  if (wants) {
    std::filesystem::path file = resource_dir / "scenarios" / test.scenario;
    json root;
    try {
      root = read_json_file(file);
    } catch (const std::exception& e) {
      throw SelftestError(fmt::format("objectives: cannot read {}: {}", test.scenario, e.what()));
    }
    try {
      checks = parse_success_checks(root);
    } catch (const SelftestError& e) {
      throw SelftestError(fmt::format("objectives: {}: {}", test.scenario, e.what()));
    }
    if (checks.empty())
      throw SelftestError(fmt::format("objectives: {} has no instructor_guide.success_checks", test.scenario));
  }
  std::vector<SelftestOutcome> out;
  for (const SelftestRun& run : test.runs) out.push_back(play_run(run, test.scenario, resource_dir, checks));
  return out;
}

std::optional<std::filesystem::path> resources_of_selftest(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::path scenarios = std::filesystem::absolute(file, ec).parent_path().parent_path();
  if (ec || scenarios.filename() != "scenarios") return std::nullopt;
  return scenarios.parent_path();
}

int run_selftests(const std::vector<std::string>& files, const std::filesystem::path& resource_dir,
                  std::ostream& out) {
  size_t passed = 0, failed = 0, awaiting = 0;
  for (const std::string& file : files) {
    std::string name = std::filesystem::path(file).filename().string();
    std::vector<SelftestOutcome> outcomes;
    try {
      Selftest test = parse_selftest(read_json_file(file), name);
      std::filesystem::path resources = resource_dir;
      if (resources.empty()) {
        auto own = resources_of_selftest(file);
        if (!own) throw SelftestError("not in a scenarios/selftest folder; give --resources DIR");
        resources = *own;
      }
      outcomes = play_selftest(test, resources);
    } catch (const std::exception& e) {
      out << "FAIL " << file << ": " << e.what() << '\n';
      ++failed;
      continue;
    }
    for (const SelftestOutcome& o : outcomes) {
      bool ok = o.failures.empty();
      if (!ok && !o.awaiting.empty()) {
        // Wrong care today's model still rewards: shown with what it waits for, never a failure.
        ++awaiting;
        out << "AWAIT " << file << ": " << o.run << " (awaiting " << o.awaiting << ")\n";
      } else {
        (ok ? passed : failed) += 1;
        out << (ok ? "PASS " : "FAIL ") << file << ": " << o.run << '\n';
        if (ok && !o.awaiting.empty()) out << "  passes now: its awaiting mark can go\n";
      }
      for (const std::string& f : o.failures) out << "  " << f << '\n';
    }
  }
  size_t runs = passed + failed + awaiting;
  out << fmt::format("{} run{}: {} passed, {} failed", runs, runs == 1 ? "" : "s", passed, failed);
  if (awaiting > 0) out << fmt::format(", {} awaiting the clinical layer", awaiting);
  out << '\n';
  return failed > 0 ? 1 : 0;
}

}  // namespace tarnwell
