// Sedation, paralysis, bronchospasm, pain and fever: what the drugs on board do to GCS, breathing,
// the airways, pain and temperature; and the albuterol nebuliser.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/approach.h"
#include "engine/pharmacology.h"
#include "engine/sedation.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace sedation_model;

namespace {

// A curve's share at level L: emax × saturate(L, ec50), with the default ec50 for a missing one.
double curve_share(const Curve& c, double level) {
  return c.emax * saturate(level, c.ec50 == 0 ? kCurveEc50Default : c.ec50);
}

// An unknown key gets the default-constructed curve. That curve is static, so the reference
// returned to it outlives the call.
const Curve& curve_of(const DrugEntry& e, std::string_view key) {
  static constexpr Curve kNone{};
  if (key == "bronchodilation") return e.bronchodilation;
  if (key == "analgesia") return e.analgesia;
  if (key == "antipyretic") return e.antipyretic;
  return kNone;
}

}  // namespace

// These member forms gather the drugs on board anew for each call; the _of forms take a ready
// list, so _apply_effect_site gathers once and works every offset from the same levels.
std::pair<double, double> TickEngine::_sedation_offsets() const { return _sedation_offsets_of(_each_effect()); }
double TickEngine::_paralysis() const { return _paralysis_of(_each_effect()); }
double TickEngine::_fractional_relief(std::string_view key) const {
  return _fractional_relief_of(_each_effect(), key);
}

std::pair<double, double> TickEngine::_sedation_offsets_of(const std::vector<Effect>& on_board) {
  double gcs = 0, rr = 0;
  for (const Effect& e : on_board) {
    gcs += e.entry->effect_gcs * e.level;
    rr += e.entry->effect_rr * e.level;
  }
  return {gcs, rr};
}

// Paralytics do not add up: the strongest single block counts, and with none on board the result
// is 0.
double TickEngine::_paralysis_of(const std::vector<Effect>& on_board) {
  double most = 0;
  for (const Effect& e : on_board) {
    if (!e.entry->paralytic) continue;
    double ec50 = e.entry->paralytic_ec50 == 0 ? kParalyticEc50Default : e.entry->paralytic_ec50;
    most = std::max(most, saturate(e.level, ec50));
  }
  return std::min(1.0, most);
}

double TickEngine::_fractional_relief_of(const std::vector<Effect>& on_board, std::string_view key) {
  double remaining = 1;
  for (const Effect& e : on_board)
    remaining *= 1 - std::min(kCurveShareMax, curve_share(curve_of(*e.entry, key), e.level));
  return 1 - remaining;
}

// Takes the drugs' present offsets out of the readings, so that adding them back in
// _apply_effect_site does not count them twice: a GCS of 10 under an offset of -3 gives a baseline
// of 13, unless a clamp bites.
void TickEngine::_set_baselines() {
  auto [gcs_offset, rr_offset] = _sedation_offsets();
  sedation.gcs_baseline = std::clamp(patient.gcs - gcs_offset, kGcsMin, kGcsMax);
  sedation.rr_baseline = std::clamp(patient.rr - rr_offset, kRrBaselineMin, kRrMax);
  sedation.pain_baseline = patient.pain;
}

void TickEngine::_apply_effect_site(PatientState& p, double dt) {
  double blend = std::min(1.0, kGcsRatePerMin * dt);
  const std::vector<Effect> on_board = _each_effect();
  auto [gcs_offset, rr_offset] = _sedation_offsets_of(on_board);

  double gcs_target = sedation.gcs_baseline + gcs_offset;
  // The model's hook comes before the clamp, so the target used below stays within the GCS range.
  _model.aim_gcs(*this, p, dt, gcs_target, blend);
  p.gcs = approach(p.gcs, std::clamp(gcs_target, kGcsMin, kGcsMax), blend);

  // A ventilated patient's breathing belongs to the ventilator.
  if (!_is_vented()) {
    double paralysis = _paralysis_of(on_board);
    // From the apneic threshold up, the block alone scales the baseline rate, down to 0 at full
    // paralysis, and sedative offsets drop out. Below it, paralysis does not slow breathing at
    // all.
    double rr_target = paralysis >= kApneicParalysis ? sedation.rr_baseline * (1 - paralysis) : sedation.rr_baseline + rr_offset;
    p.rr = approach(p.rr, std::clamp(rr_target, 0.0, kRrMax), std::min(1.0, kRrRatePerMin * dt));
  }

  // The nebuliser's relief is what the previous tick's treatments stage left.
  double drug_relief = _fractional_relief_of(on_board, "bronchodilation");
  double relief = 1 - (1 - drug_relief) * (1 - std::min(kNebReliefCounted, sedation.neb_relief));
  // Relief scales the setpoint, not the current spasm, so the spasm returns as relief fades.
  double broncho_target = sedation.bronchospasm_setpoint * (1 - std::min(kReliefMax, relief));
  sedation.bronchospasm = std::max(0.0, approach(sedation.bronchospasm, broncho_target, std::min(1.0, kBronchoRatePerMin * dt)));

  if (sedation.pain_baseline && p.pain) {
    // Each drop is in pain points and acts on the fraction left by earlier drugs. On a scale of
    // 10, drops of 4 and 5 give 4 + 5 × 0.6 = 7, in either order.
    double drop = 0, remaining = 1;
    for (const Effect& e : on_board) {
      double d = curve_share(e.entry->analgesia, e.level);
      drop += d * remaining;
      remaining *= std::max(0.0, 1 - d / kPainMax);
    }
    double pain_target = std::clamp(*sedation.pain_baseline - drop, 0.0, kPainMax);
    _model.aim_pain(*this, on_board, drop, dt, pain_target);
    *p.pain = approach(*p.pain, pain_target, std::min(1.0, kPainRatePerMin * dt));
  }

  _model.after_sedation(*this, p, on_board);

  // The temperature carries a reduction equal to the current antipyresis: it falls as the drug
  // builds and comes back as it wears off.
  double desired = 0;
  for (const Effect& e : on_board) desired += curve_share(e.entry->antipyretic, e.level);
  desired = std::min(kAntipyresisMaxC, desired);
  sedation.antipyresis = approach(sedation.antipyresis, desired, 1 - std::exp(-dt / kAntipyresisTauMin));
  // Subtracts just the change since the last call: going from 0.5 to 0.6 cools by 0.1, and falling
  // back to 0.5 returns it. Subtracting the whole reduction would cool the patient again every
  // tick.
  p.temp_c -= sedation.antipyresis - sedation._antipyresis_applied;
  sedation._antipyresis_applied = sedation.antipyresis;
}

void apply_treatments(PatientState& p, SedationAndEffects& sedation, double neb_k_per_min, LogSink& log, double dt) {
  if (!sedation.albuterol_neb) {
    // With the nebuliser off, relief halves every kNebHalfLifeMin minutes, and heart rate and
    // potassium are left alone.
    sedation.neb_relief *= std::exp(-std::numbers::ln2 * dt / kNebHalfLifeMin);
    return;
  }
  sedation.neb_relief = approach(sedation.neb_relief, kNebReliefMax, std::min(1.0, kNebRatePerMin * dt));
  p.hr += kNebHrPerMin * dt;
  p.k_meq -= neb_k_per_min * dt;
  sedation.albuterol_remaining -= dt;
  if (sedation.albuterol_remaining <= 0) {
    sedation.albuterol_neb = false;
    sedation.albuterol_remaining = 0;
    log.crew("Albuterol neb complete", LogCode::neb_complete);
  }
}

void TickEngine::set_albuterol_neb(const json& on) {
  _command([&]() LOCK_HELD_BY_CALLER {
    if (!_care_ok()) return false;
    if (flag_coerce(on)) {
      sedation.albuterol_neb = true;
      // Starting again during a treatment refills the time to kNebMinutes rather than adding to
      // it.
      sedation.albuterol_remaining = std::max(sedation.albuterol_remaining, kNebMinutes);
      _log("Albuterol neb started — 10 min treatment", LogCode::neb_started, {{"minutes", kNebMinutes}});
    } else {
      // neb_relief is kept, so the relief wears off gradually in apply_treatments.
      sedation.albuterol_neb = false;
      sedation.albuterol_remaining = 0;
      _log("Albuterol neb stopped", LogCode::neb_stopped);
    }
    return true;
  });
}

}  // namespace tarnwell
