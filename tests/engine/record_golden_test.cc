// Golden state records: every shipped case, noise off, through the bridge as the console and the
// window see it. The exact text of the record (the console's reply) and of the push script (the
// window's) is compared byte for byte with tests/golden/NAME.record.txt at four points: after
// load, after care is assumed, after several minutes with care given (six pumps running, pushes,
// the ventilator on, vitals charted, a proctor's override), and after a clearance check was asked
// for, read and handed over (refused, with its notice, for a case that has none). Any change to a
// key, its order, a number's spelling or a string's escaping shows as a diff of that file. A
// deliberate change regenerates the files:
//
//     TARNWELL_UPDATE_GOLDEN=1 build/tests/golden_tests
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/api.h"
#include "../support/shipped_cases.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

using testing::kSourceDir;

// The console's reply text of a record.
std::string reply_text(const json& record) { return record.dump(-1, ' ', false, json::error_handler_t::replace); }

struct PushSink {
  std::mutex lock;
  std::vector<std::string> scripts;
  std::vector<std::string> replies;
  std::string last_script() {
    std::lock_guard<std::mutex> hold(lock);
    return scripts.empty() ? "(none)" : scripts.back();
  }
  std::string last_reply() {
    std::lock_guard<std::mutex> hold(lock);
    return replies.empty() ? "(none)" : replies.back();
  }
};

std::string record_run(const std::string& name) {
  auto sink = std::make_shared<PushSink>();
  ApiOptions options;
  options.resource_dir = testing::reference_resource_dir();
  options.real_clock = false;
  options.noise = [] { return make_zero_noise(); };
  options.push = [sink](const json& record) {
    std::string script = push_script(record);
    std::string reply = reply_text(record);
    std::lock_guard<std::mutex> hold(sink->lock);
    sink->scripts.push_back(std::move(script));
    sink->replies.push_back(std::move(reply));
  };
  Api api(std::move(options));
  std::string out;
  auto section = [&](const char* title, const json& reply) {
    out += fmt::format("## {}: reply\n{}\n## {}: last push\n{}\n## {}: last push script\n{}\n", title,
                       reply_text(reply), title, sink->last_reply(), title, sink->last_script());
  };

  section("load", api.call("load_scenario", json::array({name})));
  section("care assumed", api.call("start_sim"));

  // Six pumps running, a push, the ventilator on, vitals taken, then minutes on the clock.
  const char* drugs[] = {"Norepinephrine", "Propofol", "Fentanyl", "Vasopressin", "Normal Saline (0.9%)", "Amiodarone"};
  for (int i = 0; i < 6; ++i)
    api.call("set_pump", json::array({fmt::format("pump{}", i + 1),
                                      {{"drug", drugs[i]}, {"rate_ml_hr", 5 + 3 * i}, {"running", true}}}));
  api.call("push_dose", json::array({"Epinephrine", 10}));
  api.call("push_dose", json::array({"Fentanyl", 50}));
  api.call("set_vent", json::array({{{"on", true}, {"mode", "AC/VC"}, {"rate", 16}, {"peep", 8}}}));
  api.call("take_vitals");
  api.call("instructor_adjust", json::array({"hr", 5}));
  auto engine = api.current_engine();
  for (int i = 0; i < 12 && engine; ++i) {
    engine->wake();
    if (i % 3 == 2) api.call("take_vitals");
  }
  section("after care", api.call("get_state"));

  api.call("begin_clearance", json::array({name, "Dana Reyes", "Lee \"Sarge\" Okafor"}));
  api.call("record_ecg_read", json::array({"stemi_equivalent"}));
  api.call("start_sim");
  if ((engine = api.current_engine())) engine->wake();
  section("clearance", api.call("transfer_care"));
  return out;
}

TEST(GoldenRecords, EveryShippedCaseWritesItsRecordAsStored) {
  const bool update = std::getenv("TARNWELL_UPDATE_GOLDEN") != nullptr;
  const auto cases = testing::shipped_cases();
  ASSERT_FALSE(cases.empty());
  for (const fs::path& file : cases) {
    const std::string name = file.filename().string();
    const fs::path golden = kSourceDir / "tests" / "golden" / (fs::path(name).stem().string() + ".record.txt");
    const std::string got = record_run(name);
    if (update) {
      std::ofstream(golden, std::ios::binary) << got;
      continue;
    }
    std::ifstream in(golden, std::ios::binary);
    ASSERT_TRUE(in) << golden << " is missing: run with TARNWELL_UPDATE_GOLDEN=1 to write it";
    std::stringstream want;
    want << in.rdbuf();
    if (want.str() == got) continue;
    // Point at the first differing line and byte, not at two walls of text.
    std::istringstream a(want.str()), b(got);
    std::string la, lb;
    for (int line = 1;; ++line) {
      bool more_a = static_cast<bool>(std::getline(a, la));
      bool more_b = static_cast<bool>(std::getline(b, lb));
      if (!more_a && !more_b) break;
      if (la == lb) continue;
      size_t at = std::mismatch(la.begin(), la.end(), lb.begin(), lb.end()).first - la.begin();
      size_t from = at > 60 ? at - 60 : 0;
      ADD_FAILURE() << name << " line " << line << " byte " << at << "\n  stored: …" << la.substr(from, 160)
                    << "\n  now:    …" << lb.substr(from, 160);
      break;
    }
  }
}

}  // namespace
}  // namespace tarnwell
