/*
 * Looks up an oxygen device by its key and builds the JSON object that gives the page the ranges
 * and choices of the devices. Small helpers turn the constant tables into JSON, and device_catalog
 * gathers the results into five sections, one for each kind of device. No state is kept between
 * calls. Where the catalog loops over a table, a new row reaches the page without a change here.
 */
#include "engine/devices.h"

#include <algorithm>
#include <cmath>

#include "engine/rhythm.h"
#include "engine/vent.h"

namespace tarnwell {

namespace {

json energies(std::span<const int> choices, int dflt) {
  return {{"energies", json(std::vector<int>(choices.begin(), choices.end()))}, {"default", dflt}};
}

// Device settings are whole numbers on their dials; one that is not keeps its fraction.
json setting(double x) { return x == std::trunc(x) ? json(static_cast<long long>(x)) : json_number(x); }

json range(double min, double max) { return {{"min", setting(min)}, {"max", setting(max)}}; }

// A side without a value becomes null, not 0, as for the high side of spo2, so the page can tell a
// side that is off from a limit of zero.
json limit(const std::optional<double>& x) { return x ? setting(*x) : json(nullptr); }

}  // namespace

std::optional<OxygenDevice> find_oxygen_device(std::string_view key) {
  auto it = std::find(OXYGEN_DEVICES.begin(), OXYGEN_DEVICES.end(), key);
  if (it == OXYGEN_DEVICES.end()) return std::nullopt;
  // The position in the key list is the enum value, so OXYGEN_DEVICES and OxygenDevice must keep
  // the same order.
  return static_cast<OxygenDevice>(it - OXYGEN_DEVICES.begin());
}

json device_catalog() {
  json c = json::object();
  c["defibrillator"] = {{"cardioversion", energies(CARDIOVERSION_ENERGIES, CARDIOVERSION_DEFAULT_J)},
                        {"defibrillation", energies(DEFIBRILLATION_ENERGIES, DEFIBRILLATION_DEFAULT_J)}};
  c["pacer"] = {{"rate", range(PACE_RATE_MIN, PACE_RATE_MAX)}, {"ma", range(PACE_MA_MIN, PACE_MA_MAX)}};
  json modes = json::array();
  for (std::string_view m : MODES) modes.push_back(m);
  json settings = json::object();
  for (const VentLimit& l : VENT_LIMITS) settings[std::string(l.key)] = range(l.min, l.max);
  json soft = json::array();
  for (const VentSoftLimit& l : VENT_SOFT_LIMITS)
    soft.push_back({{"key", l.key}, {"max", setting(l.max)}, {"unit", l.unit}, {"reason", l.reason}});
  c["ventilator"] = {{"modes", std::move(modes)}, {"settings", std::move(settings)}, {"soft_limits", std::move(soft)}};
  json devices = json::array();
  // Keys and facts are two arrays read by one index, so their order must match; the facts array
  // takes its length from the key list, which keeps the index in bounds.
  for (size_t i = 0; i < OXYGEN_DEVICES.size(); ++i) {
    const OxygenDeviceFacts& d = OXYGEN_DEVICE_FACTS[i];
    devices.push_back({{"device", OXYGEN_DEVICES[i]},
                       {"flows", json(std::vector<int>(d.flows.begin(), d.flows.end()))},
                       {"label", d.label}});
  }
  c["oxygen"] = {{"devices", std::move(devices)}};
  json alarms = json::object();
  for (const AlarmLimits& a : MONITOR_ALARM_DEFAULTS)
    alarms[std::string(a.key)] = {{"low", limit(a.low)}, {"high", limit(a.high)}};
  json rhythms = json::array();
  for (std::string_view r : MANUAL_RHYTHMS) rhythms.push_back(r);
  json labels = json::array();
  for (std::string_view l : ECG_LABELS) labels.push_back(l);
  c["monitor"] = {{"alarm_limits", std::move(alarms)}, {"rhythms", std::move(rhythms)}, {"ecg_labels", std::move(labels)}};
  return c;
}

}  // namespace tarnwell
