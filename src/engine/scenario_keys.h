// Every key a scenario file may hold and how it is read: constant tables, the one home of each
// setting's read mode and default. The loader reads the physiology and clock settings through
// them into typed settings (scenario.h), the concern structs start from their defaults, the lint
// of the console checks files against them and a test holds the authors' guide to them; a key the
// engine learns to read belongs here as well.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ecg_labels.h"
#include "engine/format.h"

namespace tarnwell {

// Top-level keys, in the order of the Scenario record's fields.
inline constexpr std::array<std::string_view, 21> SCENARIO_KEYS = {
    "id",          "title",         "briefing",         "objectives",      "starting_patient",
    "events",      "mode",          "starting_vent",    "physiology",      "instructor_guide",
    "clock",       "starting_pumps", "labs",            "ecg_12lead",      "starting_oxygen",
    "level",       "briefing_proctor", "general_impression", "pathophysiology", "clearance",
    "clinical_layer"};

// Fields of a timed event; `triggered` is the engine's own and a file cannot set it.
inline constexpr std::array<std::string_view, 26> EVENT_FIELDS = {
    "at_minute",          "title",                 "description",         "why",
    "expected_action",    "instructor_note",       "vital_deltas",        "drift_deltas",
    "co2_burden",         "edema_burden",          "bronchospasm",        "pump_error",
    "require_any_infusing", "skip_if_any_infusing", "skip_if_k_below",    "skip_if_glucose_above",
    "skip_if_peep_at_least", "skip_if_etco2_at_most", "skip_if_hr_at_most", "skip_if_map_at_most",
    "skip_if_rhythm",     "skip_if_rhythm_not",    "skip_if_cpr",         "physiology_set",
    "tube_fault",         "triggered"};

// What an event's `tube_fault` may do to a working tube (the clinical layer).
inline constexpr std::array<std::string_view, 3> TUBE_FAULTS = {"displaced", "obstructed", "disconnected"};

// The monitor rhythm labels an event may test (skip_if_rhythm, skip_if_rhythm_not).
inline constexpr std::span<const std::string_view> RHYTHM_LABELS = MONITOR_RHYTHMS;

// How a physiology or clock setting turns the file's value into the engine's.
enum class ReadMode {
  kObject,               // missing, null or empty: {}; otherwise the entries are copied
  kNumberAbsentDefault,  // missing: the default; present: a number (0 kept); null fails
  kNumberEmptyDefault,   // missing, null, 0, false, "": the default; otherwise a number
  kNumberOrNull,         // missing or null: null; otherwise a number
  kTruthiness,           // the value's truthiness; missing: the default (0 or 1)
};

struct SettingKey {
  std::string_view name;
  ReadMode mode;
  double default_value;  // flags: 0 false, 1 true; kNumberOrNull: unused (null)
};

// The physiology object, in the order of the authors' guide. The loader's reading order, which
// decides which of several faults a file is refused for, is its own (scenario.cc).
inline constexpr std::array<SettingKey, 28> PHYSIOLOGY_KEYS = {{
    {"drift_per_min", ReadMode::kObject, 0},
    {"co2_burden", ReadMode::kNumberEmptyDefault, 0.0},
    {"edema_burden", ReadMode::kNumberEmptyDefault, 0.0},
    {"bronchospasm", ReadMode::kNumberEmptyDefault, 0.0},
    {"anuric", ReadMode::kTruthiness, 0},
    {"anaphylaxis", ReadMode::kTruthiness, 0},
    {"hypovolemia", ReadMode::kTruthiness, 0},
    {"fluid_edema", ReadMode::kTruthiness, 1},
    {"fluid_gain", ReadMode::kNumberEmptyDefault, 1.0},
    {"spo2_target", ReadMode::kNumberOrNull, 0},
    {"vent_spo2_base", ReadMode::kNumberEmptyDefault, 80},
    {"allow_spo2_drop", ReadMode::kTruthiness, 0},
    {"map_target_max", ReadMode::kNumberEmptyDefault, 125},
    {"map_target_min", ReadMode::kNumberEmptyDefault, 40},
    {"bleeding", ReadMode::kTruthiness, 0},
    {"bleed_map_per_min", ReadMode::kNumberEmptyDefault, 0.4},
    {"untreated_map_target", ReadMode::kNumberAbsentDefault, 50},
    {"untreated_hr_target", ReadMode::kNumberAbsentDefault, 130},
    {"hemo_blend", ReadMode::kNumberAbsentDefault, 0.32},
    // The clinical layer's breathing.
    {"co2_retainer", ReadMode::kTruthiness, 0},
    {"lung_compliance", ReadMode::kNumberEmptyDefault, 50},
    {"edema_sensitivity", ReadMode::kNumberEmptyDefault, 1},
    {"lung_injury_edema", ReadMode::kTruthiness, 0},
    // Read by the clinical layer only: hemoglobin on arrival (g/dL), and the patient's usual MAP
    // (mmHg) that the brain's blood supply is set to (a chronic hypertensive's is higher; 0: the
    // MAP on arrival).
    {"hemoglobin_gdl", ReadMode::kNumberEmptyDefault, 13},
    {"usual_map", ReadMode::kNumberEmptyDefault, 0},
    // Read by the clinical layer only: points a minute that ongoing ischaemia adds to the pain
    // score the patient returns to (0: none).
    {"ischemic_pain_per_min", ReadMode::kNumberEmptyDefault, 0},
    // Read by the clinical layer only: how long the A-fib has lasted (hours; 0: a recent onset)
    // and whether the patient is anticoagulated, for the embolic risk of cardioverting it.
    {"afib_hours", ReadMode::kNumberEmptyDefault, 0},
    {"anticoagulated", ReadMode::kTruthiness, 0},
}};

inline constexpr std::array<SettingKey, 2> CLOCK_KEYS = {{
    {"tick_interval_sec", ReadMode::kNumberAbsentDefault, 30.0},
    {"sim_minutes_per_tick", ReadMode::kNumberAbsentDefault, 1.0},
}};

// The setting of that name in a table, or null.
template <size_t N>
constexpr const SettingKey* find_setting(const std::array<SettingKey, N>& table, std::string_view name) {
  for (const SettingKey& k : table)
    if (k.name == name) return &k;
  return nullptr;
}

// The default of a setting of a table, at compile time: a name the table lacks does not compile.
// Indexed rather than through find_setting: GCC's sanitizers put null checks on the pointer, which
// its constant evaluation then refuses.
template <size_t N>
consteval double setting_default(const std::array<SettingKey, N>& table, std::string_view name) {
  for (size_t i = 0; i < N; ++i)
    if (table[i].name == name) return table[i].default_value;
  throw "no such setting";
}
consteval double physiology_default(std::string_view name) { return setting_default(PHYSIOLOGY_KEYS, name); }
consteval double clock_default(std::string_view name) { return setting_default(CLOCK_KEYS, name); }

// Why a value cannot be read in `mode`, or nothing when it can. Only the number modes reject.
inline std::optional<std::string> read_mode_problem(ReadMode mode, const json& value) {
  switch (mode) {
    case ReadMode::kNumberAbsentDefault:
      if (parse_number(value)) return std::nullopt;
      return std::string("must be a number");
    case ReadMode::kNumberEmptyDefault:
      if (!truthy(value) || parse_number(value)) return std::nullopt;
      return std::string("must be a number");
    case ReadMode::kNumberOrNull:
      if (value.is_null() || parse_number(value)) return std::nullopt;
      return std::string("must be a number or null");
    case ReadMode::kObject:
      if (!truthy(value) || value.is_object()) return std::nullopt;
      return std::string("must be an object");
    case ReadMode::kTruthiness:
      return std::nullopt;
  }
  return std::nullopt;
}

// Keys of the nested objects the engine reads; any other key is dropped.
inline constexpr std::array<std::string_view, 9> STARTING_VENT_KEYS = {
    "on", "mode", "rate", "tidal_volume", "pinsp", "peep", "fio2", "pressure_support", "ps_on"};
// `label` is accepted and ignored: the engine names its own pumps.
inline constexpr std::array<std::string_view, 12> STARTING_PUMP_KEYS = {
    "id",        "label",        "drug",         "rate_ml_hr",      "running", "error",
    "bag_volume_ml", "volume_infused_ml", "program_mode", "program_unit", "programmed_dose", "vtbi_ml"};
inline constexpr std::array<std::string_view, 6> PUMP_IDS = {"pump1", "pump2", "pump3",
                                                             "pump4", "pump5", "pump6"};
inline constexpr std::array<std::string_view, 2> STARTING_OXYGEN_KEYS = {"device", "lpm"};
inline constexpr std::array<std::string_view, 4> OXYGEN_DEVICES = {"none", "nc", "nrb", "bvm"};
// `success_checks` (the success criteria in a form a program checks) is read by the console's
// self-test and lint, not by the engine.
inline constexpr std::array<std::string_view, 6> INSTRUCTOR_GUIDE_KEYS = {
    "open_state", "how_to_run", "why_auto", "success_criteria", "bailout", "success_checks"};
inline constexpr std::array<std::string_view, 6> CLEARANCE_KEYS = {
    "reads", "pass_read", "beta", "physician", "physician_title", "jurisdiction"};
inline constexpr std::array<std::string_view, 3> PUMP_ERROR_KEYS = {"error", "match_drug", "fallback"};
// `hypovolemia` is a flag, read by truthiness; the others are numbers.
inline constexpr std::array<std::string_view, 5> PHYSIOLOGY_SET_KEYS = {
    "untreated_map_target", "untreated_hr_target", "spo2_target", "co2_burden", "hypovolemia"};

// Whether a key table holds `name`.
template <size_t N>
constexpr bool has_key(const std::array<std::string_view, N>& table, std::string_view name) {
  for (std::string_view k : table)
    if (k == name) return true;
  return false;
}

// `name` as a key of a table, at compile time: code that reads a key by name says which table it
// belongs to, and a name the table lacks does not compile.
template <size_t N>
consteval std::string_view key_of(const std::array<std::string_view, N>& table, std::string_view name) {
  if (!has_key(table, name)) throw "no such key";
  return name;
}
consteval std::string_view pump_key(std::string_view name) { return key_of(STARTING_PUMP_KEYS, name); }
consteval std::string_view physiology_set_key(std::string_view name) { return key_of(PHYSIOLOGY_SET_KEYS, name); }

}  // namespace tarnwell
