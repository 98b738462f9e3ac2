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
// The same paralysis from which breathing follows it alone.
inline constexpr double kApneicParalysis = sedation_model::kApneicParalysis;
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

}  // namespace airway_model

// Which apnea note the logs last had: none, bagged, nothing moving the chest, or poor effort
// under sedation. A note is logged once when its rule starts to hold.
enum class ApneaNote { none, bag, bare, sedation };
// false, "bag", "bare" or "sedation": the form the inspection shows.
json apnea_note_json(ApneaNote note);

// FiO2 (%) that an oxygen device gives a patient without a tube at `lpm` L/min; 21 for "none" and
// for anything that is not a device.
double oxygen_fio2(std::string_view device, double lpm);
// "nasal cannula", "NRB", "BVM"; empty for "none".
const char* oxygen_label(std::string_view device);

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
    std::array<Term, 7> terms{};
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
};

}  // namespace tarnwell
