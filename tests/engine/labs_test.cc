/*
 * Runs an engine on a small scenario, ticks it minute by minute and compares potassium, glucose,
 * edema, fluid pools and membrane protection with figures worked by hand. labs_engine builds and
 * starts the engine, pumps and pushes set the drug levels, and a tick turns those levels into
 * changes. Patient values are read from state_snapshot, internal ones from inspect. Where an
 * expected figure depends on a drug level, that level is read before the tick that uses it. The
 * last test checks that the lab sheet stays as it was at load while the patient's own values move.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::num;
using testing::pump;

// The members of extra are copied in last, so a key given there replaces the one set here,
// including mode or physiology. The engine comes back already started, so the next tick is the
// first minute under care.
std::shared_ptr<TickEngine> labs_engine(const json& physiology, const json& pumps = json::array(),
                                        const json& extra = json::object()) {
  json s = {{"mode", "auto"}, {"physiology", physiology}, {"starting_pumps", pumps}};
  for (auto it = extra.begin(); it != extra.end(); ++it) s[it.key()] = it.value();
  auto e = make_engine(s);
  e->start();
  return e;
}


// What one tick of one minute changes: potassium, glucose, edema and the pool, from 4.0 mEq/L,
// 110 mg/dL and the case's starting edema. Insulin 10 mL/hr is 10 units/hr; furosemide 2 mL/hr
// is 20 mg/hr; nitroglycerin 6 mL/hr is 20 mcg/min.
TEST(Labs, OneTickOfEachEffect) {
  struct Case {
    const char* name;
    json physiology;
    json pumps;
    double dk, dglucose, edema, pool;  // pool: mL after the tick, 0 for none
  };
  // The pool figures come from adding the minute's volume and then draining it with a half-life of
  // 15 minutes: 1000 mL/hr brings 16.667 mL, times exp(-ln 2 / 15) = 0.9548 leaves 15.914. At 60
  // mL/hr the 1 mL that ran in becomes 0.955, under 1 mL, and the pool is dropped; at 63 mL/hr
  // 1.05 becomes 1.003 and stays. Edema gains 0.003 per mL/hr whether or not the pool survives.
  const Case cases[] = {
      {"insulin 10 units/hr", json::object(), {pump("pump1", "Insulin", 10)}, -0.12, -5.5, 0, 0},
      {"furosemide, anuric", {{"anuric", true}, {"edema_burden", 5}}, {pump("pump1", "Furosemide", 2)}, 0, 0, 5, 0},
      {"furosemide, making urine", {{"edema_burden", 5}}, {pump("pump1", "Furosemide", 2)}, -0.008, 0, 4.7, 0},
      {"saline 1000 mL/hr", json::object(), {pump("pump1", "Normal Saline (0.9%)", 1000)}, 0, 0, 3.0, 15.914},
      {"saline on two pumps counts twice",
       json::object(),
       {pump("pump1", "Normal Saline (0.9%)", 500), pump("pump2", "Normal Saline (0.9%)", 500)},
       0, 0, 3.0, 15.914},
      {"saline without fluid edema", {{"fluid_edema", false}}, {pump("pump1", "Normal Saline (0.9%)", 1000)}, 0, 0,
       0, 15.914},
      {"a present null turns fluid edema off", {{"fluid_edema", nullptr}},
       {pump("pump1", "Normal Saline (0.9%)", 1000)}, 0, 0, 0, 15.914},
      {"mannitol without fluid edema", {{"fluid_edema", false}, {"edema_burden", 5}},
       {pump("pump1", "Mannitol 20%", 100)}, 0, 0, 5, 0},
      {"mannitol with fluid edema", {{"edema_burden", 5}}, {pump("pump1", "Mannitol 20%", 100)}, 0, 0, 4.8, 0},
      {"nitroglycerin without fluid edema", {{"fluid_edema", false}, {"edema_burden", 5}},
       {pump("pump1", "Nitroglycerin", 6)}, 0, 0, 4.76, 0},
      {"potassium chloride on two pumps counts once, at the combined level",
       json::object(),
       {pump("pump1", "Potassium Chloride", 50), pump("pump2", "Potassium Chloride", 50)},
       0.2, 0, 0, 0},
      {"a fluid at 60 mL/hr drains below 1 mL", json::object(), {pump("pump1", "Normal Saline (0.9%)", 60)}, 0, 0,
       0.18, 0},
      {"a fluid at 63 mL/hr keeps its pool", json::object(), {pump("pump1", "Normal Saline (0.9%)", 63)}, 0, 0,
       0.189, 1.003},
      {"an alarmed pump counts for nothing", json::object(),
       {{{"id", "pump1"}, {"drug", "Insulin"}, {"rate_ml_hr", 10}, {"running", true}, {"error", "occlusion"}}},
       0, 0, 0, 0},
      {"negative edema is floored", {{"edema_burden", -4}}, json::array(), 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto e = labs_engine(c.physiology, c.pumps);
    e->tick();
    json p = e->state_snapshot()["patient"];
    json in = e->inspect();
    EXPECT_NEAR(num(p["k_meq"]), 4.0 + c.dk, 1e-9) << c.name;
    EXPECT_NEAR(num(p["glucose_mgdl"]), 110 + c.dglucose, 1e-9) << c.name;
    EXPECT_NEAR(num(in["edema_burden"]), c.edema, 1e-9) << c.name;
    // A drained pool must be gone from the object, not left there as a zero, so the whole object
    // is compared. The wider tolerance below matches the three decimals of the table.
    if (c.pool == 0) {
      EXPECT_EQ(in["fluid_pools"], json::object()) << c.name;
    } else {
      ASSERT_EQ(in["fluid_pools"].size(), 1u) << c.name;
      EXPECT_NEAR(num(in["fluid_pools"].front()), c.pool, 0.0005) << c.name;
    }
  }
}

TEST(Labs, PoolsGrowDrainAndKeepTheirOrder) {
  auto e = labs_engine(json::object(), json::array({pump("pump1", "Albumin 5%", 250), pump("pump2", "Lactated Ringer's", 63)}));
  e->tick();
  EXPECT_NEAR(num(e->inspect()["fluid_pools"]["Lactated Ringer's"]), 1.003, 0.0005);
  // Ten more ticks make eleven in all. The Ringer's pool gains 1.05 mL a minute and keeps 0.9548
  // of the total, which brings it to about 8.8 mL, well over the bound of five first-minute pools.
  for (int i = 0; i < 10; ++i) e->tick();
  json pools = e->inspect()["fluid_pools"];
  ASSERT_EQ(pools.size(), 2u);
  EXPECT_EQ(pools.begin().key(), "Albumin 5%");
  EXPECT_GT(num(pools["Lactated Ringer's"]), 1.003 * 5);
  // Stopped, a pool drains by its half-life: albumin's is 90 minutes.
  double before = num(pools["Albumin 5%"]);
  // The pump stops before the tick, so no new volume enters and the drain is the only change left
  // to measure.
  e->set_pump("pump1", {{"running", false}});
  e->tick();
  EXPECT_NEAR(num(e->inspect()["fluid_pools"]["Albumin 5%"]), before * std::exp(-std::log(2) / 90), 1e-9);
}

// Calcium chloride 100 mL/hr is 2 g/hr: 0.44 of protection a minute, less 0.06 of wearing off.
TEST(Labs, MembraneProtectionBuildsToItsCeilingAndWearsOff) {
  auto e = labs_engine(json::object(), json::array({pump("pump1", "Calcium Chloride", 100)}));
  e->tick();
  EXPECT_NEAR(num(e->inspect()["membrane_protect"]), 0.38, 1e-9);
  // The gain of 0.38 a minute would pass 1.2 on the fourth tick. The exact 1.2 also fixes the
  // order of steps: the ceiling is applied after the wearing off, since the other way round the
  // value would rest at 1.14.
  for (int i = 0; i < 5; ++i) e->tick();
  EXPECT_EQ(e->inspect()["membrane_protect"], 1.2);
  // The infused drug stops acting in the tick its pump stops, though its level lingers.
  e->set_pump("pump1", {{"running", false}});
  // With no gain left, 19 minutes take off 19 * 0.06 = 1.14 and leave 0.06 of the 1.2. The
  // twentieth tick reaches zero within rounding, and the one after it must give exactly 0.0, which
  // shows the floor.
  for (int i = 0; i < 19; ++i) e->tick();
  EXPECT_GT(num(e->inspect()["effects"]["Calcium Chloride"]), 1.0);
  EXPECT_NEAR(num(e->inspect()["membrane_protect"]), 0.06, 1e-9);
  e->tick();
  EXPECT_NEAR(num(e->inspect()["membrane_protect"]), 0.0, 1e-9);
  e->tick();
  EXPECT_EQ(e->inspect()["membrane_protect"], 0.0);
}

TEST(Labs, PushedDrugsActOnceWithTheirWholeLevel) {
  // Infusing and pushed: counted once, at infused plus pushed level.
  auto both = labs_engine(json::object(), json::array({pump("pump1", "Insulin", 10)}));
  both->push_dose("Insulin", 10);
  // Taken before the tick because the expected fall is 0.012 times the level the tick starts from.
  // It already holds the 10 units/hr of the pump plus the push, so counting the infusion again
  // would take off another 0.12.
  double level = num(both->inspect()["effects"]["Insulin"]);
  ASSERT_GT(level, 10.0);
  both->tick();
  EXPECT_NEAR(num(both->state_snapshot()["patient"]["k_meq"]), 4.0 - 0.012 * level, 1e-9);

  // Pushed alone: acts through its push level.
  auto pushed = labs_engine(json::object());
  pushed->push_dose("Calcium Chloride", 1);
  level = num(pushed->inspect()["effects"]["Calcium Chloride"]);
  ASSERT_GT(level, 0.0);
  pushed->tick();
  EXPECT_NEAR(num(pushed->inspect()["membrane_protect"]), std::min(1.2, 0.22 * level - 0.06), 1e-9);
}

TEST(Labs, ArrivalSheetIsFixedAtLoad) {
  auto e = labs_engine(json::object(), json::array({pump("pump1", "Insulin", 10)}),
                       {{"labs", {{"lactate", 4.1}, {"k_meq", 6.8}}},
                        {"starting_patient", {{"k_meq", 5.9}, {"glucose_mgdl", 110.5}}}});
  for (int i = 0; i < 5; ++i) e->tick();
  json s = e->state_snapshot();
  // The case's own lab values come first and win, so potassium shows 6.8 and not the patient's
  // 5.9. Glucose is missing from them and is filled from the patient, with 110.5 shown as 110.
  // Comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(s["labs"].dump(), R"({"lactate":4.1,"k_meq":6.8,"glucose_mgdl":110})");
  EXPECT_NEAR(num(s["patient"]["k_meq"]), 5.9 - 5 * 0.12, 1e-9);

  auto bare = labs_engine(json::object(), json::array(), {{"starting_patient", {{"k_meq", 4.26}}}});
  // Without case labs both values come from the patient: potassium to one decimal, 4.26 as 4.3,
  // and the default glucose.
  EXPECT_EQ(bare->state_snapshot()["labs"].dump(), R"({"k_meq":4.3,"glucose_mgdl":110})");
}

}  // namespace
}  // namespace tarnwell
