/*
 * Adds symmetric jitter to a patient's vital signs in place, drawing each amount from whichever
 * source the caller passes in. The random source guards its generator with a mutex; the zero one
 * holds no state. A seeded source repeats a run only if the calls come in the same order.
 */
#include "engine/noise.h"

#include <mutex>
#include <random>

#include "engine/hemodynamics.h"
#include "engine/oxygenation.h"
#include "engine/patient.h"

namespace tarnwell {

namespace {

class RandomNoise final : public NoiseSource {
 public:
  explicit RandomNoise(std::uint64_t seed) : gen_(seed) {}
  double uniform(double lo, double hi) override {
    std::lock_guard<std::mutex> hold(mu_);
    return std::uniform_real_distribution<double>(lo, hi)(gen_);
  }

 private:
  std::mutex mu_;  // engines of one program may share a source
  std::mt19937_64 gen_;
};

class ZeroNoise final : public NoiseSource {
 public:
  double uniform(double, double) override { return 0.0; }
};

}  // namespace

std::shared_ptr<NoiseSource> make_random_noise() {
  std::random_device rd;
  // The cast comes before the shift because shifting a 32-bit value by 32 is undefined.
  std::uint64_t seed = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  return std::make_shared<RandomNoise>(seed);
}
std::shared_ptr<NoiseSource> make_seeded_noise(std::uint64_t seed) {
  return std::make_shared<RandomNoise>(seed);
}
std::shared_ptr<NoiseSource> make_zero_noise() { return std::make_shared<ZeroNoise>(); }

void apply_noise(PatientState& p, NoiseSource& noise, bool vent_ventilates) {
  using namespace circulation_model;
  using namespace airway_model;
  p.hr += noise.uniform(-kHrNoise, kHrNoise);
  p.sbp += noise.uniform(-kSbpNoise, kSbpNoise);
  p.dbp += noise.uniform(-kDbpNoise, kDbpNoise);
  if (!vent_ventilates) {
    p.spo2 += noise.uniform(-kSpo2Noise, kSpo2Noise);
    p.rr += noise.uniform(-kRrNoise, kRrNoise);
  }
  // Comes last, so no jitter survives on an apneic chest's rate.
  if (p.no_exhaled_co2) p.rr = 0;
}

}  // namespace tarnwell
