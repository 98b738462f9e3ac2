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

// ---- The clinical layer ----
// Dextrose is used up: glucose above the patient's own level (the level on arrival) falls back by
// this share per minute (half-life ~25 min); below it the liver lifts it back far more slowly.
inline constexpr double kGlucoseUsePerMin = 0.028;
inline constexpr double kGlucoseRecoverPerMin = 0.004;
// Low glucose: below this line (mg/dL) the GCS target falls per mg/dL; below the seizure line the
// patient seizes (once, until the glucose is back above the first line).
inline constexpr double kClinicalHypoglycemiaGcsMgdl = 60;
inline constexpr double kClinicalGcsPerMgdlBelow = 0.25;
inline constexpr double kSeizureMgdl = 30;
inline constexpr double kSeizureGcsDrop = 4;  // GCS points while the seizure lasts
// Low potassium flattens the T waves and brings up U waves below this level, mEq/L.
inline constexpr double kHypokalemiaUWavesMeqL = 3.0;
// The single albuterol nebuliser shifts potassium per minute of its treatment (10-20 mg lowers
// potassium 0.5-0.7 mEq/L; written 0.006 a minute, 0.06 in all).
inline constexpr double kClinicalNebKPerMin = 0.05;

}  // namespace labs_model

// Adds a change to a lab value. Two opposite changes that each overflowed would make NaN; the
// held value is kept instead.
void add_to(double& value, double delta);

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
  // The clinical layer: the glucose the patient's metabolism holds (set on the first labs tick),
  // and whether a low-glucose seizure has been reported.
  double glucose_setpoint = 0;
  bool glucose_setpoint_known = false;
  bool hypoglycemic_seizure = false;
};

}  // namespace tarnwell
