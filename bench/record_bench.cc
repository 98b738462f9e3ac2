// The cost of the state record for a busy patient: six pumps running, ten drugs on board, the
// ventilator on, both logs and the trend full. Measured three ways: one tick as the window gets it
// (stages, the record and the push script), the record alone, and headless minutes as the
// console's `tick n` runs them (no push callback, one record at the end).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bridge/api.h"
#include "bridge/objectives.h"
#include "engine/scenario_keys.h"
#include "engine/tick_engine.h"

namespace tarnwell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPushes[][2] = {{"Midazolam", "2"}, {"Ketamine", "25"}, {"Rocuronium", "50"}, {"Phenylephrine", "100"}};

// The septic shock case with six pumps whose bags outlast any run and the ventilator on.
// `every_kind`: its objectives gain an event check and a log check, which follow the logs.
json busy_scenario(bool every_kind = false) {
  json doc = read_json_file(fs::path(TARNWELL_BENCH_RESOURCES) / "scenarios" / "septic_shock_pressors.json");
  json pumps = json::array();
  const char* drugs[] = {"Norepinephrine", "Vasopressin", "Propofol", "Fentanyl", "Epinephrine", "Normal Saline (0.9%)"};
  const double rates[] = {12, 2.4, 8, 5, 4, 30};
  for (int i = 0; i < 6; ++i)
    pumps.push_back({{"id", PUMP_IDS[i]}, {"drug", drugs[i]}, {"rate_ml_hr", rates[i]}, {"running", true},
                     {"bag_volume_ml", 1e9}});
  doc["starting_pumps"] = pumps;
  doc["starting_vent"] = {{"on", true}, {"mode", "AC/VC"}, {"rate", 18}, {"peep", 8}, {"fio2", 60}};
  if (every_kind && doc.contains("events") && !doc["events"].empty()) {
    json& checks = doc["instructor_guide"]["success_checks"];
    checks.push_back({{"event", doc["events"][0]["title"]}, {"outcome", "fired"}, {"by_minute", 30}});
    checks.push_back({{"proctor_log", "never written"}, {"from_minute", 0}});
  }
  return doc;
}

// Four pushes on top of the six infusions: ten drugs on board.
void give_pushes(Api& api) {
  for (const auto& p : kPushes) api.call("push_dose", json::array({p[0], std::stod(p[1])}));
}

// A bridge on the manual clock with zero noise, the busy case loaded from a folder of its own,
// care assumed, then charted and adjusted for two hours: the trend, the event log and the
// proctor's log are all longer than the record shows.
// `every_kind`: the case whose objectives include an event and a log check; `charted`: false
// leaves the run at its start (care assumed, nothing else done).
std::unique_ptr<Api> busy_api(PushFn push = nullptr, RecordForm push_form = RecordForm::reply,
                              bool every_kind = false, bool charted = true) {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / fmt::format("tarnwell_record_bench_{}", ::getpid());
    fs::create_directories(d / "scenarios");
    std::ofstream(d / "scenarios" / "busy.json") << busy_scenario().dump();
    std::ofstream(d / "scenarios" / "busy_checks.json") << busy_scenario(true).dump();
    return d;
  }();
  ApiOptions options;
  options.resource_dir = dir;
  options.real_clock = false;
  options.noise = [] { return make_zero_noise(); };
  options.push = std::move(push);
  options.push_form = push_form;
  auto api = std::make_unique<Api>(std::move(options));
  api->call("load_scenario", json::array({every_kind ? "busy_checks.json" : "busy.json"}));
  api->call("start_sim");
  if (!charted) return api;
  for (size_t i = 0; i < TickEngine::kTrendShown + 10; ++i) {
    api->call("take_vitals");
    if (i % 4 == 0) api->call("instructor_adjust", json::array({"bp", i % 8 == 0 ? 1 : -1}));
    api->current_engine()->wake();
  }
  give_pushes(*api);
  return api;
}

// The pushes are given again (untimed) every few ticks, before they wear off.
constexpr int kPushEvery = 10;

// One tick as the window gets it: the stages, the record, and the record as the page's script.
void BM_BusyTickRecordPush(benchmark::State& state) {
  auto bytes = std::make_shared<size_t>(0);
  auto api = busy_api([bytes](const RecordText& record) {
    std::string script = push_script(record);
    *bytes = script.size();
    benchmark::DoNotOptimize(script);
  }, RecordForm::script);
  auto engine = api->current_engine();
  int ticks = 0;
  for (auto _ : state) {
    if (++ticks == kPushEvery) {
      state.PauseTiming();
      for (const auto& p : kPushes) engine->push_dose(p[0], json(std::stod(p[1])));
      ticks = 0;
      state.ResumeTiming();
    }
    engine->wake();
  }
  state.counters["script_bytes"] = static_cast<double>(*bytes);
}
BENCHMARK(BM_BusyTickRecordPush)->Name("busy/tick+record+push_script");

// The record alone: as text (pushes, console replies) and as json (Api callers).
void BM_BusyRecordText(benchmark::State& state) {
  auto api = busy_api();
  for (auto _ : state) {
    RecordText record = api->state_text();
    benchmark::DoNotOptimize(record);
  }
  state.counters["bytes"] = static_cast<double>(api->state_text().text.size());
}
BENCHMARK(BM_BusyRecordText)->Name("busy/Api.state_text");

void BM_BusyRecordJson(benchmark::State& state) {
  auto api = busy_api();
  for (auto _ : state) {
    json record = api->call("get_state");
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_BusyRecordJson)->Name("busy/Api.call(get_state)");

// A command's reply as the window sends it: the text the writer made (call_text), against the
// json answer dumped (what the window sent before). set_pads stands for every command that
// changes something and answers with the record.
void BM_BusyReplyText(benchmark::State& state, const char* name, json args) {
  auto api = busy_api();
  for (auto _ : state) {
    std::string text = api->call_text(name, args);
    benchmark::DoNotOptimize(text);
  }
}
void BM_BusyReplyJsonDumped(benchmark::State& state, const char* name, json args) {
  auto api = busy_api();
  for (auto _ : state) {
    std::string text = api->call(name, args).dump(-1, ' ', false, json::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK_CAPTURE(BM_BusyReplyText, get_state, "get_state", json::array())->Name("busy/reply_text(get_state)");
BENCHMARK_CAPTURE(BM_BusyReplyJsonDumped, get_state, "get_state", json::array())
    ->Name("busy/reply_json_dumped(get_state)");
BENCHMARK_CAPTURE(BM_BusyReplyText, set_pads, "set_pads", json::array({true}))->Name("busy/reply_text(set_pads)");
BENCHMARK_CAPTURE(BM_BusyReplyJsonDumped, set_pads, "set_pads", json::array({true}))
    ->Name("busy/reply_json_dumped(set_pads)");

// The debrief's objectives after state.range(0) simulated minutes of a busy run pushed to the
// window (a check of every kind: values, an event, a log): the answer reports each check's
// running verdict, so it costs as much at the end of a four-hour run as at its start.
void BM_BusyObjectivesAfter(benchmark::State& state) {
  auto api = busy_api([](const RecordText&) {}, RecordForm::script, true, false);
  auto engine = api->current_engine();
  give_pushes(*api);
  for (int ticks = 1; engine->clock_minute() < static_cast<double>(state.range(0)); ++ticks) {
    if (ticks % kPushEvery == 0)
      for (const auto& p : kPushes) engine->push_dose(p[0], json(std::stod(p[1])));
    engine->wake();
  }
  for (auto _ : state) {
    json answer = api->call("get_objectives");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["sim_minute"] = engine->clock_minute();
}
BENCHMARK(BM_BusyObjectivesAfter)->Name("busy/get_objectives_after_minutes")->Arg(1)->Arg(240);

// What judging the objectives adds to one pushed record: a check of every kind (values, an event,
// a log) read from the busy record's script text and the engine's news.
void BM_BusyObjectivesObserve(benchmark::State& state) {
  auto api = busy_api(nullptr, RecordForm::reply, true);
  auto engine = api->current_engine();
  json doc = busy_scenario(true);
  std::vector<std::string> titles;
  for (const json& e : doc["events"]) titles.push_back(e["title"]);
  LiveObjectives live(parse_success_checks(doc), titles);
  RecordText record = with_true_member(engine->state_text(), "loaded");
  std::string script;
  append_script_form(script, record.text);
  const RecordText pushed{script, RecordForm::script};
  for (auto _ : state) live.observe(pushed, *engine);
}
BENCHMARK(BM_BusyObjectivesObserve)->Name("busy/objectives_observe");

// Headless: the console's `tick n` with n = state.range(0) (a wake of the current engine n
// times, then the record as the reply), from a fresh busy bridge each time. Reports simulated
// minutes per wall second.
void BM_BusyHeadlessMinutes(benchmark::State& state) {
  const int64_t n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto api = busy_api();
    state.ResumeTiming();
    for (int64_t i = 0; i < n; ++i)
      if (auto engine = api->current_engine()) engine->wake();
    RecordText reply = api->state_text();
    benchmark::DoNotOptimize(reply);
    state.PauseTiming();
    api.reset();
    state.ResumeTiming();
  }
  state.counters["sim_min_per_s"] =
      benchmark::Counter(static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BusyHeadlessMinutes)->Name("busy/headless_tick_n")->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnwell
