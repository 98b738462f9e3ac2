// Golden runs: every shipped case, noise off, no care given, charted every simulated minute from
// the bedside to fifteen minutes past its last event (an hour at least). Each run is compared with
// the stored chart in tests/golden/NAME.trend.txt, so a change to the model shows as a readable diff
// of that file. A deliberate change regenerates the files in the same commit:
//
//     TARNWELL_UPDATE_GOLDEN=1 build/tests/golden_tests
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/noise.h"
#include "engine/scenario.h"
#include "engine/tick_engine.h"
#include "../support/shipped_cases.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using testing::kSourceDir;
using testing::shipped_cases;

double run_length(const Scenario& s) {
  double last = 0;
  for (const auto& e : s.events) last = std::max(last, e.minute());
  return std::max(60.0, std::ceil(last) + 15);
}

// One line per charted set: the values as held, to two places; the labels as shown.
std::string chart_line(const json& record) {
  const json& p = record["patient"];
  auto num = [&](const char* key) {
    const json& v = p[key];
    return v.is_number() ? fmt::format("{:.2f}", v.get<double>()) : std::string("-");
  };
  return fmt::format("t+{:.1f} HR {} BP {}/{} MAP {} SpO2 {} EtCO2 {} RR {} K {} Glu {} GCS {} T {} ECG {}",
                     record["sim_minute"].get<double>(), num("hr"), num("sbp"), num("dbp"), num("map"),
                     num("spo2"), num("etco2"), num("rr"), num("k_meq"), num("glucose_mgdl"), num("gcs"),
                     num("temp_c"), p.value("ecg", std::string("-")));
}

std::string golden_run(const fs::path& file) {
  Scenario scenario = scenario_from_json(testing::reference_case(file));
  const double minutes = run_length(scenario);
  EngineOptions options;
  options.real_clock = false;
  options.noise = make_zero_noise();
  auto engine = TickEngine::create(std::move(scenario), options);
  std::string out = fmt::format("# {}: noise off, no care, charted every minute\n", file.filename().string());
  engine->start();
  for (int minute = 0;; ++minute) {
    engine->take_vitals();
    out += chart_line(engine->state_snapshot()) + "\n";
    if (minute >= minutes || !engine->running()) break;
    engine->wake();
  }
  return out;
}

std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string t; in >> t;) out.push_back(t);
  return out;
}

// Numbers match within 0.02 (the last printed place, whatever the libm); text matches exactly.
bool lines_match(const std::string& want, const std::string& got) {
  auto a = tokens(want), b = tokens(got);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    char* end_a = nullptr;
    char* end_b = nullptr;
    double x = std::strtod(a[i].c_str(), &end_a);
    double y = std::strtod(b[i].c_str(), &end_b);
    if (*end_a != '\0' || *end_b != '\0' || std::fabs(x - y) > 0.02) return false;
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(GoldenRuns, EveryShippedCaseChartsAsStored) {
  const bool update = std::getenv("TARNWELL_UPDATE_GOLDEN") != nullptr;
  const auto cases = shipped_cases();
  ASSERT_FALSE(cases.empty());
  for (const auto& file : cases) {
    const std::string name = file.stem().string();
    const fs::path golden = kSourceDir / "tests" / "golden" / (name + ".trend.txt");
    const std::string got = golden_run(file);
    if (update) {
      std::ofstream(golden, std::ios::binary) << got;
      continue;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden << " is missing: run with TARNWELL_UPDATE_GOLDEN=1 to write it";
    std::stringstream want;
    want << in.rdbuf();
    const auto want_lines = lines_of(want.str());
    const auto got_lines = lines_of(got);
    EXPECT_EQ(want_lines.size(), got_lines.size()) << name << ": the run is not as long as stored";
    int shown = 0;
    for (size_t i = 0; i < std::min(want_lines.size(), got_lines.size()) && shown < 5; ++i) {
      if (!lines_match(want_lines[i], got_lines[i])) {
        ADD_FAILURE() << name << " line " << i + 1 << "\n  stored: " << want_lines[i] << "\n  now:    " << got_lines[i];
        ++shown;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell
