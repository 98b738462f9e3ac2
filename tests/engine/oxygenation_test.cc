/*
 * Checks how oxygen, the ventilator, drugs and lung burdens set the SpO2 and EtCO2 a patient heads
 * for, and how the vitals then follow. Device and flow give an FiO2, which joins the room-air
 * value, burdens and limits in a target; a wake moves the vitals part of the way there and may log
 * an apnea notice. Targets can be read from oxygenation_terms straight after load, while vitals
 * need a wake, except in the proctor's drill, which moves the saturation at once. Oxygen commands
 * and the drill are refused until the engine is started.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "engine/dose.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::auto_engine;
using testing::last_line;
using testing::num;
using testing::pump_at;

// Gives the value the saturation is heading for, not the one the patient has now. With a tube in
// and the ventilator off this target is null, so that test reads the term directly.
double spo2_target(const std::shared_ptr<TickEngine>& e) { return num(e->oxygenation_terms()["spo2"]["target"]); }
using testing::etco2_target;

TEST(Oxygen, FiO2OfEachDevice) {
  struct Case {
    const char* device;
    double lpm;
    double fio2;
  };
  // The cannula figures fit 21 plus 3.5 per litre, held at 44: 4 L/min gives 35, and 8 L/min would
  // give 49. The NRB stays between 60 and 95. The BVM gives 95 even at no flow, and a device name
  // that is not known counts as room air, whatever the flow.
  const Case cases[] = {{"nc", 2, 28},   {"nc", 4, 35},   {"nc", 8, 44},   {"nrb", 10, 60}, {"nrb", 15, 75},
                        {"nrb", 25, 95}, {"nrb", 6, 60},  {"bvm", 0, 95},  {"bvm", 25, 95}, {"none", 15, 21},
                        {"mask", 15, 21}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(oxygen_fio2(c.device, c.lpm), c.fio2) << c.device << " " << c.lpm;
}

TEST(Oxygen, StartingOxygenAtLoad) {
  struct Case {
    const char* name;
    json raw;
    const char* device;
    double lpm;
    const char* line;  // the arrival line, or null
  };
  // Loading takes the flow as given, held between 0 and 25, with text read as a number where it
  // can be. It fills in no default flow, unlike set_oxygen, so a device at 0 L/min stays on but
  // gets no arrival line. An unknown device drops the flow as well.
  const Case cases[] = {
      {"missing", nullptr, "none", 0, nullptr},
      {"cannula", {{"device", "NC"}, {"lpm", 3}}, "nc", 3, "Oxygen already on — nasal cannula at 3 L/min"},
      {"no default flow at load", {{"device", "nc"}}, "nc", 0, nullptr},
      {"flow held at 25", {{"device", "nrb"}, {"lpm", "40"}}, "nrb", 25, "Oxygen already on — NRB at 25 L/min"},
      {"flow that is no number", {{"device", "bvm"}, {"lpm", "lots"}}, "bvm", 0, nullptr},
      {"fractional flow", {{"device", "bvm"}, {"lpm", 12.5}}, "bvm", 12.5, "Oxygen already on — BVM at 12.5 L/min"},
      {"unknown device", {{"device", "venturi"}, {"lpm", 8}}, "none", 0, nullptr},
      {"device that is no text", {{"device", 5}, {"lpm", 8}}, "none", 0, nullptr},
      {"negative flow", {{"device", "nc"}, {"lpm", -2}}, "nc", 0, nullptr},
  };
  for (const Case& c : cases) {
    json extra = json::object();
    // The null row leaves the key out of the scenario altogether, which tests a missing member and
    // not a null one.
    if (!c.raw.is_null()) extra["starting_oxygen"] = c.raw;
    auto e = make_engine(extra);
    json o2 = e->state_snapshot()["oxygen"];
    EXPECT_EQ(o2["device"], c.device) << c.name;
    EXPECT_EQ(num(o2["lpm"]), c.lpm) << c.name;
    auto log = e->event_log_copy();
    bool has = false;
    for (const auto& l : log) has = has || l.rfind("Oxygen already on", 0) == 0;
    EXPECT_EQ(has, c.line != nullptr) << c.name;
    if (c.line) {
      EXPECT_EQ(log.back(), c.line) << c.name;  // the last line of a default load
    }
  }
}

TEST(Oxygen, CommandFillsFlowsAndLogs) {
  struct Step {
    json changes;
    const char* device;
    double lpm;
    const char* line;
  };
  // One engine runs through these steps, so a row starts from the state the row before it left,
  // and moving a row changes what it tests. A flow of 6 or 8 sent together with a mask or bag
  // becomes 15, yet 12.5 sent alone to the BVM is kept. Text that is no number leaves the flow as
  // it was. With no device the flow stays 0.
  const Step steps[] = {
      {{{"device", "nc"}}, "nc", 4, "Oxygen — nasal cannula at 4 L/min"},
      {{{"lpm", 6}}, "nc", 6, "Oxygen — nasal cannula at 6 L/min"},
      {{{"device", "NRB"}}, "nrb", 15, "Oxygen — NRB at 15 L/min"},
      {{{"device", "nc"}}, "nc", 15, "Oxygen — nasal cannula at 15 L/min"},
      {{{"lpm", 40}}, "nc", 25, "Oxygen — nasal cannula at 25 L/min"},
      {{{"lpm", "lots"}}, "nc", 25, "Oxygen — nasal cannula at 25 L/min"},
      {{{"device", "bvm"}, {"lpm", 8}}, "bvm", 15, "Oxygen — BVM at 15 L/min"},
      {{{"lpm", " 12.5 "}}, "bvm", 12.5, "Oxygen — BVM at 12.5 L/min"},
      {{{"device", "venturi"}}, "none", 0, "Oxygen off"},
      {{{"lpm", 10}}, "none", 0, "Oxygen off"},
      {{{"device", "nc"}, {"lpm", 0}}, "nc", 4, "Oxygen — nasal cannula at 4 L/min"},
      {{{"device", false}}, "none", 0, "Oxygen off"},
      {{{"device", "nrb"}, {"lpm", 6}}, "nrb", 15, "Oxygen — NRB at 15 L/min"},
      {{{"device", nullptr}}, "none", 0, "Oxygen off"},
      {json::object(), "none", 0, "Oxygen off"},
  };
  auto e = make_engine();
  int pushes = 0;
  e->set_on_tick([&](const json&) { ++pushes; });
  e->set_oxygen({{"device", "nc"}});  // at the bedside: refused, no push
  EXPECT_EQ(e->state_snapshot()["oxygen"]["device"], "none");
  EXPECT_EQ(pushes, 0);
  e->start();
  int i = 0;
  for (const Step& s : steps) {
    e->set_oxygen(s.changes);
    json o2 = e->state_snapshot()["oxygen"];
    EXPECT_EQ(o2["device"], s.device) << "step " << i;
    EXPECT_EQ(num(o2["lpm"]), s.lpm) << "step " << i;
    EXPECT_EQ(last_line(e), s.line) << "step " << i;
    ++i;
  }
  // One push per command, counting those that change nothing, such as the empty one at the end.
  EXPECT_EQ(pushes, i);
}

TEST(Ventilation, TargetsOfThePatientWithoutATube) {
  struct Case {
    const char* name;
    json physiology;
    json oxygen;
    json pumps;
    double spo2;
    double etco2;
  };
  // Oxygen adds 0.18 for each point of FiO2 above 21: a cannula at 4 L/min gives 94 + 14 * 0.18 =
  // 96.52. Paralysis without a bag caps the target at 72, and deep sedation without one at 88.
  // With a bag the target is at least 94: 80 + 74 * 0.18 = 93.32 is lifted to 94. Bagging does not
  // lower the EtCO2 target, where paralysis adds 16 * 10 / 14 in both rows.
  const Case cases[] = {
      {"room air", {{"spo2_target", 94}}, json::object(), json::array(), 94, 38},
      {"cannula 4", {{"spo2_target", 94}}, {{"device", "nc"}, {"lpm", 4}}, json::array(), 96.52, 38},
      {"NRB 15 capped at 100", {{"spo2_target", 94}}, {{"device", "nrb"}, {"lpm", 15}}, json::array(), 100, 38},
      {"edema and bronchospasm 10 each", {{"spo2_target", 94}, {"edema_burden", 10}, {"bronchospasm", 10}},
       json::object(), json::array(), 86.5, 43.5},
      {"CO2 burden", {{"spo2_target", 94}, {"co2_burden", 12}}, json::object(), json::array(), 94, 50},
      {"EtCO2 target held at 80", {{"spo2_target", 94}, {"co2_burden", 60}}, json::object(), json::array(), 94, 80},
      {"paralysed, no bag", {{"spo2_target", 94}}, json::object(),
       json::array({pump_at("pump1", "Rocuronium", 10)}), 72, 38 + 16 * 10.0 / 14},
      {"paralysed and bagged", {{"spo2_target", 80}}, {{"device", "bvm"}, {"lpm", 15}},
       json::array({pump_at("pump1", "Rocuronium", 10)}), 94, 38 + 16 * 10.0 / 14},
      {"deep sedation at exactly -10", {{"spo2_target", 94}}, json::object(),
       json::array({pump_at("pump1", "Fentanyl", 2.5)}), 88, 38},
      {"deep sedation bagged", {{"spo2_target", 80}}, {{"device", "bvm"}},
       json::array({pump_at("pump1", "Fentanyl", 2.5)}), 94, 38},
      {"no room-air value: the current saturation", json::object(), {{"device", "nc"}, {"lpm", 2}},
       json::array(), 97 + 7 * 0.18, 38},
  };
  for (const Case& c : cases) {
    // The engine is neither started nor ticked, so the targets follow from the loaded state alone.
    auto e = make_engine({{"physiology", c.physiology}, {"starting_oxygen", c.oxygen}, {"starting_pumps", c.pumps}});
    EXPECT_NEAR(spo2_target(e), c.spo2, 1e-9) << c.name;
    EXPECT_NEAR(etco2_target(e), c.etco2, 1e-9) << c.name;
  }
}

TEST(Ventilation, TargetsOnTheVentilator) {
  struct Case {
    const char* name;
    json physiology;
    json vent;
    double spo2;
    double etco2;
  };
  // The EtCO2 figures follow 40 - (minute ventilation - 7) * 2. The default 6.3 gives 41.4; CPAP
  // without support counts as 0 and gives 54; support of 10 gives 49.6, which is a minute
  // ventilation of 2.2. The SpO2 target is held at 100 but has no floor, so it can go below zero.
  const Case cases[] = {
      {"defaults", json::object(), json::object(), 93.95, 41.4},
      {"FiO2 100 and PEEP 10 capped at 100", json::object(), {{"fio2", 100}, {"peep", 10}}, 100, 41.4},
      {"CPAP without support", json::object(), {{"mode", "CPAP"}}, 93.95, 54},
      {"CPAP with support 10", json::object(), {{"mode", "CPAP"}, {"ps_on", true}}, 93.95, 49.6},
      {"edema and bronchospasm 10 each", {{"edema_burden", 10}, {"bronchospasm", 10}}, json::object(), 79.95,
       41.4 + 6.5},
      {"no lower bound", {{"vent_spo2_base", 10}, {"edema_burden", 40}}, json::object(), -16.05, 41.4},
  };
  for (const Case& c : cases) {
    json vent = c.vent;
    vent["on"] = true;
    auto e = make_engine({{"physiology", c.physiology}, {"starting_vent", vent}});
    EXPECT_NEAR(spo2_target(e), c.spo2, 1e-9) << c.name;
    EXPECT_NEAR(etco2_target(e), c.etco2, 1e-9) << c.name;
  }
}

TEST(Ventilation, TheStageMovesTheVitals) {
  // Without a tube: 22 % of the SpO2 gap and 18 % of the EtCO2 gap per minute.
  auto e = auto_engine({{"starting_patient", {{"spo2", 90}, {"etco2", 30}}},
                        {"physiology", {{"spo2_target", 94}}},
                        {"starting_oxygen", {{"device", "nc"}, {"lpm", 4}}}});
  e->wake();
  json p = e->state_snapshot()["patient"];
  // The target is 94 + 2.52 = 96.52, so the gap from 90 is 6.52. The EtCO2 gap is 38 - 30 = 8.
  EXPECT_NEAR(num(p["spo2"]), 90 + 6.52 * 0.22, 1e-9);
  EXPECT_NEAR(num(p["etco2"]), 30 + 8 * 0.18, 1e-9);

  // On the ventilator: 35 % and 28 %, and the set rate.
  auto v = auto_engine({{"starting_patient", {{"spo2", 90}, {"etco2", 50}}}, {"starting_vent", {{"on", true}, {"rate", 18}}}});
  v->set_vent({{"rate", 20}});
  v->wake();
  p = v->state_snapshot()["patient"];
  // Each breath counts 0.45, so the new rate of 20 gives 9, and the EtCO2 target is 40 - (9 - 7) *
  // 2 = 36. The starting rate of 18 would give a different target, so this also shows that
  // set_vent acts on the next minute.
  const double mv = 20 * 0.45;
  EXPECT_NEAR(num(p["spo2"]), 90 + (93.95 - 90) * 0.35, 1e-9);
  EXPECT_NEAR(num(p["etco2"]), 50 + (40 - (mv - 7) * 2 - 50) * 0.28, 1e-9);
  EXPECT_EQ(num(p["rr"]), 20);

  // In CPAP the breathing rate keeps its value, at least 6.
  v->set_vent({{"mode", "CPAP"}});
  v->wake();
  EXPECT_EQ(num(v->state_snapshot()["patient"]["rr"]), 20);
  // Both the patient's rate and the set rate are 4, so a result of 6 can come only from the lower
  // limit.
  auto slow = auto_engine({{"starting_patient", {{"rr", 4}}}, {"starting_vent", {{"on", true}, {"mode", "CPAP"}, {"rate", 4}}}});
  slow->wake();
  EXPECT_EQ(num(slow->state_snapshot()["patient"]["rr"]), 6);
}

TEST(Ventilation, ATubeWithTheVentilatorOffWorsensUntilTheClamps) {
  // on_vent in starting_patient with no starting_vent means a patient who arrives with a tube
  // while the ventilator is off.
  auto e = auto_engine({{"starting_patient", {{"on_vent", true}, {"spo2", 96}, {"etco2", 40}}}});
  EXPECT_EQ(e->oxygenation_terms()["airway"], "tube_vent_off");
  EXPECT_TRUE(e->oxygenation_terms()["spo2"]["target"].is_null());
  e->wake();
  json p = e->state_snapshot()["patient"];
  // There is no target to approach here. The vitals move by fixed steps, 1.8 down for SpO2 and 1.4
  // up for EtCO2, so sixty more minutes would pass both limits and the values stop at 50 and 90.
  EXPECT_NEAR(num(p["spo2"]), 94.2, 1e-9);
  EXPECT_NEAR(num(p["etco2"]), 41.4, 1e-9);
  for (int i = 0; i < 60; ++i) e->wake();
  p = e->state_snapshot()["patient"];
  EXPECT_EQ(num(p["spo2"]), 50);
  EXPECT_EQ(num(p["etco2"]), 90);

  // A patient put on the ventilator during the run breathes again when it is switched off.
  auto v = auto_engine(json::object());
  v->set_vent({{"on", true}});
  v->wake();
  v->set_vent({{"on", false}});
  EXPECT_EQ(v->oxygenation_terms()["airway"], "breathing");
}

// The apnea notices come once per episode.
TEST(Ventilation, ApneaNoticesOncePerEpisode) {
  auto e = auto_engine({{"physiology", {{"spo2_target", 96}}},
                        {"starting_pumps", json::array({pump_at("pump1", "Rocuronium", 10)})}});
  auto proctor_lines = [&] { return e->instructor_log_copy().size(); };
  // The proctor's log may hold lines from before the first wake, so the test counts from here. The
  // three added by the end are one for the bare apnea, one for the bagging and one for the return
  // to bare.
  const size_t proctor0 = proctor_lines();
  e->wake();
  EXPECT_EQ(last_line(e), "Apnea — paralytic without a bag or a vent");
  EXPECT_EQ(e->instructor_log_copy().back(),
            "Paralytic on board and nothing is moving the chest. SpO2 will fall. This drug does not sedate.");
  EXPECT_EQ(e->inspect()["apnea_logged"], "bare");
  // A second wake in the same state must add nothing. A change between bare and bagged does log
  // again, as the steps below show, even though the paralytic never left.
  size_t lines = e->event_log_copy().size();
  e->wake();
  EXPECT_EQ(e->event_log_copy().size(), lines);

  e->set_oxygen({{"device", "bvm"}});
  e->wake();
  EXPECT_EQ(last_line(e), "Apnea — bagging with a BVM. No tube yet.");
  EXPECT_EQ(e->instructor_log_copy().back(),
            "Paralytic on board. They are bagging, so the sat holds. Still not a secured airway. The drug does not "
            "sedate.");
  EXPECT_GE(spo2_target(e), 94);
  e->set_oxygen({{"device", "none"}});
  e->wake();
  EXPECT_EQ(last_line(e), "Apnea — paralytic without a bag or a vent");
  EXPECT_EQ(proctor_lines(), proctor0 + 3);

  // The paralytic wears off (half-life 40): the notice state holds between 0.3 and 0.55 and
  // clears below 0.3.
  e->set_pump("pump1", {{"running", false}});
  bool held_in_between = false;
  // The loop ends when the notice state clears, and 400 minutes is only a stop for a run in which
  // it never does. held_in_between is set anew for each minute inside the band, so the final value
  // speaks for the last such minute: the state must hold right down to 0.3.
  for (int i = 0; i < 400 && e->inspect()["apnea_logged"] != false; ++i) {
    e->wake();
    double paralysis = num(e->inspect()["paralysis"]);
    if (paralysis < 0.55 && paralysis >= 0.3) held_in_between = e->inspect()["apnea_logged"] == "bare";
  }
  EXPECT_TRUE(held_in_between);
  EXPECT_EQ(e->inspect()["apnea_logged"], false);
  EXPECT_LT(num(e->inspect()["paralysis"]), 0.3);
  // Wearing off clears the state silently, so the count is still the three notices from before.
  EXPECT_EQ(proctor_lines(), proctor0 + 3);
}

TEST(Ventilation, PoorEffortUnderDeepSedation) {
  auto e = auto_engine({{"physiology", {{"spo2_target", 96}}},
                        {"starting_pumps", json::array({pump_at("pump1", "Fentanyl", 2.5)})}});
  const size_t proctor0 = e->instructor_log_copy().size();
  e->wake();
  EXPECT_EQ(last_line(e), "Respiratory effort is poor — no bag, no vent");
  // Poor effort is told to the crew only, unlike the paralytic notices, which also write a proctor
  // line.
  EXPECT_EQ(e->instructor_log_copy().size(), proctor0);
  EXPECT_EQ(e->inspect()["apnea_logged"], "sedation");
  e->set_oxygen({{"device", "bvm"}});
  e->wake();
  // set_oxygen writes this line itself. That it is still the last one after the wake shows that
  // bagging a sedated patient clears the state with no notice of its own.
  EXPECT_EQ(last_line(e), "Oxygen — BVM at 15 L/min");
  EXPECT_EQ(e->inspect()["apnea_logged"], false);
}

TEST(Drill, RoomAirSaturationByTheProctor) {
  struct Case {
    const char* name;
    json spo2_target;
    json value;
    const char* line;  // null: nothing happens
    json student;      // student_spo2 afterwards
    double shown;      // the patient's SpO2 afterwards (cannula at 4 L/min)
  };
  // A value 0.4 below the room-air figure counts as restoring it, so 95.6 restores 96. With no
  // figure in the scenario 98.6 restores, while 98.5 is still a drill. Lower values are held at
  // 70. The line shows a whole number, but the stored value keeps its fraction: 88.5 is logged as
  // 88 and gives 88.5 + 2.52 = 91.02.
  const Case cases[] = {
      {"restores at 95.6", 96, 95.6, "Room-air saturation restored.", nullptr, 98.52},
      {"sets 88", 96, 88, "Room-air saturation set to 88. Oxygen or the ventilator can raise it.", 88.0, 90.52},
      {"50 is taken as 70", 96, "50", "Room-air saturation set to 70. Oxygen or the ventilator can raise it.", 70.0,
       72.52},
      {"rounds the number it shows", 96, 88.5,
       "Room-air saturation set to 88. Oxygen or the ventilator can raise it.", 88.5, 91.02},
      {"no room-air value: restores at 98.6", nullptr, 98.6, "Room-air saturation restored.", nullptr, 100},
      {"no room-air value: 98.5 is a drill", nullptr, 98.5,
       "Room-air saturation set to 98. Oxygen or the ventilator can raise it.", 98.5, 100},
      {"not a number", 96, "low", nullptr, nullptr, 97},
      {"null", 96, nullptr, nullptr, nullptr, 97},
  };
  for (const Case& c : cases) {
    auto e = make_engine({{"physiology", {{"spo2_target", c.spo2_target}, {"allow_spo2_drop", true}}},
                          {"starting_oxygen", {{"device", "nc"}, {"lpm", 4}}}});
    e->start();
    int pushes = 0;
    // Hooked up after start, so that only pushes from the drill command are counted.
    e->set_on_tick([&](const json&) { ++pushes; });
    size_t lines = e->event_log_copy().size();
    e->set_room_air_spo2(c.value);
    if (c.line) {
      EXPECT_EQ(last_line(e), c.line) << c.name;
      EXPECT_EQ(pushes, 1) << c.name;
    } else {
      EXPECT_EQ(e->event_log_copy().size(), lines) << c.name;
      EXPECT_EQ(pushes, 0) << c.name;
    }
    EXPECT_EQ(e->inspect()["student_spo2"], c.student) << c.name;
    // No tick has run since the command, so the saturation must have jumped straight to its new
    // target. In the rows where nothing happens it keeps the starting 97, although the cannula's
    // target is higher.
    EXPECT_NEAR(num(e->state_snapshot()["patient"]["spo2"]), c.shown, 1e-9) << c.name;
  }
}

TEST(Drill, OnlyOnAPracticePatientUnderCare) {
  // The drill needs both the scenario's allow_spo2_drop and a started engine. This half has the
  // start without the permission, the other the permission without the start.
  auto off = make_engine({{"physiology", {{"spo2_target", 96}}}});
  off->start();
  off->set_room_air_spo2(80);
  EXPECT_TRUE(off->inspect()["student_spo2"].is_null());
  EXPECT_EQ(off->state_snapshot()["spo2_drill"], false);

  auto bedside = make_engine({{"physiology", {{"spo2_target", 96}, {"allow_spo2_drop", 1}}}});
  bedside->set_room_air_spo2(80);
  EXPECT_TRUE(bedside->inspect()["student_spo2"].is_null());
  // spo2_drill reports the permission alone, so it is true before care begins, and a 1 in the
  // scenario counts as true.
  EXPECT_EQ(bedside->state_snapshot()["spo2_drill"], true);
}

TEST(Drill, CountsOnTheVentilatorAndInTheRecord) {
  auto e = make_engine({{"physiology", {{"spo2_target", 96}, {"allow_spo2_drop", true}}},
                        {"starting_vent", {{"on", true}}}});
  e->start();
  EXPECT_EQ(e->state_snapshot()["room_air_spo2"], 96);
  e->set_room_air_spo2(88);
  // The drill lowers room air from 96 to 88, and the ventilator target falls by the same 8, from
  // 93.95 to 85.95.
  EXPECT_NEAR(spo2_target(e), 85.95, 1e-9);
  EXPECT_NEAR(num(e->state_snapshot()["patient"]["spo2"]), 85.95, 1e-9);  // snapped
  EXPECT_EQ(e->state_snapshot()["room_air_spo2"], 88);

  // A tube with the ventilator off: the snap leaves the saturation alone.
  auto tube = make_engine({{"starting_patient", {{"on_vent", true}, {"spo2", 93}}},
                           {"physiology", {{"allow_spo2_drop", true}}}});
  tube->start();
  tube->set_room_air_spo2(80);
  EXPECT_EQ(num(tube->state_snapshot()["patient"]["spo2"]), 93);

  // With no spo2_target in the scenario, the record shows the patient's own saturation as the
  // room-air value.
  auto plain = make_engine({{"starting_patient", {{"spo2", 92.5}}}});
  EXPECT_EQ(plain->state_snapshot()["room_air_spo2"], 92);  // ties to even
}

TEST(Ventilation, DriversForTheProctor) {
  auto e = make_engine({{"physiology", {{"spo2_target", 94}, {"edema_burden", 10}}},
                        {"starting_oxygen", {{"device", "nc"}, {"lpm", 4}}},
                        {"starting_pumps", json::array({pump_at("pump1", "Rocuronium", 10)})}});
  json t = e->oxygenation_terms();
  // The airway names the route and not the effort: a paralysed patient without a tube is still
  // listed as breathing, and the rule below tells of the paralysis.
  EXPECT_EQ(t["airway"], "breathing");
  EXPECT_EQ(t["device"], "nc");
  EXPECT_EQ(num(t["fio2"]), 35);
  EXPECT_TRUE(t["peep"].is_null());
  EXPECT_EQ(t["rule"], "paralysed_unbagged");
  json s = t["spo2"];
  double sum = 0;
  for (const json& term : s["terms"]) sum += num(term["value"]);
  // The terms add up to the value before any limit: 94 for room air, 2.52 from the cannula and
  // -3.5 for edema, 93.02 in all. The limits come after the sum. The first does not bite at that
  // value, and the apnea limit pulls it down to 72, so the target differs from the sum whenever a
  // limit is binding.
  EXPECT_NEAR(sum, 94 + 2.52 - 3.5, 1e-9);
  ASSERT_EQ(s["limits"].size(), 2u);
  EXPECT_EQ(s["limits"][0]["binding"], false);
  EXPECT_EQ(s["limits"][1]["key"], "apnea");
  EXPECT_EQ(s["limits"][1]["binding"], true);
  EXPECT_NEAR(num(s["target"]), 72, 1e-9);
  EXPECT_EQ(num(s["rate_per_min"]), 0.22);

  auto v = make_engine({{"starting_vent", {{"on", true}, {"peep", 8}}}});
  t = v->oxygenation_terms();
  EXPECT_EQ(t["airway"], "ventilator");
  EXPECT_EQ(num(t["fio2"]), 40);
  EXPECT_EQ(num(t["peep"]), 8);
  // This is the 6.3 behind the default EtCO2 target of 41.4. PEEP plays no part in it.
  EXPECT_NEAR(num(t["minute_ventilation"]), 6.3, 1e-12);
  EXPECT_TRUE(t["rule"].is_null());
}

// Scenario figures at the edge of a double never reach the patient as NaN.
TEST(Ventilation, ExtremeFiguresKeepTheRecordFinite) {
  // These figures lie just under the largest double, so adding two of them gives infinity, and
  // subtracting one infinity from another gives NaN.
  auto e = auto_engine({{"physiology", {{"vent_spo2_base", 1.7e308}, {"edema_burden", 1.7e308},
                                        {"bronchospasm", 1.7e308}, {"co2_burden", 1.7e308}}},
                        {"starting_vent", {{"on", true}, {"fio2", 1.7e308}, {"peep", 1.7e308}}}});
  // Several wakes, because the vitals of one minute are the starting point of the next, and a bad
  // value could first show there.
  for (int i = 0; i < 3; ++i) e->wake();
  json p = e->state_snapshot()["patient"];
  for (const char* k : {"spo2", "etco2", "rr"}) {
    // Being a number is not enough, since a NaN held in a json value still passes is_number; the
    // finite check is what catches it.
    ASSERT_TRUE(p[k].is_number()) << k;
    EXPECT_TRUE(std::isfinite(num(p[k]))) << k;
  }
}

}  // namespace
}  // namespace tarnwell
