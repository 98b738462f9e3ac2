// The monitor's rhythm label, worked out from the scenario's rhythm, the potassium and the pacer;
// the rhythm kind and the pacer's capture threshold; the proctor's note when the label changes.
#include "engine/rhythm.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace rhythm_model;

namespace {
// Finds the word anywhere, even inside a longer word, and minds case; the caller passes text
// already in lower case.
bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }
}  // namespace

// Protection takes up to kMembraneMaxMeqL off the potassium that the heart shows, and anything
// above 1 counts as 1. The patient's measured potassium is not changed.
double effective_potassium(double k_meq, double membrane_protect) {
  return k_meq - kMembraneMaxMeqL * std::min(1.0, membrane_protect);
}

// Each limit belongs to the band above it: a level of exactly kWideQrsMeqL is already wide QRS. An
// empty result means that potassium leaves no mark on the ECG, and the callers then look to other
// sources.
std::string_view k_morphology(double effective_k) {
  if (effective_k < kPeakedTMeqL) return "";
  if (effective_k < kWideQrsMeqL) return ecg_label(EcgLabel::peaked_t);
  if (effective_k < kSlowWideMeqL) return ecg_label(EcgLabel::wide_qrs);
  if (effective_k < kSineWaveMeqL) return ecg_label(EcgLabel::slow_wide);
  return ecg_label(EcgLabel::sine_wave);
}

// The order of the tests carries the meaning. "Ventricular fibrillation" also contains
// "fibrillation", so VF comes before A-fib; "supraventricular tachycardia" contains "ventricular
// tach", so SVT comes before VT; and plain "tach" must wait until after both. Text that matches
// nothing reads as normal sinus.
std::string_view monitor_rhythm_label(const std::string& rhythm_text) {
  const std::string r = lower_ascii(rhythm_text);
  // "VT" and "VF" count only as the whole text: as a word inside a longer text they are too
  // easily part of something else.
  const std::string whole_text = trim(r);
  EcgLabel label = EcgLabel::nsr;
  if (contains(r, "ventricular fib") || whole_text == "vf") label = EcgLabel::vf;
  else if (contains(r, "fibrillation") || contains(r, "a-fib") || contains(r, "afib")) label = EcgLabel::afib;
  else if (contains(r, "flutter")) label = EcgLabel::aflutter;
  else if (contains(r, "svt") || contains(r, "supraventricular")) label = EcgLabel::svt;
  else if (contains(r, "ventricular tach") || whole_text == "vt") label = EcgLabel::vt;
  else if (contains(r, "brady")) label = EcgLabel::sinus_brady;
  else if (contains(r, "tach")) label = EcgLabel::sinus_tach;
  return ecg_label(label);
}

bool pacer_cannot_capture(std::string_view monitor_rhythm, double map, double sbp, bool vt_may_be_pulseless) {
  if (monitor_rhythm == "VF") return true;
  // In VT either pressure below its limit is enough, and only when the caller allows for a
  // pulseless VT at all.
  return vt_may_be_pulseless && monitor_rhythm == "VT" && (map < kPulselessMap || sbp < kPulselessSbp);
}

double heart_layer::shock_chance(ShockCurve curve, double joules, double minutes_in_vf) {
  // A logistic curve: at j50 joules the chance is one half, and one width above it is 1 / (1 +
  // e^-1), about 0.73. A larger width makes the curve flatter; it is a divisor, so it must not be
  // zero.
  const double chance = 1 / (1 + std::exp(-(joules - curve.j50) / curve.width));
  // Each minute in VF multiplies the chance by the same factor. A negative time counts as zero and
  // leaves the chance as the curve gave it.
  return chance * std::pow(kVfChanceKeptPerMin, std::max(0.0, minutes_in_vf));
}

bool is_ventricular_rhythm(std::string_view monitor_rhythm) {
  return monitor_rhythm == "VT" || monitor_rhythm == "VF";
}

// Protection counts twice here: it has already lowered effective_k, and enough of it also lifts
// each rule. The severe rule is tested first; when protection lifts it, the wide QRS rule still
// applies unless its own protection limit is met too.
double capture_threshold(double effective_k, double membrane_protect) {
  if (effective_k >= kSlowWideMeqL && membrane_protect < kSlowWideProtection) return kCaptureNeverMa;
  if (effective_k >= kWideQrsMeqL && membrane_protect < kWideQrsProtection) return kCaptureWideMa;
  return kCaptureNormalMa;
}

// The first match wins: severe potassium changes, then the pacer, then the monitor's label. The
// comparisons are with exact label texts, so a label reworded in ecg_label must be changed here as
// well.
RhythmKind classify_rhythm(std::string_view morphology, bool demand_pacing, std::string_view monitor_rhythm,
                           double hr) {
  if (morphology == "sine wave") return RhythmKind::agonal;
  // A wide complex counts only while the rate is below kWideSlowHr; a faster one falls through to
  // the pacer and the monitor's label.
  if ((morphology == "wide QRS" || morphology == "slow / wide") && hr < kWideSlowHr) return RhythmKind::wide_slow;
  if (demand_pacing) return RhythmKind::paced;
  if (monitor_rhythm == "VF") return RhythmKind::vf;
  if (monitor_rhythm == "A-fib" || monitor_rhythm == "A-flutter") return RhythmKind::af;
  if (monitor_rhythm == "SVT") return RhythmKind::svt;
  if (monitor_rhythm == "VT") return RhythmKind::vt;
  // A low rate alone is enough, whatever sinus label the monitor shows.
  if (monitor_rhythm == "Sinus brady" || hr < kBradyHr) return RhythmKind::brady;
  return RhythmKind::sinus;
}

std::string_view rhythm_kind_name(RhythmKind kind) {
  // There is no default case, so a compiler can warn when a new kind has no name here. The return
  // after the switch serves values outside the enumeration.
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

// Picks the allowed energy nearest to the request. The list must not be empty, since its first
// entry is the starting guess. A request that is not a finite number gives `dflt` as it stands,
// without a check against the list.
int snap_joules(const json& energy, std::span<const int> allowed, int dflt) {
  auto x = parse_number(energy);
  if (!x || !std::isfinite(*x)) return dflt;
  // Held near the allowed range first, so that distances from a huge request stay exact.
  const double n = std::clamp(static_cast<double>(whole(*x)), -1e6, 1e6);
  int best = allowed.front();
  // Only a strictly smaller distance replaces the best so far, so a tie goes to the earlier entry:
  // with 100 and 150 allowed in that order, 125 gives 100.
  for (int a : allowed)
    if (std::abs(a - n) < std::abs(best - n)) best = a;
  return best;
}

// ---- The engine's view: its own override, potassium, calcium and pacer ----

std::string TickEngine::_monitor_rhythm() const {
  // An override holding an empty text counts as none, so the scenario's rhythm shows again.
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
  // What the student sees is chosen in this order: a firing pacer, potassium changes, the model's
  // own ECG finding, and last the plain monitor rhythm. An empty text from one source passes the
  // choice to the next.
  if (_demand_firing(p)) return std::string(ecg_label(EcgLabel::paced));
  std::string morphology = _k_morphology(p);
  if (!morphology.empty()) return morphology;
  if (std::string_view shown = _model.ecg_morphology(p); !shown.empty()) return std::string(shown);
  return _monitor_rhythm();
}

RhythmKind TickEngine::_rhythm_kind(const PatientState& p) const {
  // The model's own ECG finding is not consulted here, so it can change the label on the ECG
  // without changing the rhythm kind.
  return classify_rhythm(_k_morphology(p), _demand_firing(p), _monitor_rhythm(), p.hr);
}

// ---- The clinical layer's heart ----

bool TickEngine::_feels_therapy(const PatientState& p) const {
  using namespace heart_layer;
  if (!_awake(p)) return false;
  // The sedation offset is a negative change in GCS. Both drugs must be too weak for the patient
  // to feel it: enough analgesia or enough sedation alone spares him.
  return _fractional_relief("analgesia") < kSparingAnalgesia && _sedation_offsets().first > -kSparingSedationGcs;
}

bool TickEngine::_pacing_hurts(const PatientState& p) const {
  return rhythm.pads_on && rhythm.pacing && rhythm.pace_ma >= heart_layer::kPainfulPaceMa && _feels_therapy(p);
}

void TickEngine::_shock_felt(PatientState& p) {
  using namespace heart_layer;
  if (!_feels_therapy(p)) return;
  // The larger value is kept, so a shock cannot lower pain that is already worse. A patient with
  // no pain score stays without one.
  if (p.pain) p.pain = std::max(*p.pain, kShockPain);
  p.hr += kShockSurgeHr;
  // Clamped before the message is put together, so that the pain told is the value the patient
  // keeps.
  p.clamp();
  std::string msg = p.pain ? fmt::format("He is awake and felt the shock: pain {}/10, heart rate up. Sedate first.",
                                         fmt_whole(*p.pain))
                           : std::string("He is awake and felt the shock: heart rate up. Sedate first.");
  const json params = {{"pain", p.pain ? json(json_whole(*p.pain)) : json(nullptr)}};
  _log(msg, LogCode::shock_felt, params);
  // The text is moved away here, so this call must stay after the one that copies it.
  _instructor_log(std::move(msg), LogCode::shock_felt, params);
}

void TickEngine::_apply_heart_layer(PatientState& p, double dt) {
  using namespace heart_layer;
  // Pacing that hurts keeps the pain up against the pull of the pain stage; told once a spell.
  const bool hurts = _pacing_hurts(p);
  if (hurts && p.pain) p.pain = std::max(*p.pain, kPacingPain);
  // pacing_hurts still holds the last tick's answer, so the message goes out only on the tick
  // where the pain begins. It is updated below even when nothing hurts, and so a later spell is
  // told again.
  if (hurts && !rhythm.pacing_hurts) {
    std::string msg = fmt::format("Pacing at {} mA hurts — he is awake{}, heart rate up. Analgesia or sedation first.",
                                  fmt_truncated(rhythm.pace_ma),
                                  p.pain ? fmt::format(": pain {}/10", fmt_whole(*p.pain)) : std::string());
    const json params = {{"ma", truncated(rhythm.pace_ma)}, {"pain", p.pain ? json(json_whole(*p.pain)) : json(nullptr)}};
    _log(msg, LogCode::pacing_pain, params);
    _instructor_log(std::move(msg), LogCode::pacing_pain, params);
  }
  rhythm.pacing_hurts = hurts;

  const double amiodarone = _effect("Amiodarone");
  // Outside VT, or with no drug level, the hazard does not grow in this tick.
  if (_monitor_rhythm() != "VT" || amiodarone <= 0) return;
  // A negative threshold means that none has been drawn yet. Drawing on each tick would give the
  // drug a fresh chance every time and tie the odds to the tick length.
  if (rhythm.amiodarone_threshold < 0) {
    // The hazard this VT can take before it converts, drawn once: an exponential draw whose
    // median (noise off) is ln 2.
    const double u = std::max(1e-9, 0.5 + _noise->uniform(-0.5, 0.5));
    rhythm.amiodarone_threshold = -std::log(u);
  }
  // Adds up level times minutes, so a higher level converts sooner. With noise off the threshold
  // is 0.693; if the constant times the level came to 0.1 a minute, conversion would take about 7
  // minutes.
  rhythm.amiodarone_hazard += kAmiodaroneHazardPerLevelMin * amiodarone * dt;
  if (rhythm.amiodarone_hazard < rhythm.amiodarone_threshold) return;
  // Judged on the pressures from before the conversion, which receives the patient and may change
  // them.
  const bool unstable = p.map() < shock_model::kUnstableMap || p.sbp < shock_model::kUnstableSbp;
  _convert_to_sinus(p, /*stunned=*/false, /*helped=*/unstable);
  const std::string msg = "Amiodarone — VT converted to sinus rhythm.";
  _log(msg, LogCode::amiodarone_conversion);
  _instructor_log(msg, LogCode::amiodarone_conversion);
}

void TickEngine::_adenosine_push(double mg) {
  using namespace heart_layer;
  PatientState& p = patient;
  // The kind follows the order of classify_rhythm, so an SVT under a firing demand pacer counts as
  // paced and ends in the last branch.
  const RhythmKind kind = _rhythm_kind(p);
  const std::string dose = fmt_compact(mg);
  std::string msg;
  std::string_view outcome;  // what the few seconds of block did
  // Taken before any conversion, so the log entry names the rhythm that was treated and not the
  // one that followed.
  const std::string before = _monitor_rhythm();
  if (kind == RhythmKind::svt) {
    // The chance depends on the size of this dose alone, not on whether an earlier one was given.
    const double chance = mg >= kAdenosineSecondMg ? kAdenosineChanceSecond : kAdenosineChanceFirst;
    if (_by_chance(chance)) {
      const bool unstable = p.map() < shock_model::kUnstableMap || p.sbp < shock_model::kUnstableSbp;
      _convert_to_sinus(p, /*stunned=*/false, /*helped=*/unstable);
      msg = fmt::format("Adenosine {} mg — a pause of a few seconds on the monitor, then sinus rhythm.", dose);
      outcome = "converted";
    } else {
      outcome = "not_converted";
      // The advice to give 12 mg is added only when this dose was below the second-dose size.
      msg = fmt::format("Adenosine {} mg — the rate slowed for a few seconds, then SVT came back.{}", dose,
                        mg < kAdenosineSecondMg ? " Give 12 mg." : "");
    }
  } else if (kind == RhythmKind::af) {
    msg = fmt::format("Adenosine {} mg — the rate slowed for a few seconds and showed {} waves, then came back. "
                      "Adenosine does not convert {}.",
                      dose, _monitor_rhythm() == "A-flutter" ? "flutter" : "fibrillation", _monitor_rhythm());
    outcome = "unmasked";
  } else if (kind == RhythmKind::vt || kind == RhythmKind::vf) {
    msg = fmt::format("Adenosine {} mg — no effect on {}.", dose, _monitor_rhythm());
    outcome = "no_effect";
  } else {
    msg = fmt::format("Adenosine {} mg — a few seconds of slowing, then the same rhythm.", dose);
    outcome = "transient";
  }
  // Runs after a possible conversion, so a changed ECG is noted ahead of the entry for the push
  // itself.
  _note_ecg_change(p);
  const json params = {{"dose_mg", mg}, {"rhythm", before}, {"outcome", outcome}};
  _log(msg, LogCode::adenosine, params);
  _instructor_log(std::move(msg), LogCode::adenosine, params);
}

void note_ecg_change(RhythmAndPacer& rhythm, std::string label, double k_meq, LogSink& log) {
  // _last_ecg is the label last told, so a steady rhythm is not repeated on each call. An empty
  // label leaves it alone: a label that vanishes and then returns unchanged gives no second note.
  if (label.empty() || label == rhythm._last_ecg) return;
  log.proctor(fmt::format("ECG now {} (K {}) — student will see this on the next vital set / 12-lead", label,
                          fmt_fixed1(k_meq)),
              LogCode::ecg_changed, {{"ecg", label}, {"k_meq", round_places(k_meq, 1)}});
  // Moved only now, because the message and its parameters above still read the label.
  rhythm._last_ecg = std::move(label);
}

void TickEngine::_note_ecg_change(PatientState& p) {
  // The sink is made for this one call; what must last between calls is kept in `rhythm`.
  LogSink log(clock);
  note_ecg_change(rhythm, _ecg_label(p), p.k_meq, log);
}

}  // namespace tarnwell
