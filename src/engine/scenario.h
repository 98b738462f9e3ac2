// One scenario file parsed into the records the engine is built from.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/format.h"
#include "engine/record_writer.h"
#include "engine/patient.h"

namespace tarnwell {

// A scenario that cannot be loaded. The message names the key and says what is wrong, in words
// an author understands; the bridge prefixes it with "Could not load {filename}: ".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws the ScenarioError with that message: the one way the loader and the engine's reading of
// a case refuse it.
[[noreturn]] void scenario_fail(const std::string& message);

struct ScenarioEvent {
  json at_minute;  // a JSON number, kept as written (a whole minute stays whole in the guide)
  std::string title;
  std::string description;
  std::string why;
  std::string expected_action;
  std::string instructor_note;
  std::vector<std::pair<std::string, double>> vital_deltas;  // in file order
  std::vector<std::pair<std::string, double>> drift_deltas;
  double co2_burden = 0.0;
  double edema_burden = 0.0;
  double bronchospasm = 0.0;
  json pump_error = json::object();  // error, match_drug, fallback: text or null
  std::vector<std::string> require_any_infusing;
  std::vector<std::string> skip_if_any_infusing;
  std::optional<double> skip_if_k_below;
  std::optional<double> skip_if_glucose_above;
  std::optional<double> skip_if_peep_at_least;
  std::optional<double> skip_if_etco2_at_most;
  std::optional<double> skip_if_hr_at_most;
  std::optional<double> skip_if_map_at_most;
  // Monitor rhythm labels ("VT", "VF", "NSR"...): skipped while the rhythm is / is no longer it.
  std::optional<std::string> skip_if_rhythm;
  std::optional<std::string> skip_if_rhythm_not;
  json physiology_set = json::object();  // numbers already converted
  // The clinical layer: "displaced", "obstructed" or "disconnected" befalls a working tube.
  std::optional<std::string> tube_fault;
  bool triggered = false;

  double minute() const { return at_minute.get<double>(); }
  // The event as the proctor's view lists it.
  void write_instructor(RecordWriter& w) const;
  json to_instructor_dict() const;
};

struct Scenario {
  std::string id;
  std::string title;
  std::string briefing;
  json objectives = json::array();
  PatientState starting_patient;
  std::vector<ScenarioEvent> events;
  json mode = "auto";
  json starting_vent = json::object();
  json physiology = json::object();
  json instructor_guide = json::object();
  json clock = json::object();
  json starting_pumps = json::array();
  json labs = json::object();
  json ecg_12lead = json::object();
  json starting_oxygen = json::object();
  std::string level = "cct";
  std::string briefing_proctor;
  json general_impression = json::object();
  json pathophysiology = json::object();
  json clearance = json::object();
  // The clinical layer: mechanisms beyond the reference model (the heart that fibrillates, CO2
  // that follows breathing, blood that clots...). Off unless the file says `"clinical_layer": true`;
  // with it off every stage behaves exactly as the reference model.
  bool clinical_layer = false;
};

// Reads and checks one scenario file. Throws ScenarioError.
Scenario load_scenario(const std::filesystem::path& path);
// The same from JSON already parsed.
Scenario scenario_from_json(const json& root);

// Reads a whole file as UTF-8 JSON; throws ScenarioError with a message in plain words.
json read_json_file(const std::filesystem::path& path);

// The kind of a JSON value in an author's words: "text", "a number", "a list", "null" ...
const char* type_word(const json& v);

// The section rule: trimmed non-empty text becomes {key: text}; an object stays; else {}.
json section_rule(const json& v, const char* key);

}  // namespace tarnwell
