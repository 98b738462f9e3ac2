// The clinical layer's heart: arrest and its rescue (compressions, shocks by chance, return of
// circulation), pacing that hurts, and amiodarone's slow conversion of VT.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/approach.h"
#include "engine/clinical/clinical_model.h"
#include "engine/labs.h"
#include "engine/rhythm.h"

namespace tarnwell {

using namespace shock_model;

bool ClinicalModel::runs_in_manual(const TickEngine& e) const { return e.rhythm.circulation_returned; }

void ClinicalModel::step_heart(TickEngine& e, PatientState& p, double dt) const { e._apply_heart_layer(p, dt); }

void ClinicalModel::step_arrest(TickEngine& e, PatientState& p, double dt) const { e._apply_arrest(p, dt); }

bool ClinicalModel::fibrillating(const TickEngine& e) const { return e._monitor_rhythm() == "VF"; }

bool ClinicalModel::pulseless(const TickEngine& e, const PatientState& p) const {
  return tarnwell::pacer_cannot_capture(e._monitor_rhythm(), p.map(), p.sbp, /*vt_may_be_pulseless=*/true);
}

// Pulseless VT is a state of the layer, where the record shows no pressure.
bool ClinicalModel::pacer_cannot_capture(const TickEngine& e, const PatientState& p) const { return pulseless(e, p); }

bool ClinicalModel::cardiovert(TickEngine& e, PatientState& p, RhythmKind kind, int joules, bool unstable,
                               bool awake) const {
  if (kind != RhythmKind::af && kind != RhythmKind::svt && kind != RhythmKind::vt) return false;
  e._cardiovert_by_chance(p, kind, joules, unstable, awake);
  return true;
}

bool ClinicalModel::defibrillate(TickEngine& e, PatientState& p, RhythmKind kind, int joules, bool pulseless) const {
  if (kind != RhythmKind::vf && !(kind == RhythmKind::vt && pulseless)) return false;
  e._defibrillate_by_chance(p, kind, joules);
  return true;
}

// A pulseless patient feels nothing; an awake one feels every shock.
void ClinicalModel::after_sync_shock(TickEngine& e, PatientState& p) const { e._shock_felt(p); }

void ClinicalModel::after_perfusing_shock(TickEngine& e, PatientState& p) const {
  e._shock_felt(p);
  e._shock_on_the_t_wave(p);
}

// Low potassium shows on the monitor too (flattened T waves and U waves).
std::string_view ClinicalModel::ecg_morphology(const PatientState& p) const {
  return p.k_meq < labs_model::kHypokalemiaUWavesMeqL ? ecg_label(EcgLabel::u_waves) : std::string_view();
}

void ClinicalModel::write_therapy(const TickEngine& e, RecordWriter& w) const { w.field("cpr", e.rhythm.cpr); }

void ClinicalModel::explain_physiology(const TickEngine& e, json& why) const {
  // Only a case with the clinical layer says so, so the written model's answer stays as it was.
  why["clinical_layer"] = true;
  why["arrest"] = e._arrest_why(e.patient);
}

void ClinicalModel::event_moved(TickEngine& e, std::string_view field, double delta) const {
  // A fall in the GCS lasts: the GCS returns to a lowered value.
  if (field == "gcs") e._add_brain_insult(delta);
}

// ---- Outcomes that vary, drawn from the engine's noise source ----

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

bool ClinicalModel::set_cpr(TickEngine& e, bool on) const {
  e.rhythm.cpr = on;
  // The capnograph follows the compressions at once, as its trace does: the CO2 they carry, or
  // nothing when they stop.
  e._apply_arrest(e.patient, 0);
  std::string msg = on ? (e._pulseless(e.patient) ? "CPR started — compressions under way"
                                                  : "CPR started — compressions on a patient with a pulse")
                       : "CPR stopped";
  const LogCode code = on ? LogCode::cpr_started : LogCode::cpr_stopped;
  const json params = on ? json{{"pulseless", e._pulseless(e.patient)}} : json::object();
  e._log(msg, code, params);
  e._instructor_log(fmt::format("[t+{}m] {}", e._minute_m(), msg), code, params);
  return true;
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
             LogCode::cardioversion, _shock_params(j, label, "not_converted"));
    if (awake) _stun(p, kAwakeShockStun);
    return;
  }
  // A perfusing patient loses some pressure to the shock; an unstable one gains from the slower rate.
  _convert_to_sinus(p, /*stunned=*/!unstable && kind != RhythmKind::vt, /*helped=*/unstable);
  _therapy(fmt::format("Sync {} J — {} converted to sinus.{}", j, name, he_is_awake), LogCode::cardioversion,
           _shock_params(j, label, "converted"));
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
               _shock_params(j, label, "not_converted"));
    else
      _therapy(fmt::format("Defib {} J — still {}. Resume compressions and shock again.", j, name),
               LogCode::defibrillation, _shock_params(j, label, "not_converted"));
    return;
  }
  _return_of_circulation(p);
  _therapy(fmt::format("Defib {} J — organized rhythm back. He has a pulse.", j), LogCode::defibrillation,
           _shock_params(j, label, "pulse_back"));
}

void TickEngine::_shock_on_the_t_wave(PatientState& p) {
  using namespace heart_layer;
  const double chance = p.hr >= kRonTFastHr ? kRonTChanceFast : kRonTChanceOther;
  if (!_by_chance(chance)) return;
  _enter_arrest("an unsynchronised shock on the T wave");
  _therapy("The shock landed on the T wave — he is in VF. No pulse. Start compressions and defibrillate.",
           LogCode::shock_on_t_wave);
}


}  // namespace tarnwell
