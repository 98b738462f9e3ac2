// Potassium, glucose, membrane protection, edema and the fluid pools: the numbers of the labs
// stage (labs.cc).
#pragma once

#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/scenario_keys.h"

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
// The clinical layer: edema from the fluids given, per mL actually infused (the drug's
// edema_per_ml times the case's edema_sensitivity), clearing with this half-life once the fluid
// stops (lymphatic clearance of interstitial lung water takes hours).
inline constexpr double kFluidEdemaHalfLifeMin = 90;

}  // namespace labs_model

// Fluid still in the vessels of one fluid.
struct FluidPool {
  std::string drug;
  double ml = 0.0;
};

// Labs and fluids in the engine (guarded by the engine lock). The labs stage (labs.cc) owns them;
// timed events add edema (events.cc). Scenario defaults from scenario_keys.h.
struct LabsAndFluids {
  json labs = json::object();  // the case's labs as the briefing shows them
  bool anuric = physiology_default("anuric") != 0;
  bool fluid_edema = physiology_default("fluid_edema") != 0;  // running fluids build edema
  double fluid_gain = physiology_default("fluid_gain");  // scales what a fluid pool adds to the MAP target
  double membrane_protect = 0.0;
  double edema_burden = physiology_default("edema_burden");  // SpO2 points lost to pulmonary edema
  // The clinical layer: SpO2 points lost to the edema of fluids given, how leaky the lungs are,
  // and whether the case's own edema is lung injury that unloading (nitroglycerin) cannot clear.
  double fluid_edema_burden = 0.0;
  double edema_sensitivity = physiology_default("edema_sensitivity");
  bool lung_injury_edema = physiology_default("lung_injury_edema") != 0;
  // Per fluid, in the order the pools were first filled.
  std::vector<FluidPool> fluid_pools;
};

}  // namespace tarnwell
