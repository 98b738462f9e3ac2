// Blood pressure and heart rate: the targets set by disease and treatment, the approach to them,
// and the bleeding stage.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/clinical/clinical_drugs.h"
#include "engine/hemodynamics.h"
#include "engine/pharmacology.h"
#include "engine/model.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace circulation_model;

namespace {

// A drug without an entry gives 0, which fluid_equiv_rate reads as "use the default half-life".
double redistribute_min(const DrugEntry* entry) { return entry ? entry->redistribute_min : 0; }

}  // namespace

// ---- Arithmetic ----

double fluid_equiv_rate(double ml, double redistribute_min) {
  if (ml <= 0) return 0;
  // The pool empties by half-lives, so its outflow at this moment is ml × ln 2 / half-life per
  // minute, times 60 per hour. 500 mL with a half-life of 30 minutes leaves at about 693 mL/hr.
  double half_life = redistribute_min != 0 ? redistribute_min : kDefaultRedistributeMin;
  return ml * 60 * std::numbers::ln2 / half_life;
}

std::string_view hemo_source_name(HemoSource source) {
  switch (source) {
    case HemoSource::untreated: return "untreated";
    case HemoSource::drug: return "drug";
    case HemoSource::fluid: return "fluid";
    case HemoSource::potassium: return "potassium";
    case HemoSource::glucose: return "glucose";
    case HemoSource::pacing: return "pacing";
    case HemoSource::hypoxia: return "hypoxia";
    case HemoSource::awareness: return "awareness";
    case HemoSource::pain: return "pain";
    case HemoSource::airway_pressure: return "airway_pressure";
    case HemoSource::av_node: return "av_node";
    case HemoSource::therapy_pain: return "therapy_pain";
    case HemoSource::volume: return "volume";
    case HemoSource::anemia: return "anemia";
  }
  return "untreated";
}

// Returns the heart rate penalty first and the MAP penalty second, both as positive amounts that
// the caller subtracts. Membrane protection scales both: 0.5 halves them, and 1 or more removes
// them.
std::pair<double, double> hyperk_penalties(double k_meq, double membrane_protect) {
  double excess = std::max(0.0, k_meq - kHyperkThreshold);
  double hit = excess * (1 - std::min(1.0, membrane_protect));
  return {hit * kHyperkHrPerMeq, hit * kHyperkMapPerMeq};
}

// Pacing that counts as overdrive costs pressure in proportion to the beats above the target.
// Otherwise, pacing a heart slower than kSlowHeart gains pressure for each beat it was short. Both
// shifts are capped, and a heart in neither case gets none.
double pacing_map_shift(double hr_target, double pace_rate) {
  if (is_overdrive(hr_target, pace_rate))
    return -std::min(kOverdriveMapCap, (pace_rate - hr_target) * kOverdriveMapPerBeat);
  if (hr_target < kSlowHeart) return std::min(kSlowPacedMapCap, (kSlowHeart - hr_target) * kSlowPacedMapPerBeat);
  return 0;
}

// Bleeding is never slowed by a low pressure: up to the tolerated MAP the factor is 1, and above
// it it rises to a fixed ceiling.
double bleed_pressure_factor(double map) {
  return std::clamp(1 + (map - kClotMapTolerance) * kBleedPerMmHg, 1.0, kBleedPressureMax);
}

double bleed_temperature_factor(double temp_c) {
  return 1 + kBleedPerDegC * std::max(0.0, kBleedNormalTempC - temp_c);
}

double bleed_dilution_factor(double factor_share) {
  // A factor share at or above the free share leaves the bleeding unchanged; each step below it
  // adds in proportion.
  return 1 + kBleedPerDilution * std::max(0.0, kBleedDilutionFreeShare - factor_share);
}

double cerebral_gcs_offset(double map, double usual_map) {
  // Zero while the MAP stays at or above the given share of the patient's usual MAP, and negative
  // below it. The limit thus moves with the patient: a higher usual pressure means that the loss
  // starts at a higher MAP.
  return -std::max(0.0, usual_map * kAutoregulationLowerShare - map) * kGcsPerMmHgBelowAutoregulation;
}

// Moves the MAP and the heart rate by the fraction `blend` of their gaps and keeps the pulse
// pressure. From 120/60 (MAP 80) towards 100 with a blend of 0.5, the MAP becomes 90, and the
// pulse of 60 gives 130/70.
Pressures approach_targets(Pressures now, double map_target, double hr_target, double blend) {
  // The MAP as the pair gives it, unrounded.
  double map_now = now.dbp + (now.sbp - now.dbp) / 3;
  double map_new = map_now + (map_target - map_now) * blend;
  // A pulse pressure below the minimum is widened even when the blend is 0, so systolic always
  // stays above diastolic by at least that amount.
  double pulse = std::max(kMinPulsePressure, now.sbp - now.dbp);
  Pressures next;
  // Inverts MAP = diastolic + pulse / 3; systolic must follow, since it is built on the new
  // diastolic.
  next.dbp = map_new - pulse / 3;
  next.sbp = next.dbp + pulse;
  next.hr = now.hr + (hr_target - now.hr) * blend;
  return next;
}

double atropine_share(RhythmKind kind) {
  // Only a heart slowed by the vagus through the sinus node or the AV node answers. A wide, slow
  // rhythm of hyperkalaemia, a paced or pulseless heart, and a ventricular rhythm do not.
  return kind == RhythmKind::brady || kind == RhythmKind::sinus ? 1.0 : 0.0;
}

double atropine_hr(double mg, RhythmKind kind) {
  // The rhythm share is a plain factor, so in a rhythm that does not answer the dose yields
  // exactly zero.
  return rescue_model::kAtropineHrMax * saturate(mg, rescue_model::kAtropineEc50Mg) * atropine_share(kind);
}

std::pair<double, double> glucagon_shift(double mg, double beta_blocked_map, double beta_blocked_hr) {
  using namespace rescue_model;
  // One saturation scales both parts of the result: glucagon's own effect, and the part of the
  // beta-blocker's loss it gives back. That part never exceeds the loss itself: with 4 mmHg lost
  // and room for 10, it returns 4.
  const double s = saturate(mg, kGlucagonEc50Mg);
  return {kGlucagonMap * s + std::min(beta_blocked_map, kGlucagonBetaMapMax * s),
          kGlucagonHr * s + std::min(beta_blocked_hr, kGlucagonBetaHrMax * s)};
}

// ---- Queries ----

double TickEngine::_fluid_equiv_rate(std::string_view drug) const {
  return fluid_equiv_rate(_pool_ml(drug), redistribute_min(_find_drug(drug)));
}

// Any one of three signs is enough: a volume-giving drug infusing fast enough, a pool large
// enough, or a pool leaving fast enough to equal such an infusion. The last lets a small pool with
// a short half-life count too.
bool TickEngine::_volume_on_board() const {
  for (const Pump& pump : therapy.pumps)
    if (pump.infusing() && _find_drug(pump.drug) && _find_drug(pump.drug)->fluid_map != 0 && pump.rate_ml_hr >= kVolumeRateMlHr)
      return true;
  for (const FluidPool& pool : fluids.fluid_pools)
    if (pool.ml >= kVolumePoolMl) return true;
  for (const FluidPool& pool : fluids.fluid_pools)
    if (_fluid_equiv_rate(pool.drug) >= kVolumeEquivMlHr) return true;
  return false;
}

std::pair<double, double> TickEngine::_hyperk_penalties(const PatientState& p) const {
  return hyperk_penalties(p.k_meq, fluids.membrane_protect);
}

// Lists each influence on the MAP and heart rate as its own term. Both _hemo_targets and _hemo_why
// read this list, so the proctor's explanation follows the same numbers that move the patient.
// Order matters: the pacing step at the end sums the heart rate of the terms before it.
std::vector<TickEngine::HemoTerm> TickEngine::_hemo_terms(const PatientState& p) const {
  std::vector<HemoTerm> terms;
  terms.reserve(16);
  // The base to which the other terms add or from which they take; bleeding acts by lowering this
  // value.
  terms.push_back({.source = HemoSource::untreated, .map = circulation.untreated_map_target(), .hr = circulation.untreated_hr_target()});

  // Asked at most once: whether the tank is full enough for pressors to work.
  std::optional<bool> volume;
  // Plain names, not a structured binding: clang 14 cannot capture a binding in a lambda.
  const std::pair<double, double> anaphylaxis = _model.anaphylaxis_shares(_effect("Epinephrine") > 0);
  const double anaphylaxis_map = anaphylaxis.first;
  const double anaphylaxis_hr = anaphylaxis.second;
  for (const Effect& e : _each_effect()) {
    const DrugEntry& d = *e.entry;
    if (d.map_max != 0 && d.kd != 0) {
      // A saturating curve: a level equal to kd gives 63 % of the maximum, three times kd 95 %. A
      // negative level counts as zero, and the test above keeps kd from dividing by zero.
      double s = 1 - std::exp(-std::max(0.0, e.level) / d.kd);
      HemoTerm t{.source = HemoSource::drug, .name = e.drug, .amount = e.level};
      double map_rise = d.map_max * s;
      double hr_rise = d.hr_shift * s;
      // Epinephrine keeps its full effect in anaphylaxis; the other drugs on the curve are scaled
      // by the model's shares. The flag lets the note explain the smaller value.
      if (circulation.anaphylaxis && e.drug != "Epinephrine") {
        map_rise *= anaphylaxis_map;
        hr_rise *= anaphylaxis_hr;
        t.blunted_by_anaphylaxis = true;
      }
      if (circulation.hypovolemia) {
        // The answer is the same for each drug in this pass, so it is kept after the first search
        // of pumps and pools.
        if (!volume) volume = _volume_on_board();
        if (!*volume) {
          // Applies on top of the anaphylaxis share when both states hold. The heart rate rise is
          // left alone: without volume, a pressor still drives the heart.
          map_rise *= kEmptyTankMapFactor;
          t.blunted_by_empty_tank = true;
        }
      }
      t.map = map_rise;
      t.hr = hr_rise;
      terms.push_back(t);
    }
    // Separate from the curve above, so a drug with both kinds of figures adds two terms.
    if (d.map_per_unit != 0 || d.hr_per_unit != 0)
      terms.push_back({.source = HemoSource::drug, .name = e.drug, .map = d.map_per_unit * e.level,
                       .hr = d.hr_per_unit * e.level, .amount = e.level, .linear = true});
  }

  _model.add_drug_terms(*this, p, terms);

  for (const FluidPool& pool : fluids.fluid_pools) {
    const DrugEntry* d = _find_drug(pool.drug);
    if (!d || d->fluid_map == 0 || pool.ml <= 0) continue;
    HemoTerm t{.source = HemoSource::fluid, .name = d->name, .amount = pool.ml};
    // The pool acts as an infusion running at the rate at which it now leaves, so its effect fades
    // as it empties.
    double effect = d->fluid_map * _fluid_equiv_rate(pool.drug) * fluids.fluid_gain;
    if (circulation.anaphylaxis) {
      effect *= kAnaphylaxisFluidFactor;
      // Collects the factors already applied to the effect, for the proctor's note. Both shock
      // states multiply when they occur together.
      t.shock_factor *= kAnaphylaxisFluidFactor;
    }
    if (circulation.hypovolemia) {
      effect *= kHypovolemiaFluidFactor;
      t.shock_factor *= kHypovolemiaFluidFactor;
    }
    t.map = effect;
    terms.push_back(t);
  }

  _model.add_volume_terms(*this, p, terms);

  // Mind the order: the heart rate penalty comes first, although most pairs here put the MAP
  // first.
  auto [hr_penalty, map_penalty] = _hyperk_penalties(p);
  if (hr_penalty != 0 || map_penalty != 0)
    terms.push_back({.source = HemoSource::potassium, .map = -map_penalty, .hr = -hr_penalty, .amount = p.k_meq});

  if (p.glucose_mgdl < kHypoglycemiaHrMgdl)
    terms.push_back({.source = HemoSource::glucose,
                     .hr = (kHypoglycemiaHrMgdl - p.glucose_mgdl) * kHypoglycemiaHrPerMgdl,
                     .amount = p.glucose_mgdl});

  // Must stay ahead of pacing, which compares its rate with the heart rate that all other terms
  // add up to.
  _model.add_late_terms(*this, p, terms);

  if (rhythm.pads_on && rhythm.pacing && _pace_captures(p)) {
    double hr_target = 0;
    for (const HemoTerm& t : terms) hr_target += t.hr;
    // Pacing at or below the heart's own target adds nothing. The sum compared here is not limited
    // to the heart rate range, and the term carries a MAP share only.
    if (hr_target < rhythm.pace_rate) {
      double shift = pacing_map_shift(hr_target, rhythm.pace_rate);
      if (shift != 0) terms.push_back({.source = HemoSource::pacing, .map = shift, .amount = rhythm.pace_rate});
    }
  }
  return terms;
}

std::pair<double, double> TickEngine::_hemo_targets(const PatientState& p) const {
  // Summed in order from zero: adding each share (or a negated penalty) rounds exactly as the
  // running sums of the model would.
  double map_target = 0;
  double hr_target = 0;
  for (const HemoTerm& t : _hemo_terms(p)) {
    map_target += t.map;
    hr_target += t.hr;
  }
  // The minimum wins over a maximum set below it.
  map_target = std::max(circulation.map_target_min, std::min(circulation.map_target_max, map_target));
  hr_target = std::max(kHrTargetMin, std::min(kHrTargetMax, hr_target));
  return {map_target, hr_target};
}

// ---- Tick stages ----

void TickEngine::_apply_hemodynamics(PatientState& p, double dt) {
  // The targets are worked out from the state before this step, so pressure and heart rate both
  // move from the same starting point.
  auto [map_target, hr_target] = _hemo_targets(p);
  // A negative fraction would drive the pressure away from its target without end.
  double blend = std::clamp(circulation.hemo_blend * dt, 0.0, 1.0);
  // The blend is the share of the gap closed in this step: a rate of 0.2 per minute over half a
  // minute closes a tenth of it.
  Pressures next = approach_targets({p.sbp, p.dbp, p.hr}, map_target, hr_target, blend);
  p.sbp = next.sbp;
  p.dbp = next.dbp;
  p.hr = next.hr;
}

// Bleeding lowers the untreated MAP target, not the pressure itself; the pressure follows through
// _apply_hemodynamics. Stopping the bleeding therefore does not give back what was already lost
// from that target.
void TickEngine::_apply_bleeding(double dt) {
  if (!circulation.bleeding) return;
  double factor = 1;
  for (const DrugEntry& d : DRUG_LIBRARY) {
    if (d.hemostasis == 0) continue;
    // An EC50 of zero in the library stands for the default.
    double ec50 = d.hemostasis_ec50 != 0 ? d.hemostasis_ec50 : kHemostasisEc50Default;
    // Each drug takes its share off the factor, and the shares add up: a hemostasis of 0.4 at half
    // saturation takes off 0.2 and leaves 0.8 of the bleeding.
    factor -= d.hemostasis * saturate(_effect(d.name), ec50);
  }
  // Drugs together can slow the bleeding only down to this floor.
  factor = std::max(kMinBleedFactor, factor);
  circulation.lower_untreated_map(circulation.bleed_map_per_min * factor * dt);
}

// ---- The proctor's explanation ----

json TickEngine::_hemo_why() const {
  const PatientState& p = patient;
  // Keeps the terms for the lists and the plain sums, while _hemo_targets gives the limited
  // targets from the same state.
  std::vector<HemoTerm> terms = _hemo_terms(p);
  auto [map_target, hr_target] = _hemo_targets(p);
  // Plain names, not a structured binding: clang 14 cannot capture a binding in a lambda.
  const std::pair<double, double> anaphylaxis = _model.anaphylaxis_shares(_effect("Epinephrine") > 0);
  const double anaphylaxis_map = anaphylaxis.first;
  const double anaphylaxis_hr = anaphylaxis.second;
  double map_sum = 0;
  double hr_sum = 0;
  for (const HemoTerm& t : terms) {
    map_sum += t.map;
    hr_sum += t.hr;
  }

  // Drug and fluid terms fall through to the end and are shown by their own name.
  auto label_of = [](const HemoTerm& t) -> std::string {
    if (t.source == HemoSource::untreated) return "Untreated set-point";
    if (t.source == HemoSource::potassium) return "Potassium";
    if (t.source == HemoSource::glucose) return "Low glucose";
    if (t.source == HemoSource::pacing) return "Pacing";
    if (t.source == HemoSource::hypoxia) return "Severe hypoxia";
    if (t.source == HemoSource::awareness) return "Awake under paralysis";
    if (t.source == HemoSource::pain) return "Pain";
    if (t.source == HemoSource::airway_pressure) return "Positive airway pressure";
    if (t.source == HemoSource::av_node) return "AV-nodal drugs in a ventricular rhythm";
    if (t.source == HemoSource::therapy_pain) return "Pain of pacing";
    if (t.source == HemoSource::volume) return "Volume on board";
    if (t.source == HemoSource::anemia) return "Anemia";
    return std::string(t.name);
  };
  auto factor_note = [](double factor, const char* why) {
    // A factor of 1 changes nothing and is left out; 0.5 reads "; ×0.5 in anaphylaxis".
    return factor == 1 ? std::string() : fmt::format("; ×{} {}", fmt_compact(factor), why);
  };
  // `map_side`: the note for the MAP list (blunting of the pressure) or for the HR list.
  auto note_of = [&](const HemoTerm& t, bool map_side) LOCK_HELD_BY_CALLER -> std::string {
    // Atropine and glucagon must be caught before the general drug case, because their amount is
    // milligrams on board and not an effect level.
    if (t.source == HemoSource::drug && t.name == "Atropine")
      return fmt::format("{} mg on board; vagal block of a {} rhythm", fmt_compact(round_places(t.amount, 2)),
                         rhythm_kind_name(_rhythm_kind(p)));
    if (t.source == HemoSource::drug && t.name == "Glucagon")
      return fmt::format("{} mg on board; works around a beta-blocker's slowing", fmt_compact(round_places(t.amount, 2)));
    if (t.source == HemoSource::drug) {
      std::string unit(drug_or_none(t.name).dose_unit);
      std::string note = fmt::format("effect level {} {}{}", fmt_compact(t.amount), unit,
                                     t.linear ? "" : "; pressor curve");
      // The term holds only a flag, so the factor comes from the shares asked for above. That call
      // must stay the same as the one in _hemo_terms, or the note would quote a factor that was
      // not applied.
      if (t.blunted_by_anaphylaxis) note += factor_note(map_side ? anaphylaxis_map : anaphylaxis_hr, "in anaphylaxis");
      // Noted for the MAP alone, since an empty tank does not reduce the heart rate effect.
      if (t.blunted_by_empty_tank && map_side) note += factor_note(kEmptyTankMapFactor, "until volume is on board");
      return note;
    }
    if (t.source == HemoSource::fluid)
      return fmt::format("{} mL in the vessels, leaving at {} mL/hr{}", fmt_whole(t.amount),
                         fmt_whole(_fluid_equiv_rate(t.name)), factor_note(t.shock_factor, "in shock"));
    if (t.source == HemoSource::potassium) {
      std::string note = fmt::format("K {} mEq/L", fmt_fixed1(t.amount));
      // Limited to 100 %, as in hyperk_penalties, where more protection has no further effect.
      if (fluids.membrane_protect > 0)
        note += fmt::format("; membrane protection {}%", fmt_whole(std::min(1.0, fluids.membrane_protect) * 100));
      return note;
    }
    if (t.source == HemoSource::glucose) return fmt::format("glucose {} mg/dL", fmt_whole(t.amount));
    if (t.source == HemoSource::pacing) return fmt::format("paced at {}/min", fmt_whole(t.amount));
    if (t.source == HemoSource::hypoxia)
      return fmt::format("{} min of SpO2 below {} %", fmt_fixed1(t.amount), fmt_whole(airway_model::kSevereHypoxiaSpo2));
    if (t.source == HemoSource::awareness) return fmt::format("GCS {} behind a paralytic", fmt_whole(t.amount));
    if (t.source == HemoSource::airway_pressure)
      return fmt::format("mean airway pressure {} cmH2O against {} on arrival{}", fmt_fixed1(t.amount),
                         fmt_fixed1(airway.arrival_mean_airway), circulation.hypovolemia ? "; ×2 when dry" : "");
    if (t.source == HemoSource::pain)
      return fmt::format("pain {}/10 against {} on arrival", fmt_whole(t.amount), fmt_whole(sedation.pain_baseline.value_or(0)));
    if (t.source == HemoSource::therapy_pain)
      return fmt::format("pacing at {} mA, awake, no analgesia or sedation", fmt_whole(t.amount));
    if (t.source == HemoSource::av_node)
      return fmt::format("the AV node is not in the circuit: {}/min of slowing does not happen, and the "
                         "pressure falls",
                         fmt_whole(t.amount));
    if (t.source == HemoSource::volume) return fmt::format("fluids add {} mmHg", fmt_fixed1(t.amount));
    if (t.source == HemoSource::anemia) return fmt::format("hemoglobin {} g/dL", fmt_fixed1(t.amount));
    return "";
  };
  // Builds the MAP and the HR block from the same terms, so the two differ only in the share they
  // read and the limits they are given.
  auto block = [&](bool map_side, double current, double target, double sum, double low,
                   double high) LOCK_HELD_BY_CALLER {
    json list = json::array();
    for (const HemoTerm& t : terms) {
      double v = map_side ? t.map : t.hr;
      // Terms without a share on this side are left out, so pacing shows up under MAP only. The
      // untreated set-point is listed even at zero, as the base of the sum.
      if (v == 0 && t.source != HemoSource::untreated) continue;
      list.push_back({{"source", hemo_source_name(t.source)},
                      {"label", label_of(t)},
                      {"value", json_number(v)},
                      {"note", note_of(t, map_side)}});
    }
    json b = json::object();
    b["label"] = map_side ? "MAP" : "HR";
    b["unit"] = map_side ? "mmHg" : "/min";
    b["current"] = json_number(current);
    b["target"] = json_number(target);
    // The sum before the limits: where it differs from the target, a limit is what holds the
    // target.
    b["unclamped"] = json_number(sum);
    b["low"] = json_number(low);
    b["high"] = json_number(high);
    b["rate_per_min"] = json_number(circulation.hemo_blend);
    _model.explain_target(b);
    b["terms"] = std::move(list);
    return b;
  };
  json d = json::object();
  // The upper limit is raised to the minimum when it was set below it, as the minimum wins in
  // _hemo_targets: a minimum of 60 with a maximum of 50 is shown as 60 to 60.
  d["map"] = block(true, p.dbp + (p.sbp - p.dbp) / 3, map_target, map_sum, circulation.map_target_min,
                   std::max(circulation.map_target_min, circulation.map_target_max));
  d["hr"] = block(false, p.hr, hr_target, hr_sum, kHrTargetMin, kHrTargetMax);
  // Runs last, so the model finds both finished blocks in the object it adds to.
  _model.explain_circulation(*this, d);
  return d;
}

}  // namespace tarnwell
