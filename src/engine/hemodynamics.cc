// Blood pressure and heart rate: the targets set by disease and treatment, the approach to them,
// and the bleeding stage.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/clinical_drugs.h"
#include "engine/hemodynamics.h"
#include "engine/pharmacology.h"
#include "engine/tick_engine.h"

namespace tarnwell {

using namespace circulation_model;

namespace {

double redistribute_min(const DrugEntry* entry) { return entry ? entry->redistribute_min : 0; }

// The clinical layer: pain up to a mild score (3 of 10) drives no sympathetic surge worth a
// number; only the points above it move the heart rate and pressure.
constexpr double kPainFreeScore = 3.0;
double painful_points(double pain) { return std::max(0.0, pain - kPainFreeScore); }

// Packed red cells are stored in about 100 mL of additive solution to the 300 mL unit, a
// crystalloid that leaves the vessels within minutes (the hemoglobin after a transfusion has
// settled by 15 minutes) while the cells stay: one unit lifts an adult's hemoglobin by about
// 1 g/dL (0.7 at 80 kg from 10 g/dL). The smaller anticoagulant share of whole blood and plasma
// is left in.
constexpr std::string_view kRedCells = "Packed Red Cells";
constexpr double kRedCellAdditiveShare = 1.0 / 3;

// The share {MAP, HR} of a pressor other than epinephrine left in anaphylaxis. Clinical layer:
// the written blunting until epinephrine acts, the milder one after.
std::pair<double, double> anaphylaxis_shares(bool clinical, bool epinephrine_acting) {
  if (clinical && epinephrine_acting) return {kClinicalAnaphylaxisMapFactor, kClinicalAnaphylaxisHrFactor};
  return {kAnaphylaxisMapFactor, kAnaphylaxisHrFactor};
}

}  // namespace

// ---- Arithmetic ----

double fluid_equiv_rate(double ml, double redistribute_min) {
  if (ml <= 0) return 0;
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

std::pair<double, double> hyperk_penalties(double k_meq, double membrane_protect) {
  double excess = std::max(0.0, k_meq - kHyperkThreshold);
  double hit = excess * (1 - std::min(1.0, membrane_protect));
  return {hit * kHyperkHrPerMeq, hit * kHyperkMapPerMeq};
}

double pacing_map_shift(double hr_target, double pace_rate) {
  if (is_overdrive(hr_target, pace_rate))
    return -std::min(kOverdriveMapCap, (pace_rate - hr_target) * kOverdriveMapPerBeat);
  if (hr_target < kSlowHeart) return std::min(kSlowPacedMapCap, (kSlowHeart - hr_target) * kSlowPacedMapPerBeat);
  return 0;
}

double bleed_pressure_factor(double map) {
  return std::clamp(1 + (map - kClotMapTolerance) * kBleedPerMmHg, 1.0, kBleedPressureMax);
}

double bleed_temperature_factor(double temp_c) {
  return 1 + kBleedPerDegC * std::max(0.0, kBleedNormalTempC - temp_c);
}

double bleed_dilution_factor(double factor_share) {
  return 1 + kBleedPerDilution * std::max(0.0, kBleedDilutionFreeShare - factor_share);
}

double cerebral_gcs_offset(double map, double usual_map) {
  return -std::max(0.0, usual_map * kAutoregulationLowerShare - map) * kGcsPerMmHgBelowAutoregulation;
}

Pressures approach_targets(Pressures now, double map_target, double hr_target, double blend) {
  // The MAP as the pair gives it, unrounded.
  double map_now = now.dbp + (now.sbp - now.dbp) / 3;
  double map_new = map_now + (map_target - map_now) * blend;
  double pulse = std::max(kMinPulsePressure, now.sbp - now.dbp);
  Pressures next;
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
  return rescue_model::kAtropineHrMax * saturate(mg, rescue_model::kAtropineEc50Mg) * atropine_share(kind);
}

std::pair<double, double> glucagon_shift(double mg, double beta_blocked_map, double beta_blocked_hr) {
  using namespace rescue_model;
  const double s = saturate(mg, kGlucagonEc50Mg);
  return {kGlucagonMap * s + std::min(beta_blocked_map, kGlucagonBetaMapMax * s),
          kGlucagonHr * s + std::min(beta_blocked_hr, kGlucagonBetaHrMax * s)};
}

// ---- Queries ----

double TickEngine::_fluid_equiv_rate(std::string_view drug) const {
  return fluid_equiv_rate(_pool_ml(drug), redistribute_min(_find_drug(drug)));
}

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

std::vector<TickEngine::HemoTerm> TickEngine::_hemo_terms(const PatientState& p) const {
  std::vector<HemoTerm> terms;
  terms.reserve(16);
  terms.push_back({.source = HemoSource::untreated, .map = circulation.untreated_map_target(), .hr = circulation.untreated_hr_target()});

  // Asked at most once: whether the tank is full enough for pressors to work.
  std::optional<bool> volume;
  // Plain names, not a structured binding: clang 14 cannot capture a binding in a lambda.
  const std::pair<double, double> anaphylaxis = anaphylaxis_shares(scenario.clinical_layer, _effect("Epinephrine") > 0);
  const double anaphylaxis_map = anaphylaxis.first;
  const double anaphylaxis_hr = anaphylaxis.second;
  for (const Effect& e : _each_effect()) {
    const DrugEntry& d = *e.entry;
    if (d.map_max != 0 && d.kd != 0) {
      double s = 1 - std::exp(-std::max(0.0, e.level) / d.kd);
      HemoTerm t{.source = HemoSource::drug, .name = e.drug, .amount = e.level};
      double map_rise = d.map_max * s;
      double hr_rise = d.hr_shift * s;
      if (circulation.anaphylaxis && e.drug != "Epinephrine") {
        map_rise *= anaphylaxis_map;
        hr_rise *= anaphylaxis_hr;
        t.blunted_by_anaphylaxis = true;
      }
      if (circulation.hypovolemia) {
        if (!volume) volume = _volume_on_board();
        if (!*volume) {
          map_rise *= kEmptyTankMapFactor;
          t.blunted_by_empty_tank = true;
        }
      }
      t.map = map_rise;
      t.hr = hr_rise;
      terms.push_back(t);
    }
    if (d.map_per_unit != 0 || d.hr_per_unit != 0)
      terms.push_back({.source = HemoSource::drug, .name = e.drug, .map = d.map_per_unit * e.level,
                       .hr = d.hr_per_unit * e.level, .amount = e.level, .linear = true});
  }

  // Clinical layer: the AV node is not in a ventricular rhythm's circuit. The slowing the AV-nodal
  // drugs would give is taken back, and their negative inotropy costs the weak ventricle pressure.
  if (scenario.clinical_layer && is_ventricular_rhythm(_monitor_rhythm())) {
    double blocked = 0;
    for (const HemoTerm& t : terms)
      if (t.source == HemoSource::drug && t.hr < 0 && drug_classes(t.name).has(DrugClass::av_nodal)) blocked -= t.hr;
    if (blocked > 0)
      terms.push_back({.source = HemoSource::av_node,
                       .map = -std::min(heart_layer::kVtBlockedMapCap, blocked * heart_layer::kVtBlockedMapPerBeat),
                       .hr = blocked,
                       .amount = blocked});
  }

  // Clinical layer: the rescue pushes, as drug shares that move at the vessels' pace.
  if (scenario.clinical_layer) {
    if (const double atropine = _effect("Atropine"); atropine > 0)
      terms.push_back({.source = HemoSource::drug, .name = "Atropine",
                       .hr = atropine_hr(atropine, _rhythm_kind(p)), .amount = atropine, .linear = true});
    if (const double glucagon = _effect("Glucagon"); glucagon > 0) {
      double blocked_hr = 0, blocked_map = 0;
      for (const HemoTerm& t : terms)
        if (t.source == HemoSource::drug && drug_classes(t.name).has(DrugClass::beta_blocker)) {
          blocked_hr += std::max(0.0, -t.hr);
          blocked_map += std::max(0.0, -t.map);
        }
      const auto [map, hr] = glucagon_shift(glucagon, blocked_map, blocked_hr);
      terms.push_back({.source = HemoSource::drug, .name = "Glucagon", .map = map, .hr = hr, .amount = glucagon,
                       .linear = true});
    }
  }

  // Clinical layer: pacing that hurts an awake, unsedated patient drives his rate. Not his
  // pressure: a surge that propped up the MAP would reward pacing without analgesia.
  if (_pacing_hurts(p))
    terms.push_back({.source = HemoSource::therapy_pain, .hr = heart_layer::kTherapyPainHr, .amount = rhythm.pace_ma});

  for (const FluidPool& pool : fluids.fluid_pools) {
    const DrugEntry* d = _find_drug(pool.drug);
    if (!d || d->fluid_map == 0 || pool.ml <= 0) continue;
    HemoTerm t{.source = HemoSource::fluid, .name = d->name, .amount = pool.ml};
    double effect = d->fluid_map * _fluid_equiv_rate(pool.drug) * fluids.fluid_gain;
    if (circulation.anaphylaxis) {
      effect *= kAnaphylaxisFluidFactor;
      t.shock_factor *= kAnaphylaxisFluidFactor;
    }
    if (circulation.hypovolemia) {
      effect *= kHypovolemiaFluidFactor;
      t.shock_factor *= kHypovolemiaFluidFactor;
    }
    t.map = effect;
    terms.push_back(t);
  }

  if (scenario.clinical_layer) {
    // Heart rate follows volume: what the fluids add to the pressure eases the tachycardia of an
    // empty tank, down to a resting rate.
    double fluid_map = 0;
    for (const HemoTerm& t : terms)
      if (t.source == HemoSource::fluid) fluid_map += t.map;
    double room = std::max(0.0, circulation.untreated_hr_target() - kRestingHr);
    double ease = std::min(room, std::max(0.0, fluid_map) * kHrPerVolumeMmHg);
    if (ease > 0) terms.push_back({.source = HemoSource::volume, .hr = -ease, .amount = fluid_map});
    // Anaemia: a faster heart, and below the second line a failing pressure.
    double hb = _hemoglobin();
    double hr_up = std::max(0.0, kAnemiaHbGdl - hb) * kAnemiaHrPerGdl;
    double map_down = std::max(0.0, kSevereAnemiaHbGdl - hb) * kSevereAnemiaMapPerGdl;
    if (hr_up > 0) terms.push_back({.source = HemoSource::anemia, .map = -map_down, .hr = hr_up, .amount = hb});
  }

  auto [hr_penalty, map_penalty] = _hyperk_penalties(p);
  if (hr_penalty != 0 || map_penalty != 0)
    terms.push_back({.source = HemoSource::potassium, .map = -map_penalty, .hr = -hr_penalty, .amount = p.k_meq});

  if (p.glucose_mgdl < kHypoglycemiaHrMgdl)
    terms.push_back({.source = HemoSource::glucose,
                     .hr = (kHypoglycemiaHrMgdl - p.glucose_mgdl) * kHypoglycemiaHrPerMgdl,
                     .amount = p.glucose_mgdl});

  // The clinical layer: a heart starved of oxygen slows, and the pressure with it.
  if (const double loss = _hypoxic_hr_loss(); loss > 0)
    terms.push_back({.source = HemoSource::hypoxia, .map = -loss * airway_model::kHypoxicMapShare, .hr = -loss,
                     .amount = airway.hypoxia_minutes});
  // The clinical layer: the sympathetic surge of awareness under a paralytic, and pain above (or
  // relief below) the score the patient arrived with.
  if (scenario.clinical_layer) {
    const double paralysis = _paralysis();
    if (auto [map, hr] = _awareness_shares(p, paralysis); map != 0 || hr != 0)
      terms.push_back({.source = HemoSource::awareness, .map = map, .hr = hr, .amount = p.gcs});
    if (p.pain && sedation.pain_baseline &&
        painful_points(*p.pain) != painful_points(*sedation.pain_baseline)) {
      const double change = painful_points(*p.pain) - painful_points(*sedation.pain_baseline);
      terms.push_back({.source = HemoSource::pain, .map = change * sedation_model::kPainMapPerPoint,
                       .hr = change * sedation_model::kPainHrPerPoint, .amount = *p.pain});
    }
    if (const double shift = _airway_pressure_map(); shift != 0)
      terms.push_back({.source = HemoSource::airway_pressure, .map = shift,
                       .amount = _vent_ventilates() ? _vent_pressures().mean_airway : 0});
  }

  if (rhythm.pads_on && rhythm.pacing && _pace_captures(p)) {
    double hr_target = 0;
    for (const HemoTerm& t : terms) hr_target += t.hr;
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
  auto [map_target, hr_target] = _hemo_targets(p);
  // A negative fraction would drive the pressure away from its target without end.
  double blend = std::clamp(circulation.hemo_blend * dt, 0.0, 1.0);
  if (scenario.clinical_layer) {
    // The drugs' share moves at the vessels' pace, the rest at the case's: each part of the
    // pressure closes its own gap, and the two are added back together.
    double drug_map = 0, drug_hr = 0;
    for (const HemoTerm& t : _hemo_terms(p)) {
      if (t.source != HemoSource::drug) continue;
      drug_map += t.map;
      drug_hr += t.hr;
    }
    if (!circulation.drug_share_primed) {
      circulation.drug_share_primed = true;
      circulation.drug_map_now = drug_map;
      circulation.drug_hr_now = drug_hr;
    }
    const double fast = std::clamp(kDrugResponsePerMin * dt, 0.0, 1.0);
    const double map_now = p.dbp + (p.sbp - p.dbp) / 3;
    const double base_map = map_now - circulation.drug_map_now;
    const double base_hr = p.hr - circulation.drug_hr_now;
    circulation.drug_map_now += (drug_map - circulation.drug_map_now) * fast;
    circulation.drug_hr_now += (drug_hr - circulation.drug_hr_now) * fast;
    const double map_next = base_map + (map_target - drug_map - base_map) * blend + circulation.drug_map_now;
    const double hr_next = base_hr + (hr_target - drug_hr - base_hr) * blend + circulation.drug_hr_now;
    Pressures next = approach_targets({p.sbp, p.dbp, p.hr}, map_next, hr_next, 1.0);
    p.sbp = next.sbp;
    p.dbp = next.dbp;
    p.hr = next.hr;
    return;
  }
  Pressures next = approach_targets({p.sbp, p.dbp, p.hr}, map_target, hr_target, blend);
  p.sbp = next.sbp;
  p.dbp = next.dbp;
  p.hr = next.hr;
}

void TickEngine::_apply_bleeding(double dt) {
  if (!circulation.bleeding) return;
  if (scenario.clinical_layer) {
    BleedFactors f = _bleed_factors();
    const double floor = std::min(circulation.map_target_min, kBleedFloorMap);
    const double before = circulation.untreated_map_target();
    circulation.lower_untreated_map_to(circulation.bleed_map_per_min * f.total() * dt, floor);
    const double lost_ml = std::max(0.0, before - circulation.untreated_map_target()) * kBleedMlPerMmHg;
    circulation.hb_gdl *= std::max(0.0, 1 - lost_ml / _blood_volume_ml());
    return;
  }
  double factor = 1;
  for (const DrugEntry& d : DRUG_LIBRARY) {
    if (d.hemostasis == 0) continue;
    double ec50 = d.hemostasis_ec50 != 0 ? d.hemostasis_ec50 : kHemostasisEc50Default;
    factor -= d.hemostasis * saturate(_effect(d.name), ec50);
  }
  factor = std::max(kMinBleedFactor, factor);
  circulation.lower_untreated_map(circulation.bleed_map_per_min * factor * dt);
}

// ---- The clinical layer: blood, clotting and the brain's blood supply ----

double TickEngine::_blood_volume_ml() const { return kBloodVolumeMlPerKg * std::max(1.0, patient.weight_kg); }

double TickEngine::_hemoglobin() const {
  // Blood products were mixed into the patient's own blood as they entered; every other fluid
  // still in the vessels dilutes it.
  double clear_ml = 0;
  for (const FluidPool& pool : fluids.fluid_pools)
    if (!is_blood_product(pool.drug)) clear_ml += pool.ml;
  const double bv = _blood_volume_ml();
  return circulation.hb_gdl * bv / (bv + clear_ml);
}

double TickEngine::_clotting_share() const {
  const double bv = _blood_volume_ml();
  double ml = 0, factors = 0;
  for (const FluidPool& pool : fluids.fluid_pools) {
    ml += pool.ml;
    factors += pool.ml * blood_content(pool.drug).factors;
  }
  return (bv + factors) / (bv + ml);
}

BleedFactors TickEngine::_bleed_factors() const {
  BleedFactors f;
  double hemostasis = 1;
  for (const DrugEntry& d : _drug_library()) {
    if (d.hemostasis == 0) continue;
    double ec50 = d.hemostasis_ec50 != 0 ? d.hemostasis_ec50 : kHemostasisEc50Default;
    hemostasis -= d.hemostasis * saturate(_effect(d.name), ec50);
  }
  f.hemostasis = std::max(kMinBleedFactor, hemostasis);
  f.pressure = bleed_pressure_factor(patient.dbp + (patient.sbp - patient.dbp) / 3);
  f.temperature = bleed_temperature_factor(patient.temp_c);
  f.dilution = bleed_dilution_factor(_clotting_share());
  return f;
}

double TickEngine::_cerebral_gcs_offset(const PatientState& p) const {
  return cerebral_gcs_offset(p.dbp + (p.sbp - p.dbp) / 3, circulation.usual_map);
}

void TickEngine::_fluid_entering(PatientState& p, std::string_view drug, double ml) {
  if (!scenario.clinical_layer || !(ml > 0)) return;
  if (is_blood_product(drug)) {
    // The product's hemoglobin joins the patient's over the blood volume and the part of the
    // product that stays in the vessels; red cells' additive solution does not stay.
    const double bv = _blood_volume_ml();
    const double stays = drug == kRedCells ? ml * (1 - kRedCellAdditiveShare) : ml;
    circulation.hb_gdl = (circulation.hb_gdl * bv + blood_content(drug).hb_gdl * ml) / (bv + stays);
    return;
  }
  p.temp_c -= kColdFluidCPerLitre70Kg * ml / 1000 * kReferenceWeightKg / std::max(1.0, p.weight_kg);
}

json TickEngine::_blood_why() const {
  const PatientState& p = patient;
  json lines = json::array();
  auto line = [&](std::string_view source, std::string_view label, double value, std::string note) {
    lines.push_back({{"source", source}, {"label", label}, {"value", json_number(value)}, {"note", std::move(note)}});
  };
  double clear_ml = 0;
  for (const FluidPool& pool : fluids.fluid_pools)
    if (!is_blood_product(pool.drug)) clear_ml += pool.ml;
  line("hemoglobin", "Hemoglobin", _hemoglobin(),
       fmt::format("g/dL; own blood {}, diluted by {} mL of clear fluid in the vessels", fmt_fixed1(circulation.hb_gdl),
                   fmt_whole(clear_ml)));
  line("clotting", "Clotting factors", _clotting_share(), "share of normal left after dilution");
  if (circulation.bleeding) {
    BleedFactors f = _bleed_factors();
    line("bleeding", "Bleeding", circulation.bleed_map_per_min * f.total(),
         fmt::format("mmHg/min off the set-point: {} × hemostasis {} × pressure {} × temperature {} × dilution {}",
                     fmt_compact(circulation.bleed_map_per_min), fmt_compact(round_places(f.hemostasis, 2)),
                     fmt_compact(round_places(f.pressure, 2)), fmt_compact(round_places(f.temperature, 2)),
                     fmt_compact(round_places(f.dilution, 2))));
  }
  const double limit = circulation.usual_map * kAutoregulationLowerShare;
  line("brain", "Brain blood supply", _cerebral_gcs_offset(p),
       fmt::format("GCS points; MAP {} against the autoregulation limit {} ({}% of the usual {})",
                   fmt_whole(p.dbp + (p.sbp - p.dbp) / 3), fmt_whole(limit), fmt_whole(kAutoregulationLowerShare * 100),
                   fmt_whole(circulation.usual_map)));
  line("glucose", "Low glucose", _glucose_gcs_offset(p),
       fmt::format("GCS points; glucose {} mg/dL{}", fmt_whole(p.glucose_mgdl),
                   fluids.hypoglycemic_seizure ? ", seizing" : ""));
  if (p.pain && sedation.pain_baseline && (sedation.ischemic_pain_per_min != 0 || sedation.ischemic_pain != 0)) {
    const std::vector<Effect> on_board = _each_effect();
    const double nitrate = _nitrate_share(on_board);
    line("ischemic_pain", "Ischaemic pain", sedation.ischemic_pain,
         fmt::format("points on the score pain returns to ({} on arrival); building {}/min{}",
                     fmt_whole(*sedation.pain_baseline), fmt_compact(round_places(_ischemic_pain_per_min(on_board), 3)),
                     nitrate > 0 && sedation.ischemic_pain_per_min > 0
                         ? fmt::format(", the nitrate slows it by {}%", fmt_whole(nitrate * 100))
                         : std::string()));
  }
  if (rhythm.embolised) {
    line("embolus", "Embolic stroke", -heart_layer::kStrokeGcs,
         "GCS points off the value it returns to: a clot the cardioversion threw from the atrium");
  } else if (rhythm.afib_hours > 0 && _rhythm_kind(p) == RhythmKind::af) {
    line("embolus", "Embolic risk of cardioversion", heart_layer::embolus_chance(rhythm.afib_hours, rhythm.anticoagulated),
         fmt::format("chance a converting shock throws a clot; {} hours of {}, {}", fmt_compact(rhythm.afib_hours),
                     _monitor_rhythm(), rhythm.anticoagulated ? "anticoagulated" : "no anticoagulation"));
  }
  if (sedation.brain_insult > 0)
    line("insult", "Lasting brain insult", -sedation.brain_insult,
         _insult_recovering(p)
             ? fmt::format("GCS points off the value it returns to; wearing off, half-life {} min at MAP {} ({} or more)",
                           fmt_whole(sedation_model::kInsultHalfLifeMin), fmt_whole(p.map()),
                           fmt_whole(sedation_model::kInsultRecoveryMap))
             : fmt::format("GCS points off the value it returns to; held while the MAP {} is below {}",
                           fmt_whole(p.map()), fmt_whole(sedation_model::kInsultRecoveryMap)));
  return lines;
}

json TickEngine::_rescue_why() const {
  const PatientState& p = patient;
  json lines = json::array();
  auto line = [&](std::string_view source, std::string_view label, double value, std::string note) {
    lines.push_back({{"source", source}, {"label", label}, {"value", json_number(value)}, {"note", std::move(note)}});
  };
  if (const double mg = _effect("Atropine"); mg > 0) {
    const RhythmKind kind = _rhythm_kind(p);
    line("atropine", "Atropine", atropine_hr(mg, kind),
         fmt::format("/min; {} mg on board, rhythm {}{}", fmt_compact(round_places(mg, 2)), _monitor_rhythm(),
                     atropine_share(kind) > 0 ? "" : ": no vagal slowing to take away (calcium, pacing)"));
  }
  if (const double mg = _effect("Naloxone"); mg > 0)
    line("naloxone", "Naloxone", _naloxone_block(),
         fmt::format("share of the opioids' effect blocked; {} mg on board", fmt_compact(round_places(mg, 3))));
  if (const double mg = _effect("Glucagon"); mg > 0) {
    double hr = 0;
    for (const HemoTerm& t : _hemo_terms(p))
      if (t.source == HemoSource::drug && t.name == "Glucagon") hr = t.hr;
    line("glucagon", "Glucagon", hr,
         fmt::format("/min; {} mg on board, rate and contractility past any beta-blocker",
                     fmt_compact(round_places(mg, 2))));
  }
  return lines;
}

// ---- The proctor's explanation ----

json TickEngine::_hemo_why() const {
  const PatientState& p = patient;
  std::vector<HemoTerm> terms = _hemo_terms(p);
  auto [map_target, hr_target] = _hemo_targets(p);
  // Plain names, not a structured binding: clang 14 cannot capture a binding in a lambda.
  const std::pair<double, double> anaphylaxis = anaphylaxis_shares(scenario.clinical_layer, _effect("Epinephrine") > 0);
  const double anaphylaxis_map = anaphylaxis.first;
  const double anaphylaxis_hr = anaphylaxis.second;
  double map_sum = 0;
  double hr_sum = 0;
  for (const HemoTerm& t : terms) {
    map_sum += t.map;
    hr_sum += t.hr;
  }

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
    return factor == 1 ? std::string() : fmt::format("; ×{} {}", fmt_compact(factor), why);
  };
  // `map_side`: the note for the MAP list (blunting of the pressure) or for the HR list.
  auto note_of = [&](const HemoTerm& t, bool map_side) LOCK_HELD_BY_CALLER -> std::string {
    if (t.source == HemoSource::drug && t.name == "Atropine")
      return fmt::format("{} mg on board; vagal block of a {} rhythm", fmt_compact(round_places(t.amount, 2)),
                         rhythm_kind_name(_rhythm_kind(p)));
    if (t.source == HemoSource::drug && t.name == "Glucagon")
      return fmt::format("{} mg on board; works around a beta-blocker's slowing", fmt_compact(round_places(t.amount, 2)));
    if (t.source == HemoSource::drug) {
      std::string unit(drug_or_none(t.name).dose_unit);
      std::string note = fmt::format("effect level {} {}{}", fmt_compact(t.amount), unit,
                                     t.linear ? "" : "; pressor curve");
      if (t.blunted_by_anaphylaxis) note += factor_note(map_side ? anaphylaxis_map : anaphylaxis_hr, "in anaphylaxis");
      if (t.blunted_by_empty_tank && map_side) note += factor_note(kEmptyTankMapFactor, "until volume is on board");
      return note;
    }
    if (t.source == HemoSource::fluid)
      return fmt::format("{} mL in the vessels, leaving at {} mL/hr{}", fmt_whole(t.amount),
                         fmt_whole(_fluid_equiv_rate(t.name)), factor_note(t.shock_factor, "in shock"));
    if (t.source == HemoSource::potassium) {
      std::string note = fmt::format("K {} mEq/L", fmt_fixed1(t.amount));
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
  auto block = [&](bool map_side, double current, double target, double sum, double low,
                   double high) LOCK_HELD_BY_CALLER {
    json list = json::array();
    for (const HemoTerm& t : terms) {
      double v = map_side ? t.map : t.hr;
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
    b["unclamped"] = json_number(sum);
    b["low"] = json_number(low);
    b["high"] = json_number(high);
    b["rate_per_min"] = json_number(circulation.hemo_blend);
    if (scenario.clinical_layer) b["drug_rate_per_min"] = json_number(kDrugResponsePerMin);
    b["terms"] = std::move(list);
    return b;
  };
  json d = json::object();
  d["map"] = block(true, p.dbp + (p.sbp - p.dbp) / 3, map_target, map_sum, circulation.map_target_min,
                   std::max(circulation.map_target_min, circulation.map_target_max));
  d["hr"] = block(false, p.hr, hr_target, hr_sum, kHrTargetMin, kHrTargetMax);
  if (scenario.clinical_layer) {
    json lines = _blood_why();
    for (json& line : _rescue_why()) lines.push_back(std::move(line));
    d["circulation_clinical"] = std::move(lines);
  }
  return d;
}

}  // namespace tarnwell
