// The clearance check: one graded call for a medic in field training. Grading is pure.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "engine/format.h"

namespace tarnwell {

// Drugs that treat the heart rate: exact, case-sensitive names of the infusion and push tables.
inline constexpr std::array<std::string_view, 9> HR_DRUGS = {
    "Esmolol",   "Atropine",  "Dopamine",   "Diltiazem",  "Labetalol",
    "Lidocaine", "Amiodarone", "Dobutamine", "Epinephrine"};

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

// The name (null counts as empty text) is one of HR_DRUGS.
bool is_hr_treatment_drug(const json& name);

// The read choices of a clearance section: its usable `reads` entries ({id, label} as text), or
// a fresh copy of DEFAULT_READS.
json reads_for(const json& section);

// The pass read of a section: its `pass_read` as text, or "stemi_equivalent".
std::string pass_read_of(const json& section);

// The section's `beta`, `physician`, `physician_title`, `jurisdiction`, each as text with its
// default, as an object in that order.
json sheet_settings(const json& section);

// The result sheet, without `medic` and `fto`.
json grade_station(const std::string& read_id, std::optional<long long> read_minute,
                   const json& hr_events, const json& section);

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
