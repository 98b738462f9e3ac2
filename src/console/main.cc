// tarnwell-console: drives the bridge with JSON lines on stdin and answers on stdout, one line
// per input line, with no display. The protocol is documented in docs/console.md.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bridge/api.h"
#include "console/lint.h"
#include "console/selftest.h"
#include "console/session.h"

namespace {

using tarnwell::json;

constexpr const char* kUsage =
    "usage: tarnwell-console [--resources DIR] [--seed N] [--no-noise] [--pushes] [--real-clock]\n"
    "       tarnwell-console lint FILE...\n"
    "       tarnwell-console selftest [--resources DIR] FILE...\n"
    "Reads one JSON command per line on stdin, e.g. {\"cmd\": \"load_scenario\", \"args\": "
    "[\"file.json\"]},\nand writes one JSON result per line on stdout. 'lint' and 'selftest' check "
    "scenario files instead.\nSee docs/console.md.\n";

constexpr const char* kLintUsage =
    "usage: tarnwell-console lint FILE...\n"
    "Checks scenario files and prints every problem as FILE: error|warning: KEY: MESSAGE.\n"
    "Exit status 1 when a file has an error, 0 when there are warnings only, 2 on bad usage.\n";

constexpr const char* kSelftestUsage =
    "usage: tarnwell-console selftest [--resources DIR] FILE...\n"
    "Plays each self-test's runs headless at full speed and prints PASS or FAIL per run.\n"
    "Without --resources, a self-test in SCENARIOS/selftest/ runs the cases of SCENARIOS.\n"
    "Exit status 1 when a run fails or a file cannot be run, 0 when all pass, 2 on bad usage.\n";

// The file arguments of a tool, with `--resources DIR` when `resources` is given. Returns the
// exit status to use now, or -1 to go on.
int tool_args(int argc, char** argv, const char* tool, const char* usage, std::vector<std::string>& files,
              std::string* resources) {
  bool options_done = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "--help" || a == "-h")) {
      std::fputs(usage, stdout);
      return 0;
    } else if (!options_done && resources && a == "--resources" && i + 1 < argc) {
      *resources = argv[++i];
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "tarnwell-console %s: unknown option '%s'\n%s", tool, a.c_str(), usage);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  return -1;
}

// `selftest FILE...`: plays scenario self-tests on a bridge of their own.
int selftest_command(int argc, char** argv) {
  std::vector<std::string> files;
  std::string resources;
  if (int status = tool_args(argc, argv, "selftest", kSelftestUsage, files, &resources); status >= 0)
    return status;
  return tarnwell::run_selftests(files, resources, std::cout);
}

// `lint FILE...`: the author's check of scenario files; nothing is loaded into a bridge.
int lint_command(int argc, char** argv) {
  std::vector<std::string> files;
  if (int status = tool_args(argc, argv, "lint", kLintUsage, files, nullptr); status >= 0) return status;
  return tarnwell::run_lint(files, std::cout);
}

struct Options {
  std::string resources;
  bool seeded = false;
  std::uint64_t seed = 0;
  bool no_noise = false;
  bool pushes = false;
  bool real_clock = false;
};

// Returns the exit status to use now, or -1 to go on.
int parse_args(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--resources" && i + 1 < argc) {
      o.resources = argv[++i];
    } else if (a == "--seed" && i + 1 < argc) {
      const char* s = argv[++i];
      const char* end = s + std::strlen(s);
      auto [p, ec] = std::from_chars(s, end, o.seed);
      if (ec != std::errc() || p != end || *s == '\0') {
        std::fprintf(stderr, "tarnwell-console: --seed needs an unsigned integer, not '%s'\n%s", s, kUsage);
        return 2;
      }
      o.seeded = true;
    } else if (a == "--no-noise") {
      o.no_noise = true;
    } else if (a == "--pushes") {
      o.pushes = true;
    } else if (a == "--real-clock") {
      o.real_clock = true;
    } else {
      std::fprintf(stderr, "tarnwell-console: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "lint") == 0) return lint_command(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "selftest") == 0) return selftest_command(argc, argv);
  Options opt;
  if (int status = parse_args(argc, argv, opt); status >= 0) return status;

  tarnwell::ApiOptions api_options;
  api_options.resource_dir =
      opt.resources.empty() ? tarnwell::default_resource_dir() : std::filesystem::path(opt.resources);
  api_options.real_clock = opt.real_clock;
  if (opt.no_noise) {
    auto zero = tarnwell::make_zero_noise();
    api_options.noise = [zero] { return zero; };
  } else if (opt.seeded) {
    auto seeded = tarnwell::make_seeded_noise(opt.seed);
    api_options.noise = [seeded] { return seeded; };
  }
  // Never destroyed: with --real-clock a detached tick thread may still push while the program exits.
  static tarnwell::LineWriter& out = *new tarnwell::LineWriter(std::cout);
  if (opt.pushes)
    api_options.push = [](const tarnwell::RecordText& record) { out.write_text("{\"push\":" + record.text + "}"); };
  tarnwell::Api api(std::move(api_options));
  tarnwell::ConsoleSession session(api, out, std::cerr);

  std::string text;
  while (std::getline(std::cin, text))
    if (!session.handle_line(text)) break;
  return 0;
}
