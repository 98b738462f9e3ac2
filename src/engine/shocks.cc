// Synchronised cardioversion and defibrillation: what a shock does to the rhythm and the
// pressure, by rhythm kind, energy, pressure and whether the patient is awake.
#include <algorithm>

#include <fmt/format.h>

#include "engine/rhythm.h"
#include "engine/tick_engine.h"

namespace tarnwell {

bool TickEngine::_awake(const PatientState& p) const { return p.gcs >= 13 && !_is_vented(); }

void TickEngine::_stun(PatientState& p, double amount) {
  untreated_map_target = std::max(map_target_min, untreated_map_target - amount);
  p.sbp -= amount + 4;
  p.dbp -= 0.6 * amount;
  p.clamp();
}

void TickEngine::_convert_to_sinus(PatientState& p, bool stunned, bool helped) {
  // One way: the monitor rhythm stays sinus for the rest of the run.
  rhythm_override = "NSR";
  untreated_hr_target = std::min(untreated_hr_target, 94.0);
  p.hr = std::min(p.hr, 98.0);
  if (stunned) {
    _stun(p, 14);
  } else if (helped) {
    untreated_map_target = std::min(map_target_max, untreated_map_target + 8);
    p.sbp += 10;
    p.dbp += 6;
    p.clamp();
  }
}

void TickEngine::cardiovert(const json& energy) {
  _command([&] {
    if (!_care_ok()) return false;
    // Every attempt counts against an untreated heart rate, also one that never fires.
    _note_hr_treatment("Cardioversion");
    const int j = snap_joules(energy, CARDIOVERSION_ENERGIES, CARDIOVERSION_DEFAULT_J);
    PatientState& p = patient;
    if (!pads_on) {
      _therapy(fmt::format("Sync cardioversion {} J — pads are not on", j));
    } else {
      const std::string kind = _rhythm_kind(p);
      const bool awake = _awake(p);
      const bool unstable = p.map() < 65 || p.sbp < 90;
      const char* he_is_awake = awake ? " He is awake." : "";
      if (kind == "af") {
        if (j < 120) {
          _therapy(fmt::format("Sync {} J — no conversion. Atrial fibrillation usually needs 120 J or more.{}", j,
                               he_is_awake));
          if (awake) _stun(p, 8);
        } else if (unstable) {
          _convert_to_sinus(p, /*stunned=*/false, /*helped=*/true);
          _therapy(fmt::format("Sync {} J — converted to sinus. Rate came down.{}", j, he_is_awake));
        } else {
          _convert_to_sinus(p, /*stunned=*/true, /*helped=*/false);
          _therapy(fmt::format("Sync {} J — converted, and the pressure fell. He was still perfusing.{}", j,
                               he_is_awake));
        }
      } else if (kind == "svt") {
        _convert_to_sinus(p, /*stunned=*/!unstable, /*helped=*/unstable);
        _therapy(fmt::format("Sync {} J — SVT converted to sinus.{}", j, he_is_awake));
      } else if (kind == "vt") {
        if (j < 100) {
          _therapy(fmt::format("Sync {} J — VT did not convert.", j));
        } else {
          _convert_to_sinus(p, /*stunned=*/false, /*helped=*/unstable);
          _therapy(fmt::format("Sync {} J — VT converted to sinus.", j));
        }
      } else if (kind == "vf") {
        _therapy(fmt::format("Sync {} J — synchronization will not fire on VF. Defibrillate.", j));
      } else if (kind == "agonal" || kind == "wide_slow") {
        _therapy(fmt::format(
            "Sync {} J — not a tachyarrhythmia. A shock will not fix a metabolic or bradycardic rhythm.", j));
      } else if (kind == "brady") {
        _therapy(fmt::format("Sync {} J — bradycardia is not a cardioversion rhythm. Pace if he is unstable.", j));
      } else if (kind == "paced") {
        _therapy(fmt::format("Sync {} J — already pacing. No tachyarrhythmia to convert.", j));
      } else {
        _therapy(fmt::format("Sync {} J — sinus rhythm. Nothing to cardiovert.{}", j, he_is_awake));
        if (awake) _stun(p, 8);
      }
      _note_ecg_change(p);
    }
    return true;
  });
}

void TickEngine::defibrillate(const json& energy) {
  _command([&] {
    if (!_care_ok()) return false;
    _note_hr_treatment("Defibrillation");
    const int j = snap_joules(energy, DEFIBRILLATION_ENERGIES, DEFIBRILLATION_DEFAULT_J);
    PatientState& p = patient;
    if (!pads_on) {
      _therapy(fmt::format("Defibrillation {} J — pads are not on", j));
    } else {
      const std::string kind = _rhythm_kind(p);
      const bool awake = _awake(p);
      const bool pulseless = p.map() < 50 || p.sbp < 70;
      if (kind == "vf" || (kind == "vt" && pulseless)) {
        if (j < 150) {
          _therapy(fmt::format("Defib {} J — no conversion. Charge higher.", j));
        } else {
          _convert_to_sinus(p, /*stunned=*/false, /*helped=*/true);
          // Return of circulation: a perfusing pressure and a rate between 88 and 98.
          untreated_map_target = std::max(untreated_map_target, 68.0);
          p.sbp = std::max(p.sbp, 96.0);
          p.dbp = std::max(p.dbp, 58.0);
          p.hr = std::max(p.hr, 88.0);
          p.clamp();
          _therapy(fmt::format("Defib {} J — organized rhythm back. He has a pulse.", j));
        }
      } else if (kind == "agonal" || kind == "wide_slow") {
        _therapy(fmt::format("Defib {} J — not a shockable rhythm. Sine wave and slow wide complex are not VF.", j));
      } else {
        _therapy(fmt::format("Defib {} J — unsynchronized shock on a perfusing rhythm.{}", j,
                             awake ? " He is awake and he felt it." : " He had a pulse."));
        _stun(p, 16);
      }
      _note_ecg_change(p);
    }
    return true;
  });
}

}  // namespace tarnwell
