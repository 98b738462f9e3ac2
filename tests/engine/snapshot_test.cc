/*
 * Checks what the engine reports to its readers: the state record, charted vitals, the trend, log
 * lines, instructor overrides and the proctor guide. The tests issue commands such as
 * take_vitals() or manual_adjust() and then read state_snapshot(), the two logs or
 * instructor_guide_payload(). Charting is a separate step from simulating: ticks advance the
 * patient, but the vitals and trend fill when a check or an override is made. A callback set with
 * set_on_tick() counts how often the engine pushes its state. Several checks compare exact text,
 * so key order, rounding and number format belong to the contract.
 */
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::make_engine;

// Returns the keys in iteration order. This tests the order of the record because json here keeps
// insertion order; a sorting object type would return them alphabetically and the expected lists
// would not match.
std::vector<std::string> keys_of(const json& o) {
  std::vector<std::string> keys;
  for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(StateRecord, KeysInOrderAndNothingChartedBeforeAVitalsCheck) {
  auto e = make_engine();
  e->start();
  // Five ticks pass without a check, to show that time alone charts nothing.
  for (int i = 0; i < 5; ++i) e->wake();
  json s = e->state_snapshot();
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{
                            "sim_minute", "patient", "vent", "pumps", "trend", "log", "log_entries", "running",
                            "care_assumed", "transferred", "manual_mode", "clock", "instructor",
                            "level", "clearance", "vitals", "labs", "ecg_12lead",
                            "general_impression", "therapy", "oxygen", "spo2_drill", "room_air_spo2",
                            "albuterol_neb", "pushes"}));
  EXPECT_TRUE(s["vitals"].is_null());
  EXPECT_TRUE(s["trend"].empty());
  EXPECT_EQ(s["patient"]["ecg"], "NSR");
  EXPECT_FALSE(s["patient"]["vented"]);
  // The patient record keeps the rass key with a null value when he is not ventilated. The charted
  // vitals leave the key out instead, so readers of the two must test for it differently.
  EXPECT_TRUE(s["patient"].contains("rass"));
  EXPECT_TRUE(s["patient"]["rass"].is_null());
  EXPECT_EQ(s["labs"], json({{"k_meq", 4.0}, {"glucose_mgdl", 110}}));
  EXPECT_EQ(s["clock"], json({{"tick_interval_sec", 30.0}, {"sim_minutes_per_tick", 1.0}}));
}

// Vitals can be taken before start(), and each check adds a log line, so 40 checks overfill the 30
// line window. The last line must match the full log, which shows that the oldest lines are the
// ones dropped.
TEST(StateRecord, LogShowsTheNewestThirtyLines) {
  auto e = make_engine();
  for (int i = 0; i < 40; ++i) e->take_vitals();
  json log = e->state_snapshot()["log"];
  ASSERT_EQ(log.size(), 30u);
  EXPECT_EQ(log.back(), e->event_log_copy().back());
}

TEST(Vitals, CheckAtTheBedsideIsChartedAndPushed) {
  auto e = make_engine({{"starting_patient", {{"sbp", 120}, {"dbp", 80}}}});
  int pushes = 0;
  e->set_on_tick([&](const json&) { ++pushes; });
  e->take_vitals();
  EXPECT_EQ(pushes, 1);
  json s = e->state_snapshot();
  // Comparing the dumped text also catches a change between 93 and 93.0, which json equality would
  // let pass. At 120/80 the MAP is 93.33: the vitals round it to a whole 93, while the trend keeps
  // one decimal, 93.3.
  EXPECT_EQ(s["vitals"].dump(),
            R"({"hr":88,"sbp":120,"dbp":80,"map":93,"spo2":97,"rr":16,"etco2":38,"temp_c":37.0,"gcs":15,"vented":false,"ecg":"NSR","at_minute":0.0})");
  ASSERT_EQ(s["trend"].size(), 1u);
  EXPECT_EQ(s["trend"][0].dump(),
            R"({"sim_minute":0.0,"hr":88.0,"map":93.3,"spo2":97.0,"etco2":38.0,"rr":16.0,"k_meq":4.0,"glucose_mgdl":110.0})");
  EXPECT_EQ(e->event_log_copy().back(),
            "Vitals at t+0 min — HR 88  120/80 (MAP 93)  SpO2 97  RR 16  EtCO2 38  T 37.0  GCS 15  NSR");
}

// A fractional score is charted as it stands, and a whole one is written without a decimal point.
// Rounding 13.5 here would hide the value that the engine really holds.
TEST(Vitals, GcsIsShownAsHeld) {
  struct Case {
    double gcs;
    const char* shown;
    const char* line_end;
  };
  // At the bedside no tick has rounded the starting score yet.
  const Case cases[] = {{14, "14", "GCS 14  NSR"}, {13.5, "13.5", "GCS 13.5  NSR"}, {12.5, "12.5", "GCS 12.5  NSR"}};
  for (const Case& c : cases) {
    auto e = make_engine({{"starting_patient", {{"gcs", c.gcs}}}});
    e->take_vitals();
    EXPECT_EQ(e->state_snapshot()["vitals"]["gcs"].dump(), c.shown) << c.gcs;
    std::string line = e->event_log_copy().back();
    // Compares just the end of the line, where the score and rhythm stand, so the other vitals do
    // not matter to this test.
    EXPECT_EQ(line.substr(line.size() - std::string(c.line_end).size()), c.line_end) << c.gcs;
  }
}

// A ventilated patient is charted with RASS in place of GCS, and pain appears when he has a score.
// With the ventilator on, the rate shown is 14, not the patient's own 16. Halves round to even:
// 120.5 gives 120, 78.5 gives 78, their MAP of 92.5 gives 92, pain 6.5 gives 6, and 37.25 gives
// 37.2.
TEST(Vitals, LineByPatient) {
  struct Case {
    const char* name;
    json extra;
    const char* line;
    json rass;  // null: no rass key
    json pain;  // null: no pain key
  };
  const Case cases[] = {
      {"ventilated, GCS 10",
       {{"starting_patient", {{"gcs", 10}, {"on_vent", true}}}},
       "Vitals at t+0 min — HR 88  118/76 (MAP 90)  SpO2 97  RR 16  EtCO2 38  T 37.0  RASS -3  NSR",
       -3, nullptr},
      {"ventilator on, GCS 4",
       {{"starting_patient", {{"gcs", 4}}}, {"starting_vent", {{"on", true}}}},
       "Vitals at t+0 min — HR 88  118/76 (MAP 90)  SpO2 97  RR 14  EtCO2 38  T 37.0  RASS -5  NSR",
       -5, nullptr},
      {"not ventilated, GCS 10",
       {{"starting_patient", {{"gcs", 10}}}},
       "Vitals at t+0 min — HR 88  118/76 (MAP 90)  SpO2 97  RR 16  EtCO2 38  T 37.0  GCS 10  NSR",
       nullptr, nullptr},
      {"pain ties to even, map 92.5, temp 37.25",
       {{"starting_patient", {{"pain", 6.5}, {"sbp", 120.5}, {"dbp", 78.5}, {"temp_c", 37.25}}},
        {"ecg_12lead", {{"rhythm", "Atrial fibrillation"}}}},
       "Vitals at t+0 min — HR 88  120/78 (MAP 92)  SpO2 97  RR 16  EtCO2 38  T 37.2  GCS 15  A-fib  Pain 6/10",
       nullptr, 6},
  };
  for (const Case& c : cases) {
    auto e = make_engine(c.extra);
    e->take_vitals();
    json v = e->state_snapshot()["vitals"];
    EXPECT_EQ(e->event_log_copy().back(), c.line) << c.name;
    EXPECT_EQ(v.contains("rass"), !c.rass.is_null()) << c.name;
    if (!c.rass.is_null()) {
      EXPECT_EQ(v["rass"], c.rass) << c.name;
    }
    EXPECT_EQ(v.contains("pain"), !c.pain.is_null()) << c.name;
    if (!c.pain.is_null()) {
      EXPECT_EQ(v["pain"], c.pain) << c.name;
    }
  }
}

// Bands of GCS map to one RASS step each: 15 is 0, 14 is -1, 12 to 13 is -2, 9 to 11 is -3, 6 to 8
// is -4 and 3 to 5 is -5. A fractional 14.4 falls in with 14. The patient is on a ventilator
// because otherwise the value would be null.
TEST(Vitals, RassFromGcs) {
  const std::pair<double, int> cases[] = {{15, 0},  {14.4, -1}, {14, -1}, {13, -2}, {12, -2},
                                          {11, -3}, {9, -3},    {8, -4},  {6, -4},  {5, -5}, {3, -5}};
  for (auto [gcs, rass] : cases) {
    auto engine = make_engine({{"starting_patient", {{"on_vent", true}, {"gcs", gcs}}}});
    EXPECT_EQ(engine->state_snapshot()["patient"]["rass"], rass) << gcs;
  }
}

TEST(Vitals, TrendKeepsThreeHundredAndShowsOneHundredTwenty) {
  auto e = make_engine();
  e->start();
  for (int i = 0; i < 301; ++i) {
    e->take_vitals();
    // One tick after the first check puts that point at minute 0 and the other 300 at minute 1, so
    // the oldest point can be told from the rest.
    if (i == 0) e->wake();
  }
  json s = e->state_snapshot();
  ASSERT_EQ(s["trend"].size(), 120u);
  EXPECT_EQ(s["trend"].back()["sim_minute"], 1.0);
  EXPECT_EQ(e->inspect()["sim_minute"], 1.0);
}

// A pressure override adds the same amount to systolic and diastolic, so the MAP moves by that
// amount too: 118/76 plus 10 is 128/86, from MAP 90 to 100. The results are held at 260 and 180,
// which is why +200 reports a MAP of 206.7 and not 290. A rate of 90.5 is kept in full although
// the message rounds it to 90.
TEST(Override, MovesPressureOrRateAndSaysSo) {
  struct Case {
    const char* kind;
    double delta;
    const char* message;
    double sbp, dbp, hr;
  };
  const Case cases[] = {
      {"bp", 10, "[t+0m] Instructor override: BP/MAP +10 → now MAP 100.0", 128, 86, 88},
      {"bp", 0, "[t+0m] Instructor override: BP/MAP +0 → now MAP 90.0", 118, 76, 88},
      {"hr", -15, "[t+0m] Instructor override: HR -15 → now 73", 118, 76, 73},
      {"hr", 2.5, "[t+0m] Instructor override: HR +2.5 → now 90", 118, 76, 90.5},
      {"bp", 200, "[t+0m] Instructor override: BP/MAP +200 → now MAP 206.7", 260, 180, 88},
  };
  for (const Case& c : cases) {
    auto e = make_engine();
    e->start();
    int pushes = 0;
    e->set_on_tick([&](const json&) { ++pushes; });
    e->manual_adjust(c.kind, c.delta);
    json s = e->state_snapshot();
    EXPECT_EQ(e->event_log_copy().back(), c.message) << c.message;
    // The proctor's log carries the same line with a suffix that marks it as an override.
    EXPECT_EQ(e->instructor_log_copy().back(), std::string(c.message) + " (bailout/override)");
    EXPECT_EQ(s["patient"]["sbp"], c.sbp) << c.message;
    EXPECT_EQ(s["patient"]["dbp"], c.dbp) << c.message;
    EXPECT_EQ(s["patient"]["hr"], c.hr) << c.message;
    // An override charts a trend point and pushes once, even when the change is 0, so readers see
    // it without waiting for a tick.
    EXPECT_EQ(s["trend"].size(), 1u);
    EXPECT_EQ(pushes, 1);
  }
}

TEST(Override, RefusedAtTheBedsideAndUnknownKindFails) {
  auto e = make_engine();
  int pushes = 0;
  e->set_on_tick([&](const json&) { ++pushes; });
  e->manual_adjust("bp", 10);
  e->manual_adjust("x", 10);  // the care guard comes first
  EXPECT_EQ(pushes, 0);
  EXPECT_EQ(e->event_log_copy().size(), 2u);
  e->start();
  try {
    e->manual_adjust("x", 10);
    // Reached if no exception is thrown, so accepting an unknown kind fails the test.
    FAIL();
  } catch (const CommandError& err) {
    EXPECT_STREQ(err.what(), "Unknown manual_adjust kind: x");
  }
  EXPECT_EQ(pushes, 0);
  e->take_vitals();  // the lock was released
  EXPECT_EQ(pushes, 1);
}

// A scenario without a guide still gets the full set of keys, with empty or null values, so a
// reader need not test for missing ones.
TEST(ProctorGuide, DefaultsAndTimeline) {
  auto bare = make_engine();
  json g = bare->instructor_guide_payload();
  EXPECT_EQ(keys_of(g), (std::vector<std::string>{"manual_mode", "open_state", "how_to_run", "why_auto",
                                                  "objectives", "success_criteria", "bailout",
                                                  "briefing_proctor", "current", "next", "events", "log",
                                                  "log_entries"}));
  EXPECT_EQ(g["open_state"], json::object());
  EXPECT_TRUE(g["current"].is_null());
  EXPECT_TRUE(g["next"].is_null());
  EXPECT_EQ(g["events"], json::array());
  EXPECT_EQ(g["how_to_run"], "");
  EXPECT_EQ(g["success_criteria"], json::array());

  // A braced list of string and value pairs becomes a json object, while the outer braces around
  // the two events make an array. Removing a pair of braces would change the structure without a
  // compile error.
  auto e = make_engine({{"instructor_guide", {{"open_state", {{"monitor", "ST 118"}}}, {"bailout", "B"}}},
                        {"events", {{{"at_minute", 6}, {"title", "First"}}, {{"at_minute", 9}, {"title", "Second"}}}}});
  g = e->instructor_guide_payload();
  // Before any event has come due, current shows the opening state and next is the earlier event,
  // at minute 6.
  EXPECT_EQ(g["current"], json({{"monitor", "ST 118"}}));
  EXPECT_EQ(g["next"]["title"], "First");
  EXPECT_EQ(g["events"].size(), 2u);
  EXPECT_EQ(g["bailout"], "B");
  EXPECT_EQ(e->state_snapshot()["instructor"], g);
}

// Missing and null are kept apart for the texts: a missing text becomes "", but a null one stays
// null. The list and the object have no such distinction, and null becomes [] or {}. An empty
// opening state leaves current null instead of {}.
TEST(ProctorGuide, GuideTextsAsGiven) {
  struct Case {
    const char* name;
    json guide;
    json how_to_run, why_auto, bailout, success_criteria, open_state, current;
  };
  const Case cases[] = {
      {"missing texts", json::object(), "", "", "", json::array(), json::object(), nullptr},
      {"texts given as null",
       {{"how_to_run", nullptr}, {"why_auto", nullptr}, {"bailout", nullptr},
        {"success_criteria", nullptr}, {"open_state", nullptr}},
       nullptr, nullptr, nullptr, json::array(), json::object(), nullptr},
      {"texts given", {{"how_to_run", "H"}, {"why_auto", ""}, {"bailout", "B"}}, "H", "", "B",
       json::array(), json::object(), nullptr},
  };
  for (const Case& c : cases) {
    json g = make_engine({{"instructor_guide", c.guide}})->instructor_guide_payload();
    EXPECT_EQ(g["how_to_run"], c.how_to_run) << c.name;
    EXPECT_EQ(g["why_auto"], c.why_auto) << c.name;
    EXPECT_EQ(g["bailout"], c.bailout) << c.name;
    EXPECT_EQ(g["success_criteria"], c.success_criteria) << c.name;
    EXPECT_EQ(g["open_state"], c.open_state) << c.name;
    EXPECT_EQ(g["current"], c.current) << c.name;
  }
}

// Repeated transfers are logged each time. With the load line at index 0 and the transfers at 1 to
// 24, the newest 20 of 25 entries begin at index 5.
TEST(ProctorGuide, LogShowsTheNewestTwentyEntries) {
  auto e = make_engine();
  for (int i = 0; i < 24; ++i) e->transfer();  // one proctor entry each, after the load line
  json log = e->instructor_guide_payload()["log"];
  ASSERT_EQ(log.size(), 20u);
  EXPECT_EQ(log.front(), e->instructor_log_copy()[5]);
}

}  // namespace
}  // namespace tarnwell
