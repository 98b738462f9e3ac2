// Potassium, glucose, membrane protection, edema and the fluid pools: the numbers of the labs
// stage (labs.cc).
#pragma once

namespace tarnwell {

namespace labs_model {

// Hyperkalaemia begins above this potassium, mEq/L: the heart slows, the T waves peak, and the
// proctor is told of it on arrival.
inline constexpr double kHyperkalemiaMeqL = 5.5;
// A pool smaller than this has left the vessels, mL.
inline constexpr double kPoolFloorMl = 1;
// Membrane protection wears off at this rate per minute, and never builds beyond its ceiling.
inline constexpr double kMembraneDecayPerMin = 0.06;
inline constexpr double kMembraneMax = 1.2;

}  // namespace labs_model

}  // namespace tarnwell
