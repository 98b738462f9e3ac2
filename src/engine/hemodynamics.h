// The arithmetic of blood pressure and heart rate, apart from any engine: the pieces that the
// target computation and the hemodynamics stage put together.
#pragma once

#include <utility>

namespace tarnwell {

// Pool half-life when a fluid names none (or names 0), minutes.
inline constexpr double kDefaultRedistributeMin = 15;

// The rate, mL/hr, at which a pool of `ml` with that half-life is leaving the vessels; 0 for an
// empty pool. A half-life of 0 counts as the default.
double fluid_equiv_rate(double ml, double redistribute_min);

// (HR penalty, MAP penalty), both >= 0, of a potassium under a membrane protection; protection
// beyond 1 protects no further.
std::pair<double, double> hyperk_penalties(double k_meq, double membrane_protect);

// The MAP change of pacing with capture at `pace_rate` over a heart heading for `hr_target`
// (which is below the pace rate).
double pacing_map_shift(double hr_target, double pace_rate);

struct Pressures {
  double sbp;
  double dbp;
  double hr;
};

// One approach step: the MAP and the heart rate close `blend` of their gaps to the targets,
// keeping the pulse pressure (widened to at least 16 mmHg).
Pressures approach_targets(Pressures now, double map_target, double hr_target, double blend);

}  // namespace tarnwell
