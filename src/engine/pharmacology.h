// Drug levels: the onset and half-life a drug acts with, and the two-compartment step.
#pragma once

#include <string_view>
#include <utility>

#include "engine/drugs.h"

namespace tarnwell {

struct Timing {
  double onset_min;
  double half_life_min;
};

// The entry's onset and half-life when both are set; else (or without an entry) 2 and 15 minutes.
Timing timing(const DrugEntry* entry);

// level / (ec50 + level), or 0 when the level or the ec50 is 0 or less.
double saturate(double level, double ec50);

// New (plasma, site) after dt minutes with an infusion delivering `rate` (native dose unit).
std::pair<double, double> step_compartment(double plasma, double site, double rate, double onset_min,
                                           double half_life_min, double dt);

}  // namespace tarnwell
