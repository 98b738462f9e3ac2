// Overlapping commands from several threads against engines whose real tick threads run fast.
// Run under ThreadSanitizer in CI; here it also checks that every record stays whole.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"
#include "bridge/api.h"

namespace tarnwell {
namespace {

// Four workers send 150 commands each, 600 in all, while a fifth thread reads the engine directly.
// The threads only count what goes wrong; the counts are judged after they have joined.
TEST(Concurrency, OverlappingCommandsWithFastTicks) {
  testing::TempResources res;
  // Objectives of every kind, judged on every push while commands ask for them.
  json checks = {{{"value", "hr"}, {"at_least", 60}, {"by_minute", 5}},
                 {{"event", "Later"}, {"outcome", "fired"}, {"by_minute", 3}},
                 {{"log", "Later"}},
                 {{"proctor_log", "never"}, {"from_minute", 0}}};
  json fast = testing::scenario_json({{"clock", {{"tick_interval_sec", 0.001}}},
                                      {"physiology", {{"drift_per_min", {{"temp_c", 0.01}}}}},
                                      {"instructor_guide", {{"success_checks", checks}}},
                                      {"events", {{{"at_minute", 1}, {"title", "Later"}, {"description", "x"}}}}});
  res.write("fast.json", fast);
  fast["title"] = "Second";
  res.write("second.json", fast);

  // Declared before api so that they outlive it: the push callback holds references to them, and
  // ticks can call it while api exists.
  std::atomic<int> pushes{0};
  std::atomic<int> bad_pushes{0};
  ApiOptions options;
  options.resource_dir = res.root();
  options.real_clock = true;
  options.push = [&](const json& record) {
    ++pushes;
    // A record with no "loaded" member falls back to false, so a missing flag counts as bad too.
    if (record.value("loaded", false) != true || !record.contains("patient")) ++bad_pushes;
  };
  Api api(options);
  // Loading comes before the threads start, so a worker that finds "loaded" not true has seen a
  // real failure and not an early read.
  api.call("load_scenario", {"fast.json"});
  api.call("start_sim");

  std::atomic<int> failures{0};
  auto worker = [&](int id) {
    for (int i = 0; i < 150; ++i) {
      try {
        // Adding id staggers the workers: at i = 0 they begin with take_vitals, start_sim,
        // pause_sim and instructor_adjust.
        switch ((i + id) % 8) {
          case 0: api.call("take_vitals"); break;
          case 1: api.call("start_sim"); break;
          case 2: api.call("pause_sim"); break;
          case 3: api.call("instructor_adjust", {"hr", 1}); break;
          case 4: api.call(i % 3 ? "get_instructor_guide" : "get_objectives"); break;
          case 5:
            if (i % 40 == 5) api.call("load_scenario", json::array({id % 2 ? "second.json" : "fast.json"}));
            else api.call("get_state");
            break;
          case 6:
            if (i % 50 == 6) api.call("restart_sim");
            else api.call("get_scenario_briefing");
            break;
          case 7: {
            json s = api.call("get_state");
            if (s["loaded"] != true) ++failures;
            break;
          }
        }
      } catch (const std::exception&) {
        // An exception leaving a thread's function would end the whole process, so it is counted
        // here instead.
        ++failures;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) threads.emplace_back(worker, id);
  // A reader outside the bridge, as the console's tick and inspect are.
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i)
      if (auto engine = api.current_engine()) {
        engine->inspect();
        engine->wake();
      }
  });
  for (auto& t : threads) t.join();
  json objectives = api.call("get_objectives");
  // A null problem means all four checks parsed; otherwise the list would not match them.
  EXPECT_EQ(objectives["problem"], nullptr) << objectives.dump();
  EXPECT_EQ(objectives["objectives"].size(), checks.size());
  api.call("load_scenario", {""});

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bad_pushes.load(), 0);
  // Without a push, the zero bad pushes above would prove nothing.
  EXPECT_GT(pushes.load(), 0);
}

}  // namespace
}  // namespace tarnwell
