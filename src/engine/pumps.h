// Infusion pump record. The engine owns six, "pump1" to "pump6", guarded by its lock.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format.h"
#include "engine/record_writer.h"

namespace tarnwell {

// The numbers of the pumps, the drug levels and the push doses (infusions.cc).
namespace therapy_model {

// A drug's level below this has worn off and reads as exactly zero, so it drops out of every effect
// (pushed levels, and the plasma and effect-site levels of pharmacology.cc).
inline constexpr double kLevelFloor = 0.0001;
// The shortest half-life a pushed drug's level decays with, minutes.
inline constexpr double kBolusMinHalfLifeMin = 0.25;
// Pushes the run keeps; the record shows the last few (TickEngine::kPushesShown).
inline constexpr size_t kPushLogKept = 12;
// The weight, kg, at which a scenario's starting pumps get their programmed dose before the
// patient is known; the engine reprograms them for the patient's own weight.
inline constexpr double kStartingPumpWeightKg = 80;
// A push dose this close to a whole number is shown whole.
inline constexpr double kWholeDoseTolerance = 0.000001;

}  // namespace therapy_model

// What one tick did to a pump: nothing (stopped or alarmed), delivered, finished its volume to be
// infused, or ran its bag dry.
enum class PumpTick { idle, ok, vtbi_done, empty_bag };

struct Pump {
  std::string id;
  std::string label = "Pump";
  std::string drug = "None";
  double rate_ml_hr = 0;
  bool running = false;
  std::string error = "none";
  double bag_volume_ml = 250;
  double volume_infused_ml = 0;
  std::string program_mode = "volume";
  std::string program_unit = "mL/hr";
  double programmed_dose = 0;
  double vtbi_ml = 0;

  // The library's concentration and native dose unit for the pump's drug.
  double concentration() const;
  std::string_view dose_unit() const;

  // Running, no alarm, and a drug other than "None".
  bool infusing() const { return drug != "None" && running && error == "none"; }

  // The native dose the pump delivers at its rate, for a patient of `weight_kg` (below 1 kg
  // counts as 1). With require_running, a pump that is stopped or alarmed delivers 0.
  double dose_per_min(double weight_kg, bool require_running = true) const;

  // Delivers the volume of `minutes`.
  PumpTick tick_volume(double minutes);

  // The pump's own members of its record (its fields, then drug facts and the remaining volume),
  // written into an object the caller opened.
  void write_fields(RecordWriter& w) const;

 private:
  // The drug's facts and the offered units, which change only with the drug and the unit: kept
  // as written for the drug and unit they were written for.
  void _write_drug_facts(RecordWriter& w) const;
  mutable std::string _facts_for;
  mutable KeptText _facts;
};

// Drug levels of one drug: plasma and effect site.
struct Levels {
  double plasma = 0.0;
  double site = 0.0;
};

// Therapy in the engine (guarded by the engine lock): the six pumps, the drug levels they and the
// push doses build, and the pushes given. The pump and level stages, programming and pushing
// (infusions.cc) own it; timed events alarm a pump (events.cc).
struct Therapy {
  std::array<Pump, 6> pumps;
  // Looked up by name without building a string (std::less<>): effect walks run every tick.
  std::map<std::string, Levels, std::less<>> pk;
  std::map<std::string, double, std::less<>> bolus;  // pushed drugs' effect levels
  json push_log = json::array();
  std::vector<KeptText> _push_log_text;  // each entry of push_log as written, in step with it
};

class DrugTables;
class LogSink;

// Tick stages of the therapy, in their order (infusions.cc).
// Each pump delivers `dt` minutes of its rate; one that finishes its volume to be infused or runs
// its bag dry says so in the crew's log.
void tick_pumps(Therapy& therapy, LogSink& log, double dt);
// The drug levels the infusions build, plasma and effect site, for a patient of `weight_kg`.
// `prime` (the run's start) sets each level to its steady state at once.
void step_pk(Therapy& therapy, const DrugTables& drugs, double weight_kg, double dt, bool prime = false);
// The pushed drugs' effect levels wear off; a level that has worn off is gone.
void step_bolus(Therapy& therapy, const DrugTables& drugs, double dt);

}  // namespace tarnwell
