// The clinical layer's circulation: the terms it adds to the MAP and HR targets, the drugs'
// share that moves at the vessels' pace, bleeding that follows pressure, temperature and
// dilution, the blood and clotting factors a transfusion brings, and the brain's blood supply.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "engine/clinical/clinical_model.h"
#include "engine/clinical/clinical_drugs.h"
#include "engine/hemodynamics.h"
#include "engine/pharmacology.h"

namespace tarnwell {

using namespace circulation_model;

namespace {

// Pain up to a mild score (3 of 10) drives no sympathetic surge worth a number; only the points
// above it move the heart rate and pressure.
constexpr double kPainFreeScore = 3.0;
double painful_points(double pain) { return std::max(0.0, pain - kPainFreeScore); }

// Packed red cells are stored in about 100 mL of additive solution to the 300 mL unit, a
// crystalloid that leaves the vessels within minutes (the hemoglobin after a transfusion has
// settled by 15 minutes) while the cells stay: one unit lifts an adult's hemoglobin by about
// 1 g/dL (0.7 at 80 kg from 10 g/dL). The smaller anticoagulant share of whole blood and plasma
// is left in.
constexpr std::string_view kRedCells = "Packed Red Cells";
constexpr double kRedCellAdditiveShare = 1.0 / 3;

}  // namespace

const PhysiologyModel& clinical_model() {
  static const ClinicalModel model;
  return model;
}

// ---- Building the run ----

void ClinicalModel::arrive(TickEngine& e) const {
  // A patient who arrives intubated arrives with a tube that is known to be in the trachea.
  if (e.patient.on_vent) {
    e.airway.tube = Tube::placed;
    e.airway.tube_confirmed = true;
  }
  if (e.airway.vent.is_on()) e.airway.arrival_mean_airway = e._vent_pressures().mean_airway;
}

void ClinicalModel::settle(TickEngine& e) const {
  // The arrival pressure already holds what the starting infusions give, and the arrival
  // glucose is the patient's own: a push given before the first tick acts from there rather
  // than being taken for part of the patient.
  e.circulation.drug_map_now = e.circulation.drug_hr_now = 0;
  for (const TickEngine::HemoTerm& t : e._hemo_terms(e.patient)) {
    if (t.source != HemoSource::drug) continue;
    e.circulation.drug_map_now += t.map;
    e.circulation.drug_hr_now += t.hr;
  }
  e.circulation.drug_share_primed = true;
  e.fluids.glucose_setpoint = e.patient.glucose_mgdl;
  e.fluids.glucose_setpoint_known = true;
  // A patient who arrives without a pulse shows the capnograph an arrest gives from the start:
  // nothing until compressions run, whatever EtCO2 the case wrote (it is kept for when they do).
  e._apply_arrest(e.patient, 0);
}

// ---- The MAP and HR targets ----

std::pair<double, double> ClinicalModel::anaphylaxis_shares(bool epinephrine_acting) const {
  // The written blunting until epinephrine acts, the milder one after.
  if (epinephrine_acting) return {kClinicalAnaphylaxisMapFactor, kClinicalAnaphylaxisHrFactor};
  return PhysiologyModel::anaphylaxis_shares(epinephrine_acting);
}

void ClinicalModel::add_drug_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const {
  // The AV node is not in a ventricular rhythm's circuit. The slowing the AV-nodal drugs would
  // give is taken back, and their negative inotropy costs the weak ventricle pressure.
  if (is_ventricular_rhythm(e._monitor_rhythm())) {
    double blocked = 0;
    for (const TickEngine::HemoTerm& t : terms)
      if (t.source == HemoSource::drug && t.hr < 0 && drug_classes(t.name).has(DrugClass::av_nodal)) blocked -= t.hr;
    if (blocked > 0)
      terms.push_back({.source = HemoSource::av_node,
                       .map = -std::min(heart_layer::kVtBlockedMapCap, blocked * heart_layer::kVtBlockedMapPerBeat),
                       .hr = blocked,
                       .amount = blocked});
  }

  // The rescue pushes, as drug shares that move at the vessels' pace.
  if (const double atropine = e._effect("Atropine"); atropine > 0)
    terms.push_back({.source = HemoSource::drug, .name = "Atropine",
                     .hr = atropine_hr(atropine, e._rhythm_kind(p)), .amount = atropine, .linear = true});
  if (const double glucagon = e._effect("Glucagon"); glucagon > 0) {
    double blocked_hr = 0, blocked_map = 0;
    for (const TickEngine::HemoTerm& t : terms)
      if (t.source == HemoSource::drug && drug_classes(t.name).has(DrugClass::beta_blocker)) {
        blocked_hr += std::max(0.0, -t.hr);
        blocked_map += std::max(0.0, -t.map);
      }
    const auto [map, hr] = glucagon_shift(glucagon, blocked_map, blocked_hr);
    terms.push_back({.source = HemoSource::drug, .name = "Glucagon", .map = map, .hr = hr, .amount = glucagon,
                     .linear = true});
  }

  // Pacing that hurts an awake, unsedated patient drives his rate. Not his pressure: a surge
  // that propped up the MAP would reward pacing without analgesia.
  if (e._pacing_hurts(p))
    terms.push_back({.source = HemoSource::therapy_pain, .hr = heart_layer::kTherapyPainHr, .amount = e.rhythm.pace_ma});
}

void ClinicalModel::add_volume_terms(const TickEngine& e, const PatientState&, HemoTerms& terms) const {
  // Heart rate follows volume: what the fluids add to the pressure eases the tachycardia of an
  // empty tank, down to a resting rate.
  double fluid_map = 0;
  for (const TickEngine::HemoTerm& t : terms)
    if (t.source == HemoSource::fluid) fluid_map += t.map;
  double room = std::max(0.0, e.circulation.untreated_hr_target() - kRestingHr);
  double ease = std::min(room, std::max(0.0, fluid_map) * kHrPerVolumeMmHg);
  if (ease > 0) terms.push_back({.source = HemoSource::volume, .hr = -ease, .amount = fluid_map});
  // Anaemia: a faster heart, and below the second line a failing pressure.
  double hb = e._hemoglobin();
  double hr_up = std::max(0.0, kAnemiaHbGdl - hb) * kAnemiaHrPerGdl;
  double map_down = std::max(0.0, kSevereAnemiaHbGdl - hb) * kSevereAnemiaMapPerGdl;
  if (hr_up > 0) terms.push_back({.source = HemoSource::anemia, .map = -map_down, .hr = hr_up, .amount = hb});
}

void ClinicalModel::add_late_terms(const TickEngine& e, const PatientState& p, HemoTerms& terms) const {
  // A heart starved of oxygen slows, and the pressure with it.
  if (const double loss = e._hypoxic_hr_loss(); loss > 0)
    terms.push_back({.source = HemoSource::hypoxia, .map = -loss * airway_model::kHypoxicMapShare, .hr = -loss,
                     .amount = e.airway.hypoxia_minutes});
  // The sympathetic surge of awareness under a paralytic, and pain above (or relief below) the
  // score the patient arrived with.
  const double paralysis = e._paralysis();
  if (auto [map, hr] = e._awareness_shares(p, paralysis); map != 0 || hr != 0)
    terms.push_back({.source = HemoSource::awareness, .map = map, .hr = hr, .amount = p.gcs});
  const SedationAndEffects& sedation = e.sedation;
  if (p.pain && sedation.pain_baseline && painful_points(*p.pain) != painful_points(*sedation.pain_baseline)) {
    const double change = painful_points(*p.pain) - painful_points(*sedation.pain_baseline);
    terms.push_back({.source = HemoSource::pain, .map = change * sedation_model::kPainMapPerPoint,
                     .hr = change * sedation_model::kPainHrPerPoint, .amount = *p.pain});
  }
  if (const double shift = e._airway_pressure_map(); shift != 0)
    terms.push_back({.source = HemoSource::airway_pressure, .map = shift,
                     .amount = e._vent_ventilates() ? e._vent_pressures().mean_airway : 0});
}

void ClinicalModel::explain_target(json& block) const { block["drug_rate_per_min"] = json_number(kDrugResponsePerMin); }

void ClinicalModel::explain_circulation(const TickEngine& e, json& why) const {
  json lines = e._blood_why();
  for (json& line : e._rescue_why()) lines.push_back(std::move(line));
  why["circulation_clinical"] = std::move(lines);
}

void ClinicalModel::fluid_entering(TickEngine& e, PatientState& p, std::string_view drug, double ml) const {
  e._fluid_entering(p, drug, ml);
}

// ---- Tick stages ----

void ClinicalModel::step_hemodynamics(TickEngine& e, PatientState& p, double dt) const {
  Circulation& circulation = e.circulation;
  auto [map_target, hr_target] = e._hemo_targets(p);
  // A negative fraction would drive the pressure away from its target without end.
  double blend = std::clamp(circulation.hemo_blend * dt, 0.0, 1.0);
  // The drugs' share moves at the vessels' pace, the rest at the case's: each part of the
  // pressure closes its own gap, and the two are added back together.
  double drug_map = 0, drug_hr = 0;
  for (const TickEngine::HemoTerm& t : e._hemo_terms(p)) {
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
}

void ClinicalModel::step_bleeding(TickEngine& e, double dt) const {
  Circulation& circulation = e.circulation;
  if (!circulation.bleeding) return;
  BleedFactors f = e._bleed_factors();
  const double floor = std::min(circulation.map_target_min, kBleedFloorMap);
  const double before = circulation.untreated_map_target();
  circulation.lower_untreated_map_to(circulation.bleed_map_per_min * f.total() * dt, floor);
  const double lost_ml = std::max(0.0, before - circulation.untreated_map_target()) * kBleedMlPerMmHg;
  circulation.hb_gdl *= std::max(0.0, 1 - lost_ml / e._blood_volume_ml());
}

// ---- Blood, clotting and the brain's blood supply ----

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
  if (!(ml > 0)) return;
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

}  // namespace tarnwell
