#include "engine/vent.h"

#include <algorithm>

#include <fmt/format.h>

namespace tarnwell {

namespace {
bool is_mode(const json& mode, std::string_view which) {
  return mode.is_string() && mode.get_ref<const std::string&>() == which;
}
}  // namespace

double VentSettings::delivered_vt() const {
  if (is_mode(mode, "AC/PC")) return std::max(200.0, pinsp * 24);
  if (is_mode(mode, "CPAP")) return truthy(ps_on) ? std::max(180.0, pressure_support * 22) : 0.0;
  return tidal_volume;
}

double VentSettings::minute_ventilation() const {
  double vt = delivered_vt();
  if (is_mode(mode, "CPAP")) return (truthy(ps_on) ? 10.0 : 0.0) * vt / 1000;
  double mv = rate * vt / 1000;
  if (is_mode(mode, "SIMV") && truthy(ps_on)) mv += 0.4 * (pressure_support / 10);
  return mv;
}

void VentSettings::write(RecordWriter& w) const {
  w.begin_object();
  w.field("on", on);
  w.field("mode", mode);
  w.field("rate", rate);
  w.field("tidal_volume", tidal_volume);
  w.field("pinsp", pinsp);
  w.field("peep", peep);
  w.field("fio2", fio2);
  w.field("pressure_support", pressure_support);
  w.field("ps_on", ps_on);
  w.key("delivered_vt").whole(delivered_vt());
  w.end_object();
}

json VentSettings::to_dict() const {
  return written_json([&](RecordWriter& w) { write(w); });
}

void VentSettings::apply_changes(const json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    auto number = [&](double& field) {
      if (v.is_number() || v.is_string())
        if (auto x = parse_number(v)) field = *x;
    };
    if (key == "on") on = flag_coerce(v);
    else if (key == "ps_on") ps_on = flag_coerce(v);
    else if (key == "mode") {
      if (v.is_string() && std::find(MODES.begin(), MODES.end(), v.get<std::string>()) != MODES.end())
        mode = v;
    } else if (key == "rate") number(rate);
    else if (key == "tidal_volume") number(tidal_volume);
    else if (key == "pinsp") number(pinsp);
    else if (key == "peep") number(peep);
    else if (key == "fio2") number(fio2);
    else if (key == "pressure_support") number(pressure_support);
  }
}

VentSettings _vent_from_scenario(const Scenario& scenario) {
  VentSettings v;
  const json& sv = scenario.starting_vent;
  auto number = [&](const char* key, double& field) {
    auto it = sv.find(key);
    if (it == sv.end()) return;
    if (!it->is_number()) scenario_fail(fmt::format("starting_vent.{} must be a number", key));
    field = it->get<double>();
  };
  if (auto it = sv.find("on"); it != sv.end()) v.on = *it;
  if (auto it = sv.find("mode"); it != sv.end()) {
    if (!it->is_string()) scenario_fail("starting_vent.mode must be text");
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
