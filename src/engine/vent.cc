/*
 * Turns stored ventilator settings into delivered volumes, records and airway pressures. The mode
 * is kept as JSON and resolved through vent_mode at each use; text that names no offered mode
 * falls through to the volume-control branches. delivered_vt feeds minute_ventilation, and both
 * feed vent_pressures, whose result write can nest under "measured".
 */
#include "engine/vent.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tarnwell {

// The cast relies on MODES and VentMode sharing one order: "SIMV" is found at index 2, which is
// VentMode::simv. The string check comes first because get_ref throws on another JSON type.
std::optional<VentMode> vent_mode(const json& mode) {
  if (!mode.is_string()) return std::nullopt;
  auto it = std::find(MODES.begin(), MODES.end(), mode.get_ref<const std::string&>());
  if (it == MODES.end()) return std::nullopt;
  return static_cast<VentMode>(it - MODES.begin());
}

// Pressure modes use a fixed gain, not the lung's compliance: pinsp 18 gives 18 * 24 = 432 mL, and
// below about 8.3 the 200 mL floor holds.
double VentSettings::delivered_vt() const {
  if (vent_mode(mode) == VentMode::ac_pc) return std::max(200.0, pinsp * 24);
  if (vent_mode(mode) == VentMode::cpap) return truthy(ps_on) ? std::max(180.0, pressure_support * 22) : 0.0;
  return tidal_volume;
}

double VentSettings::minute_ventilation() const {
  double vt = delivered_vt();
  // CPAP ignores `rate` and counts 10 supported breaths a minute: support of 10 gives 220 mL, so
  // 2.2 L/min.
  if (vent_mode(mode) == VentMode::cpap) return (truthy(ps_on) ? 10.0 : 0.0) * vt / 1000;
  double mv = rate * vt / 1000;
  if (vent_mode(mode) == VentMode::simv && truthy(ps_on)) mv += 0.4 * (pressure_support / 10);
  return mv;
}

void VentSettings::write(RecordWriter& w, const VentPressures* measured) const {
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
  if (measured) {
    w.key("measured").begin_object();
    w.field("peak", round_places(measured->peak, 1));
    w.field("plateau", round_places(measured->plateau, 1));
    w.field("driving", round_places(measured->driving, 1));
    w.field("auto_peep", round_places(measured->auto_peep, 1));
    w.key("delivered_vt").whole(measured->delivered_vt);
    w.key("exhaled_vt").whole(measured->exhaled_vt);
    w.field("minute_volume", round_places(measured->minute_volume, 1));
    w.end_object();
  }
  w.end_object();
}

json VentSettings::to_dict() const {
  return written_json([&](RecordWriter& w) { write(w); });
}

void VentSettings::apply_changes(const json& changes) {
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string& key = it.key();
    const json& v = it.value();
    // The type test keeps booleans, null and containers away from parse_number.
    auto number = [&](double& field) {
      if (v.is_number() || v.is_string())
        if (auto x = parse_number(v)) field = *x;
    };
    if (key == "on") on = flag_coerce(v);
    else if (key == "ps_on") ps_on = flag_coerce(v);
    else if (key == "mode") {
      if (vent_mode(v)) mode = v;
    } else if (key == "rate") number(rate);
    else if (key == "tidal_volume") number(tidal_volume);
    else if (key == "pinsp") number(pinsp);
    else if (key == "peep") number(peep);
    else if (key == "fio2") number(fio2);
    else if (key == "pressure_support") number(pressure_support);
  }
}

VentPressures vent_pressures(const VentSettings& v, double compliance, double resistance) {
  using namespace vent_mechanics;
  VentPressures out;
  // The floor also keeps the divisions by c_l below from meeting zero.
  const double c_l = std::max(kComplianceMin, compliance) / 1000;  // L/cmH2O
  const double vt_l = v.delivered_vt() / 1000;
  out.delivered_vt = out.exhaled_vt = v.delivered_vt();
  out.minute_volume = v.minute_ventilation();
  const std::optional<VentMode> mode = vent_mode(v.mode);
  const bool pressure_breath = mode == VentMode::ac_pc || mode == VentMode::cpap;
  const bool mandatory = mode != VentMode::cpap;
  // Trapping needs a breath and a rate.
  if (mandatory && v.rate > 0 && vt_l > 0) {
    const double t_insp = pressure_breath ? kPcInspTimeS : vt_l / kInspFlowLps;
    // The floor keeps `left` below 1 when inspiration fills the whole cycle, so 1 - left stays
    // above zero. At 14 breaths of 450 mL, t_exp is 60 / 14 - 0.45, about 3.84 s.
    const double t_exp = std::max(0.05, 60 / v.rate - t_insp);
    const double tau = resistance * c_l;
    const double left = std::exp(-t_exp / tau);
    out.auto_peep = vt_l * left / (1 - left) / c_l;
  }
  out.total_peep = v.peep + out.auto_peep;
  if (pressure_breath) {
    const double above = mode == VentMode::cpap ? (truthy(v.ps_on) ? v.pressure_support : 0) : v.pinsp;
    out.plateau = out.peak = v.peep + above;
    // Pressure is capped at the set level, so trapped gas eats into the driving pressure instead
    // of raising the plateau.
    out.driving = std::max(0.0, out.plateau - out.total_peep);
  } else {
    out.driving = vt_l / c_l;
    out.plateau = out.total_peep + out.driving;
    out.peak = out.plateau + resistance * kInspFlowLps;
  }
  // Mean airway pressure: PEEP all breath long, and the inspiratory rise over its share of it.
  double duty = 0;
  if (mandatory && v.rate > 0) {
    const double t_insp = pressure_breath ? kPcInspTimeS : vt_l / kInspFlowLps;
    duty = std::min(1.0, t_insp * v.rate / 60);
  }
  // A pressure breath counts its full rise, a volume breath half, as for a ramp. CPAP keeps duty
  // 0, so its mean is total PEEP.
  out.mean_airway = out.total_peep + (pressure_breath ? 1.0 : 0.5) * (out.peak - out.total_peep) * duty;
  return out;
}

}  // namespace tarnwell
