// Synchronised cardioversion and defibrillation: what a shock does to the rhythm and the
// pressure, by rhythm kind, energy, pressure and whether the patient is awake.
#include <algorithm>

#include <fmt/format.h>

#include "engine/approach.h"
#include "engine/rhythm.h"
#include "engine/tick_engine.h"

namespace tarnwell {

namespace {

// A shock's entry: the energy, the rhythm on the monitor when it was given, and what it did.
json shock_params(int joules, const std::string& rhythm, std::string_view outcome) {
  return {{"joules", joules}, {"rhythm", rhythm}, {"outcome", outcome}};
}

}  // namespace

using namespace shock_model;

bool TickEngine::_awake(const PatientState& p) const { return p.gcs >= kAwakeGcs && !_is_vented(); }

void TickEngine::_stun(PatientState& p, double amount) {
  circulation.lower_untreated_map(amount);
  p.sbp -= amount + kStunExtraSbp;
  p.dbp -= kStunDbpShare * amount;
  p.clamp();
}

void TickEngine::_convert_to_sinus(PatientState& p, bool stunned, bool helped) {
  // One way: the monitor rhythm stays sinus for the rest of the run.
  rhythm.rhythm_override = "NSR";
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

// ---- The clinical layer: outcomes that vary, drawn from the engine's noise source ----

double TickEngine::_draw() {
  // Centred on the median: with noise off every outcome is the one more likely than not.
  return 0.5 + _noise->uniform(-0.5, 0.5);
}

bool TickEngine::_by_chance(double chance) { return _draw() < chance; }

double TickEngine::_minutes_in_vf() const {
  // A case that opens in VF has fibrillated since its first minute; the arrest stage counts them.
  return _monitor_rhythm() == "VF" ? rhythm.vf_minutes : 0;
}

void TickEngine::_enter_arrest(std::string_view reason) {
  // A cause that persists (long hypoxia) calls again every tick: the heart stops once.
  if (rhythm.rhythm_override && *rhythm.rhythm_override == "VF") return;
  rhythm.rhythm_override = "VF";
  rhythm.vf_minutes = 0;
  circulation.set_untreated(circulation.map_target_min, std::nullopt);
  patient.sbp = std::min(patient.sbp, heart_layer::kArrestSbp);
  patient.dbp = std::min(patient.dbp, heart_layer::kArrestDbp);
  patient.clamp();
  _instructor_log(fmt::format("[t+{}m] Cardiac arrest — {}: VF, no pulse.", _minute_m(), reason), LogCode::cardiac_arrest,
                  {{"reason", reason}});
}

void TickEngine::_return_of_circulation(PatientState& p) {
  _convert_to_sinus(p, /*stunned=*/false, /*helped=*/true);
  // Return of circulation: a perfusing pressure and a rate between 88 and 98.
  circulation.untreated_map_at_least(kRoscMapTarget);
  p.sbp = std::max(p.sbp, kRoscSbp);
  p.dbp = std::max(p.dbp, kRoscDbp);
  p.hr = std::max(p.hr, kRoscHr);
  rhythm.vf_minutes = 0;
  // The CO2 that built up in the arrest reaches the lungs at once, and from now on the patient
  // runs on the model again, manual case or not: he breathes a little on his own and saturates
  // poorly on room air until he is bagged or given oxygen.
  rhythm.circulation_returned = true;
  p.etco2 = std::max(p.etco2, heart_layer::kRoscEtco2);
  airway.lung_co2 = p.etco2;
  p.no_exhaled_co2 = false;
  p.rr = std::max(p.rr, sedation.rr_baseline);
  if (!airway.spo2_target) airway.spo2_target = heart_layer::kPostArrestSpo2;
  p.clamp();
}

bool TickEngine::_fibrillating() const { return scenario.clinical_layer && _monitor_rhythm() == "VF"; }

bool TickEngine::_pulseless(const PatientState& p) const {
  return scenario.clinical_layer && pacer_cannot_capture(_monitor_rhythm(), p.map(), p.sbp, true);
}

void TickEngine::_apply_arrest(PatientState& p, double dt) {
  using namespace heart_layer;
  if (!_pulseless(p)) return;
  if (_monitor_rhythm() == "VF") rhythm.vf_minutes += dt * (rhythm.cpr ? kCprVfMinuteShare : 1.0);
  // Bag breaths or not, the capnograph reads what compressions bring. With no flow, or through a
  // tube that lets nothing out (displaced or blocked), nothing reaches it: it reads 0, and the CO2
  // last carried is kept for when flow returns.
  if (!(_arrest_etco2_target() > 0)) {
    if (!p.no_exhaled_co2) airway.lung_co2 = p.etco2;
    p.etco2 = 0;
    p.no_exhaled_co2 = true;
    return;
  }
  const double co2 = p.no_exhaled_co2 ? airway.lung_co2 : p.etco2;
  p.etco2 = approach(co2, _arrest_etco2_target(), std::min(1.0, kArrestEtco2RatePerMin * dt));
  airway.lung_co2 = p.etco2;
  p.no_exhaled_co2 = false;
}

double TickEngine::_arrest_etco2_target() const {
  const bool tube_shut = airway.tube == Tube::displaced || airway.tube == Tube::obstructed;
  return rhythm.cpr && !tube_shut ? heart_layer::kCprEtco2 : 0;
}

json TickEngine::_arrest_why(const PatientState& p) const {
  using namespace heart_layer;
  json d = json::object();
  d["pulseless"] = _pulseless(p);
  d["cpr"] = rhythm.cpr;
  d["circulation_returned"] = rhythm.circulation_returned;
  if (_pulseless(p)) {
    d["etco2_target"] = json_number(_arrest_etco2_target());
    d["etco2_rate_per_min"] = json_number(kArrestEtco2RatePerMin);
  } else {
    d["etco2_target"] = nullptr;
    d["etco2_rate_per_min"] = nullptr;
  }
  d["vf_minutes"] = json_number(_minutes_in_vf());
  d["vf_minute_share"] = json_number(rhythm.cpr ? kCprVfMinuteShare : 1.0);
  // What the next 200 J shock would have, as the defibrillator would draw it.
  d["shock_chance"] = _monitor_rhythm() == "VF"
                          ? json_number(shock_chance(kVfCurve, DEFIBRILLATION_ENERGIES.back(), _minutes_in_vf()))
                          : json(nullptr);
  return d;
}

void TickEngine::set_cpr(bool on) {
  _command([&]() LOCK_HELD_BY_CALLER {
    // Compressions are the clinical layer's: without it the command changes nothing.
    if (!_care_ok() || !scenario.clinical_layer) return false;
    rhythm.cpr = on;
    std::string msg = on ? (_pulseless(patient) ? "CPR started — compressions under way"
                                                : "CPR started — compressions on a patient with a pulse")
                         : "CPR stopped";
    const LogCode code = on ? LogCode::cpr_started : LogCode::cpr_stopped;
    const json params = on ? json{{"pulseless", _pulseless(patient)}} : json::object();
    _log(msg, code, params);
    _instructor_log(fmt::format("[t+{}m] {}", _minute_m(), msg), code, params);
    return true;
  });
}

void TickEngine::_cardiovert_by_chance(PatientState& p, RhythmKind kind, int j, bool unstable, bool awake) {
  using namespace heart_layer;
  const std::string label = _monitor_rhythm();
  const ShockCurve curve = kind == RhythmKind::vt ? kVtCurve
                           : kind == RhythmKind::svt ? kSvtCurve
                           : label == "A-flutter"    ? kFlutterCurve
                                                     : kAfibCurve;
  const char* he_is_awake = awake ? " He is awake." : "";
  const std::string name = kind == RhythmKind::vt ? "VT" : kind == RhythmKind::svt ? "SVT" : label;
  if (!_by_chance(shock_chance(curve, j))) {
    _therapy(fmt::format("Sync {} J — {} did not convert. Go up to the next energy.{}", j, name, he_is_awake),
             LogCode::cardioversion, shock_params(j, label, "not_converted"));
    if (awake) _stun(p, kAwakeShockStun);
    return;
  }
  // A perfusing patient loses some pressure to the shock; an unstable one gains from the slower rate.
  _convert_to_sinus(p, /*stunned=*/!unstable && kind != RhythmKind::vt, /*helped=*/unstable);
  _therapy(fmt::format("Sync {} J — {} converted to sinus.{}", j, name, he_is_awake), LogCode::cardioversion,
           shock_params(j, label, "converted"));
  if (kind == RhythmKind::af) _draw_embolus(label);
}

double heart_layer::embolus_chance(double hours, bool anticoagulated) {
  if (anticoagulated) return 0;
  return hours >= kEmbolusLongHours ? kEmbolusChanceLong : hours >= kEmbolusMidHours ? kEmbolusChanceMid : 0;
}

void TickEngine::_draw_embolus(const std::string& label) {
  using namespace heart_layer;
  const double chance = embolus_chance(rhythm.afib_hours, rhythm.anticoagulated);
  if (!(chance > 0)) return;
  const std::string what = fmt::format("converting an {} of {} hours without anticoagulation", label,
                                       fmt_compact(rhythm.afib_hours));
  auto embolus_params = [&](bool stroke) LOCK_HELD_BY_CALLER -> json {
    return {{"rhythm", label}, {"hours", rhythm.afib_hours}, {"chance_pct", chance * 100}, {"stroke", stroke}};
  };
  if (!_by_chance(chance)) {
    _instructor_log(fmt::format("[t+{}m] Embolic risk {}% of {}: no clot thrown this time.", _minute_m(),
                                fmt_compact(chance * 100), what),
                    LogCode::embolus, embolus_params(false));
    return;
  }
  rhythm.embolised = true;
  sedation.gcs_baseline = std::max(sedation_model::kGcsMin, sedation.gcs_baseline - kStrokeGcs);
  _instructor_log(fmt::format(
      "[t+{}m] Embolic stroke — {} threw a clot from the atrium (embolic risk {}%). The GCS falls by {}; "
      "expect confused speech and a weak side.",
      _minute_m(), what, fmt_compact(chance * 100), fmt_whole(kStrokeGcs)),
      LogCode::embolus, embolus_params(true));
}

void TickEngine::_defibrillate_by_chance(PatientState& p, RhythmKind kind, int j) {
  using namespace heart_layer;
  const std::string name = kind == RhythmKind::vt ? "pulseless VT" : "VF";
  const std::string label = _monitor_rhythm();
  if (!_by_chance(shock_chance(kVfCurve, j, _minutes_in_vf()))) {
    if (j < DEFIBRILLATION_ENERGIES.back())
      _therapy(fmt::format("Defib {} J — still {}. Charge higher.", j, name), LogCode::defibrillation,
               shock_params(j, label, "not_converted"));
    else
      _therapy(fmt::format("Defib {} J — still {}. Resume compressions and shock again.", j, name),
               LogCode::defibrillation, shock_params(j, label, "not_converted"));
    return;
  }
  _return_of_circulation(p);
  _therapy(fmt::format("Defib {} J — organized rhythm back. He has a pulse.", j), LogCode::defibrillation,
           shock_params(j, label, "pulse_back"));
}

void TickEngine::_shock_on_the_t_wave(PatientState& p) {
  using namespace heart_layer;
  const double chance = p.hr >= kRonTFastHr ? kRonTChanceFast : kRonTChanceOther;
  if (!_by_chance(chance)) return;
  _enter_arrest("an unsynchronised shock on the T wave");
  _therapy("The shock landed on the T wave — he is in VF. No pulse. Start compressions and defibrillate.",
           LogCode::shock_on_t_wave);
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
               shock_params(j, _monitor_rhythm(), "no_pads"));
    } else {
      const std::string label = _monitor_rhythm();
      auto sync = [&](std::string msg, std::string_view outcome) LOCK_HELD_BY_CALLER {
        _therapy(std::move(msg), LogCode::cardioversion, shock_params(j, label, outcome));
      };
      const RhythmKind kind = _rhythm_kind(p);
      const bool awake = _awake(p);
      const bool unstable = p.map() < kUnstableMap || p.sbp < kUnstableSbp;
      const char* he_is_awake = awake ? " He is awake." : "";
      if (scenario.clinical_layer && (kind == RhythmKind::af || kind == RhythmKind::svt || kind == RhythmKind::vt)) {
        _cardiovert_by_chance(p, kind, j, unstable, awake);
      } else if (kind == RhythmKind::af) {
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
        _convert_to_sinus(p, /*stunned=*/!unstable, /*helped=*/unstable);
        sync(fmt::format("Sync {} J — SVT converted to sinus.{}", j, he_is_awake), "converted");
      } else if (kind == RhythmKind::vt) {
        if (j < kVtMinJ) {
          sync(fmt::format("Sync {} J — VT did not convert.", j), "not_converted");
        } else {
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
      if (scenario.clinical_layer) _shock_felt(p);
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
               shock_params(j, _monitor_rhythm(), "no_pads"));
    } else {
      const std::string label = _monitor_rhythm();
      auto defib = [&](std::string msg, std::string_view outcome) LOCK_HELD_BY_CALLER {
        _therapy(std::move(msg), LogCode::defibrillation, shock_params(j, label, outcome));
      };
      const RhythmKind kind = _rhythm_kind(p);
      const bool awake = _awake(p);
      const bool pulseless = p.map() < kPulselessMap || p.sbp < kPulselessSbp;
      if (scenario.clinical_layer && (kind == RhythmKind::vf || (kind == RhythmKind::vt && pulseless))) {
        _defibrillate_by_chance(p, kind, j);
      } else if (kind == RhythmKind::vf || (kind == RhythmKind::vt && pulseless)) {
        if (j < kDefibMinJ) {
          defib(fmt::format("Defib {} J — no conversion. Charge higher.", j), "not_converted");
        } else {
          _convert_to_sinus(p, /*stunned=*/false, /*helped=*/true);
          // Return of circulation: a perfusing pressure and a rate between 88 and 98.
          circulation.untreated_map_at_least(kRoscMapTarget);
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
        _stun(p, kPerfusingDefibStun);
        if (scenario.clinical_layer) {
          _shock_felt(p);
          _shock_on_the_t_wave(p);
        }
      }
      _note_ecg_change(p);
    }
    return true;
  });
}

}  // namespace tarnwell
