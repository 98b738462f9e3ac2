/*
 * Checks how ventilator settings turn into a delivered breath and a minute ventilation, and how
 * new values reach them. Three tests work on VentSettings directly, changed by a JSON object or
 * read from a scenario; the last goes through a TickEngine and reads its snapshot. Expected
 * numbers lean on the defaults (rate 14, tidal volume 450, pinsp 18), so changing a default shifts
 * rows that never mention it.
 */
#include "engine/vent.h"

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

TEST(Vent, DeliveredVolumeAndMinuteVentilation) {
  struct Case {
    const char* name;
    json changes;
    double delivered;
    double minute_ventilation;
    long long shown;
  };
  // AC/PC rows fit 24 mL per unit of pinsp: 18 gives 432, while 8 would give 192 and is held at
  // 200. Supported CPAP fits 140 + 8 per unit of support at 10 breaths a minute. SIMV adds 0.4 L
  // to its 12 x 450 = 5.4 L.
  const Case cases[] = {
      {"defaults", json::object(), 450, 6.3, 450},
      {"AC/PC", {{"mode", "AC/PC"}}, 432, 6.048, 432},
      {"AC/PC held at 200", {{"mode", "AC/PC"}, {"pinsp", 8}}, 200, 2.8, 200},
      {"AC/PC 18.5", {{"mode", "AC/PC"}, {"pinsp", 18.5}}, 444, 6.216, 444},
      {"AC/PC 18.5625 ties to even", {{"mode", "AC/PC"}, {"pinsp", 18.5625}}, 445.5, 6.237, 446},
      {"CPAP without support", {{"mode", "CPAP"}}, 0, 0, 0},
      {"CPAP with support 10", {{"mode", "CPAP"}, {"ps_on", true}}, 220, 2.2, 220},
      {"CPAP with support 5", {{"mode", "CPAP"}, {"ps_on", true}, {"pressure_support", 5}}, 180, 1.8, 180},
      {"SIMV with support", {{"mode", "SIMV"}, {"rate", 12}, {"ps_on", true}}, 450, 5.8, 450},
      {"AC/VC ignores support", {{"ps_on", true}}, 450, 6.3, 450},
  };
  for (const Case& c : cases) {
    VentSettings v;
    v.apply_changes(c.changes);
    EXPECT_DOUBLE_EQ(v.delivered_vt(), c.delivered) << c.name;
    EXPECT_NEAR(v.minute_ventilation(), c.minute_ventilation, 1e-12) << c.name;
    EXPECT_EQ(v.to_dict()["delivered_vt"], c.shown) << c.name;
  }
}

TEST(Vent, ChangesFromThePage) {
  VentSettings v;
  v.apply_changes({{"mode", "ac/vc"}, {"rate", 16}});
  EXPECT_EQ(v.mode, "AC/VC");
  EXPECT_EQ(v.rate, 16);
  // Values that don't read as a number leave the field alone: rate keeps 16 from the first call,
  // the others their defaults.
  v.apply_changes({{"mode", "SIMV"}, {"peep", " 8 "}, {"fio2", "lots"}, {"pinsp", true},
                   {"tidal_volume", nullptr}, {"rate", json::array()}, {"start", 1}});
  EXPECT_EQ(v.mode, "SIMV");
  EXPECT_EQ(v.peep, 8);
  EXPECT_EQ(v.fio2, 40);
  EXPECT_EQ(v.pinsp, 18);
  EXPECT_EQ(v.tidal_volume, 450);
  EXPECT_EQ(v.rate, 16);
  const std::pair<json, bool> flags[] = {{"yes", false}, {"true", true}, {1, true}, {"false", false}};
  // The settings carry over between entries, so "false" must switch off what 1 left on.
  for (const auto& [value, on] : flags) {
    v.apply_changes({{"on", value}});
    EXPECT_EQ(v.on, on) << value.dump();
  }
}

TEST(Vent, FromTheScenario) {
  Scenario s = scenario_from_json(testing::scenario_json(
      {{"starting_vent", {{"on", "false"}, {"rate", 18}, {"mode", "PRVC"}, {"extra", 1}}}}));
  const VentSettings& v = s.starting_vent.get();
  EXPECT_TRUE(v.is_on());  // text counts by truthiness
  // Comparing the dump pins key order and number form as well; the extra key is dropped.
  EXPECT_EQ(v.to_dict().dump(),
            R"({"on":"false","mode":"PRVC","rate":18.0,"tidal_volume":450.0,"pinsp":18.0,"peep":5.0,"fio2":40.0,"pressure_support":10.0,"ps_on":false,"delivered_vt":450})");
  EXPECT_DOUBLE_EQ(v.minute_ventilation(), 8.1);
}

TEST(Vent, EngineAppliesChangesOnlyUnderCare) {
  auto e = testing::make_engine();
  // Before start() the change is ignored, not saved for later.
  e->set_vent({{"rate", 20}});
  EXPECT_EQ(e->state_snapshot()["vent"]["rate"], 14.0);
  e->start();
  size_t lines = e->event_log_copy().size();
  e->set_vent({{"rate", 20}, {"on", "1"}});
  json vent = e->state_snapshot()["vent"];
  EXPECT_EQ(vent["rate"], 20.0);
  EXPECT_EQ(vent["on"], true);
  EXPECT_EQ(e->event_log_copy().size(), lines);
}

}  // namespace
}  // namespace tarnwell
