// One scenario file parsed into the records the engine is built from.
#pragma once

#include <array>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/clearance.h"
#include "engine/format.h"
#include "engine/patient.h"
#include "engine/pumps.h"
#include "engine/record_writer.h"
#include "engine/scenario_keys.h"
#include "engine/success_checks.h"
#include "engine/vent.h"

namespace tarnwell {

// A scenario that cannot be loaded. The message names the key and says what is wrong, in words
// an author understands; the bridge prefixes it with "Could not load {filename}: ".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws the ScenarioError with that message: the one way the loader, the engine's building from
// a case and the case-file cache refuse it.
[[noreturn]] void scenario_fail(const std::string& message);

// A value the loader has read, or the fault it found instead. The fault is raised (as the
// ScenarioError the loader would have thrown) only when the value is taken: a file is refused for
// the first fault in the order the engine is built from it, and a value an engine option replaces
// is never judged.
template <class T>
class Checked {
 public:
  Checked() = default;
  Checked(T value) : value_(std::move(value)) {}  // NOLINT: a read value converts implicitly
  static Checked failed(std::string fault) {
    Checked c;
    c.fault_ = std::move(fault);
    return c;
  }

  // The value; throws the ScenarioError of the fault.
  const T& get() const {
    if (fault_) scenario_fail(*fault_);
    return value_;
  }
  const std::optional<std::string>& fault() const { return fault_; }

 private:
  T value_{};
  std::optional<std::string> fault_;
};

// The file's `physiology` object, each key read in its mode with its default (scenario_keys.h).
struct PhysiologySettings {
  // Per vital, the change a simulated minute, in the file's order.
  std::vector<std::pair<std::string, double>> drift_per_min;
  double co2_burden = physiology_default("co2_burden");
  double edema_burden = physiology_default("edema_burden");
  double bronchospasm = physiology_default("bronchospasm");
  bool anuric = physiology_default("anuric") != 0;
  bool anaphylaxis = physiology_default("anaphylaxis") != 0;
  bool hypovolemia = physiology_default("hypovolemia") != 0;
  bool fluid_edema = physiology_default("fluid_edema") != 0;
  double fluid_gain = physiology_default("fluid_gain");
  std::optional<double> spo2_target;
  double vent_spo2_base = physiology_default("vent_spo2_base");
  bool allow_spo2_drop = physiology_default("allow_spo2_drop") != 0;
  double map_target_max = physiology_default("map_target_max");
  double map_target_min = physiology_default("map_target_min");
  bool bleeding = physiology_default("bleeding") != 0;
  double bleed_map_per_min = physiology_default("bleed_map_per_min");
  double untreated_map_target = physiology_default("untreated_map_target");
  double untreated_hr_target = physiology_default("untreated_hr_target");
  double hemo_blend = physiology_default("hemo_blend");
  bool co2_retainer = physiology_default("co2_retainer") != 0;
  double lung_compliance = physiology_default("lung_compliance");
  double edema_sensitivity = physiology_default("edema_sensitivity");
  bool lung_injury_edema = physiology_default("lung_injury_edema") != 0;
  double hemoglobin_gdl = physiology_default("hemoglobin_gdl");
  double usual_map = physiology_default("usual_map");
  double ischemic_pain_per_min = physiology_default("ischemic_pain_per_min");
  double afib_hours = physiology_default("afib_hours");
  bool anticoagulated = physiology_default("anticoagulated") != 0;
};

// The file's `clock` object. Each value is checked on its own: an engine option may replace
// either, and then the file's is never taken.
struct ClockSettings {
  Checked<double> tick_interval_sec = clock_default("tick_interval_sec");
  Checked<double> sim_minutes_per_tick = clock_default("sim_minutes_per_tick");
};

// How a case runs: only "auto", exactly, lets the patient evolve on his own; any other mode
// (or a value that is not text) makes a manual case.
enum class RunMode { automatic, manual };

// The file's `starting_oxygen`: a device of OXYGEN_DEVICES (anything else is none) and its flow,
// held within 0 to the highest flow a device takes, and 0 without a device.
struct StartingOxygen {
  std::string device = "none";
  double lpm = 0;
};

// The six pumps as the file's `starting_pumps` sets them up, entries in file order (a later entry
// for the same pump sets its values again). A drug the case's library lacks and an error that is
// not an error state are dropped; a pump with a drug starts in volume mode.
using StartingPumps = std::array<Pump, 6>;

// An event's `pump_error`: the alarm it raises on a running pump.
struct PumpAlarm {
  bool raised = false;                // the event names an alarm (a non-empty object)
  std::string error = "occlusion";    // the error state it sets
  std::string match_drug;             // the pump it looks for first ("": none)
  bool fallback_any_running = false;  // `fallback` is "any_running": else any pump infusing
};

// An event's `physiology_set`: the settings it puts in place (only the keys of
// PHYSIOLOGY_SET_KEYS; a number setting given as numeric text is read as its number).
struct PhysiologySet {
  std::optional<double> untreated_map_target;
  std::optional<double> untreated_hr_target;
  std::optional<double> spo2_target;
  std::optional<double> co2_burden;
  std::optional<bool> hypovolemia;  // by truthiness

  bool empty() const {
    return !untreated_map_target && !untreated_hr_target && !spo2_target && !co2_burden && !hypovolemia;
  }
};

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
  PumpAlarm pump_error;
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
  // Skipped while chest compressions are (true) or are not (false) under way.
  std::optional<bool> skip_if_cpr;
  PhysiologySet physiology_set;
  // The clinical layer: "displaced", "obstructed" or "disconnected" befalls a working tube.
  std::optional<std::string> tube_fault;
  bool triggered = false;

  double minute() const { return at_minute.get<double>(); }
  // Whether the event names any skip condition (a threshold, a rhythm, CPR, or drugs infusing).
  bool has_skip_condition() const;
  // The event as the proctor's view lists it.
  void write_instructor(RecordWriter& w) const;
  json to_instructor_dict() const;
};

// A scenario as the loader read it. Every member the model reads is typed; the members kept as
// JSON are the case's own texts, which the record and the proctor's guide write back exactly as
// the file gives them (`objectives`, `instructor_guide`, `labs`, `ecg_12lead`,
// `general_impression`, `pathophysiology`).
struct Scenario {
  std::string id;
  std::string title;
  std::string briefing;
  json objectives = json::array();
  PatientState starting_patient;
  std::vector<ScenarioEvent> events;
  RunMode mode = RunMode::automatic;
  // Faults of these are raised when the engine is built from them, in the order it always has:
  // the ventilator, the pumps, the clock, the physiology.
  Checked<VentSettings> starting_vent;
  Checked<PhysiologySettings> physiology;
  json instructor_guide = json::object();
  // instructor_guide.success_checks, or the reason they cannot be read (the case still loads;
  // its objectives report the problem).
  Checked<std::vector<SuccessCheck>> success_checks;
  // instructor_guide.success_criteria as the guide gives them: the texts a check may name.
  json success_criteria = json::array();
  ClockSettings clock;
  Checked<StartingPumps> starting_pumps;
  // Each entry of the file's `starting_pumps` list in its order, by the drug it names as written
  // ("" for none): where an author finds the pump that set up a drip.
  std::vector<std::string> starting_pump_drugs;
  json labs = json::object();
  json ecg_12lead = json::object();
  // ecg_12lead.rhythm as text, when the file gives one that is not empty: the heart's rhythm.
  std::optional<std::string> base_rhythm;
  StartingOxygen starting_oxygen;
  std::string level = "cct";
  std::string briefing_proctor;
  json general_impression = json::object();
  json pathophysiology = json::object();
  ClearanceSection clearance;
  // The clinical layer: mechanisms beyond the reference model (the heart that fibrillates, CO2
  // that follows breathing, blood that clots...). Off unless the file says `"clinical_layer": true`;
  // with it off every stage behaves exactly as the reference model.
  bool clinical_layer = false;
};

// A case file's row in the case list: what the list shows of it, read without loading the case
// (a file the loader refuses may still be listed). `id`, `title`, `age` and `weight_kg` are the
// file's own values as written (id and title default to the file's name; age and weight to null).
struct CaseRow {
  json id;
  json title;
  std::string briefing;  // trimmed
  std::string level;     // lower case; "cct" when empty
  json age;
  json weight_kg;
  bool vent = false;     // starting_vent.on, by truthiness

  json to_json(const std::string& file_name) const;
};

// The row of a case file's JSON named `file_name`. Throws ScenarioError saying why the file gives
// no row (it is not one object, or a section the list reads has the wrong type).
CaseRow read_case_row(const json& doc, const std::string& file_name);

// A problem the loader finds in a file, at its key path ("events[3].at_minute"; empty for the file
// as a whole). An error is a value the author meant that the engine cannot take as meant; a
// warning is one it takes, probably not as meant. The console's lint prints them with `path`;
// `pointer` names the same place as a JSON pointer into the file ("/events/3/at_minute"; empty
// for the file as a whole), exact even for a key that holds a dot or a bracket. A diagnostic made
// outside read_scenario has no pointer until json_pointer_of gives it one.
struct ScenarioDiagnostic {
  enum class Severity { kError, kWarning };
  Severity severity;
  std::string path;
  std::string message;
  std::string pointer{};
};
using Diagnostics = std::vector<ScenarioDiagnostic>;

// The JSON pointer of a key path in `root`: each step is the longest key of the object there that
// the path goes on with (so "a.b" may be one key), or a list index; a step the document lacks (a
// key that is missing) runs to the next dot or bracket.
std::string json_pointer_of(const json& root, std::string_view path);

// Readings of a file's sections that also say what they find: each returns what the engine
// takes and adds its diagnostics to `out`. The loader reads the sections through them.
// `mode`: only "auto", exactly, is automatic.
RunMode read_mode(const json& root, Diagnostics* out = nullptr);
// `starting_oxygen`, already an object by the empty rule.
StartingOxygen read_starting_oxygen(const json& section, Diagnostics* out = nullptr);

// Unknown keys of `obj` at `path`: a likely misspelling of a key of `known` is an error (the value
// the author meant is dropped), any other unknown key a warning that `reader` ignores it.
void unknown_key_diagnostics(const json& obj, const std::string& path, const std::vector<std::string_view>& known,
                             const char* reader, Diagnostics& out);

// A file as the loader reads it: every diagnostic it finds, in the order of the file, and the
// typed scenario unless it refuses the file. A refused file always has an error among its
// diagnostics (when no key check names one, the refusal itself: "the case does not load: ...").
// Values an engine option may replace (the clock) and the faults kept in Checked members are
// judged when an engine is built, not here.
struct ScenarioRead {
  Diagnostics diagnostics;
  std::optional<Scenario> scenario;
  // Why the loader refuses the file, word for word as load_scenario throws it; empty when it
  // takes it.
  std::string refusal;

  bool has_error() const;
};

// Reads a scenario's JSON with all its diagnostics. Never throws ScenarioError.
ScenarioRead read_scenario(const json& root);
// The same from a file: a file that is not a regular file, cannot be read or is not JSON gives its
// one error (read_json_file's words) at the file as a whole; a key written twice in one object is
// warned about first (the parser keeps the last, so the earlier value is lost without a word).
ScenarioRead read_scenario_file(const std::filesystem::path& path);

// The checking pass of read_scenario alone, without pointers: the key checks of the whole
// document, in the order of the file.
Diagnostics check_scenario_json(const json& root);
// Keys written twice in one object of a JSON text, each at its path.
Diagnostics duplicate_key_diagnostics(std::istream& text);

// Reads and checks one scenario file. Throws ScenarioError with the first fault it meets, in the
// order the engine is built; read_scenario_file gives every problem at once.
Scenario load_scenario(const std::filesystem::path& path);
// The same from JSON already parsed.
Scenario scenario_from_json(const json& root);

// instructor_guide.success_checks of a scenario's JSON, as scenario_from_json reads them, or the
// fault (a SelftestError's message) that keeps them from being judged.
Checked<std::vector<SuccessCheck>> read_success_checks(const json& root);

// The success checks of the scenario file at `path`, as load_scenario reads them. Throws
// ScenarioError only when the file cannot be read as JSON.
Checked<std::vector<SuccessCheck>> load_success_checks(const std::filesystem::path& path);

// Reads a whole file as UTF-8 JSON; throws ScenarioError with a message in plain words.
json read_json_file(const std::filesystem::path& path);

// The kind of a JSON value in an author's words: "text", "a number", "a list", "null" ...
const char* type_word(const json& v);

// The section rule: trimmed non-empty text becomes {key: text}; an object stays; else {}.
json section_rule(const json& v, const char* key);

}  // namespace tarnwell
