// Synchronised cardioversion and defibrillation: what a shock does to the rhythm and the
// pressure, by rhythm kind, energy, pressure and whether the patient is awake.
#include <algorithm>

#include <fmt/format.h>

#include "engine/approach.h"
#include "engine/rhythm.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

// Turns an attempted shock into a change of rhythm and pressure and a log line. cardiovert() and
// defibrillate() follow the same path as commands: check that care is open, count the attempt, fix
// the energy from a table, and stop at a log line if the pads are off. With pads on, each offers
// the shock to the run's model first and otherwise picks its own branch by rhythm kind. The
// branches act through _convert_to_sinus() and _stun(), which move the untreated targets in
// circulation along with the numbers shown.
json TickEngine::_shock_params(int joules, const std::string& rhythm, std::string_view outcome) {
  return {{"joules", joules}, {"rhythm", rhythm}, {"outcome", outcome}};
}

using namespace shock_model;

// A ventilated patient never counts as awake, whatever the GCS, so the stun that cardiovert()
// keeps for awake patients is skipped for him.
bool TickEngine::_awake(const PatientState& p) const { return p.gcs >= kAwakeGcs && !_is_vented(); }

// Lowers the untreated MAP as well as the pressures shown, so the fall is in the target too and
// not only in the reading. The systolic loses the full amount plus a fixed extra, the diastolic an
// amount scaled by its share. clamp() comes last because the subtractions have no floor of their
// own.
void TickEngine::_stun(PatientState& p, double amount) {
  circulation.lower_untreated_map(amount);
  p.sbp -= amount + kStunExtraSbp;
  p.dbp -= kStunDbpShare * amount;
  p.clamp();
}

// The flags choose the pressure's course: stunned lowers it and wins if both are set, helped
// raises it, and neither leaves it alone.
void TickEngine::_convert_to_sinus(PatientState& p, bool stunned, bool helped) {
  // One way: the monitor rhythm stays sinus for the rest of the run.
  rhythm.rhythm_override = "NSR";
  // Target and shown rate are only capped here. A rate already under the cap stays, so
  // defibrillate() has to lift a slow one itself.
  circulation.untreated_hr_at_most(kSinusHrTargetMax);
  p.hr = std::min(p.hr, kSinusHrMax);
  if (stunned) {
    _stun(p, kConversionStun);
  } else if (helped) {
    circulation.raise_untreated_map(kHelpedMapTarget);
    p.sbp += kHelpedSbp;
    p.dbp += kHelpedDbp;
    p.clamp();
  }
}

// Compressions stop for the shock: one given with them running is a fault of the crew's, which
// their log keeps so the debrief can count it. Only the clinical layer runs compressions.
void TickEngine::_note_shock_during_compressions(int joules) {
  if (!rhythm.cpr) return;
  const std::string msg = "Shock delivered during compressions — hands off before the shock.";
  const json params = {{"joules", joules}};
  _log(msg, LogCode::shock_during_compressions, params);
  _instructor_log(msg, LogCode::shock_during_compressions, params);
}

bool TickEngine::_fibrillating() const { return _model.fibrillating(*this); }

bool TickEngine::_pulseless(const PatientState& p) const { return _model.pulseless(*this, p); }

void TickEngine::set_cpr(bool on) {
  _command([&]() LOCK_HELD_BY_CALLER { return _care_ok() && _model.set_cpr(*this, on); });
}

void TickEngine::cardiovert(const json& energy) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    // Every attempt counts against an untreated heart rate, also one that never fires.
    _note_hr_treatment("Cardioversion");
    const int j = snap_joules(energy, CARDIOVERSION_ENERGIES, CARDIOVERSION_DEFAULT_J);
    PatientState& p = patient;
    if (!rhythm.pads_on) {
      _therapy(fmt::format("Sync cardioversion {} J — pads are not on", j), LogCode::cardioversion,
               _shock_params(j, _monitor_rhythm(), "no_pads"));
    } else {
      // Taken before the shock: a conversion sets the rhythm override, and a label read after it
      // would put the new rhythm in the log entry instead of the one shocked.
      const std::string label = _monitor_rhythm();
      auto sync = [&](std::string msg, std::string_view outcome) LOCK_HELD_BY_CALLER {
        _therapy(std::move(msg), LogCode::cardioversion, _shock_params(j, label, outcome));
      };
      const RhythmKind kind = _rhythm_kind(p);
      const bool awake = _awake(p);
      // One low value is enough. It is judged before the shock because it decides whether a
      // conversion helps the pressure or stuns it, and the shock itself moves both values.
      const bool unstable = p.map() < kUnstableMap || p.sbp < kUnstableSbp;
      const char* he_is_awake = awake ? " He is awake." : "";
      // A true result skips the whole chain below, but the follow-up calls after the chain still
      // run.
      if (_model.cardiovert(*this, p, kind, j, unstable, awake)) {
        // The run's model decided the outcome.
      } else if (kind == RhythmKind::af) {
        // Energy is tested before stability, so too low a setting leaves even an unstable patient
        // in fibrillation.
        if (j < kAfibMinJ) {
          sync(fmt::format("Sync {} J — no conversion. Atrial fibrillation usually needs 120 J or more.{}", j,
                           he_is_awake),
               "not_converted");
          if (awake) _stun(p, kAwakeShockStun);
        } else if (unstable) {
          _convert_to_sinus(p, /*stunned=*/false, /*helped=*/true);
          sync(fmt::format("Sync {} J — converted to sinus. Rate came down.{}", j, he_is_awake), "converted");
        } else {
          _convert_to_sinus(p, /*stunned=*/true, /*helped=*/false);
          sync(fmt::format("Sync {} J — converted, and the pressure fell. He was still perfusing.{}", j, he_is_awake),
               "converted_pressure_fell");
        }
      } else if (kind == RhythmKind::svt) {
        // There is no energy floor here, unlike fibrillation and VT. One of the two flags is
        // always set: an unstable patient is helped, a stable one is stunned.
        _convert_to_sinus(p, /*stunned=*/!unstable, /*helped=*/unstable);
        sync(fmt::format("Sync {} J — SVT converted to sinus.{}", j, he_is_awake), "converted");
      } else if (kind == RhythmKind::vt) {
        if (j < kVtMinJ) {
          sync(fmt::format("Sync {} J — VT did not convert.", j), "not_converted");
        } else {
          // A stable VT converts with neither flag set, so its rate is capped and its pressure is
          // left as it was.
          _convert_to_sinus(p, /*stunned=*/false, /*helped=*/unstable);
          sync(fmt::format("Sync {} J — VT converted to sinus.", j), "converted");
        }
      } else if (kind == RhythmKind::vf) {
        sync(fmt::format("Sync {} J — synchronization will not fire on VF. Defibrillate.", j), "no_sync_on_vf");
      } else if (kind == RhythmKind::agonal || kind == RhythmKind::wide_slow) {
        sync(fmt::format("Sync {} J — not a tachyarrhythmia. A shock will not fix a metabolic or bradycardic rhythm.", j),
             "not_tachyarrhythmia");
      } else if (kind == RhythmKind::brady) {
        sync(fmt::format("Sync {} J — bradycardia is not a cardioversion rhythm. Pace if he is unstable.", j), "bradycardia");
      } else if (kind == RhythmKind::paced) {
        sync(fmt::format("Sync {} J — already pacing. No tachyarrhythmia to convert.", j), "already_pacing");
      } else {
        sync(fmt::format("Sync {} J — sinus rhythm. Nothing to cardiovert.{}", j, he_is_awake), "sinus");
        if (awake) _stun(p, kAwakeShockStun);
      }
      // A pulseless patient feels nothing; an awake one feels every synchronised shock.
      _model.after_sync_shock(*this, p);
      // Synchronisation finds no R wave in VF: no shock left the pads.
      if (kind != RhythmKind::vf) _note_shock_during_compressions(j);
      // Comes after the outcome so that it sees the rhythm the shock left behind.
      _note_ecg_change(p);
    }
    return true;
  });
}

void TickEngine::defibrillate(const json& energy) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    _note_hr_treatment("Defibrillation");
    const int j = snap_joules(energy, DEFIBRILLATION_ENERGIES, DEFIBRILLATION_DEFAULT_J);
    PatientState& p = patient;
    if (!rhythm.pads_on) {
      _therapy(fmt::format("Defibrillation {} J — pads are not on", j), LogCode::defibrillation,
               _shock_params(j, _monitor_rhythm(), "no_pads"));
    } else {
      const std::string label = _monitor_rhythm();
      auto defib = [&](std::string msg, std::string_view outcome) LOCK_HELD_BY_CALLER {
        _therapy(std::move(msg), LogCode::defibrillation, _shock_params(j, label, outcome));
      };
      const RhythmKind kind = _rhythm_kind(p);
      const bool awake = _awake(p);
      // Worked out from the rhythm model's own limits and not through _pulseless(), which asks the
      // run's model. Either pressure under its limit is enough.
      const bool pulseless = p.map() < rhythm_model::kPulselessMap || p.sbp < rhythm_model::kPulselessSbp;
      if (_model.defibrillate(*this, p, kind, j, pulseless)) {
        // The run's model decided the outcome.
      } else if (kind == RhythmKind::vf || (kind == RhythmKind::vt && pulseless)) {
        // VT with a pulse does not reach this branch; it falls to the last one and counts as a
        // shock on a perfusing rhythm.
        if (j < kDefibMinJ) {
          defib(fmt::format("Defib {} J — no conversion. Charge higher.", j), "not_converted");
        } else {
          _convert_to_sinus(p, /*stunned=*/false, /*helped=*/true);
          // Return of circulation: a perfusing pressure and a rate between 88 and 98.
          circulation.untreated_map_at_least(kRoscMapTarget);
          // These are floors, applied after the rise and the rate cap in _convert_to_sinus(), so
          // better values are kept. With the range named above, a rate of 150 ends at 98 and one
          // of 40 at 88.
          p.sbp = std::max(p.sbp, kRoscSbp);
          p.dbp = std::max(p.dbp, kRoscDbp);
          p.hr = std::max(p.hr, kRoscHr);
          p.clamp();
          defib(fmt::format("Defib {} J — organized rhythm back. He has a pulse.", j), "pulse_back");
        }
      } else if (kind == RhythmKind::agonal || kind == RhythmKind::wide_slow) {
        defib(fmt::format("Defib {} J — not a shockable rhythm. Sine wave and slow wide complex are not VF.", j),
              "not_shockable");
      } else {
        defib(fmt::format("Defib {} J — unsynchronized shock on a perfusing rhythm.{}", j,
                          awake ? " He is awake and he felt it." : " He had a pulse."),
              "perfusing_rhythm");
        // Stuns the patient awake or not, unlike the sinus branch of cardiovert(); being awake
        // changes only the log text.
        _stun(p, kPerfusingDefibStun);
        _model.after_perfusing_shock(*this, p);
      }
      // There is no exception for VF as in cardiovert(): an unsynchronised shock waits for no R
      // wave, so it is delivered whatever the rhythm.
      _note_shock_during_compressions(j);
      _note_ecg_change(p);
    }
    return true;
  });
}

}  // namespace tarnwell
