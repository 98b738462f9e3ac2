// Oxygen devices, the room-air drill and the ventilation stage (oxygenation.cc): the numbers of
// SpO2, EtCO2 and breathing, and what the proctor's view shows of them.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "engine/format.h"
#include "engine/scenario_keys.h"
#include "engine/sedation.h"
#include "engine/vent.h"

namespace tarnwell {

namespace airway_model {

inline constexpr double kRoomAirFio2 = 21.0;  // %
inline constexpr double kMaxLpm = 25.0;       // the highest flow a device takes, L/min
// FiO2 (%) of the devices: a nasal cannula adds per L/min up to its ceiling; a non-rebreather
// gives its base at its base flow and adds per L/min above it; both masks top out at the same.
inline constexpr double kCannulaFio2PerLpm = 3.5;
inline constexpr double kCannulaFio2Max = 44.0;
inline constexpr double kNrbFio2Base = 60.0;
inline constexpr double kNrbBaseLpm = 10.0;
inline constexpr double kNrbFio2PerLpm = 3.0;
inline constexpr double kMaskFio2Max = 95.0;
// Flows a device gets when it is switched on without a usable one, L/min.
inline constexpr double kCannulaDefaultLpm = 4.0;
inline constexpr double kMaskDefaultLpm = 15.0;
inline constexpr double kMaskMinLpm = 10.0;
// Room air the drill restores to when the case names none, %.
inline constexpr double kDrillRestDefault = 99.0;
inline constexpr double kDrillMin = 70.0;
inline constexpr double kDrillMax = 100.0;
inline constexpr double kDrillRestoreMargin = 0.4;

// Breathing without a tube.
inline constexpr double kSpo2PerFio2Point = 0.18;   // SpO2 gained per FiO2 point above room air
inline constexpr double kEdemaSpo2Weight = 0.35;
inline constexpr double kBronchoSpo2Weight = 0.4;    // with and without a tube
inline constexpr double kSpo2Max = 100.0;
inline constexpr double kParalysisClear = 0.3;       // below this a new apnea episode may be noticed
inline constexpr double kDeepSedationRr = -10.0;     // RR offset at or below which effort fails
inline constexpr double kBaggedSpo2Floor = 94.0;
inline constexpr double kApneicSpo2Base = 92.0;
inline constexpr double kApneicSpo2PerParalysis = 28.0;
inline constexpr double kSedatedSpo2Ceiling = 88.0;
inline constexpr double kBreathingSpo2RatePerMin = 0.22;
inline constexpr double kBreathingEtco2Base = 38.0;
inline constexpr double kBreathingBronchoEtco2Weight = 0.55;
inline constexpr double kParalysisEtco2 = 16.0;
inline constexpr double kBreathingEtco2RatePerMin = 0.18;
// A tube with nothing pushing gas through it.
inline constexpr double kTubeNoVentSpo2PerMin = -1.8;
inline constexpr double kTubeNoVentEtco2PerMin = 1.4;
// On the ventilator.
inline constexpr double kVentSpo2PerFio2 = 0.28;
inline constexpr double kVentSpo2PerPeep = 0.55;
inline constexpr double kVentEtco2Base = 40.0;
inline constexpr double kVentNormalMvLpm = 7.0;
inline constexpr double kVentEtco2PerMv = 2.0;       // mmHg per L/min of minute ventilation from normal
inline constexpr double kVentBronchoEtco2Weight = 0.65;
inline constexpr double kVentSpo2RatePerMin = 0.35;
inline constexpr double kVentEtco2RatePerMin = 0.28;
inline constexpr double kCpapMinRr = 6.0;
// The lowest SpO2 a drill change on the ventilator shows at once, %.
inline constexpr double kVentSnapSpo2Min = 50.0;
// Both EtCO2 targets stay within these.
inline constexpr double kEtco2TargetMin = 18.0;
inline constexpr double kEtco2TargetMax = 80.0;

// Breath-to-breath wander added each tick off the ventilator, uniform within ± the amplitude
// (the ventilator sets the rate and steadies the saturation).
inline constexpr double kSpo2Noise = 0.3;  // %
inline constexpr double kRrNoise = 0.4;    // /min

// The clinical layer: breathing that answers for its CO2 and an airway that can stop moving gas.
// Only a scenario with the layer on reads these.
// Bag-valve ventilation, breaths/min: one breath every 6 s (adult basic life support guidance).
inline constexpr double kBagRate = 10.0;
inline constexpr double kBagVtMl = 500.0;              // mL a bag breath delivers
// CO2 rise in apnea, mmHg/min: about 6 after the first 20 s (Stock et al., J Clin Anesth 1988,
// awake apneic adults at functional residual capacity).
inline constexpr double kApneaCo2PerMin = 6.0;
inline constexpr double kLungCo2Max = 90.0;            // mmHg, the chart's own ceiling
// A breathing rate the drugs leave at or below this, /min, is no breathing.
inline constexpr double kApneicDriveRr = 3.0;
// Depth: a respiratory depressant (a drug that slows the rate) also makes breaths shallower, by
// this share of tidal volume per GCS point of its sedation, down to the floor.
inline constexpr double kTidalLossPerGcsPoint = 0.03;
inline constexpr double kDepthMin = 0.4;
// The alveolar ventilation equation: CO2 rises as 1 / (share of own minute ventilation); the
// share counts down to this before the target's ceiling takes over.
inline constexpr double kVentShareMin = 0.3;
// A chronic CO2 retainer on high oxygen: loss of hypoxic drive, V/Q mismatch and the Haldane
// effect raise CO2 once FiO2 passes a controlled 28 %. A non-rebreather (FiO2 about 75 %) adds
// about 12 mmHg, in the 10-25 mmHg range reported for uncontrolled oxygen (Austin et al., BMJ
// 2010; Brill & Wedzicha, Int J COPD 2014).
inline constexpr double kRetainerFio2 = 28.0;          // %
inline constexpr double kRetainerEtco2PerFio2 = 0.25;  // mmHg per FiO2 point above it
// Hypoventilation on room air lowers alveolar O2 (alveolar gas equation: about 1.25 mmHg of PAO2
// per mmHg of CO2); supplemental oxygen hides it, fully at 20 FiO2 points above room air.
inline constexpr double kHypoventSpo2PerMmhg = 0.3;
inline constexpr double kHypoventMaskFio2Span = 20.0;
// Deep, long hypoxia: below this saturation the heart slows after the onset and arrests after
// the last; minutes above it are forgiven at the recovery pace. Asphyxia brings bradycardia
// within minutes and pulseless arrest at about 5-10 min of apnea.
inline constexpr double kSevereHypoxiaSpo2 = 65.0;     // %
inline constexpr double kHypoxicBradyOnsetMin = 2.0;
inline constexpr double kHypoxicHrPerMin = 15.0;       // HR target lost per minute beyond onset
inline constexpr double kHypoxicHrMax = 90.0;
inline constexpr double kHypoxicMapShare = 0.5;        // MAP lost per /min of HR lost
inline constexpr double kHypoxicArrestMin = 6.0;
inline constexpr double kHypoxiaRecoveryPerMin = 2.0;
// Ventilator-induced lung injury: a plateau above 30 cmH2O or a driving pressure above 15 (the
// lung-protective limits of the ARDS Network and Amato et al., NEJM 2015) injures the lung by this
// many saturation points per minute per cmH2O beyond the worse of the two. The injury stays.
inline constexpr double kSafePlateau = 30.0;
inline constexpr double kSafeDriving = 15.0;
inline constexpr double kInjuryPerCmh2oMin = 0.15;
// Air trapping keeps CO2 in: mmHg of EtCO2 per cmH2O of auto-PEEP.
inline constexpr double kEtco2PerAutoPeep = 1.5;
// Positive airway pressure lowers venous return: mmHg of MAP per cmH2O of mean airway pressure
// above what the patient arrived with (a few mmHg for 10 cmH2O of PEEP when filled), more in a dry
// patient. Dynamic hyperinflation (auto-PEEP) tamponades the heart far more per cmH2O: it is what
// turns a fast-ventilated asthmatic hypotensive and then pulseless.
inline constexpr double kMapPerMeanAirway = 0.35;
inline constexpr double kMapPerAutoPeep = 1.5;
inline constexpr double kDryMapFactor = 2.0;
// The tube. A pass needs an induced patient: paralysed, or unresponsive enough (GCS at most this)
// to tolerate laryngoscopy.
inline constexpr double kIntubatableGcs = 8.0;
// First-pass success: about 85 % in emergency airway registries (NEAR), less the lower the
// saturation at the attempt (peri-intubation hypoxia halves it in the worst-oxygenated patients).
inline constexpr double kFirstPassChance = 0.85;
inline constexpr double kFirstPassFullSpo2 = 93.0;      // % at or above which the chance is whole
inline constexpr double kFirstPassLossPerSpo2 = 0.025;  // chance lost per point below it
inline constexpr double kFirstPassChanceMin = 0.2;
// Of the passes that miss the trachea, the share whose tube goes into the oesophagus unseen: the
// crew is told a tube is in, as after a good pass, and only the capnogram (no CO2 comes back)
// tells them otherwise. Unrecognised oesophageal intubation is rare where waveform capnography is
// used and is the reason it is the standard of confirmation; the share is kept under one sixth so
// that a pass with no noise at all (the self-test's) still fails in plain sight.
inline constexpr double kOesophagealShare = 0.15;
// A failed pass is about 45 s more of apnea: saturation lost at once, CO2 kept, and bagging before
// the next pass (a minute).
inline constexpr double kFailedPassSpo2Loss = 6.0;       // %
inline constexpr double kFailedPassCo2 = 4.0;            // mmHg
inline constexpr double kPassRecoveryMin = 1.0;
// What the ventilator measures when its gas does not reach the lungs: a blocked tube meets the
// pressure limit of a transport ventilator; gas blown into the oesophagus meets a little.
inline constexpr double kObstructedPeak = 60.0;  // cmH2O
inline constexpr double kDisplacedRise = 6.0;    // cmH2O above PEEP
// Bronchospasm (points) at which the capnogram's obstructive "shark fin" is at its fullest
// (a status asthmaticus case arrives at 20).
inline constexpr double kCapnoFullBronchospasm = 20.0;

}  // namespace airway_model

// The clinical layer's tube: none; placed and moving gas; or placed and failing (displaced out of
// the trachea, blocked, or parted from the ventilator's circuit).
enum class Tube { none, placed, displaced, obstructed, disconnected };
// "none", "placed", "displaced", "obstructed" or "disconnected".
const char* tube_name(Tube t);
// The fault an event or the proctor names, or nothing for any other text.
std::optional<Tube> tube_fault_of(std::string_view name);
// The first-pass chance of an intubation at saturation `spo2` (%).
double first_pass_chance(double spo2);

// Which apnea note the logs last had: none, bagged, nothing moving the chest, or poor effort
// under sedation. A note is logged once when its rule starts to hold.
enum class ApneaNote { none, bag, bare, sedation };
// false, "bag", "bare" or "sedation": the form the inspection shows.
json apnea_note_json(ApneaNote note);

// FiO2 (%) that an oxygen device gives a patient without a tube at `lpm` L/min; 21 for "none" and
// for anything that is not a device.
double oxygen_fio2(std::string_view device, double lpm);
// The device's name in the log ("nasal cannula", "NRB", "BVM"); empty for "none" and for anything
// that is not a device.
std::string_view oxygen_label(std::string_view device);

// What sets SpO2 and EtCO2 this tick. The ventilation stage moves the patient by it and the
// proctor's view explains the same figures, so the two cannot disagree.
struct OxygenationTerms {
  enum class Airway { breathing, tube_vent_off, ventilator };
  // Which apnea rule held for a patient breathing without a tube (none otherwise).
  enum class Rule { none, paralysed_bagged, paralysed_unbagged, sedated_bagged, sedated_unbagged, clear, partial };
  struct Term {
    std::string_view key;
    std::string_view label;
    double value;
  };
  struct Limit {
    std::string_view key;
    std::string_view label;
    bool at_most;
    double value;
    bool binding;  // it changed the target
  };
  // A target: the terms added in order, then the limits applied in order. A value that moves at a
  // fixed pace instead has no terms and a change per minute.
  struct Sum {
    std::array<Term, 10> terms{};
    size_t count = 0;
    std::array<Limit, 3> limits{};
    size_t nlimits = 0;
    double total = 0;
    double target = 0;
    double rate_per_min = 0;
    double change_per_min = 0;
    void add(std::string_view key, std::string_view label, double value);
    void limit(std::string_view key, std::string_view label, bool at_most, double value);
    json to_json(double now) const;
    // The form of the proctor's why view, shared with the pressure and rate targets.
    json to_block(const char* label, const char* unit, double now) const;
  };

  Airway airway = Airway::breathing;
  Tube tube = Tube::none;          // the clinical layer's tube
  bool vent_idle = false;          // the ventilator is on but moves no gas into the lungs
  std::string_view device;
  double lpm = 0;
  double fio2 = 21;                // the ventilator's on it, else the device's equivalent
  double peep = 0;
  double minute_ventilation = 0;
  double paralysis = 0;
  double rr_offset = 0;            // of the sedation offsets
  bool bagging = false;
  bool deep_sedation = false;
  Rule rule = Rule::none;
  // The clinical layer's (the written model leaves them at these values).
  bool apnea = false;          // no breath of the patient's own (or no gas through the tube)
  double rr_drive = 0;         // /min: the rate the drugs leave the patient
  double rate_share = 1;       // of the patient's own minute ventilation: rate
  double depth_share = 1;      // and depth
  double co2_retention = 0;    // mmHg the retainer's high oxygen adds
  double hypoventilation_co2 = 0;  // mmHg hypoventilation adds
  VentPressures pressures;     // on the ventilator
  Sum spo2;
  Sum etco2;
};

// Airway and oxygen in the engine (guarded by the engine lock): the ventilator, the oxygen device,
// the case's saturation settings and the drill. The ventilation stage and the oxygen and drill
// operations (oxygenation.cc) own them; the trainee's ventilator changes come through set_vent
// (tick_engine.cc) and timed events add CO2 burden or set the room-air saturation (events.cc).
struct AirwayAndOxygen {
  VentSettings vent;
  std::string o2_device = "none";  // "none", "nc", "nrb" or "bvm"
  double o2_lpm = 0.0;
  double co2_burden = physiology_default("co2_burden");  // mmHg added to the EtCO2 target
  std::optional<double> spo2_target;  // room-air saturation of the case, %
  double vent_spo2_base = physiology_default("vent_spo2_base");  // %
  bool allow_spo2_drop = physiology_default("allow_spo2_drop") != 0;  // the proctor may run the drill
  std::optional<double> student_spo2;  // the drill's room-air saturation while one is set, %
  ApneaNote _apnea_logged = ApneaNote::none;
  // The clinical layer.
  bool co2_retainer = physiology_default("co2_retainer") != 0;
  double lung_co2 = 0;         // mmHg in the lungs while nothing is breathed out
  double hypoxia_minutes = 0;  // of severe hypoxia, less what was forgiven
  double compliance = physiology_default("lung_compliance");  // mL/cmH2O
  double lung_injury = 0;      // saturation points lost to injurious ventilation
  double arrival_mean_airway = 0;  // cmH2O the patient arrived with (0 off the ventilator)
  Tube tube = Tube::none;
  bool tube_confirmed = false;  // the capnogram has shown CO2 through this tube
  bool tube_oesophageal = false;  // the displaced tube went into the oesophagus when it was passed
  int passes = 0;               // intubation attempts for the tube now in (or being placed)
  double next_pass_minute = 0;  // after a failed pass, the bagging before the next
  bool vent_idle_logged = false;
};

}  // namespace tarnwell
