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
// Clinical layer: a case's event that lowers the GCS (septic encephalopathy, a bleed's or a
// crisis's hypoperfusion) lowers the GCS the patient returns to, not only the value shown. The
// insult stays while the brain is underperfused and wears off once the MAP is back at the septic
// shock target; the brain's recovery lags the pressure by tens of minutes (septic encephalopathy
// clears over hours; a transfer sees its start).
inline constexpr double kInsultRecoveryMap = 65.0;   // mmHg: below it the insult does not wear off
inline constexpr double kInsultHalfLifeMin = 30.0;   // minutes, at a MAP at or above that line
inline constexpr double kInsultMax = 12.0;           // GCS points: 15 down to 3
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

// The clinical layer: a sympathetic surge from pain and from awareness under a paralytic.
// Pain moves HR and MAP by its change from the score the patient arrived with (the case's
// set-points already hold the arrival pain): acute pain raises both by roughly 10-20 over a
// score of 10 points.
inline constexpr double kPainHrPerPoint = 2.5;        // /min per point of the pain score
inline constexpr double kPainMapPerPoint = 2.0;       // mmHg per point
// A paralysed patient whose GCS is at or above this is taken as aware (sedation lighter than a
// RASS of about -3); each GCS point above the line adds to the surge, up to the caps. Awareness
// under paralysis shows only as tachycardia and hypertension.
inline constexpr double kAwareGcs = 9.0;
inline constexpr double kAwareHrPerGcs = 4.0;         // /min per GCS point from the line
inline constexpr double kAwareHrMax = 25.0;
inline constexpr double kAwareMapPerGcs = 3.0;        // mmHg per GCS point from the line
inline constexpr double kAwareMapMax = 20.0;

// The clinical layer: pain that builds with ongoing ischaemia. The case's build
// (physiology.ischemic_pain_per_min) raises the score pain returns to rather than the score shown,
// so the pull of the pain stage cannot undo it. A nitrate relieves the ischaemia and slows the
// build by its share of effect (sublingual nitroglycerin: onset 1-3 min, lasts 20-30 min);
// an opioid only masks the pain and leaves the build as it was.
inline constexpr double kIschemicPainMax = kPainMax;  // points the build may add, at most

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
  double ischemic_pain_per_min = 0.0;  // clinical layer: the case's build of the pain's return score
  double ischemic_pain = 0.0;   // clinical layer: points the ischaemia added to the pain's return score
  double brain_insult = 0.0;     // clinical layer: GCS points the events took off the return value
  bool _aware_logged = false;    // the clinical layer told the proctor of awareness under paralysis
};

class LogSink;
struct PatientState;

// Tick stage: the albuterol nebuliser. While it runs its relief builds, it speeds the heart and
// moves potassium into the cells (`neb_k_per_min`, mEq/L a minute, the model's); when its time is
// up it stops and says so in the crew's log. Stopped, its relief wears off.
void apply_treatments(PatientState& p, SedationAndEffects& sedation, double neb_k_per_min, LogSink& log, double dt);

}  // namespace tarnwell
