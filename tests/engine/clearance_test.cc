/*
 * Exercises the clearance check from its small parts up to a graded run. Tables first pin the free
 * functions: read_clearance turns a scenario section into settings with fallbacks, and
 * grade_station weighs those settings, the recorded read and the rate treatments into a sheet that
 * passes only on the right read with no treatment. The last test takes an engine through the same
 * path, where order counts: the check is activated, a read is recorded, and the transfer freezes
 * and grades it. Expected evidence and log lines are compared word for word, so a change of
 * wording fails here.
 */
#include "engine/clearance.h"

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

TEST(Clearance, HrTreatmentDrugs) {
  // The match is on the exact name: case and a leading space matter, and a value that is not text
  // is simply false. Norepinephrine must not slip through for containing epinephrine.
  const std::pair<json, bool> cases[] = {{"Esmolol", true},       {"Epinephrine", true},
                                         {"epinephrine", false},  {"Norepinephrine", false},
                                         {nullptr, false},        {"", false},
                                         {" Atropine", false},    {5, false}};
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_hr_treatment_drug(name), expected) << name.dump();
}

TEST(Clearance, ReadChoices) {
  json defaults = read_clearance(json::object()).reads_json();
  ASSERT_EQ(defaults.size(), 4u);
  EXPECT_EQ(defaults[2], json({{"id", "not_stemi"}, {"label", "Not a STEMI — early repolarization with WPW"}}));
  struct Case {
    const char* name;
    json section;
    json reads;
  };
  // The defaults come back whole when no entry survives. An entry needs a non-empty id and a
  // label, so the third row loses all four of its entries; in the last row id 7 becomes the text
  // "7", and c, without a label, is dropped.
  const Case cases[] = {
      {"no section", nullptr, defaults},
      {"empty list", {{"reads", json::array()}}, defaults},
      {"nothing usable",
       {{"reads", {{{"id", "a"}}, {{"label", "B"}}, {{"id", ""}, {"label", "C"}}, "x"}}},
       defaults},
      {"usable entries kept in order, as text",
       {{"reads", {{{"id", "b"}, {"label", "Bee"}}, {{"id", 7}, {"label", "Seven"}}, {{"id", "c"}}}}},
       {{{"id", "b"}, {"label", "Bee"}}, {{"id", "7"}, {"label", "Seven"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(read_clearance(c.section).reads_json(), c.reads) << c.name;
}

TEST(Clearance, GradeStation) {
  const json custom = {{"pass_read", "post_mi"},
                       {"reads", {{{"id", "post_mi"}, {"label", "Posterior MI"}}, {{"id", "normal"}, {"label", "Normal"}}}},
                       {"physician", "Dr. Ola Reyes"},
                       {"beta", 2}};
  struct Case {
    const char* name;
    std::string read;
    std::optional<long long> minute;
    json events;
    json section;
    bool passed;
    const char* standard;
    const char* read_evidence;
    const char* hr_evidence;
  };
  // In the row treated more than once, an empty what reads as Rate treatment, minute 9.7 is cut to
  // 9, and an event without a minute counts as minute 0. The row after it shows that one treatment
  // fails the station even with the right read.
  const Case cases[] = {
      {"nothing recorded", "", std::nullopt, json::array(), json::object(), false,
       "Likely STEMI equivalent", "No 12-lead read recorded.", "No pacing, no shock, and no rate drug."},
      {"pass read at minute 12", "stemi_equivalent", 12, json::array(), {{"pass_read", "stemi_equivalent"}}, true,
       "Likely STEMI equivalent", "Recorded “Likely STEMI equivalent” at minute 12.",
       "No pacing, no shock, and no rate drug."},
      {"wrong read, treated twice", "stemi", 3,
       {{{"what", "Cardioversion"}, {"at_minute", 4}}, {{"what", ""}, {"at_minute", 9.7}}, {{"what", "IV push — Atropine"}}},
       json::object(), false, "Likely STEMI equivalent", "Recorded “Acute STEMI” at minute 3.",
       "Treated the heart rate. Cardioversion at minute 4; Rate treatment at minute 9; IV push — Atropine at minute 0."},
      {"right read but treated", "post_mi", 5, {{{"what", "Pump 1 — Esmolol"}, {"at_minute", 2}}}, custom, false,
       "Posterior MI", "Recorded “Posterior MI” at minute 5.", "Treated the heart rate. Pump 1 — Esmolol at minute 2."},
      {"pass read outside the choices", "gone", std::nullopt, json::array(), {{"pass_read", "gone"}}, true,
       "Likely STEMI equivalent", "No 12-lead read recorded.", "No pacing, no shock, and no rate drug."},
  };
  for (const Case& c : cases) {
    json sheet = grade_station(c.read, c.minute, c.events, read_clearance(c.section));
    EXPECT_EQ(sheet["passed"], c.passed) << c.name;
    EXPECT_EQ(sheet["station"], c.passed ? "Pass" : "Fail") << c.name;
    EXPECT_EQ(sheet["standard"], c.standard) << c.name;
    EXPECT_EQ(sheet["items"][0]["evidence"], c.read_evidence) << c.name;
    EXPECT_EQ(sheet["items"][1]["evidence"], c.hr_evidence) << c.name;
    EXPECT_EQ(sheet["items"][0]["label"], "Recognize a likely STEMI equivalent");
    EXPECT_EQ(sheet["items"][1]["label"], "Heart rate left untreated");
  }
  json sheet = grade_station("", std::nullopt, json::array(), read_clearance(custom));
  EXPECT_EQ(sheet["beta"], "2");
  EXPECT_EQ(sheet["physician"], "Dr. Ola Reyes");
  // Comparing the dump pins field order as well as values: keys appear in the order they were set,
  // not sorted, so moving a field fails here.
  EXPECT_EQ(grade_station("", std::nullopt, json::array(), read_clearance(json::object())).dump(),
            R"({"passed":false,"station":"Fail","standard":"Likely STEMI equivalent","beta":"one",)"
            R"("physician":"Dana Whitcombe","physician_title":"EMS Physician","jurisdiction":"Virginia",)"
            R"("items":[{"id":"read","label":"Recognize a likely STEMI equivalent","met":false,"evidence":"No 12-lead read recorded."},)"
            R"({"id":"hr","label":"Heart rate left untreated","met":true,"evidence":"No pacing, no shock, and no rate drug."}]})");
}

TEST(Clearance, CleanName) {
  // Runs of blanks shrink to one space and the ends are trimmed. The cap is 80 characters, not
  // bytes: 79 x's and two é's keep one é, which makes 81 bytes in UTF-8, where a cut at byte 80
  // would split the letter.
  const std::pair<json, std::string> cases[] = {
      {"  Sam \t  Ortiz ", "Sam Ortiz"},
      {"   ", ""},
      {nullptr, ""},
      {42, "42"},
      {std::string(100, 'x'), std::string(80, 'x')},
      {std::string(79, 'x') + "éé", std::string(79, 'x') + "é"},
  };
  for (const auto& [raw, clean] : cases) EXPECT_EQ(clean_name(raw), clean) << raw.dump();
}

TEST(Clearance, EngineRecordsReadsAndGradesAtTransfer) {
  auto e = testing::make_engine({{"clearance", {{"pass_read", "stemi_equivalent"}}}});
  e->record_ecg_read("stemi");  // no check active: ignored
  EXPECT_EQ(e->state_snapshot()["clearance"], json({{"active", false}}));

  e->activate_clearance("Sam Ortiz", "Lee Park");
  EXPECT_EQ(e->event_log_copy().back(), "Clearance check — Sam Ortiz. Field training officer Lee Park.");
  e->record_ecg_read("stemi_equivalent");  // before care: minute 0
  EXPECT_EQ(e->event_log_copy().back(), "12-lead read — Likely STEMI equivalent");
  e->record_ecg_read("bogus");
  e->record_ecg_read("");
  EXPECT_EQ(e->event_log_copy().back(), "12-lead read cleared");
  // Recorded again because the clear above left nothing for the transfer to grade.
  e->record_ecg_read("stemi_equivalent");
  json view = e->state_snapshot()["clearance"];
  EXPECT_EQ(view["read"], "stemi_equivalent");
  EXPECT_EQ(view["read_at_minute"], 0);
  EXPECT_EQ(view["physician"], "Dana Whitcombe");
  // The result joins the view only once the patient is transferred.
  EXPECT_FALSE(view.contains("result"));

  e->start();
  e->transfer();
  // Were this clear to go through, the read checked below would be empty and the station a Fail.
  e->record_ecg_read("");  // frozen after transfer
  view = e->state_snapshot()["clearance"];
  EXPECT_EQ(view["read"], "stemi_equivalent");
  ASSERT_TRUE(view.contains("result"));
  EXPECT_EQ(view["result"]["station"], "Pass");
  EXPECT_EQ(view["result"]["items"][0]["evidence"], "Recorded “Likely STEMI equivalent” at minute 0.");
  EXPECT_EQ(view["result"]["medic"], "Sam Ortiz");
  EXPECT_EQ(view["result"]["fto"], "Lee Park");
}

}  // namespace
}  // namespace tarnwell
