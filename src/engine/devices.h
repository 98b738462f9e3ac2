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

// The flows (L/min) each oxygen device's control offers, by the index of the device in
// OXYGEN_DEVICES ("none", room air, offers none). A flow a case starts with need not be among them.
inline constexpr std::array<int, 6> kNasalCannulaFlows = {1, 2, 3, 4, 5, 6};
inline constexpr std::array<int, 5> kNonRebreatherFlows = {10, 12, 15, 20, 25};
inline constexpr std::array<int, 4> kBagValveMaskFlows = {10, 15, 20, 25};
inline constexpr std::array<std::span<const int>, OXYGEN_DEVICES.size()> OXYGEN_FLOWS = {
    std::span<const int>{}, kNasalCannulaFlows, kNonRebreatherFlows, kBagValveMaskFlows};
// One of OXYGEN_DEVICES.
bool is_oxygen_device(std::string_view key);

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
