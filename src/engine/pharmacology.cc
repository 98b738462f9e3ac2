#include "engine/pharmacology.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/pumps.h"

namespace tarnwell {

namespace {

// A drug without its own onset and half-life: "None", the crystalloids but D5W, albumin and the
// blood products.
constexpr Timing kDefaultTiming = {2, 15};

}  // namespace

Timing timing(const DrugEntry* entry) {
  if (entry && entry->onset_min != 0 && entry->half_life_min != 0)
    return {entry->onset_min, entry->half_life_min};
  return kDefaultTiming;
}

double saturate(double level, double ec50) {
  if (!(level > 0) || !(ec50 > 0)) return 0;
  return level / (ec50 + level);
}

std::pair<double, double> step_compartment(double plasma, double site, double rate,
                                           double onset_min, double half_life_min, double dt) {
  const double k_on = 1 / std::max(0.2, onset_min);
  double new_plasma = plasma + (rate - plasma) * (1 - std::exp(-k_on * dt));
  // The effect site follows plasma up at the onset speed and down at the half-life speed.
  const double k = site > new_plasma ? std::numbers::ln2 / std::max(0.25, half_life_min) : k_on;
  double new_site = site + (new_plasma - site) * (1 - std::exp(-k * dt));
  if (new_plasma < therapy_model::kLevelFloor) new_plasma = 0;
  if (new_site < therapy_model::kLevelFloor) new_site = 0;
  return {new_plasma, new_site};
}

}  // namespace tarnwell
