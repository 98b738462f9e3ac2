// The monitor's picture of the heart as plain data: rhythm labels, potassium morphology, the
// pacer's capture threshold, the coarse rhythm kind that decides what a shock does, and the
// energies a defibrillator offers. No engine and no lock: the engine feeds these its own values.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "engine/format.h"

namespace tarnwell {

// Energies in joules, in the order the defibrillator offers them, and the one it starts at.
inline constexpr std::array<int, 5> CARDIOVERSION_ENERGIES = {50, 100, 120, 150, 200};
inline constexpr int CARDIOVERSION_DEFAULT_J = 120;
inline constexpr std::array<int, 3> DEFIBRILLATION_ENERGIES = {120, 150, 200};
inline constexpr int DEFIBRILLATION_DEFAULT_J = 200;

// The pacer's rate (/min) and output (mA) are kept within these. A capture threshold above the
// highest output never captures.
inline constexpr double PACE_RATE_MIN = 40;
inline constexpr double PACE_RATE_MAX = 180;
inline constexpr double PACE_MA_MIN = 0;
inline constexpr double PACE_MA_MAX = 200;

// Potassium as the heart feels it: calcium's membrane protection (counted up to 1) takes off up
// to 1.5 mEq/L.
double effective_potassium(double k_meq, double membrane_protect);

// "", "peaked T", "wide QRS", "slow / wide" or "sine wave", by effective potassium.
std::string_view k_morphology(double effective_k);

// The monitor label of a scenario's rhythm text: "VF", "A-fib", "A-flutter", "SVT", "VT",
// "Sinus brady", "Sinus tach" or "NSR".
std::string_view monitor_rhythm_label(const std::string& rhythm_text);

// Pacer output in mA that captures; `membrane_protect` is compared as stored (not capped at 1).
double capture_threshold(double effective_k, double membrane_protect);

// The kind code that decides a shock's outcome: agonal, wide_slow, paced, vf, af, svt, vt, brady
// or sinus. `demand_pacing` is true when the pacer is driving the heart.
std::string_view rhythm_kind(std::string_view morphology, bool demand_pacing,
                             std::string_view monitor_rhythm, double hr);

// The requested energy snapped to one of `allowed`: rounded to a whole joule (ties to even), the
// nearest allowed value, the lower of two equally near. A value that is no finite number gives
// `dflt`.
int snap_joules(const json& energy, std::span<const int> allowed, int dflt);

}  // namespace tarnwell
