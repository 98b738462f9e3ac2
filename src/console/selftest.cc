/*
 * Turns a self-test's JSON into runs, plays each run on an Api of its own, and reports what did
 * not hold. Control goes from run_selftests through parse_selftest, which refuses a malformed file
 * before anything plays, to play_selftest, which reads the case's objectives once, and then to
 * play_run for each run. Parsing trouble travels as an exception and fails the whole file, while
 * trouble inside a run becomes a text in that run's failures. The objectives and the timeline are
 * read-only while runs play, so no run can affect the next.
 */
#include "console/selftest.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "bridge/api.h"
#include "bridge/case_files.h"
#include "console/lint.h"
#include "engine/scenario.h"

namespace tarnwell {

namespace {

constexpr std::array<std::string_view, 3> kTopKeys = {"scenario", "runs", "note"};
constexpr std::array<std::string_view, 7> kRunKeys = {"name",     "minutes",    "steps", "expect",
                                                      "awaiting", "objectives", "note"};
constexpr std::array<std::string_view, 4> kStepKeys = {"at_minute", "cmd", "args", "note"};
using check_format::bad;
using check_format::minute_of;
using check_format::text_of;

// Lets the three key tables, each an array of a different size, share one call by handing the
// table over as an iterator range.
template <size_t N>
void only_keys(const json& obj, const std::string& path, const std::array<std::string_view, N>& known) {
  check_format::only_keys(obj, path, {known.begin(), known.end()});
}

// `path` names the place in the file and grows on the way down, so a fault deep inside reads like
// "runs[0].steps[2].cmd". The code after each check relies on `bad` not returning: it indexes and
// converts values the check has just vouched for.
SelftestRun parse_run(const json& r, const std::string& path) {
  if (!r.is_object()) bad(path, "must be an object");
  only_keys(r, path, kRunKeys);
  SelftestRun run;
  if (!r.contains("name")) bad(path, "needs a name");
  run.name = text_of(r, "name", path);
  // The latest minute that a step or an expectation names, used as the run's length when the file
  // gives none. Steps at 3 and 12 and an expectation with a to_minute of 20 give 20.
  double last = 0;
  if (auto it = r.find("steps"); it != r.end()) {
    if (!it->is_array()) bad(path + ".steps", "must be a list");
    for (size_t i = 0; i < it->size(); ++i) {
      const json& s = (*it)[i];
      std::string at = fmt::format("{}.steps[{}]", path, i);
      if (!s.is_object()) bad(at, "must be an object");
      only_keys(s, at, kStepKeys);
      SelftestStep step;
      // A step without at_minute keeps 0, so it is due from the first pass of the play loop.
      if (s.contains("at_minute")) step.at_minute = minute_of(s, "at_minute", at);
      if (!s.contains("cmd")) bad(at, "needs a cmd: the name of a bridge command");
      step.cmd = text_of(s, "cmd", at);
      // Checked while parsing, so a mistyped command is reported with its path before any run of
      // the file has played.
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
  // Required even when the run also checks the case's objectives.
  if (!r.contains("expect") || !r["expect"].is_array() || r["expect"].empty())
    bad(path + ".expect", "must be a list of at least one expectation");
  for (size_t i = 0; i < r["expect"].size(); ++i) {
    SelftestExpectation x = parse_expectation(r["expect"][i], fmt::format("{}.expect[{}]", path, i));
    last = std::max({last, x.minute, x.from_minute, x.to_minute.value_or(0)});
    run.expect.push_back(std::move(x));
  }
  // A length given in the file is taken as it stands, even below `last`. With minutes 10 and a
  // step at 12, the step is reported as never run, unless an objective stretches the run.
  run.minutes = r.contains("minutes") ? minute_of(r, "minutes", path) : last;
  if (r.contains("awaiting")) run.awaiting = text_of(r, "awaiting", path);
  if (r.contains("objectives")) {
    run.objectives = text_of(r, "objectives", path);
    // play_run compares with exactly these two words, so another word would switch the objectives
    // on without ever reporting on them.
    if (run.objectives != "met" && run.objectives != "unmet") bad(path + ".objectives", "must be met or unmet");
  }
  return run;
}

// ---- Playing ----

using Sample = ObjectiveSample;

// A case's objectives with what judging them needs of its timeline.
struct CaseObjectives {
  std::vector<SuccessCheck> checks;
  // Needed to turn the title in a check's after_event into an index, and to give the judge the
  // minute the event was planned for.
  std::vector<TimelineEvent> events;
};

// Plays one run: gather what must be judged, load the case, step the clock while sampling, then
// turn the verdicts into failures. A case that does not load is returned as a failure rather than
// thrown, so the other runs of the file still report.
SelftestOutcome play_run(const SelftestRun& run, const std::string& scenario, const std::filesystem::path& resources,
                         const CaseObjectives& objectives) {
  const std::vector<SuccessCheck>& checks = objectives.checks;
  SelftestOutcome outcome;
  outcome.run = run.name;
  outcome.awaiting = run.awaiting;
  // The run's own expectations, then the case's objectives when the run checks them.
  // A run that checks them lasts at least as long as the latest minute they name, so that an
  // objective is never counted as missed only because the run ended first.
  std::vector<SelftestExpectation> expect = run.expect;
  // Only ever grows: first from the objectives' own minutes, later from minutes moved by a late
  // event.
  double minutes = run.minutes;
  // The objectives, judged as the live run judges them: a check that answers an event is timed
  // from when the event fired (by the event's index, `after` holds the checks that answer it).
  std::vector<CheckJudge> objective_judges;
  std::vector<std::vector<size_t>> after(objectives.events.size());
  if (!run.objectives.empty())
    for (const SuccessCheck& c : checks) {
      // The widened list only decides which records to sample. The run's own judges are built from
      // run.expect alone, so an objective is not judged twice.
      expect.push_back(c.expect);
      minutes = std::max({minutes, c.expect.minute, c.expect.from_minute, c.expect.to_minute.value_or(0)});
      if (c.after_event)
        for (size_t e = 0; e < objectives.events.size(); ++e)
          if (objectives.events[e].title == *c.after_event) {
            // The judge for this check is added just below, so the current size is the index it
            // will get. The break ties the check to the first event when several share a title.
            after[e].push_back(objective_judges.size());
            break;
          }
      // Added for each check, whether or not it answers an event, which keeps objective_judges[i]
      // and checks[i] about the same objective.
      objective_judges.emplace_back(c);
    }
  ApiOptions options;
  options.resource_dir = resources;
  // No clock runs on its own here; time moves only through the wake call in the loop below.
  options.real_clock = false;
  auto zero = make_zero_noise();
  options.noise = [zero] { return zero; };
  Api api(std::move(options));

  Outcome loaded = api.load_outcome(scenario);
  // An answer without a `loaded` field counts as not loaded.
  if (!loaded.result.to_json().value("loaded", false)) {
    outcome.failures.push_back(loaded.notice.is_string()
                                   ? loaded.notice.get<std::string>()
                                   : fmt::format("{} is not in {}", scenario, api.scenarios_dir().string()));
    return outcome;
  }
  api.start_sim();
  // The two records are built on each pass only if some expectation or objective reads them;
  // otherwise the sample holds null in their place.
  bool inspect = needs_inspect(expect);
  bool state = needs_state(expect);
  std::vector<bool> done(run.steps.size(), false);
  // One sample a minute, judged as it is taken; only the verdicts are kept.
  std::vector<ExpectationJudge> judges(run.expect.begin(), run.expect.end());
  // How many crew log lines have been read so far. Each pass asks for the news after that count,
  // so an event line is handed to the judges once.
  size_t crew_seen = 0;
  while (true) {
    auto engine = api.current_engine();
    double minute = engine ? engine->clock_minute() : 0.0;
    // The whole list is scanned on each pass, so steps need not be in time order, and those due
    // together run in file order. A step at 2.5 runs on the first pass whose clock shows 2.5 or
    // more.
    for (size_t i = 0; i < run.steps.size(); ++i) {
      if (done[i] || run.steps[i].at_minute > minute) continue;
      // Marked before the call, so a step that throws is neither tried again on the next pass nor
      // reported a second time as never run.
      done[i] = true;
      try {
        api.call(run.steps[i].cmd, run.steps[i].args);
      } catch (const std::exception& e) {
        outcome.failures.push_back(fmt::format("steps[{}] ({}) failed: {}", i, run.steps[i].cmd, e.what()));
      }
    }
    // Fetched again because a command just sent may have changed which engine is current. The
    // sample therefore shows the effect of this minute's steps.
    engine = api.current_engine();
    Sample sample{minute, state ? api.get_state().to_json() : json(nullptr),
                  inspect && engine ? engine->inspect() : json(nullptr)};
    for (ExpectationJudge& j : judges) j.observe(minute, read_sample(j.expectation(), sample));
    if (engine && !objective_judges.empty()) {
      // Must come before the objective judges observe: a check that answers an event has to know
      // when it fired before it judges this minute's sample. The judge gets both the actual and
      // the planned minute.
      RunNews news = engine->news_since(crew_seen, std::numeric_limits<size_t>::max());
      crew_seen += news.crew.size();
      for (const RunNews::Line& line : news.crew)
        if (line.code == LogCode::event_fired)
          if (std::optional<size_t> e = event_of_line(line, objectives.events.size()))
            for (size_t i : after[*e]) objective_judges[i].event_fired(line.minute, objectives.events[*e].minute);
    }
    for (size_t i = 0; i < objective_judges.size(); ++i)
      objective_judges[i].observe(minute, read_sample(checks[i].expect, sample));
    outcome.ended_at_minute = minute;
    // A check on an event that fired late lasts the run as long as its moved minutes.
    for (const CheckJudge& j : objective_judges) {
      const SelftestExpectation& x = j.verdict().expectation();
      // Read from the judge and not from `checks`, because the judge's expectation carries the
      // moved minutes.
      minutes = std::max({minutes, x.minute, x.from_minute, x.to_minute.value_or(0)});
    }
    // Tested after sampling, so the final minute is judged too. If the clock starts at 0 and moves
    // a minute at a time, a run of 5 minutes takes six samples.
    if (!engine || minute >= minutes) break;
    engine->wake();
    // A step that paused the clock or transferred care ends the run here.
    if (engine->clock_minute() <= minute) break;
  }
  // A step that was not reached fails the run, since the care it describes was not given. If the
  // clock stops at minute 4, a step at 9 is listed here.
  for (size_t i = 0; i < run.steps.size(); ++i)
    if (!done[i])
      outcome.failures.push_back(fmt::format("steps[{}] ({}) never ran: the run ended at minute {}", i,
                                             run.steps[i].cmd, fmt_compact(outcome.ended_at_minute)));
  for (size_t i = 0; i < run.expect.size(); ++i)
    if (auto why = judges[i].unmet())
      outcome.failures.push_back(fmt::format("expect[{}] {}: {}", i, run.expect[i].describe(), *why));
  // Kept apart from the failures because their meaning depends on the run: under "met" each one is
  // a failure, under "unmet" at least one is required and none is reported.
  std::vector<std::string> unmet;
  for (size_t i = 0; i < objective_judges.size(); ++i) {
    const ExpectationJudge& j = objective_judges[i].verdict();
    if (auto why = j.unmet()) unmet.push_back(fmt::format("objective[{}] {}: {}", i, j.expectation().describe(), *why));
  }
  if (run.objectives == "met") outcome.failures.insert(outcome.failures.end(), unmet.begin(), unmet.end());
  if (run.objectives == "unmet" && unmet.empty() && !checks.empty())
    outcome.failures.push_back("objectives: every objective was met; this care should miss at least one");
  if (auto engine = api.current_engine()) {
    // Inspected afresh whether or not the loop needed it, because the event outcomes are reported
    // for each run that still has an engine.
    Sample end{outcome.ended_at_minute, json(nullptr), engine->inspect()};
    for (const json& e : end.inspect.value("events", json::array())) {
      std::string title = e.value("title", "");
      outcome.events.emplace_back(title, event_outcome(end, title));
    }
  }
  return outcome;
}

}  // namespace

Selftest parse_selftest(const json& doc, const std::string& file_name) {
  if (!doc.is_object()) throw SelftestError("the file must hold one JSON object");
  only_keys(doc, "", kTopKeys);
  Selftest t;
  if (doc.contains("scenario")) {
    t.scenario = text_of(doc, "scenario", "");
  } else {
    const std::string suffix = ".selftest.json";
    // The length is compared first, which keeps the subtraction from wrapping below zero and also
    // refuses a name that is nothing but the suffix. "chest.selftest.json" passes and gives
    // "chest.json".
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

// Throws only over the objectives, and reads them only when some run asks for them, so other
// self-tests play on a case that has none.
std::vector<SelftestOutcome> play_selftest(const Selftest& test, const std::filesystem::path& resource_dir) {
  CaseObjectives objectives;
  std::vector<SuccessCheck>& checks = objectives.checks;
  bool wants = std::any_of(test.runs.begin(), test.runs.end(), [](const SelftestRun& r) { return !r.objectives.empty(); });
  if (wants) {
    std::filesystem::path file = resource_dir / "scenarios" / test.scenario;
    Checked<std::vector<SuccessCheck>> read;
    try {
      // An exception here and a fault carried in the result both become a SelftestError that names
      // the scenario.
      read = load_success_checks(file);
    } catch (const std::exception& e) {
      throw SelftestError(fmt::format("objectives: cannot read {}: {}", test.scenario, e.what()));
    }
    if (read.fault()) throw SelftestError(fmt::format("objectives: {}: {}", test.scenario, *read.fault()));
    checks = read.get();
    if (checks.empty())
      throw SelftestError(fmt::format("objectives: {} has no instructor_guide.success_checks", test.scenario));
    // A case the loader refuses has no timeline; its runs say why it would not load.
    const std::shared_ptr<const CaseFile> read_case = read_case_file(file);
    if (!read_case->scenario.fault()) objectives.events = timeline_of(read_case->scenario.get());
  }
  std::vector<SelftestOutcome> out;
  for (const SelftestRun& run : test.runs) out.push_back(play_run(run, test.scenario, resource_dir, objectives));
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
      // Chosen anew for each file, so with no folder given, files from different resource folders
      // can be run together.
      std::filesystem::path resources = resource_dir;
      if (resources.empty()) {
        auto own = resources_of_selftest(file);
        if (!own) throw SelftestError("not in a scenarios/selftest folder; give --resources DIR");
        resources = *own;
      }
      outcomes = play_selftest(test, resources);
    } catch (const std::exception& e) {
      out << "FAIL " << file << ": " << e.what() << '\n';
      // A file that cannot be run counts as one failed run. One such file beside a file of three
      // passing runs prints "4 runs: 3 passed, 1 failed".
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
  // Awaiting runs leave the exit code alone.
  return failed > 0 ? 1 : 0;
}

}  // namespace tarnwell
