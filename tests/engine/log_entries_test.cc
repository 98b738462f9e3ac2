// Log entries: every line of both logs has an entry whose code and parameters say what the line
// says, in the record beside the texts and in inspect with them.
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::make_engine;

json described_event(double at, const char* title, const json& extra = json::object()) {
  json e = {{"at_minute", at}, {"title", title}, {"description", "d"}};
  for (auto it = extra.begin(); it != extra.end(); ++it) e[it.key()] = it.value();
  return e;
}

// A short run that writes the main kinds of line: an event skipped by its test and one fired, a
// pump started, a push given and one refused, a shock without pads and with them, pacing, vitals.
std::shared_ptr<TickEngine> short_run() {
  auto e = make_engine({{"events", {described_event(1, "Brady check", {{"skip_if_hr_at_most", 200}}), described_event(2, "Drop"), described_event(30, "Later")}}});
  e->start();
  e->set_pump("pump1", {{"drug", "Norepinephrine"}, {"dose", 0.1}, {"running", true}});
  e->push_dose("Fentanyl", 50);
  e->push_dose("Fentanyl", 5000);
  e->push_dose("Nothing", 1);
  e->defibrillate(200);
  e->set_pads(true);
  e->cardiovert(100);
  e->set_pacing(true, 70, 80);
  for (int i = 0; i < 3; ++i) e->wake();
  e->take_vitals();
  e->skip_next_event();
  e->transfer();
  return e;
}

// The first entry with `code` (and, when given, a parameter of that value), or null.
json find_entry(const json& entries, std::string_view code, const char* key = nullptr, const json& value = nullptr) {
  for (const json& x : entries)
    if (x["code"] == code && (!key || x["params"].value(key, json()) == value)) return x;
  return nullptr;
}

TEST(LogEntries, MainCodesCarryTheirParameters) {
  auto e = short_run();
  const json entries = e->inspect()["log_entries"];
  struct Case {
    const char* code;
    const char* audience;
    json params;  // the members the entry must have, with these values
    const char* text;
  };
  const Case cases[] = {
      {"scenario_loaded", "crew", {{"title", "Test case"}, {"manual", false}}, "Scenario loaded — Test case (AUTO)"},
      {"care_assumed", "crew", json::object(), "Care assumed — clock running"},
      {"pump_started", "crew", {{"pump", "Pump 1"}, {"drug", "Norepinephrine"}}, nullptr},
      {"push_given", "crew", {{"drug", "Fentanyl"}, {"dose", 50.0}, {"unit", "mcg"}}, "IV push — Fentanyl 50 mcg"},
      {"push_refused", "crew", {{"drug", "Fentanyl"}, {"reason", "out_of_range"}}, nullptr},
      {"push_refused", "crew", {{"drug", "Nothing"}, {"reason", "not_in_box"}}, "That med is not in the push-dose box"},
      {"defibrillation", "crew", {{"joules", 200}, {"outcome", "no_pads"}}, "Defibrillation 200 J — pads are not on"},
      {"defibrillation", "proctor", {{"joules", 200}, {"outcome", "no_pads"}}, "Defibrillation 200 J — pads are not on"},
      {"pads_on", "crew", json::object(), "Defib pads on"},
      {"cardioversion", "crew", {{"joules", 100}, {"rhythm", "NSR"}, {"outcome", "sinus"}},
       "Sync 100 J — sinus rhythm. Nothing to cardiovert. He is awake."},
      {"pacing_on", "crew", {{"rate", 70}, {"ma", 80}}, "Pacing on — 70/min at 80 mA"},
      {"pace_status", "crew", {{"status", "inhibited"}}, "Pacing — inhibited. Intrinsic rate is above the set rate."},
      {"event_skipped", "proctor", {{"index", 0}, {"title", "Brady check"}, {"by", "condition"}}, nullptr},
      {"event_fired", "crew", {{"index", 1}, {"title", "Drop"}}, "[t+2m] Drop: d"},
      {"vitals_taken", "crew", json::object(), nullptr},
      {"care_transferred", "proctor", json::object(), nullptr},
  };
  for (const Case& c : cases) {
    json found = nullptr;
    for (const json& x : entries) {
      if (x["code"] != c.code || x["audience"] != c.audience) continue;
      bool all = true;
      for (auto it = c.params.begin(); it != c.params.end(); ++it)
        all = all && x["params"].value(it.key(), json()) == it.value();
      if (all) {
        found = x;
        break;
      }
    }
    ASSERT_FALSE(found.is_null()) << c.code << " " << c.params.dump();
    if (c.text) {
      EXPECT_EQ(found["text"], c.text) << c.code;
    }
  }
  // A skip's reasons name the test that held and the value it saw, as the text says it.
  const json skipped = find_entry(entries, "event_skipped", "by", "condition");
  const json reason = skipped["params"]["reasons"][0];
  EXPECT_EQ(reason["reason"], "hr_at_most");
  EXPECT_EQ(skipped["text"], fmt::format("[t+1m] Brady check skipped — HR already {}", reason["hr"].get<long long>()));
  EXPECT_EQ(skipped["params"]["why"], fmt::format("HR already {}", reason["hr"].get<long long>()));
  EXPECT_EQ(skipped["stamp"], "t+1m");
  // The proctor's own skip has no reasons but its hand.
  const json by_hand = find_entry(entries, "event_skipped", "by", "proctor");
  EXPECT_EQ(by_hand["params"], json({{"index", 2}, {"title", "Later"}, {"by", "proctor"}, {"reasons", json::array()},
                                     {"why", "by the proctor"}}));
}

TEST(LogEntries, TextsAndSequenceNumbersLineUpWithTheLogs) {
  auto e = short_run();
  const json record = e->state_snapshot();
  const json inspected = e->inspect();
  struct Case {
    const char* name;
    json log;
    json entries;
    std::vector<std::string> all_lines;
    size_t shown;
  };
  const Case cases[] = {
      {"crew", record["log"], record["log_entries"], e->event_log_copy(), Engine::kLogShown},
      {"proctor", record["instructor"]["log"], record["instructor"]["log_entries"], e->instructor_log_copy(),
       Engine::kInstructorLogShown},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.entries.size(), c.log.size()) << c.name;
    EXPECT_EQ(c.log.size(), std::min(c.shown, c.all_lines.size())) << c.name;
    long long last = 0;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      const json& x = c.entries[i];
      EXPECT_EQ(x["audience"], c.name) << c.name << " " << i;
      EXPECT_GT(x["seq"].get<long long>(), last) << c.name << " " << i;
      last = x["seq"].get<long long>();
      // The same entry, with its text, in inspect: the text is the record's line beside it.
      json with_text = nullptr;
      for (const json& y : inspected["log_entries"])
        if (y["seq"] == x["seq"]) with_text = y;
      ASSERT_FALSE(with_text.is_null()) << c.name << " " << i;
      EXPECT_EQ(with_text["text"], c.log[i]) << c.name << " " << i;
      EXPECT_EQ(with_text["code"], x["code"]) << c.name << " " << i;
    }
  }
  // inspect holds every line of both logs once, numbered 1, 2, 3... in the order written.
  const json all = inspected["log_entries"];
  EXPECT_EQ(all.size(), e->event_log_copy().size() + e->instructor_log_copy().size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]["seq"], static_cast<long long>(i + 1)) << i;
  // A line written to both logs (a therapy note) has two entries in a row.
  const json crew = find_entry(all, "pads_on");
  ASSERT_FALSE(crew.is_null());
  const json proctor = all[crew["seq"].get<size_t>()];
  EXPECT_EQ(proctor["code"], "pads_on");
  EXPECT_EQ(proctor["audience"], "proctor");
  // Minutes are the run's, not read back from any text.
  EXPECT_EQ(find_entry(all, "event_fired")["minute"], 2.0);
}

TEST(LogEntries, EveryCodeHasItsOwnName) {
  std::set<std::string_view> names(kLogCodeNames.begin(), kLogCodeNames.end());
  EXPECT_EQ(names.size(), kLogCodeNames.size());
  EXPECT_EQ(log_code_name(LogCode::event_skipped), "event_skipped");
  EXPECT_EQ(log_code_name(LogCode::embolus), "embolus");
}

TEST(LogEntries, PaceStatusTravelsInTheTherapyBlock) {
  auto e = make_engine();
  e->start();
  EXPECT_EQ(e->state_snapshot()["therapy"]["pace_status"], "");
  e->set_pads(true);
  e->set_pacing(true, 70, 80);
  EXPECT_EQ(e->state_snapshot()["therapy"]["pace_status"], "inhibited");
  e->set_pacing(false);
  EXPECT_EQ(e->state_snapshot()["therapy"]["pace_status"], "off");
}

}  // namespace
}  // namespace tarnwell
