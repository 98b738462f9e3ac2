// The devices around the patient as plain facts: the oxygen devices with the flows each offers,
// the monitor's default alarm limits, and the catalog that hands every device fact the page needs
// (these, the defibrillator's energies, the pacer's bounds and the ventilator's modes and limits)
// to the page in one object, so the page copies none of them.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "engine/format.h"
#include "engine/scenario_keys.h"

namespace tarnwell {

// The oxygen devices, in the order of OXYGEN_DEVICES (the keys a case, set_oxygen and the record
// name them by).
enum class OxygenDevice { none, nc, nrb, bvm };

// What each device is called and offers. The log names it one way ("Oxygen — NRB at 15 L/min"),
// the page's buttons and device summary another ("Non-rebreather"); both are the engine's.
// `flows` (L/min) are what its control offers; a flow a case starts with need not be among them.
struct OxygenDeviceFacts {
  std::string_view log_name;  // empty for room air
  std::string_view label;
  std::span<const int> flows;
};
inline constexpr std::array<int, 6> kNasalCannulaFlows = {1, 2, 3, 4, 5, 6};
inline constexpr std::array<int, 5> kNonRebreatherFlows = {10, 12, 15, 20, 25};
inline constexpr std::array<int, 4> kBagValveMaskFlows = {10, 15, 20, 25};
inline constexpr std::array<OxygenDeviceFacts, OXYGEN_DEVICES.size()> OXYGEN_DEVICE_FACTS = {{
    {"", "Room air", {}},
    {"nasal cannula", "Nasal cannula", kNasalCannulaFlows},
    {"NRB", "Non-rebreather", kNonRebreatherFlows},
    {"BVM", "Bag-valve mask", kBagValveMaskFlows},
}};

// The device of that key (one of OXYGEN_DEVICES), or none.
std::optional<OxygenDevice> find_oxygen_device(std::string_view key);
inline const OxygenDeviceFacts& oxygen_device_facts(OxygenDevice d) {
  return OXYGEN_DEVICE_FACTS[static_cast<size_t>(d)];
}
// One of OXYGEN_DEVICES.
inline bool is_oxygen_device(std::string_view key) { return find_oxygen_device(key).has_value(); }

// A vital's alarm limits as a transport monitor sets them for an adult; no value switches that
// side off.
struct AlarmLimits {
  std::string_view key;
  std::optional<double> low;
  std::optional<double> high;
};
// The pressures ("sbp", "map") are judged on the last cuff reading, not a live line.
inline constexpr std::array<AlarmLimits, 6> MONITOR_ALARM_DEFAULTS = {{
    {"hr", 50, 120},
    {"spo2", 90, std::nullopt},
    {"etco2", 25, 50},
    {"rr", 8, 30},
    {"sbp", 90, 180},
    {"map", 65, 120},
}};

// Every device fact for the page: defibrillator, pacer, ventilator, oxygen and monitor (its alarm
// limits, and the rhythms the proctor may put on it by hand).
json device_catalog();

}  // namespace tarnwell
