// The scenario lint of `tarnwell-console lint FILE...`: every problem of a scenario file, each with
// the key path where it sits, so that an author fixes a file in one pass rather than one load
// failure at a time.
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "bridge/objectives.h"
#include "engine/format.h"
#include "engine/scenario.h"

namespace tarnwell {

// The loader's diagnostics and the lint's own checks alike: a severity, the key path
// ("events[2].at_minute"; empty for the file as a whole) and the message.
using LintProblem = ScenarioDiagnostic;

// The key checks of a scenario already parsed (the loader's checking pass), in the order of the
// file.
std::vector<LintProblem> lint_scenario_json(const json& root);

// The loader's diagnostics of the file, and, when it has no error, what the case teaches: checks
// that play the typed scenario (and its self-test). A file that the engine still refuses gets that
// refusal as an error, so a file without errors always loads.
std::vector<LintProblem> lint_scenario_file(const std::filesystem::path& path);

// Lints every file and prints one line per problem: "FILE: error: PATH: MESSAGE". Returns the
// exit status: 1 when any file has an error, 0 otherwise (warnings alone pass).
int run_lint(const std::vector<std::string>& files, std::ostream& out);

}  // namespace tarnwell
