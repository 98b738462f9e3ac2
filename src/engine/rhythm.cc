// The monitor's rhythm label, worked out from the scenario's rhythm, the potassium and the pacer;
// the rhythm kind and the pacer's capture threshold; the proctor's note when the label changes.
#include "engine/rhythm.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/tick_engine.h"

namespace tarnwell {

using namespace rhythm_model;

namespace {
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }
}  // namespace

double effective_potassium(double k_meq, double membrane_protect) {
  return k_meq - kMembraneMaxMeqL * std::min(1.0, membrane_protect);
}

std::string_view k_morphology(double effective_k) {
  if (effective_k < kPeakedTMeqL) return "";
  if (effective_k < kWideQrsMeqL) return "peaked T";
  if (effective_k < kSlowWideMeqL) return "wide QRS";
  if (effective_k < kSineWaveMeqL) return "slow / wide";
  return "sine wave";
}

std::string_view monitor_rhythm_label(const std::string& rhythm_text) {
  const std::string r = lower_ascii(rhythm_text);
  // "VT" and "VF" count only as the whole text: as a word inside a longer text they are too
  // easily part of something else.
  const std::string whole_text = trim(r);
  if (contains(r, "ventricular fib") || whole_text == "vf") return "VF";
  if (contains(r, "fibrillation") || contains(r, "a-fib") || contains(r, "afib")) return "A-fib";
  if (contains(r, "flutter")) return "A-flutter";
  if (contains(r, "svt") || contains(r, "supraventricular")) return "SVT";
  if (contains(r, "ventricular tach") || whole_text == "vt") return "VT";
  if (contains(r, "brady")) return "Sinus brady";
  if (contains(r, "tach")) return "Sinus tach";
  return "NSR";
}

double capture_threshold(double effective_k, double membrane_protect) {
  if (effective_k >= kSlowWideMeqL && membrane_protect < kSlowWideProtection) return kCaptureNeverMa;
  if (effective_k >= kWideQrsMeqL && membrane_protect < kWideQrsProtection) return kCaptureWideMa;
  return kCaptureNormalMa;
}

RhythmKind classify_rhythm(std::string_view morphology, bool demand_pacing, std::string_view monitor_rhythm,
                           double hr) {
  if (morphology == "sine wave") return RhythmKind::agonal;
  if ((morphology == "wide QRS" || morphology == "slow / wide") && hr < kWideSlowHr) return RhythmKind::wide_slow;
  if (demand_pacing) return RhythmKind::paced;
  if (monitor_rhythm == "VF") return RhythmKind::vf;
  if (monitor_rhythm == "A-fib" || monitor_rhythm == "A-flutter") return RhythmKind::af;
  if (monitor_rhythm == "SVT") return RhythmKind::svt;
  if (monitor_rhythm == "VT") return RhythmKind::vt;
  if (monitor_rhythm == "Sinus brady" || hr < kBradyHr) return RhythmKind::brady;
  return RhythmKind::sinus;
}

std::string_view rhythm_kind_name(RhythmKind kind) {
  switch (kind) {
    case RhythmKind::agonal: return "agonal";
    case RhythmKind::wide_slow: return "wide_slow";
    case RhythmKind::paced: return "paced";
    case RhythmKind::vf: return "vf";
    case RhythmKind::af: return "af";
    case RhythmKind::svt: return "svt";
    case RhythmKind::vt: return "vt";
    case RhythmKind::brady: return "brady";
    case RhythmKind::sinus: return "sinus";
  }
  return "sinus";
}

std::string_view rhythm_kind(std::string_view morphology, bool demand_pacing,
                             std::string_view monitor_rhythm, double hr) {
  return rhythm_kind_name(classify_rhythm(morphology, demand_pacing, monitor_rhythm, hr));
}

std::string_view pace_status_name(PaceStatus status) {
  switch (status) {
    case PaceStatus::unset: return "";
    case PaceStatus::off: return "off";
    case PaceStatus::nocapture: return "nocapture";
    case PaceStatus::inhibited: return "inhibited";
    case PaceStatus::overdrive: return "overdrive";
    case PaceStatus::capture: return "capture";
  }
  return "";
}

int snap_joules(const json& energy, std::span<const int> allowed, int dflt) {
  auto x = parse_number(energy);
  if (!x || !std::isfinite(*x)) return dflt;
  // Held near the allowed range first, so that distances from a huge request stay exact.
  const double n = std::clamp(static_cast<double>(whole(*x)), -1e6, 1e6);
  int best = allowed.front();
  for (int a : allowed)
    if (std::abs(a - n) < std::abs(best - n)) best = a;
  return best;
}

// ---- The engine's view: its own override, potassium, calcium and pacer ----

std::string TickEngine::_monitor_rhythm() const {
  if (rhythm.rhythm_override && !rhythm.rhythm_override->empty()) return *rhythm.rhythm_override;
  return std::string(monitor_rhythm_label(rhythm.base_rhythm));
}

std::string TickEngine::_k_morphology(const PatientState& p) const {
  return std::string(k_morphology(effective_potassium(p.k_meq, fluids.membrane_protect)));
}

double TickEngine::_capture_threshold(const PatientState& p) const {
  return capture_threshold(effective_potassium(p.k_meq, fluids.membrane_protect), fluids.membrane_protect);
}

std::string TickEngine::_ecg_label(const PatientState& p) const {
  if (_demand_firing(p)) return "Paced";
  std::string morphology = _k_morphology(p);
  if (!morphology.empty()) return morphology;
  // Clinical layer: low potassium shows too (flattened T waves and U waves).
  if (scenario.clinical_layer && p.k_meq < labs_model::kHypokalemiaUWavesMeqL) return "U waves";
  return _monitor_rhythm();
}

RhythmKind TickEngine::_rhythm_kind(const PatientState& p) const {
  return classify_rhythm(_k_morphology(p), _demand_firing(p), _monitor_rhythm(), p.hr);
}

void TickEngine::_note_ecg_change(PatientState& p) {
  std::string label = _ecg_label(p);
  if (label.empty() || label == rhythm._last_ecg) return;
  _instructor_log(fmt::format("ECG now {} (K {}) — student will see this on the next vital set / 12-lead",
                              label, fmt_fixed1(p.k_meq)));
  rhythm._last_ecg = std::move(label);
}

}  // namespace tarnwell
