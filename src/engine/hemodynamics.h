// The arithmetic of blood pressure and heart rate, apart from any engine: the pieces that the
// target computation and the hemodynamics stage put together.
#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

#include "engine/labs.h"
#include "engine/rhythm.h"
#include "engine/scenario_keys.h"

namespace tarnwell {

// Pool half-life when a fluid names none (or names 0), minutes.
inline constexpr double kDefaultRedistributeMin = 15;

// The numbers of the circulation model: the MAP and HR targets, the approach and bleeding.
namespace circulation_model {

// Beat-to-beat wander added each tick, uniform within ± the amplitude.
inline constexpr double kHrNoise = 0.5;   // /min
inline constexpr double kSbpNoise = 0.8;  // mmHg
inline constexpr double kDbpNoise = 0.5;  // mmHg

// Bounds of the heart-rate target, /min.
inline constexpr double kHrTargetMin = 45;
inline constexpr double kHrTargetMax = 190;

// Anaphylaxis blunts every pressor curve but epinephrine's (factors on the pressor's rise).
inline constexpr double kAnaphylaxisMapFactor = 0.3;
inline constexpr double kAnaphylaxisHrFactor = 0.35;
// Hypovolaemia blunts the pressure of pressor curves until volume is on board.
inline constexpr double kEmptyTankMapFactor = 0.32;
// Fluids lift a shocked circulation more than a full one.
inline constexpr double kAnaphylaxisFluidFactor = 2.2;
inline constexpr double kHypovolemiaFluidFactor = 2.4;

// Volume on board: a running fluid at this rate (mL/hr), or a pool this full (mL) or leaving this
// fast (mL/hr).
inline constexpr double kVolumeRateMlHr = 150;
inline constexpr double kVolumePoolMl = 200;
inline constexpr double kVolumeEquivMlHr = 120;

// Hyperkalaemia above this potassium, mEq/L, slows the heart and lowers the pressure per mEq/L.
inline constexpr double kHyperkThreshold = labs_model::kHyperkalemiaMeqL;
inline constexpr double kHyperkHrPerMeq = 11;     // /min per mEq/L
inline constexpr double kHyperkMapPerMeq = 5.5;   // mmHg per mEq/L

// Hypoglycaemia below this glucose, mg/dL, speeds the heart per mg/dL (/min per mg/dL).
// Consciousness has a line of its own (sedation_model::kHypoglycemiaGcsMgdl).
inline constexpr double kHypoglycemiaHrMgdl = 70;
inline constexpr double kHypoglycemiaHrPerMgdl = 0.35;

// Pacing a fast heart (at least this rate, /min) this much faster (/min) is overdrive and costs
// filling time: mmHg per beat, at most the cap. Pacing a slow heart up towards 60 gains output:
// mmHg per beat, at most the cap.
inline constexpr double kFastHeart = 75;
inline constexpr double kOverdriveMargin = 30;
inline constexpr double kOverdriveMapPerBeat = 0.12;
inline constexpr double kOverdriveMapCap = 12;
inline constexpr double kSlowHeart = 60;
inline constexpr double kSlowPacedMapPerBeat = 0.25;
inline constexpr double kSlowPacedMapCap = 6;

// The narrowest pulse pressure the approach keeps, mmHg.
inline constexpr double kMinPulsePressure = 16;

// Bleeding: the slowest a hemorrhage runs however much hemostatic is on board, as a fraction.
inline constexpr double kMinBleedFactor = 0.2;
// Hemostatic potency when a drug names none.
inline constexpr double kHemostasisEc50Default = 1.0;

// ---- The clinical layer ----

// Vascular tone answers a drug within a circulation time: the drugs' share of the MAP and HR
// targets closes this share of its gap per minute (a push-dose pressor peaks in 1-2 minutes),
// while the rest of the circulation moves at the case's hemo_blend.
inline constexpr double kDrugResponsePerMin = 0.9;

// Blood volume, mL per kg of weight (adult).
inline constexpr double kBloodVolumeMlPerKg = 70;

// Bleeding: a clot holds up to this MAP, mmHg (just above the permissive target of 65, an SBP of
// about 90); every mmHg above it speeds the bleed by this share, up to the bound (the clot is
// pushed off). Below it the bleed runs at its own rate: a low pressure does not stop a torn vessel.
inline constexpr double kClotMapTolerance = 68;
inline constexpr double kBleedPerMmHg = 0.2;
inline constexpr double kBleedPressureMax = 3;
// Hypothermia: clotting enzymes slow by about 10-15 % a degree below 35 °C.
inline constexpr double kBleedNormalTempC = 35;
inline constexpr double kBleedPerDegC = 0.15;
// Dilution of the clotting factors: once they are below this share of normal, the bleed grows by
// this much per unit of share lost (at 70 % of normal it runs twice as fast).
inline constexpr double kBleedDilutionFreeShare = 0.95;
inline constexpr double kBleedPerDilution = 4;
// A bleeding patient's untreated set-point may fall this low (mmHg), below map_target_min: the
// targets are still clamped, but the fluid a bleed outruns no longer holds the pressure.
inline constexpr double kBleedFloorMap = 20;
// The blood a bleed takes, mL per mmHg of set-point lost (what a mL of fluid in the vessels is
// worth in hypovolaemia, about 0.05 mmHg). The body refills the vessels with water, so the
// hemoglobin of the blood left falls in proportion.
inline constexpr double kBleedMlPerMmHg = 20;

// Crystalloid and colloid poured in at room temperature: about 0.25 °C of core temperature per
// litre in a 70 kg adult. Blood products run through a warmer.
inline constexpr double kColdFluidCPerLitre70Kg = 0.25;
inline constexpr double kReferenceWeightKg = 70;

// Heart rate follows volume: each mmHg the fluids add to the MAP target takes this much off the
// heart-rate target, down to the resting rate.
inline constexpr double kHrPerVolumeMmHg = 1.0;
inline constexpr double kRestingHr = 80;
// Anaemia: below this hemoglobin (g/dL) the heart speeds per g/dL, and below the second line the
// pressure falls per g/dL (oxygen delivery fails).
inline constexpr double kAnemiaHbGdl = 10;
inline constexpr double kAnemiaHrPerGdl = 4;
inline constexpr double kSevereAnemiaHbGdl = 7;
inline constexpr double kSevereAnemiaMapPerGdl = 4;

// Anaphylaxis, once epinephrine acts, blunts every other pressor only to this share, so a second
// pressor helps; before it acts the mediators defeat a pressor alone (the written third).
inline constexpr double kClinicalAnaphylaxisMapFactor = 0.6;
inline constexpr double kClinicalAnaphylaxisHrFactor = 0.6;

// The brain's blood supply: autoregulation holds flow down to about 25 % below the usual MAP (the
// reason a hypertensive emergency is lowered by no more than a quarter in the first hour); below
// that the GCS target falls per mmHg.
inline constexpr double kAutoregulationLowerShare = 0.75;
inline constexpr double kGcsPerMmHgBelowAutoregulation = 0.2;

}  // namespace circulation_model

// What makes up the bleed rate of the clinical layer: each factor multiplies the written rate.
struct BleedFactors {
  double hemostasis = 1;  // the written hemostatic drugs
  double pressure = 1;
  double temperature = 1;
  double dilution = 1;
  double total() const { return hemostasis * pressure * temperature * dilution; }
};

// The pressure factor of a bleed at that MAP.
double bleed_pressure_factor(double map);
// The hypothermia factor at that core temperature.
double bleed_temperature_factor(double temp_c);
// The dilution factor when the clotting factors are at that share of normal (0-1].
double bleed_dilution_factor(double factor_share);
// GCS points lost (<= 0) at that MAP when the usual MAP is `usual_map`.
double cerebral_gcs_offset(double map, double usual_map);

// Where one addition to the MAP and HR targets comes from.
enum class HemoSource {
  untreated, drug, fluid, potassium, glucose, pacing,
  // The clinical layer: hypoxia, awareness under paralysis, pain, positive airway pressure; AV-nodal
  // drugs given for a ventricular rhythm (`av_node`); pacing that hurts an awake patient; the
  // volume on board easing an empty tank's heart rate; anaemia.
  hypoxia, awareness, pain, airway_pressure, av_node, therapy_pain, volume, anemia
};
// The source's name as the why view and its tests know it ("untreated", "drug" ... "therapy_pain").
std::string_view hemo_source_name(HemoSource source);

// Pacing at `pace_rate` overdrives a heart heading for `hr_target` when that heart is already fast
// and the set rate is well above it.
inline bool is_overdrive(double hr_target, double pace_rate) {
  return pace_rate > hr_target + circulation_model::kOverdriveMargin && hr_target >= circulation_model::kFastHeart;
}

// The rate, mL/hr, at which a pool of `ml` with that half-life is leaving the vessels; 0 for an
// empty pool. A half-life of 0 counts as the default.
double fluid_equiv_rate(double ml, double redistribute_min);

// (HR penalty, MAP penalty), both >= 0, of a potassium under a membrane protection; protection
// beyond 1 protects no further.
std::pair<double, double> hyperk_penalties(double k_meq, double membrane_protect);

// The MAP change of pacing with capture at `pace_rate` over a heart heading for `hr_target`
// (which is below the pace rate).
double pacing_map_shift(double hr_target, double pace_rate);

// The clinical layer's rescue pushes. Atropine: the share of its effect a rhythm of that kind
// answers with (1: sinus or sinus slowing; 0: wide and slow, paced, pulseless, ventricular), and
// the /min it adds for `mg` on board. Glucagon: (MAP, HR) added for `mg` on board, given what the
// beta-blockers take off the MAP and HR targets (positive numbers).
double atropine_share(RhythmKind kind);
double atropine_hr(double mg, RhythmKind kind);
std::pair<double, double> glucagon_shift(double mg, double beta_blocked_map, double beta_blocked_hr);

struct Pressures {
  double sbp;
  double dbp;
  double hr;
};

// One approach step: the MAP and the heart rate close `blend` of their gaps to the targets,
// keeping the pulse pressure (widened to at least kMinPulsePressure).
Pressures approach_targets(Pressures now, double map_target, double hr_target, double blend);

// The circulation's state in the engine (guarded by the engine lock): the set-points and bounds
// the MAP and HR targets are built from, the shock states that blunt treatments, and bleeding.
// The hemodynamics and bleeding stages (hemodynamics.cc) own it; shocks (shocks.cc) stun or
// restore the untreated MAP and HR, and timed events may set them (events.cc). The defaults are
// the scenario's (scenario_keys.h); the loader reads each from the file and the constructor
// copies it.
//
// The untreated set-points change only through the members below, which keep the MAP one within
// the target bounds wherever a change could cross them.
class Circulation {
 public:
  double untreated_map_target() const { return _untreated_map_target; }  // mmHg
  double untreated_hr_target() const { return _untreated_hr_target; }    // /min

  // Sets either set-point as given (the file's value at construction, an event's physiology_set).
  void set_untreated(std::optional<double> map, std::optional<double> hr) {
    if (map) _untreated_map_target = *map;
    if (hr) _untreated_hr_target = *hr;
  }
  // Bleeding and a shock's stun: down by `mmhg`, not below map_target_min.
  void lower_untreated_map(double mmhg) { _untreated_map_target = std::max(map_target_min, _untreated_map_target - mmhg); }
  // The clinical layer's bleed: down by `mmhg`, not below `floor`, which may lie under
  // map_target_min (the targets stay clamped; the set-point the fluids work against does not).
  void lower_untreated_map_to(double mmhg, double floor) {
    _untreated_map_target = std::max(floor, _untreated_map_target - mmhg);
  }
  // A conversion that helps: up by `mmhg`, not above map_target_max.
  void raise_untreated_map(double mmhg) { _untreated_map_target = std::min(map_target_max, _untreated_map_target + mmhg); }
  // Return of circulation: at least `mmhg`.
  void untreated_map_at_least(double mmhg) { _untreated_map_target = std::max(_untreated_map_target, mmhg); }
  // Sinus after a conversion: at most `per_min`.
  void untreated_hr_at_most(double per_min) { _untreated_hr_target = std::min(_untreated_hr_target, per_min); }

  double map_target_max = physiology_default("map_target_max");              // mmHg
  double map_target_min = physiology_default("map_target_min");              // mmHg
  // Share of the gap to the targets closed per minute.
  double hemo_blend = physiology_default("hemo_blend");
  bool anaphylaxis = physiology_default("anaphylaxis") != 0;
  bool hypovolemia = physiology_default("hypovolemia") != 0;
  bool bleeding = physiology_default("bleeding") != 0;
  // mmHg of untreated MAP target lost per minute.
  double bleed_map_per_min = physiology_default("bleed_map_per_min");
  // The clinical layer: the hemoglobin of the patient's own blood (g/dL, before dilution by the
  // fluids in the vessels), the usual MAP (the arrival MAP unless the case names one), and the
  // share of the targets the drugs have already expressed (primed on the first tick).
  double hb_gdl = physiology_default("hemoglobin_gdl");
  double usual_map = physiology_default("usual_map");
  bool drug_share_primed = false;
  double drug_map_now = 0;
  double drug_hr_now = 0;

 private:
  double _untreated_map_target = physiology_default("untreated_map_target");
  double _untreated_hr_target = physiology_default("untreated_hr_target");
};

}  // namespace tarnwell
