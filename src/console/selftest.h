// Scenario self-tests: runs of a case with scripted care (or none) and the outcomes they must
// reach, played headless at full speed through the same bridge the page uses. The file format is
// described in docs/scenarios.md.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/objectives.h"
#include "engine/format.h"

namespace tarnwell {

struct SelftestStep {
  double at_minute = 0;
  std::string cmd;
  json args = json::array();
};

struct SelftestRun {
  std::string name;
  double minutes = 0;
  std::vector<SelftestStep> steps;
  std::vector<SelftestExpectation> expect;
  // What the run waits for (the clinical layer …): a run today's model fails on purpose, kept so
  // that it passes once the model can express it. Its failures are reported apart. Empty: none.
  std::string awaiting;
  // "met": every checkable objective of the case (instructor_guide.success_checks) must hold;
  // "unmet": at least one must fail. Empty: the objectives are not checked.
  std::string objectives;
};

struct Selftest {
  std::string scenario;  // a file name in the scenarios folder
  std::vector<SelftestRun> runs;
};

// Parses a self-test. `file_name` gives the default scenario name ("x.selftest.json" → "x.json").
// Throws SelftestError.
Selftest parse_selftest(const json& doc, const std::string& file_name);

struct SelftestOutcome {
  std::string run;
  double ended_at_minute = 0;
  std::vector<std::string> failures;  // empty: passed
  std::string awaiting;               // the run's mark: its failures are not counted as failures
  // Each event's outcome at the end of the run, in file order: {title, fired|skipped|pending}.
  std::vector<std::pair<std::string, std::string>> events;
};

// Plays every run on a fresh bridge over `resource_dir`, with a manual clock and no noise.
std::vector<SelftestOutcome> play_selftest(const Selftest& test, const std::filesystem::path& resource_dir);

// The resource folder of a self-test kept in scenarios/selftest/ of a resource folder, or nothing.
std::optional<std::filesystem::path> resources_of_selftest(const std::filesystem::path& file);

// Runs every file and prints "PASS FILE: RUN" or "FAIL FILE: RUN" with one indented line per
// failed expectation. Returns 1 when a run failed or a file could not be run, else 0.
// An empty `resource_dir` finds each file's own resource folder.
int run_selftests(const std::vector<std::string>& files, const std::filesystem::path& resource_dir,
                  std::ostream& out);

}  // namespace tarnwell
