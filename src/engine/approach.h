// The approach step that moves most vital signs: value + (target − value) × k, with k the
// per-minute rate times the tick's minutes, capped at 1.
#pragma once

#include <cmath>

namespace tarnwell {

// A NaN target (two infinite scenario figures cancelling) leaves the value where it is; an
// infinite value meets a finite target in one step instead of turning into NaN.
inline double approach(double value, double target, double k) {
  if (std::isnan(target)) return value;
  double next = value + (target - value) * k;
  return std::isnan(next) ? target : next;
}

}  // namespace tarnwell
