// Sedation, paralysis, bronchospasm, pain and fever (sedation.cc): the numbers of what the drugs
// on board do to GCS, breathing, the airways, pain and temperature, and of the nebuliser.
// Rates "per minute" are the share of the gap to the target closed in one simulated minute.
#pragma once

#include <optional>

#include "engine/scenario_keys.h"
namespace tarnwell {

namespace sedation_model {

// Consciousness.
inline constexpr double kGcsMin = 3.0;
inline constexpr double kGcsMax = 15.0;
inline constexpr double kGcsRatePerMin = 0.35;        // share of the gap closed per minute
inline constexpr double kHypoglycemiaGcsMgdl = 50.0;  // mg/dL: below it the GCS target falls
inline constexpr double kGcsPerMgdlBelow = 0.04;      // GCS points per mg/dL below that line
// Clinical layer: the brain goes under within a circulation time; an induction dose is at its
// depth in 1-2 minutes (onset 30-60 s). Share of a falling gap closed per minute.
inline constexpr double kClinicalGcsFallPerMin = 0.6;
// Breathing.
inline constexpr double kRrBaselineMin = 4.0;         // /min
inline constexpr double kRrMax = 40.0;                // also the ceiling of the breathing target
inline constexpr double kRrRatePerMin = 0.4;
inline constexpr double kApneicParalysis = 0.55;      // paralysis (0-1) from which breathing follows it alone
inline constexpr double kParalyticEc50Default = 4.0;
// Airways.
inline constexpr double kBronchoRatePerMin = 0.22;
inline constexpr double kNebReliefCounted = 0.7;      // most of the nebuliser's relief that counts
inline constexpr double kReliefMax = 0.95;            // no combination clears more of the set-point
inline constexpr double kCurveShareMax = 0.98;        // most one drug can relieve of what is left
inline constexpr double kCurveEc50Default = 1.0;
// Pain and fever.
inline constexpr double kPainMax = 10.0;              // points of the pain score
inline constexpr double kPainRatePerMin = 0.25;
inline constexpr double kAntipyresisMaxC = 1.6;       // °C
inline constexpr double kAntipyresisTauMin = 12.0;    // minutes
// The nebuliser.
inline constexpr double kNebMinutes = 10.0;           // one treatment, minutes
inline constexpr double kNebReliefMax = 0.55;
inline constexpr double kNebRatePerMin = 0.4;
inline constexpr double kNebHrPerMin = 0.5;           // /min added to the HR per minute
inline constexpr double kNebKPerMin = 0.006;          // mEq/L of potassium shifted per minute
inline constexpr double kNebHalfLifeMin = 25.0;       // relief wearing off, minutes


}  // namespace sedation_model

// Sedation and the drugs' other effects in the engine (guarded by the engine lock): baselines net
// of the drugs, the airways, the nebuliser and fever. The effect-site and treatments stages
// (sedation.cc) own them; the labs stage keeps bronchospasm at 0 or more (labs.cc), and timed
// events add to it (events.cc).
struct SedationAndEffects {
  double gcs_baseline = 15.0;
  double rr_baseline = 16.0;     // /min
  std::optional<double> pain_baseline;
  double bronchospasm = physiology_default("bronchospasm");
  double bronchospasm_setpoint = 0.0;  // where bronchospasm settles with no relief
  double neb_relief = 0.0;       // 0 to 1
  bool albuterol_neb = false;
  double albuterol_remaining = 0.0;    // minutes
  double antipyresis = 0.0;      // °C
  double _antipyresis_applied = 0.0;   // °C taken off the temperature so far
};

}  // namespace tarnwell
