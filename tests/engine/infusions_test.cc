/*
 * Drives pumps and IV pushes through a whole engine and checks the rates, doses, drug levels and
 * log lines that come out. Commands go in through set_pump and push_dose, wake moves time on by
 * one simulated minute, and results are read from the state snapshot, the logs and the inspection
 * data. Several tests count log lines to prove that a refused or ignored command leaves no trace.
 */
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::last_line;

// The index starts at zero, so pump1 is 0. The result is a copy, and a test must ask again after a
// command or a wake to see the change.
json pump_of(const std::shared_ptr<TickEngine>& e, int index) { return e->state_snapshot()["pumps"][index]; }

// Tests that look at the state before the start call make_engine directly instead.
std::shared_ptr<TickEngine> running_engine(const json& extra = json::object()) {
  auto e = make_engine(extra);
  e->start();
  return e;
}

TEST(Pumps, ChoosingADrugSetsItsFirstUnit) {
  auto e = running_engine();
  e->set_pump("pump1", {{"drug", "Norepinephrine"}});
  json p = pump_of(e, 0);
  EXPECT_EQ(p["program_unit"], "mcg/kg/min");
  EXPECT_EQ(p["program_mode"], "dose");
  EXPECT_EQ(p["rate_ml_hr"], 0.0);
  e->set_pump("pump2", {{"drug", "Normal Saline (0.9%)"}});
  EXPECT_EQ(pump_of(e, 1)["program_unit"], "mL/hr");
  EXPECT_EQ(pump_of(e, 1)["program_mode"], "volume");
  // An unknown drug name turns into "None", but the other keys in the same command still apply.
  e->set_pump("pump3", {{"drug", "Made-up drug"}, {"rate_ml_hr", 10}});
  EXPECT_EQ(pump_of(e, 2)["drug"], "None");
  EXPECT_EQ(pump_of(e, 2)["rate_ml_hr"], 10.0);
}

TEST(Pumps, DoseRateAndLogLines) {
  auto e = running_engine();
  e->set_pump("pump1", {{"drug", "Norepinephrine"}, {"dose", 0.1}});
  // At 80 kg and 16 mcg/mL, 0.1 mcg/kg/min is 0.1 × 80 × 60 ÷ 16 = 30 mL/hr.
  EXPECT_EQ(pump_of(e, 0)["rate_ml_hr"], 30.0);
  e->set_pump("pump1", {{"running", true}});
  EXPECT_EQ(last_line(e), "Pump 1 started — Norepinephrine 0.1 mcg/kg/min");
  e->set_pump("pump1", {{"dose", "0.2"}});
  EXPECT_EQ(last_line(e), "Pump 1 now 0.2 mcg/kg/min (60 mL/hr)");
  // Setting a rate switches the pump to volume mode and works the dose back from it, so the log
  // still speaks in dose units.
  e->set_pump("pump1", {{"rate_ml_hr", 30}});
  EXPECT_EQ(last_line(e), "Pump 1 rate now 0.1 mcg/kg/min");
  json p = pump_of(e, 0);
  EXPECT_EQ(p["program_mode"], "volume");
  EXPECT_EQ(p["programmed_dose"], 0.1);
  EXPECT_EQ(p["dose_per_min"], 0.1);
  EXPECT_EQ(p["infusing"], true);
  e->set_pump("pump1", json::parse(R"({"running": "0"})"));
  EXPECT_EQ(last_line(e), "Pump 1 stopped");

  e->set_pump("pump2", {{"drug", "Normal Saline (0.9%)"}, {"rate_ml_hr", 125}, {"running", 1}});
  EXPECT_EQ(last_line(e), "Pump 2 started — Normal Saline (0.9%) 125.0 mL/hr");
  // Counted here so that the two commands below, a pump with no drug and an unknown pump id, can
  // be shown to log nothing.
  size_t lines = e->event_log_copy().size();
  e->set_pump("pump3", {{"running", true}});  // drug "None" cannot run
  EXPECT_EQ(pump_of(e, 2)["running"], false);
  e->set_pump("pump9", {{"running", true}});
  EXPECT_EQ(e->event_log_copy().size(), lines);
}

// The 100 mL dose at 400 mL/hr runs 6.67 mL a minute, so it is still going after 14 wakes and ends
// on the 15th. Reaching the volume stops the pump without setting an error.
TEST(Pumps, BolusRunsItsVolumeAndStops) {
  auto e = running_engine();
  e->set_pump("pump1", {{"drug", "Acetaminophen IV"}, {"dose", 1000}, {"running", true}});
  json p = pump_of(e, 0);
  EXPECT_EQ(p["rate_ml_hr"], 400.0);
  EXPECT_EQ(p["vtbi_ml"], 100.0);
  EXPECT_EQ(p["bolus"], true);
  EXPECT_EQ(last_line(e), "Pump 1 started — Acetaminophen IV bolus 1000 mg over ~15 min");
  for (int i = 0; i < 14; ++i) e->wake();
  EXPECT_EQ(pump_of(e, 0)["running"], true);
  e->wake();
  EXPECT_EQ(last_line(e), "Pump 1 dose complete — Acetaminophen IV");
  p = pump_of(e, 0);
  EXPECT_EQ(p["running"], false);
  EXPECT_EQ(p["error"], "none");
  EXPECT_EQ(p["remaining_ml"], 0.0);
  e->set_pump("pump1", {{"running", true}});  // restarting a finished bolus ends at the next tick
  e->wake();
  EXPECT_EQ(last_line(e), "Pump 1 dose complete — Acetaminophen IV");
}

// At 10 mL a minute the 250 mL limit is met by the 25th wake. An empty bag is then what gets
// reported, and the pump shows an error instead of a completed dose.
TEST(Pumps, EmptyBagWinsOverVtbi) {
  auto e = running_engine({{"mode", "manual"}});
  e->set_pump("pump1", {{"drug", "Normal Saline (0.9%)"}, {"rate_ml_hr", 600}, {"vtbi_ml", 250}, {"running", true}});
  for (int i = 0; i < 25; ++i) e->wake();  // the pump stage runs in a manual case too
  EXPECT_EQ(last_line(e), "Pump 1 empty — Normal Saline (0.9%)");
  EXPECT_EQ(pump_of(e, 0)["error"], "empty_bag");
}

// A starting pump takes its drug, rate and running state from the case, while the given label and
// programme mode are ignored. An unknown drug leaves "None" with its rate kept, and the entry for
// pump9 causes no failure.
TEST(Pumps, StartingPumpsAndAlreadyInfusing) {
  auto e = make_engine({{"starting_patient", {{"weight_kg", 70}}},
                        {"starting_pumps",
                         {{{"id", "pump2"}, {"drug", "Norepinephrine"}, {"rate_ml_hr", 21}, {"running", true},
                           {"program_mode", "dose"}, {"label", "ignored"}},
                          {{"id", "pump4"}, {"drug", "Nope"}, {"rate_ml_hr", 5}},
                          {{"id", "pump9"}, {"drug", "Fentanyl"}}}}});
  json p = pump_of(e, 1);
  EXPECT_EQ(p["label"], "Pump 2");
  EXPECT_EQ(p["program_mode"], "volume");
  EXPECT_EQ(p["programmed_dose"], 0.08);  // 21 mL/hr × 16 mcg/mL ÷ 60 ÷ 70 kg
  EXPECT_EQ(pump_of(e, 3)["drug"], "None");
  EXPECT_EQ(pump_of(e, 3)["rate_ml_hr"], 5.0);
  EXPECT_EQ(e->event_log_copy()[1], "Already infusing — Pump 2: Norepinephrine @ 21 mL/hr");
  // A drug already infusing begins with plasma and effect site both at the full dose, with no tick
  // needed. A pump started later has to climb there.
  json levels = e->inspect()["pk"]["Norepinephrine"];
  EXPECT_EQ(levels["plasma"], 0.08);
  EXPECT_EQ(levels["site"], 0.08);
}

// A weight of zero is worked as 1 kg: 0.1 × 1 × 60 ÷ 16 = 0.375 mL/hr.
TEST(Pumps, ZeroWeightNeverGivesNanOrInfinity) {
  auto e = running_engine({{"starting_patient", {{"weight_kg", 0}}}});
  e->set_pump("pump1", {{"drug", "Norepinephrine"}, {"dose", 0.1}, {"running", true}});
  json p = pump_of(e, 0);
  EXPECT_EQ(p["rate_ml_hr"], 0.375);
  EXPECT_EQ(p["dose_per_min"], 0.1);
  EXPECT_EQ(p["display_dose"], 0.1);
}

// Five commands leave two entries: starting a rate drug and switching to another are noted, while
// a rate change or a stop and restart of the same drug adds none.
TEST(Pumps, RateDrugsAreNotedForTheClearanceCheck) {
  auto e = running_engine();
  e->set_pump("pump2", {{"drug", "Esmolol"}, {"rate_ml_hr", 10}, {"running", true}});
  e->set_pump("pump2", {{"rate_ml_hr", 20}});
  e->set_pump("pump2", {{"drug", "Diltiazem"}});  // a running rate drug switched to another
  e->set_pump("pump2", {{"running", false}});
  e->set_pump("pump2", {{"running", true}});
  EXPECT_EQ(e->inspect()["hr_treatments"],
            json::parse(R"([{"what":"Pump 2 — Esmolol","at_minute":0},{"what":"Pump 2 — Diltiazem","at_minute":0}])"));
}

TEST(Kinetics, InfusionLevelsRiseAndFall) {
  auto e = running_engine({{"mode", "auto"}});
  e->set_pump("pump1", {{"drug", "Norepinephrine"}, {"dose", 0.1}, {"running", true}});
  // The effect nears 0.1 in shrinking steps, one per minute. After the stop it falls from about
  // 0.097 to 0.083 in the first minute instead of dropping to zero.
  const double rising[] = {0.040, 0.069, 0.086, 0.094, 0.097};
  for (double expected : rising) {
    e->wake();
    EXPECT_NEAR(e->inspect()["effects"]["Norepinephrine"].get<double>(), expected, 0.0015);
  }
  e->set_pump("pump1", {{"running", false}});
  e->wake();
  EXPECT_NEAR(e->inspect()["pk"]["Norepinephrine"]["site"].get<double>(), 0.083, 0.0015);
}

TEST(PushDose, GivesLogsAndChecksRange) {
  auto e = make_engine();
  e->push_dose("Epinephrine", 10);  // at the bedside: nothing at all
  EXPECT_EQ(e->event_log_copy().size(), 2u);
  e->start();
  int pushes = 0;
  // Counts the listener's calls; the four accepted pushes below should reach it and the refused
  // ones should not.
  e->set_on_tick([&](const json&) { ++pushes; });
  struct Case {
    json drug;
    json dose;
    const char* line;  // null: no line
  };
  // Both ends of a range are allowed, so 1 and 100 mcg pass while 0.5 and 101 are refused with a
  // line. A dose that is not a number is dropped without any line. Accepted doses are shown to two
  // places at most.
  const Case cases[] = {
      {"Norepinephrine", 10, "That med is not in the push-dose box"},
      {nullptr, 10, "That med is not in the push-dose box"},
      {"Epinephrine", 0.5, "Epinephrine push must be 1–100 mcg"},
      {"Epinephrine", 101, "Epinephrine push must be 1–100 mcg"},
      {"Hydromorphone", 0, "Hydromorphone push must be 0.2–4 mg"},
      {"Epinephrine", "lots", nullptr},
      {"Epinephrine", 1, "IV push — Epinephrine 1 mcg"},
      {"Epinephrine", "100", "IV push — Epinephrine 100 mcg"},
      {"Hydromorphone", 0.9999999999999999, "IV push — Hydromorphone 1 mg"},
      {"Hydromorphone", 0.333, "IV push — Hydromorphone 0.33 mg"},
  };
  for (const Case& c : cases) {
    size_t before = e->event_log_copy().size();
    e->push_dose(c.drug, c.dose);
    if (c.line) {
      EXPECT_EQ(last_line(e), c.line) << c.dose.dump();
    } else {
      EXPECT_EQ(e->event_log_copy().size(), before) << c.dose.dump();
    }
  }
  EXPECT_EQ(pushes, 4);
  json in = e->inspect();
  // The two epinephrine pushes, 1 and 100 mcg, add together and are divided by the 80 kg weight.
  EXPECT_NEAR(in["bolus"]["Epinephrine"].get<double>(), 101 * 0.52 / 80, 1e-12);
  // Just the epinephrine pushes count as heart-rate treatments; the two of hydromorphone do not.
  EXPECT_EQ(in["hr_treatments"].size(), 2u);
  EXPECT_EQ(in["hr_treatments"][0]["what"], "IV push — Epinephrine");
  json shown = e->state_snapshot()["pushes"];
  ASSERT_EQ(shown.size(), 4u);
  // Comparing the dumped text also pins the key order and a whole dose written as 1, not 1.0.
  EXPECT_EQ(shown[2].dump(), R"({"drug":"Hydromorphone","dose":1,"unit":"mg","at_minute":0})");
  EXPECT_EQ(shown[3]["dose"], 0.33);
}

// The push itself goes to the event log, while the potassium change is told to the instructor log.
TEST(PushDose, SuccinylcholineRaisesPotassium) {
  auto e = running_engine();
  e->push_dose("Succinylcholine", 120);
  EXPECT_EQ(last_line(e), "IV push — Succinylcholine 120 mg");
  EXPECT_EQ(e->instructor_log_copy().back(), "Succinylcholine — potassium +0.3 (now 4.3)");
  EXPECT_NEAR(e->state_snapshot()["patient"]["k_meq"].get<double>(), 4.3, 1e-12);
}

// Doses run from 5 to 65. Keeping twelve drops the first, so the history begins at 10, and the
// snapshot shows the newest eight with the latest last.
TEST(PushDose, HistoryKeepsTwelveAndShowsEight) {
  auto e = running_engine();
  for (int i = 1; i <= 13; ++i) e->push_dose("Fentanyl", 5 * i);
  json in = e->inspect();
  ASSERT_EQ(in["push_log"].size(), 12u);
  EXPECT_EQ(in["push_log"][0]["dose"], 10);
  json shown = e->state_snapshot()["pushes"];
  ASSERT_EQ(shown.size(), 8u);
  EXPECT_EQ(shown.back()["dose"], 65);
}

// 120 mg at 80 kg is 1.5 mg/kg, which halves to 0.75 after five minutes. A further 100 minutes is
// 20 more half-lives, by which time the tiny remainder has been removed from the map altogether.
TEST(PushDose, LevelWearsOffByHalfLife) {
  auto e = running_engine();
  e->push_dose("Succinylcholine", 120);  // half-life 5 minutes
  for (int i = 0; i < 5; ++i) e->wake();
  EXPECT_NEAR(e->inspect()["bolus"]["Succinylcholine"].get<double>(), 0.75, 1e-9);
  for (int i = 0; i < 100; ++i) e->wake();
  EXPECT_FALSE(e->inspect()["bolus"].contains("Succinylcholine"));
}

}  // namespace
}  // namespace tarnwell
