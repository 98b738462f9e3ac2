// The monitor's rhythm label, worked out from the scenario's rhythm and the potassium.
#include <algorithm>
#include <cctype>

#include "engine/tick_engine.h"

namespace tarnwell {

namespace {
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }
}  // namespace

std::string TickEngine::_monitor_rhythm() const {
  if (rhythm_override && !rhythm_override->empty()) return *rhythm_override;
  const std::string r = lower_ascii(base_rhythm);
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

std::string TickEngine::_k_morphology(const PatientState& p) const {
  double k = p.k_meq - 1.5 * std::min(1.0, membrane_protect);
  if (k < 5.5) return "";
  if (k < 6.5) return "peaked T";
  if (k < 7.3) return "wide QRS";
  if (k < 8.0) return "slow / wide";
  return "sine wave";
}

std::string TickEngine::_ecg_label(const PatientState& p) const {
  std::string morphology = _k_morphology(p);
  if (!morphology.empty()) return morphology;
  return _monitor_rhythm();
}

double TickEngine::_capture_threshold(const PatientState&) const { return 0.0; }

void TickEngine::_note_ecg_change(PatientState&) {}

}  // namespace tarnwell
