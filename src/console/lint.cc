#include "console/lint.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "console/selftest.h"
#include "engine/engine.h"
#include "engine/scenario.h"

namespace tarnwell {

namespace {

using Severity = LintProblem::Severity;

// ---- What the case teaches: checks that play it ----

// The engine's view of why the patient heads where it is, after one tick with no care.
json why_after_first_tick(const Scenario& scenario) {
  EngineOptions options;
  options.real_clock = false;
  options.noise = make_zero_noise();
  auto engine = create_engine(scenario, options);
  engine->start();
  engine->wake();
  return engine->physiology_why();
}

// A case where the patient breathes on his own and the model may lower the saturation: without a
// room-air value, every minute of edema or bronchospasm is taken off the current SpO2 again.
void spo2_target_check(const Scenario& scenario, std::vector<LintProblem>& out) {
  if (scenario.mode != RunMode::automatic) return;
  if (scenario.starting_patient.on_vent || truthy(scenario.starting_vent.get().on)) return;
  if (scenario.physiology.get().spo2_target) return;
  out.push_back({Severity::kWarning, "physiology.spo2_target",
                 "missing in a case that breathes on its own: fluid, edema or bronchospasm is taken off the "
                 "current SpO2 again every minute, so it slides towards 50; give the saturation the patient "
                 "settles at on room air"});
}

// Skip thresholds below the lowest target the case's own settings allow (the MAP target floor,
// the heart-rate and EtCO2 target floors): only a vital_deltas jump could ever meet them, so the
// care the event tests can never be rewarded.
void reachable_skip_check(const Scenario& scenario, const json& why, std::vector<LintProblem>& out) {
  auto low_of = [&](const char* pointer) -> std::optional<double> {
    const json::json_pointer at(pointer);
    if (!why.is_object() || !why.contains(at) || !why[at].is_number()) return std::nullopt;
    return why[at].get<double>();
  };
  using Threshold = std::optional<double> ScenarioEvent::*;
  for (size_t i = 0; i < scenario.events.size(); ++i) {
    for (auto [key, threshold, block, name] :
         {std::tuple<const char*, Threshold, const char*, const char*>{"skip_if_map_at_most", &ScenarioEvent::skip_if_map_at_most, "/map/low", "MAP"},
          {"skip_if_hr_at_most", &ScenarioEvent::skip_if_hr_at_most, "/hr/low", "heart rate"},
          {"skip_if_etco2_at_most", &ScenarioEvent::skip_if_etco2_at_most, "/oxygenation/etco2/low", "EtCO2"}}) {
      const std::optional<double>& x = scenario.events[i].*threshold;
      if (!x) continue;
      auto low = low_of(block);
      if (low && *x < *low)
        out.push_back({Severity::kWarning, fmt::format("events[{}].{}", i, key),
                       fmt::format("can never hold in this case: the {} target stays at {} or above",
                                   name, fmt_compact(*low))});
    }
  }
}

// A starting drip whose share of the MAP target alone meets a checkable MAP objective: the crew
// meets it by doing nothing.
void drip_meets_objective_check(const Scenario& scenario, const json& why, std::vector<LintProblem>& out) {
  if (scenario.success_checks.fault()) return;  // reported by the key checks
  const std::vector<SuccessCheck>& checks = scenario.success_checks.get();
  if (!why.is_object() || !why.contains("map") || !why["map"].is_object()) return;
  const json& map = why["map"];
  double untreated = 0, drips = 0;
  std::vector<std::string> names;
  for (const json& t : map.value("terms", json::array())) {
    if (t.value("source", "") == "untreated") untreated += t.value("value", 0.0);
    if (t.value("source", "") == "drug") {
      drips += t.value("value", 0.0);
      names.push_back(t.value("label", ""));
    }
  }
  if (drips <= 0) return;
  double target = std::clamp(untreated + drips, map.value("low", 0.0), map.value("high", 300.0));
  std::string where = "starting_pumps";
  const std::vector<std::string>& drugs = scenario.starting_pump_drugs;
  if (auto it = std::find(drugs.begin(), drugs.end(), names.front()); it != drugs.end())
    where = fmt::format("starting_pumps[{}]", it - drugs.begin());
  for (size_t i = 0; i < checks.size(); ++i) {
    const SelftestExpectation& x = checks[i].expect;
    if (x.kind != SelftestExpectation::Kind::kValue || x.subject != "map" || !x.operand.is_number()) continue;
    double want = x.operand.get<double>();
    bool met = x.comparator == "at_least" ? target >= want : x.comparator == "above" ? target > want : false;
    if (met)
      out.push_back({Severity::kWarning, where,
                     fmt::format("the starting drips alone ({}) bring the MAP target to {}, which meets "
                                 "instructor_guide.success_checks[{}] ({}) with no care",
                                 fmt::join(names, ", "), fmt_compact(target), i, x.describe())});
  }
}

// An event with a skip condition that no self-test run sees skipped: nothing shows that the care
// it tests prevents it.
void never_skipped_check(const Scenario& scenario, const std::filesystem::path& file, std::vector<LintProblem>& out) {
  std::filesystem::path test = file.parent_path() / "selftest" / (file.stem().string() + ".selftest.json");
  std::error_code ec;
  if (!std::filesystem::is_regular_file(test, ec)) return;
  auto resources = resources_of_selftest(test);
  if (!resources) return;
  std::vector<SelftestOutcome> outcomes;
  try {
    Selftest t = parse_selftest(read_json_file(test), test.filename().string());
    if (t.scenario != file.filename().string()) return;
    outcomes = play_selftest(t, *resources);
  } catch (const std::exception&) {
    return;  // the self-test reports its own problems
  }
  for (size_t i = 0; i < scenario.events.size(); ++i) {
    const ScenarioEvent& e = scenario.events[i];
    if (!e.has_skip_condition()) continue;
    bool seen = false;
    for (const SelftestOutcome& o : outcomes)
      for (const auto& [title, outcome] : o.events)
        if (title == e.title && outcome == "skipped") seen = true;
    if (!seen)
      out.push_back({Severity::kWarning, fmt::format("events[{}]", i),
                     fmt::format("no run of {} sees \"{}\" skipped: nothing shows the care that prevents it",
                                 test.filename().string(), e.title)});
  }
}

}  // namespace

std::vector<LintProblem> lint_scenario_json(const json& root) { return check_scenario_json(root); }

std::vector<LintProblem> lint_scenario_file(const std::filesystem::path& path) {
  ScenarioRead read = read_scenario_file(path);
  std::vector<LintProblem> problems = std::move(read.diagnostics);
  if (!read.scenario || std::any_of(problems.begin(), problems.end(),
                                    [](const LintProblem& p) { return p.severity == Severity::kError; }))
    return problems;
  const Scenario& scenario = *read.scenario;
  json why;
  try {
    why = why_after_first_tick(scenario);
  } catch (const std::exception& e) {
    problems.push_back({Severity::kError, "", fmt::format("the case does not load: {}", e.what())});
    return problems;
  }
  // What the case teaches, once it loads.
  spo2_target_check(scenario, problems);
  reachable_skip_check(scenario, why, problems);
  drip_meets_objective_check(scenario, why, problems);
  never_skipped_check(scenario, path, problems);
  return problems;
}

int run_lint(const std::vector<std::string>& files, std::ostream& out) {
  size_t errors = 0, warnings = 0;
  for (const std::string& file : files) {
    for (const LintProblem& p : lint_scenario_file(file)) {
      bool is_error = p.severity == Severity::kError;
      (is_error ? errors : warnings) += 1;
      out << file << ": " << (is_error ? "error" : "warning") << ": ";
      if (!p.path.empty()) out << p.path << ": ";
      out << p.message << '\n';
    }
  }
  out << fmt::format("{} file{}: {} error{}, {} warning{}\n", files.size(), files.size() == 1 ? "" : "s",
                     errors, errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
  return errors > 0 ? 1 : 0;
}

}  // namespace tarnwell
