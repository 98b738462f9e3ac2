// The monitor's picture of the heart as plain data: rhythm labels, potassium morphology, the
// pacer's capture threshold, the coarse rhythm kind that decides what a shock does, and the
// energies a defibrillator offers. No engine and no lock: the engine feeds these its own values.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/ecg_labels.h"
#include "engine/format.h"
#include "engine/labs.h"
#include "engine/log_entry.h"

namespace tarnwell {

// The numbers of the heart's picture, the pacer and the shocks.
namespace rhythm_model {

// Effective potassium, mEq/L, at which each morphology begins; the two wider ones also raise the
// pacer's capture threshold while calcium's protection is short of its mark.
inline constexpr double kPeakedTMeqL = labs_model::kHyperkalemiaMeqL;
inline constexpr double kWideQrsMeqL = 6.5;
inline constexpr double kSlowWideMeqL = 7.3;
inline constexpr double kSineWaveMeqL = 8.0;
// Most potassium calcium's membrane protection takes off, mEq/L (at a protection of 1).
inline constexpr double kMembraneMaxMeqL = 1.5;
// Protection below which a wide or slow-wide membrane still resists the pacer.
inline constexpr double kSlowWideProtection = 0.45;
inline constexpr double kWideQrsProtection = 0.35;

// Pacer output, mA, that captures: never (beyond the pacer's reach), a wide membrane, a normal one.
inline constexpr double kCaptureNeverMa = 999;
inline constexpr double kCaptureWideMa = 130;
inline constexpr double kCaptureNormalMa = 60;

// Heart rates, /min, under which a wide complex counts as wide and slow, and any rhythm as brady.
inline constexpr double kWideSlowHr = 60;
inline constexpr double kBradyHr = 55;

// The pacer: its rate bounds (/min), the output below the threshold that still captures (mA), and
// how far (/min) the patient's own rate target must lie below the set rate for it to fire.
inline constexpr double kPaceRateMin = 40.0;
inline constexpr double kPaceRateMax = 180.0;
inline constexpr double kPaceRateDefault = 70.0;
inline constexpr double kPaceMaDefault = 70.0;
inline constexpr double kCaptureToleranceMa = 0.1;
inline constexpr double kDemandMarginPerMin = 1;

// Pressures, mmHg, below which a heart in VT counts as pulseless (also the defibrillator's test).
inline constexpr double kPulselessMap = 50;
inline constexpr double kPulselessSbp = 70;

}  // namespace rhythm_model

// What a shock does. Pressures in mmHg, rates in /min, energies in joules.
namespace shock_model {

// A patient with at least this GCS, and no tube, is awake and feels a shock.
inline constexpr double kAwakeGcs = 13;
// A stun lowers the untreated MAP target by its amount, the SBP by the amount and this more, and
// the DBP by this share of the amount.
inline constexpr double kStunExtraSbp = 4;
inline constexpr double kStunDbpShare = 0.6;
// Stuns: cardioverting a perfusing rhythm, shocking an awake patient in sinus or failed A-fib, and
// defibrillating a perfusing rhythm.
inline constexpr double kConversionStun = 14;
inline constexpr double kAwakeShockStun = 8;
inline constexpr double kPerfusingDefibStun = 16;
// A conversion to sinus caps the untreated HR target and the shown HR.
inline constexpr double kSinusHrTargetMax = 94.0;
inline constexpr double kSinusHrMax = 98.0;
// A conversion that helps an unstable patient raises the untreated MAP target, the SBP and the DBP.
inline constexpr double kHelpedMapTarget = 8;
inline constexpr double kHelpedSbp = 10;
inline constexpr double kHelpedDbp = 6;
// Unstable for cardioversion: MAP or SBP below these (pulseless for defibrillation: rhythm_model's).
inline constexpr double kUnstableMap = 65;
inline constexpr double kUnstableSbp = 90;
// The least energy that converts: A-fib, VT, and VF (or pulseless VT) by defibrillation.
inline constexpr int kAfibMinJ = 120;
inline constexpr int kVtMinJ = 100;
inline constexpr int kDefibMinJ = 150;
// Return of circulation: the least untreated MAP target, SBP, DBP and HR.
inline constexpr double kRoscMapTarget = 68.0;
inline constexpr double kRoscSbp = 96.0;
inline constexpr double kRoscDbp = 58.0;
inline constexpr double kRoscHr = 88.0;

}  // namespace shock_model

// The heart of the clinical layer: what only a case with the layer on does. Energies in joules,
// chances from 0 to 1, pressures in mmHg, times in minutes.
namespace heart_layer {

// A shock's chance of ending its rhythm rises with energy along a logistic curve:
// chance = 1 / (1 + exp(-(J - j50) / width)). The curves put the usual first energies of biphasic
// devices (SVT and flutter 50-100 J, A-fib 120-200 J, monomorphic VT 100 J, VF 120-200 J; AHA
// ACLS) where they succeed most of the time, and the lowest offered energy where it often fails,
// so that escalating to the next energy is what works. For the organised rhythms this is close to
// the trials (flutter about 70 % at 50 J and 85 % at 100 J; A-fib mostly converts at 120-200 J).
// For VF it is generous on purpose: a first biphasic shock at 150-200 J ends VF about two times
// in three and gives a pulse only about one time in four (in-hospital and out-of-hospital trials
// of 150 J against 200-360 J); here a success gives a pulse at once, so that one adequate shock
// teaches the sequence rather than a long resuscitation.
struct ShockCurve {
  double j50;    // J at which half of the shocks succeed
  double width;  // J over which the chance moves from 27 % to 73 %
};
inline constexpr ShockCurve kSvtCurve{40, 12};      // 50 J about 70 %, 100 J about 99 %
inline constexpr ShockCurve kFlutterCurve{45, 12};  // 50 J about 60 %, 100 J about 99 %
inline constexpr ShockCurve kAfibCurve{110, 20};    // 120 J about 62 %, 200 J about 99 %
inline constexpr ShockCurve kVtCurve{70, 15};       // 50 J about 21 %, 100 J about 88 %
inline constexpr ShockCurve kVfCurve{125, 25};      // 120 J about 45 %, 200 J about 95 %
// Each minute in VF without compressions keeps this share of the chance a shock has. Survival
// falls 7-10 % a minute of VF without CPR and 3-4 % with it (AHA guidelines on electrical
// therapy); the shock's chance here takes the gentler 5 % of itself a minute, and a minute with
// compressions counts only kCprVfMinuteShare of one.
inline constexpr double kVfChanceKeptPerMin = 0.95;
// An unsynchronised shock on an organised, perfusing rhythm can land on the T wave and start VF:
// the chance on a fast rhythm (the vulnerable period is a larger share of a short cycle), and on
// any other.
inline constexpr double kRonTChanceFast = 0.3;
inline constexpr double kRonTChanceOther = 0.1;
inline constexpr double kRonTFastHr = 130;  // /min
// The pressure a heart in VF leaves: the arrest values with compressions under way.
inline constexpr double kArrestSbp = 40;
inline constexpr double kArrestDbp = 20;

// AV-nodal drugs (beta-blockers, calcium-channel blockers, adenosine) slow only a rhythm that runs
// through the AV node. In VT they do not slow the ventricle, yet their negative inotropy and
// vasodilation remain: a weak ventricle loses this much pressure per beat of slowing the drug
// would have given a conducted rhythm, up to the cap (calcium-channel blockers in VT: collapse).
inline constexpr double kVtBlockedMapPerBeat = 0.3;  // mmHg per /min
inline constexpr double kVtBlockedMapCap = 20;       // mmHg

// Adenosine, a rapid push of 6 mg then 12 mg: it blocks the AV node for seconds (half-life under
// 10 s). Chance it ends re-entrant SVT: about 60-80 % after 6 mg, 90 % after 12 mg.
inline constexpr double kAdenosineFirstMg = 6;
inline constexpr double kAdenosineSecondMg = 12;
inline constexpr double kAdenosineChanceFirst = 0.65;
inline constexpr double kAdenosineChanceSecond = 0.9;

// Amiodarone converts VT over minutes: a hazard per minute per unit of its effect level (mg/hr of
// infusion). 150 mg over 10 min, then 1 mg/min, converts about a third of stable VT within the
// hour (slower and less often than cardioversion).
inline constexpr double kAmiodaroneHazardPerLevelMin = 0.0004;

// Therapy that hurts an awake patient (GCS 13 or more, no tube) who has had neither analgesia nor
// sedation: transcutaneous pacing above this output, mA (most awake patients cannot bear 50 mA or
// more; capture usually needs 50-100 mA, so ACLS advises analgesia or sedation first), and any
// shock. The pain score it brings, points, and the sympathetic surge it adds to the targets.
inline constexpr double kPainfulPaceMa = 50;
inline constexpr double kPacingPain = 8;
inline constexpr double kShockPain = 9;
inline constexpr double kTherapyPainHr = 15;   // /min
// A shock's surge on the shown rate at once, /min.
inline constexpr double kShockSurgeHr = 15;
// Either of these spares him: analgesia of this share (fentanyl 1 mcg/kg is about half), or a
// sedation that takes this many GCS points.
inline constexpr double kSparingAnalgesia = 0.3;
inline constexpr double kSparingSedationGcs = 2;

// Cardiac arrest and compressions. Good compressions move enough blood through the lungs for an
// EtCO2 of 10-20 mmHg (below 10 means the compressions are poor); with no flow the CO2 never
// reaches the lungs and the capnograph reads nothing within a minute (the CO2 stays in the body
// and comes back with the flow). Return of circulation washes out the CO2 that built up: an
// abrupt rise to 35-45 mmHg is its first sign.
inline constexpr double kCprEtco2 = 15;                // mmHg
inline constexpr double kArrestEtco2RatePerMin = 1.5;  // share of the way per minute
inline constexpr double kRoscEtco2 = 40;           // mmHg
// A minute of VF with compressions costs a shock less of its chance than one without: survival
// falls about 7-10 % a minute without CPR and 3-4 % with it, so a compressed minute counts 0.4
// (CPR keeps VF shockable longer; it does not end it).
inline constexpr double kCprVfMinuteShare = 0.4;
// After return of circulation: on room air a stunned post-arrest patient breathing on his own
// saturates about this much (a case's own room-air value wins), and a bag assists him at its
// rate.
inline constexpr double kPostArrestSpo2 = 82;      // %

// The chance of an event at `joules` on a curve, then kept by minutes in VF.
double shock_chance(ShockCurve curve, double joules, double minutes_in_vf = 0);

// Cardioverting an A-fib or flutter that has lasted 48 hours or more, without anticoagulation,
// throws a clot from the atrium in about 5-7 % (series before routine anticoagulation); between
// 12 and 48 hours in about 1 % (FinCV, more with a high stroke-risk score); under 12 hours the
// risk is small enough to leave out, and three weeks of anticoagulation take it away. The stroke
// here follows the shock within minutes; in the clinic most come in the first days.
inline constexpr double kEmbolusLongHours = 48;
inline constexpr double kEmbolusChanceLong = 0.05;
inline constexpr double kEmbolusMidHours = 12;
inline constexpr double kEmbolusChanceMid = 0.01;
// An embolic stroke takes this many points off the GCS the patient returns to (a middle cerebral
// artery stroke: confused speech, a weak side, a GCS about 11).
inline constexpr double kStrokeGcs = 4;

// The chance a shock that converts an A-fib of `hours` throws a clot.
double embolus_chance(double hours, bool anticoagulated);

}  // namespace heart_layer

// A monitor rhythm that does not run through the AV node (VT, VF).
bool is_ventricular_rhythm(std::string_view monitor_rhythm);

// The rhythms the proctor may put on the monitor by hand in a manual case: every monitor rhythm.
inline constexpr std::span<const std::string_view> MANUAL_RHYTHMS = MONITOR_RHYTHMS;
// Energies in joules, in the order the defibrillator offers them, and the one it starts at.
inline constexpr std::array<int, 5> CARDIOVERSION_ENERGIES = {50, 100, 120, 150, 200};
inline constexpr int CARDIOVERSION_DEFAULT_J = 120;
inline constexpr std::array<int, 3> DEFIBRILLATION_ENERGIES = {120, 150, 200};
inline constexpr int DEFIBRILLATION_DEFAULT_J = 200;

// The pacer's rate (/min) and output (mA) are kept within these. A capture threshold above the
// highest output never captures.
inline constexpr double PACE_RATE_MIN = rhythm_model::kPaceRateMin;
inline constexpr double PACE_RATE_MAX = rhythm_model::kPaceRateMax;
inline constexpr double PACE_MA_MIN = 0;
inline constexpr double PACE_MA_MAX = 200;

// Potassium as the heart feels it: calcium's membrane protection (counted up to 1) takes off up
// to kMembraneMaxMeqL.
double effective_potassium(double k_meq, double membrane_protect);

// "", "peaked T", "wide QRS", "slow / wide" or "sine wave", by effective potassium.
std::string_view k_morphology(double effective_k);

// The monitor label of a scenario's rhythm text: "VF", "A-fib", "A-flutter", "SVT", "VT",
// "Sinus brady", "Sinus tach" or "NSR".
std::string_view monitor_rhythm_label(const std::string& rhythm_text);

// True when no pacer output can capture the heart, whatever the potassium. A fibrillating heart
// has no organised tissue to depolarise: that holds for every file, since a pacer that "captures"
// VF hides the arrest from the crew. Pulseless VT (a VT below the pulse's pressures) is a shock's
// rhythm, not the pacer's, but only the clinical layer has a pulseless VT: without it the record
// still shows that VT's pressure, and the pacer treats it as any other rhythm.
bool pacer_cannot_capture(std::string_view monitor_rhythm, double map, double sbp, bool vt_may_be_pulseless);

// Pacer output in mA that captures; `membrane_protect` is compared as stored (not capped at 1).
double capture_threshold(double effective_k, double membrane_protect);

// The kind that decides a shock's outcome. `demand_pacing` is true when the pacer is driving the
// heart.
enum class RhythmKind { agonal, wide_slow, paced, vf, af, svt, vt, brady, sinus };
RhythmKind classify_rhythm(std::string_view morphology, bool demand_pacing, std::string_view monitor_rhythm,
                           double hr);
// Its code: "agonal", "wide_slow", "paced", "vf", "af", "svt", "vt", "brady" or "sinus".
std::string_view rhythm_kind_name(RhythmKind kind);
// The code of the kind, in one call.
std::string_view rhythm_kind(std::string_view morphology, bool demand_pacing,
                             std::string_view monitor_rhythm, double hr);

// What the pacer last reported: nothing yet (a fresh start reports whatever it finds), off, no
// capture, inhibited by a faster own rate, overdriving a fast heart, or capturing.
enum class PaceStatus { unset, off, nocapture, inhibited, overdrive, capture };
// "", "off", "nocapture", "inhibited", "overdrive" or "capture".
std::string_view pace_status_name(PaceStatus status);

// The requested energy snapped to one of `allowed`: rounded to a whole joule (ties to even), the
// nearest allowed value, the lower of two equally near. A value that is no finite number gives
// `dflt`.
int snap_joules(const json& energy, std::span<const int> allowed, int dflt);

// Rhythm, pads and pacer in the engine (guarded by the engine lock). The rhythm stage (rhythm.cc),
// the pads and pacer (therapy.cc) and the shocks (shocks.cc) own it.
struct RhythmAndPacer {
  std::string base_rhythm = "NSR";             // the case's rhythm text
  std::optional<std::string> rhythm_override;  // a monitor label that replaces it (after a conversion)
  std::string _last_ecg;                       // the ECG label the proctor has been told of
  bool pads_on = false;
  bool pacing = false;
  double pace_rate = rhythm_model::kPaceRateDefault;  // /min
  double pace_ma = rhythm_model::kPaceMaDefault;      // mA
  PaceStatus _pace_status = PaceStatus::unset;
  std::string therapy_note;                    // what the last defibrillator action did
  // The clinical layer's heart (rhythm.cc, shocks.cc): the minutes of VF as a shock's chance
  // feels them (compressions slow the loss), and amiodarone's hazard so far against the threshold
  // drawn when it began to act on VT (below 0: not drawn).
  double vf_minutes = 0;
  bool cpr = false;                  // compressions under way (started and stopped by the crew)
  bool circulation_returned = false;  // a pulse came back after an arrest: the model runs again
  double amiodarone_hazard = 0;
  double amiodarone_threshold = -1;
  bool pacing_hurts = false;  // told once per painful spell
  // How long the case's A-fib has lasted (hours; 0: a recent onset) and whether the patient is
  // anticoagulated, for the embolic risk of converting it; whether a cardioversion threw a clot.
  double afib_hours = 0;
  bool anticoagulated = false;
  bool embolised = false;
};

class LogSink;
struct PatientState;

// What the pacer reads of the other concerns, worked out by the engine before the pacer stage
// (`TickEngine::_pacer_inputs`). Left at their defaults while the pacer is off or has no pads.
struct PacerInputs {
  bool heart_cannot_capture = false;  // the model's verdict: a fibrillating or pulseless heart
  double capture_threshold = 0;       // mA
  double hr_target = 0;               // /min, the patient's own rate target; read only on capture
};

// The pacer's output captures this heart.
bool pace_captures(const RhythmAndPacer& pacer, const PacerInputs& in);
// Keeps `msg` as the therapy note and writes it to both logs.
void therapy_note(RhythmAndPacer& pacer, LogSink& log, std::string msg, LogCode code, json params = json::object());
// Stores a pacer state; a state that differs from the stored one is reported (therapy note).
void set_pace_status(RhythmAndPacer& pacer, PaceStatus status, const PacerInputs& in, LogSink& log);
// Tick stage, and after a shock or adenosine (rhythm.cc): the proctor hears once of each new label
// the monitor's ECG shows (`label`, worked out by the engine), with the potassium beside it.
void note_ecg_change(RhythmAndPacer& rhythm, std::string label, double k_meq, LogSink& log);
// Tick stage, and after any change of the pacer (therapy.cc): the pacer's state, and a captured
// pace rate on the monitor. Runs after hemodynamics and noise, so the shown rate is the set one.
void apply_pacing(PatientState& p, RhythmAndPacer& pacer, const PacerInputs& in, LogSink& log);

}  // namespace tarnwell
