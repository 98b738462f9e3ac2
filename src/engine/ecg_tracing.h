// The drawn 12-lead of a case (`ecg_12lead.tracing`): the page alone draws it from the morphology
// the case describes; the loader and the lint check that it can be drawn. The format is described
// in docs/scenarios.md.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/format.h"

namespace tarnwell {

// Its keys, rhythms, leads, the keys of one lead and the extra findings it knows.
inline constexpr std::array<std::string_view, 12> ECG_TRACING_KEYS = {
    "rhythm", "rate", "axis", "pr_ms", "qrs_ms", "qt_ms", "p_scale", "t_scale", "leads", "findings", "seed", "note"};
inline constexpr std::array<std::string_view, 6> ECG_TRACING_RHYTHMS = {"sinus", "afib", "flutter", "svt", "vt", "vf"};
inline constexpr std::array<std::string_view, 12> ECG_LEADS = {"I",  "II", "III", "aVR", "aVL", "aVF",
                                                               "V1", "V2", "V3",  "V4",  "V5",  "V6"};
inline constexpr std::array<std::string_view, 5> ECG_LEAD_KEYS = {"st", "t", "q", "r", "s"};
inline constexpr std::array<std::string_view, 6> ECG_FINDINGS = {"rbbb",     "lbbb",   "lvh",
                                                                 "peaked_t", "flat_p", "capture_beat"};

// What keeps a tracing from being drawn: {key path, message} each, in the order of the file
// ("ecg_12lead.tracing.leads.V7", "is not a lead ..."); empty when it is fine. The loader refuses
// a case with any; the lint lists them all.
std::vector<std::pair<std::string, std::string>> ecg_tracing_problems(const json& tracing);

}  // namespace tarnwell
