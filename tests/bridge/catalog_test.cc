// The device catalog the page reads instead of keeping its own copies, and the notice a command's
// answer carries as its own member.
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"
#include "bridge/api.h"

namespace tarnwell {
namespace {

using testing::scenario_json;
using testing::TempResources;

// Each test builds its Api here, with the real clock off and zero noise so that runs repeat
// exactly. A test declares its TempResources before the Api, so the resources are destroyed after
// the Api that was given their root.
Api make_api(const TempResources& res) {
  ApiOptions o;
  o.resource_dir = res.root();
  o.real_clock = false;
  o.noise = [] { return make_zero_noise(); };
  return Api(o);
}

// Each row is a fact the page once kept a copy of, with the value that copy held.
TEST(DeviceCatalog, HoldsWhatThePageShows) {
  // No scenario is written or loaded here: the catalog has to be readable before a case is opened.
  TempResources res;
  Api api = make_api(res);
  const json c = api.call("get_device_catalog");
  struct Row {
    const char* pointer;
    json value;
  };
  // A braced list made up wholly of pairs that start with a string becomes a JSON object, and
  // other lists become arrays: {{"min", 40}, {"max", 180}} is an object, {50, 100} an array. An
  // empty list of flows is spelled json::array(), since plain {} would be null.
  const Row rows[] = {
      {"/defibrillator/cardioversion/energies", {50, 100, 120, 150, 200}},
      {"/defibrillator/cardioversion/default", 120},
      {"/defibrillator/defibrillation/energies", {120, 150, 200}},
      {"/defibrillator/defibrillation/default", 200},
      {"/pacer/rate", {{"min", 40}, {"max", 180}}},
      {"/pacer/ma", {{"min", 0}, {"max", 200}}},
      {"/ventilator/modes", {"AC/VC", "AC/PC", "SIMV", "CPAP"}},
      {"/ventilator/settings/rate", {{"min", 0}, {"max", 60}}},
      {"/ventilator/settings/tidal_volume", {{"min", 0}, {"max", 1500}}},
      {"/ventilator/settings/pinsp", {{"min", 0}, {"max", 60}}},
      {"/ventilator/settings/peep", {{"min", 0}, {"max", 30}}},
      {"/ventilator/settings/fio2", {{"min", 21}, {"max", 100}}},
      {"/ventilator/settings/pressure_support", {{"min", 0}, {"max", 40}}},
      {"/oxygen/devices/0", {{"device", "none"}, {"flows", json::array()}, {"label", "Room air"}}},
      {"/oxygen/devices/1", {{"device", "nc"}, {"flows", {1, 2, 3, 4, 5, 6}}, {"label", "Nasal cannula"}}},
      {"/oxygen/devices/2", {{"device", "nrb"}, {"flows", {10, 12, 15, 20, 25}}, {"label", "Non-rebreather"}}},
      {"/oxygen/devices/3", {{"device", "bvm"}, {"flows", {10, 15, 20, 25}}, {"label", "Bag-valve mask"}}},
      {"/monitor/alarm_limits/hr", {{"low", 50}, {"high", 120}}},
      {"/monitor/alarm_limits/spo2", {{"low", 90}, {"high", nullptr}}},
      {"/monitor/alarm_limits/etco2", {{"low", 25}, {"high", 50}}},
      {"/monitor/alarm_limits/rr", {{"low", 8}, {"high", 30}}},
      {"/monitor/alarm_limits/sbp", {{"low", 90}, {"high", 180}}},
      {"/monitor/alarm_limits/map", {{"low", 65}, {"high", 120}}},
      {"/monitor/rhythms", {"NSR", "Sinus tach", "Sinus brady", "A-fib", "A-flutter", "SVT", "VT", "VF"}},
      {"/monitor/ecg_labels",
       {"NSR", "Sinus tach", "Sinus brady", "A-fib", "A-flutter", "SVT", "VT", "VF", "peaked T", "wide QRS",
        "slow / wide", "sine wave", "Paced", "U waves"}},
  };
  // at() throws when the catalog lacks the path, which ends the test at that row; a value that
  // merely differs is reported with its pointer and the loop goes on.
  for (const Row& r : rows) EXPECT_EQ(c.at(json::json_pointer(r.pointer)), r.value) << r.pointer;
  // The rows look up entries by index or key, so they would not notice an extra one. The sizes
  // here close that gap: four devices, six settings.
  EXPECT_EQ(c["oxygen"]["devices"].size(), 4u);
  EXPECT_EQ(c["ventilator"]["settings"].size(), 6u);
  // Soft limits ask inside what the dial offers.
  EXPECT_EQ(c["ventilator"]["soft_limits"].size(), 4u);
  for (const json& l : c["ventilator"]["soft_limits"]) {
    EXPECT_FALSE(l["reason"].get<std::string>().empty()) << l["key"];
    // Some limits, such as vt_per_kg_ibw, are derived quantities with no dial of their own, so
    // only keys that are also settings are compared. The comparison is strict: a limit equal to
    // the dial's maximum could never be exceeded.
    if (c["ventilator"]["settings"].contains(l["key"].get<std::string>())) {
      EXPECT_LT(l["max"], c["ventilator"]["settings"][l["key"].get<std::string>()]["max"]) << l["key"];
    }
  }
  EXPECT_EQ(c["ventilator"]["soft_limits"][0], json({{"key", "vt_per_kg_ibw"},
                                                     {"max", 8},
                                                     {"unit", "mL/kg IBW"},
                                                     {"reason", "Tidal volumes above 8 mL/kg of ideal body weight overstretch the lung."}}));
  EXPECT_EQ(c["monitor"]["alarm_limits"].size(), 6u);
  // The keys the page reads, in their order; whole settings are written as whole numbers.
  EXPECT_EQ(c.dump().substr(0, 60), R"({"defibrillator":{"cardioversion":{"energies":[50,100,120,15)");
  EXPECT_EQ(c["pacer"].dump(), R"({"rate":{"min":40,"max":180},"ma":{"min":0,"max":200}})");
}

// What the catalog offers is what the engine keeps: the pacer clamps to its bounds, a shock snaps
// to an offered energy, a mode outside the list is refused, every offered device is taken.
TEST(DeviceCatalog, AgreesWithTheEngine) {
  TempResources res;
  res.write("case.json", scenario_json({{"title", "Case"}}));
  Api api = make_api(res);
  const json c = api.call("get_device_catalog");
  api.call("load_scenario", {"case.json"});
  api.call("start_sim");
  api.call("set_pads", {true});
  // Each call oversteps one bound of each setting, and the second swaps the sides: 1000 and -5
  // give 180 and 0, then 0 and 1000 give 40 and 200.
  json t = api.call("set_pacing", json::array({{{"rate", 1000}, {"ma", -5}}}))["therapy"];
  EXPECT_EQ(t["pace_rate"], c["pacer"]["rate"]["max"]);
  EXPECT_EQ(t["pace_ma"], c["pacer"]["ma"]["min"]);
  t = api.call("set_pacing", json::array({{{"rate", 0}, {"ma", 1000}}}))["therapy"];
  EXPECT_EQ(t["pace_rate"], c["pacer"]["rate"]["min"]);
  EXPECT_EQ(t["pace_ma"], c["pacer"]["ma"]["max"]);
  for (const json& mode : c["ventilator"]["modes"])
    EXPECT_EQ(api.call("set_vent", json::array({{{"mode", mode}}}))["vent"]["mode"], mode);
  // The loop above ends on the last listed mode, CPAP, so a refused mode must leave CPAP in place.
  // The refusal still answers with the state and does not throw.
  EXPECT_EQ(api.call("set_vent", json::array({{{"mode", "PRVC"}}}))["vent"]["mode"], c["ventilator"]["modes"].back());
  for (const json& d : c["oxygen"]["devices"]) {
    // Room air lists no flows, and back() needs a non-empty array, so it is set at 0; the others
    // use their last listed flow, such as 25 for nrb.
    json lpm = d["flows"].empty() ? json(0) : d["flows"].back();
    json o2 = api.call("set_oxygen", json::array({{{"device", d["device"]}, {"lpm", lpm}}}))["oxygen"];
    EXPECT_EQ(o2["lpm"], lpm);
    EXPECT_EQ(o2["device"], d["device"]);
  }
}

TEST(Notices, TravelAsTheirOwnMember) {
  TempResources res;
  res.write("case.json", scenario_json({{"title", "Case"}}));
  // The text is 12 characters long and stops after the comma and space, so the parser reports
  // column 13, just past its end.
  res.write("broken.json", std::string("{\"id\": \"b\", "));
  Api api = make_api(res);
  struct Case {
    const char* name;
    json args;
    json notice;
    // Independent of the notice: a successful begin_clearance has both, restart_sim a new run
    // alone, a broken file a notice alone.
    bool new_run;
  };
  // The rows share one Api and run in order, so each starts from the state the rows before it
  // left.
  const Case cases[] = {
      {"load_scenario", {"broken.json"}, "Could not load broken.json: the JSON ends too early (line 1, column 13)", false},
      {"load_scenario", {"case.json"}, nullptr, true},
      {"load_scenario", {"absent.json"}, nullptr, false},
      {"begin_clearance", {"case.json", "", "Lee"},
       "Clearance check needs a medic name and a field training officer name.", false},
      {"begin_clearance", {"case.json", "Sam", "Lee"}, "This call is not in the clearance check.", true},
      {"restart_sim", json::array(), nullptr, true},
      {"start_sim", json::array(), nullptr, false},
      {"instructor_adjust", {"hr", "lots"}, "Override not applied — delta lots is not a number", false},
      {"get_state", json::array(), nullptr, false},
  };
  for (const Case& c : cases) {
    // Each command runs three times per row, first through with_notice, so notice and new_run are
    // checked before the two repeats below.
    json reply = api.call("with_notice", {c.name, c.args});
    EXPECT_EQ(reply["notice"], c.notice) << c.name;
    EXPECT_EQ(reply["new_run"], c.new_run) << c.name;
    // The answer itself is what the command alone answers: the notice is still its last log line.
    if (c.notice.is_string()) {
      EXPECT_EQ(reply["result"]["log"].back(), c.notice) << c.name;
    }
    // Compared as text, so the order of keys counts too. The two runs follow one another, so the
    // command must answer the same when repeated.
    EXPECT_EQ(api.call_outcome(c.name, c.args).result.to_json().dump(), api.call(c.name, c.args).dump()) << c.name;
  }
  // A malformed request throws, unlike a command that fails with a notice: first an unknown name,
  // then arguments given as an object instead of an array.
  EXPECT_THROW(api.call("with_notice", {"nope"}), CommandError);
  EXPECT_THROW(api.call("with_notice", {"get_state", json::object()}), CommandError);
}

}  // namespace
}  // namespace tarnwell
