// Transport ventilator settings.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "engine/format.h"
#include "engine/record_writer.h"

namespace tarnwell {

// The modes a trainee may select, in the order the ventilator offers them; MODES names each.
enum class VentMode { ac_vc, ac_pc, simv, cpap };
inline constexpr std::array<std::string_view, 4> MODES = {"AC/VC", "AC/PC", "SIMV", "CPAP"};
// The offered mode a setting names exactly, if any. A mode a scenario wrote that the ventilator
// does not offer stays the setting's text and breathes as volume control.
std::optional<VentMode> vent_mode(const json& mode);

// The range each numeric setting's control offers, in the order the ventilator shows them. The
// engine takes any number it is sent; these bound what the device lets a trainee dial in.
struct VentLimit {
  std::string_view key;
  double min;
  double max;
};
inline constexpr std::array<VentLimit, 6> VENT_LIMITS = {{
    {"rate", 0, 60},
    {"tidal_volume", 0, 1500},
    {"pinsp", 0, 60},
    {"peep", 0, 30},
    {"fio2", 21, 100},
    {"pressure_support", 0, 40},
}};

// Soft limits: settings a ventilator lets a trainee dial in only after asking, because they are
// past what lung-protective ventilation allows. `key` names the quantity the page checks: a
// setting, or what it makes of them (tidal volume per kg of ideal body weight; the inspiratory
// pressure a pressure breath sets, PEEP included, which is its plateau).
struct VentSoftLimit {
  std::string_view key;
  double max;
  std::string_view unit;
  std::string_view reason;
};
inline constexpr std::array<VentSoftLimit, 4> VENT_SOFT_LIMITS = {{
    // ARDS Network low tidal volume ventilation: 6 mL/kg IBW, never above 8.
    {"vt_per_kg_ibw", 8, "mL/kg IBW", "Tidal volumes above 8 mL/kg of ideal body weight overstretch the lung."},
    // A plateau above 30 cmH2O injures the lung (ARDS Network).
    {"inspiratory_pressure", 30, "cmH\u2082O", "Pinsp and PEEP above 30 cmH\u2082O make a plateau that injures the lung."},
    {"peep", 15, "cmH\u2082O", "PEEP above 15 cmH\u2082O lowers venous return and risks barotrauma."},
    {"rate", 30, "/min", "Rates above 30 leave too little time to breathe out: gas is trapped."},
}};

struct VentPressures;

struct VentSettings {
  json on = false;      // tested by truthiness; a scenario's value is shown as written
  json mode = "AC/VC";  // one of the modes offered, or what a scenario wrote
  double rate = 14;              // breaths/min
  double tidal_volume = 450;     // mL
  double pinsp = 18;             // cmH2O
  double peep = 5;               // cmH2O
  double fio2 = 40;              // %
  double pressure_support = 10;  // cmH2O
  json ps_on = false;

  bool is_on() const { return truthy(on); }
  // Delivered tidal volume, mL.
  double delivered_vt() const;
  // Minute ventilation, L/min.
  double minute_ventilation() const;
  // The nine settings as stored, then delivered_vt rounded to a whole number, then (the clinical
  // layer, with the ventilator on) what it measures.
  void write(RecordWriter& w, const VentPressures* measured = nullptr) const;
  json to_dict() const;

  // Applies the changes a trainee sent (one object of named values): `on` and `ps_on` by flag
  // coercion, `mode` only when it is exactly one of MODES, numeric settings when they are numbers
  // or numeric text (anything else is refused and the setting keeps its value). Other names are
  // ignored.
  void apply_changes(const json& changes);
};

// The clinical layer: the ventilator pushes back. The pressures a breath of the set volume meets
// in a lung of a given compliance and airway resistance, in the single-compartment model of
// respiratory mechanics (P = V/C + R × flow + PEEP).
namespace vent_mechanics {
inline constexpr double kInspFlowLps = 1.0;             // set inspiratory flow, L/s (60 L/min)
inline constexpr double kBaseResistance = 10.0;         // cmH2O/L/s, an intubated adult airway
inline constexpr double kResistancePerBroncho = 1.5;    // cmH2O/L/s per point of bronchospasm
inline constexpr double kComplianceDefault = 50.0;      // mL/cmH2O, a normal ventilated adult
inline constexpr double kComplianceMin = 5.0;           // mL/cmH2O, below this no breath fits
inline constexpr double kPcInspTimeS = 1.0;             // inspiratory time of a pressure breath, s
}  // namespace vent_mechanics

struct VentPressures {
  double peak = 0;        // cmH2O
  double plateau = 0;     // cmH2O
  double driving = 0;     // plateau less total PEEP
  double auto_peep = 0;   // PEEP of the gas trapped when expiration is too short for the airways
  double total_peep = 0;  // set PEEP and auto-PEEP
  double mean_airway = 0; // over the whole breath
  double delivered_vt = 0;  // mL that reached the lung
  double exhaled_vt = 0;  // mL
  double minute_volume = 0;  // L/min
};

// Pressures of the settings in a lung of `compliance` mL/cmH2O with `resistance` cmH2O/L/s.
// Gas trapping: with expiratory time Te and time constant tau = R × C, the volume left at the end
// of expiration settles at Vt × e^(-Te/tau) / (1 - e^(-Te/tau)).
VentPressures vent_pressures(const VentSettings& v, double compliance, double resistance);


}  // namespace tarnwell
