// Every label the monitor's ECG can show, in one table: the rhythms first (the ones a scenario, an
// event's skip rule and the proctor name), then what potassium, the pacer and the clinical layer's
// low potassium draw instead. The record, the logs and the page's catalog use these texts.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tarnwell {

enum class EcgLabel {
  nsr, sinus_tach, sinus_brady, afib, aflutter, svt, vt, vf,  // the rhythms
  peaked_t, wide_qrs, slow_wide, sine_wave,                  // potassium, rising
  paced, u_waves,
};

inline constexpr std::array<std::string_view, 14> ECG_LABELS = {
    "NSR", "Sinus tach", "Sinus brady", "A-fib", "A-flutter", "SVT", "VT", "VF",
    "peaked T", "wide QRS", "slow / wide", "sine wave",
    "Paced", "U waves"};

constexpr std::string_view ecg_label(EcgLabel label) { return ECG_LABELS[static_cast<size_t>(label)]; }

// The monitor rhythms: the labels up to VF, in the order the proctor is offered them.
inline constexpr size_t kMonitorRhythmCount = static_cast<size_t>(EcgLabel::vf) + 1;
inline constexpr std::span<const std::string_view> MONITOR_RHYTHMS =
    std::span<const std::string_view>(ECG_LABELS).first(kMonitorRhythmCount);

}  // namespace tarnwell
