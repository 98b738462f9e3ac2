#include "engine/vent.h"

#include <fmt/format.h>

namespace tarnwell {

VentSettings _vent_from_scenario(const Scenario& scenario) {
  VentSettings v;
  const json& sv = scenario.starting_vent;
  auto number = [&](const char* key, double& field) {
    auto it = sv.find(key);
    if (it == sv.end()) return;
    if (!it->is_number()) throw ScenarioError(fmt::format("starting_vent.{} must be a number", key));
    field = it->get<double>();
  };
  if (auto it = sv.find("on"); it != sv.end()) v.on = *it;
  if (auto it = sv.find("mode"); it != sv.end()) {
    if (!it->is_string()) throw ScenarioError("starting_vent.mode must be text");
    v.mode = *it;
  }
  number("rate", v.rate);
  number("tidal_volume", v.tidal_volume);
  number("pinsp", v.pinsp);
  number("peep", v.peep);
  number("fio2", v.fio2);
  number("pressure_support", v.pressure_support);
  if (auto it = sv.find("ps_on"); it != sv.end()) v.ps_on = *it;
  return v;
}

}  // namespace tarnwell
