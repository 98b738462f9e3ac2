// The noise stage's source of uniform random amounts: unseeded, seeded, or exactly zero.
#pragma once

#include <cstdint>
#include <memory>

namespace tarnwell {

struct PatientState;

class NoiseSource {
 public:
  virtual ~NoiseSource() = default;
  // A uniformly distributed amount in [lo, hi]. Thread-safe.
  virtual double uniform(double lo, double hi) = 0;
};

std::shared_ptr<NoiseSource> make_random_noise();               // seeded from the system
std::shared_ptr<NoiseSource> make_seeded_noise(std::uint64_t seed);  // repeatable runs
std::shared_ptr<NoiseSource> make_zero_noise();                 // always 0

// Tick stage: the monitor's jitter on the heart rate and blood pressure, and on the saturation
// and breathing rate of a patient the ventilator does not breathe for. An apneic chest shows no
// rate.
void apply_noise(PatientState& p, NoiseSource& noise, bool vent_ventilates);

}  // namespace tarnwell
