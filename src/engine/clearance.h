// The clearance check: one graded call for a medic in field training. Grading is pure.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format.h"

namespace tarnwell {

struct ReadChoice {
  std::string_view id;
  std::string_view label;
};

// The read choices of a call whose clearance section offers none of its own.
inline constexpr std::array<ReadChoice, 4> DEFAULT_READS = {{
    {"stemi", "Acute STEMI"},
    {"stemi_equivalent", "Likely STEMI equivalent"},
    {"not_stemi", "Not a STEMI — early repolarization with WPW"},
    {"unsure", "Unsure"},
}};

// Named on the result sheet when the call's section names nobody else.
inline constexpr std::string_view PHYSICIAN = "Dana Whitcombe";
inline constexpr std::string_view PHYSICIAN_TITLE = "EMS Physician";
inline constexpr std::string_view JURISDICTION = "Virginia";

// The name (null counts as empty text) is exactly that of a drug whose classes hold
// `DrugClass::rate_treatment`.
bool is_hr_treatment_drug(const json& name);

// A call's clearance section as the loader reads it: every setting as text, with its default.
struct ClearanceSection {
  struct Read {
    std::string id;
    std::string label;
  };
  // Its usable `reads` entries ({id, label} as text) in file order, or DEFAULT_READS.
  std::vector<Read> reads;
  // `pass_read` as text, or "stemi_equivalent"; `names_pass_read`: the file names one, which a
  // call must to be started as a clearance check.
  std::string pass_read = "stemi_equivalent";
  bool names_pass_read = false;
  std::string beta = "one";
  std::string physician = std::string(PHYSICIAN);
  std::string physician_title = std::string(PHYSICIAN_TITLE);
  std::string jurisdiction = std::string(JURISDICTION);

  // The reads as the record lists them: [{id, label}].
  json reads_json() const;
  // The label of `id` among the reads; where two share an id, the later one counts.
  std::optional<std::string> label_of(const std::string& id) const;
};

// Reads a clearance section (the loader's reading; anything but an object is an empty section).
// Values that are not text are taken as their JSON text; empty ones give the default.
ClearanceSection read_clearance(const json& section);

// The result sheet, without `medic` and `fto`.
json grade_station(const std::string& read_id, std::optional<long long> read_minute,
                   const json& hr_events, const ClearanceSection& section);

// A name as the check stores it: text, white-space runs as one blank, trimmed, at most 80
// characters.
std::string clean_name(const json& name);

// The clearance check in the engine (guarded by the engine lock). Its operations and the heart-rate
// treatment notes (tick_engine.cc) own it; transfer grades it.
struct ClearanceCheck {
  bool clearance_active_ = false;
  std::string clearance_medic;
  std::string clearance_fto;
  std::string ecg_read;
  std::optional<long long> ecg_read_minute;
  json hr_treatments = json::array();  // {what, at_minute} of each heart-rate treatment
  std::optional<json> clearance_result;
};

}  // namespace tarnwell
