// The clinical layer's breathing: the patient's own drive and depth as the drugs leave them, the
// CO2 that hypoventilation and apnea keep in the lungs, the bag through a tube, shunt, lung
// injury and trapped gas on the ventilator, and the minutes of severe hypoxia that stop the heart.
#include <algorithm>

#include <fmt/format.h>

#include "engine/approach.h"
#include "engine/clinical/clinical_model.h"
#include "engine/oxygenation.h"

namespace tarnwell {

using namespace airway_model;

namespace {

// Shunt through flooded alveoli. Blood that passes no ventilated alveolus
// meets none of the extra oxygen, so FiO2 above what the patient arrived on helps only the
// unshunted share, while PEEP above the arrival value also recruits part of the shunt back
// (the open-lung rationale behind the ARDS Network PEEP/FiO2 tables). Both count from the arrival
// settings, so a case starts where its author wrote it.
constexpr double kShuntPerEdemaPoint = 1.0 / 40;  // share of shunt per point of edema
constexpr double kShuntMax = 0.6;

double shunt_of(double edema_burden) { return std::clamp(edema_burden * kShuntPerEdemaPoint, 0.0, kShuntMax); }

}  // namespace

// The tube, not the chart's flag, says whether one is in; the ventilator moves gas only through a
// tube that is placed and connected (`vent_reaches_lungs`).
bool ClinicalModel::tube_in(const TickEngine& e, const PatientState&) const { return e.airway.tube != Tube::none; }

void ClinicalModel::breathing_drive(const TickEngine& e, const std::vector<TickEngine::Effect>& on_board,
                                    OxygenationTerms& t) const {
  // Rate and depth of the patient's own breathing as the drugs leave them.
  t.rr_drive = std::max(0.0, e.sedation.rr_baseline + t.rr_offset);
  t.rate_share = e.sedation.rr_baseline > 0 ? std::min(1.0, t.rr_drive / e.sedation.rr_baseline) : 1.0;
  double depressant_gcs = 0;
  for (const TickEngine::Effect& d : on_board)
    if (d.entry->effect_rr < 0) depressant_gcs += std::max(0.0, -d.entry->effect_gcs * d.level);
  t.depth_share = std::max(kDepthMin, 1 - depressant_gcs * kTidalLossPerGcsPoint);
  t.apnea = t.airway == OxygenationTerms::Airway::tube_vent_off ||
            (t.airway == OxygenationTerms::Airway::breathing &&
             (t.paralysis >= sedation_model::kApneicParalysis || t.rr_drive <= kApneicDriveRr));
}

void ClinicalModel::add_breathing_spo2(const TickEngine& e, OxygenationTerms& t) const {
  auto& s = t.spo2;
  s.add("fluid_edema", "Edema from fluids given", -e.fluids.fluid_edema_burden * kEdemaSpo2Weight);
  if (!t.apnea) {
    // The CO2 of the patient's own breathing rises as its minute ventilation falls.
    const double share = std::max(kVentShareMin, t.rate_share * t.depth_share);
    const double own = kBreathingEtco2Base + e.airway.co2_burden + e.sedation.bronchospasm * kBreathingBronchoEtco2Weight +
                       t.paralysis * kParalysisEtco2;
    t.hypoventilation_co2 = own * (1 / share - 1);
    const double mask = std::clamp(1 - (t.fio2 - kRoomAirFio2) / kHypoventMaskFio2Span, 0.0, 1.0);
    s.add("hypoventilation", "Hypoventilation on room air", -kHypoventSpo2PerMmhg * t.hypoventilation_co2 * mask);
  }
}

bool ClinicalModel::apneic_etco2(const TickEngine&, OxygenationTerms& t) const {
  if (!t.apnea || t.bagging) return false;
  // Nothing is breathed out: the CO2 in the lungs climbs at its apneic pace.
  t.etco2.change_per_min = kApneaCo2PerMin;
  return true;
}

void ClinicalModel::add_breathing_etco2(const TickEngine& e, OxygenationTerms& t) const {
  auto& c = t.etco2;
  if (t.apnea) return;
  c.add("ventilation", "Own breathing slowed and shallowed by the drugs", t.hypoventilation_co2);
  if (e.airway.co2_retainer && t.fio2 > kRetainerFio2) {
    t.co2_retention = (t.fio2 - kRetainerFio2) * kRetainerEtco2PerFio2;
    c.add("co2_retention", "CO2 retainer on oxygen above 28 %", t.co2_retention);
  }
}

bool ClinicalModel::bagged_through_tube(const TickEngine& e, OxygenationTerms& t) const {
  auto& s = t.spo2;
  auto& c = t.etco2;
  if (!t.bagging) return false;
  // Bagged through the tube: the bag's FiO2 and no PEEP.
  s.add("vent_spo2_base", "Ventilated base of the case", e.airway.vent_spo2_base);
  s.add("fio2", "FiO2 of the bag", kMaskFio2Max * kVentSpo2PerFio2);
  s.add("edema", "Pulmonary edema", -e.fluids.edema_burden);
  s.add("fluid_edema", "Edema from fluids given", -e.fluids.fluid_edema_burden);
  s.add("bronchospasm", "Bronchospasm", -e.sedation.bronchospasm * kBronchoSpo2Weight);
  s.add("drill", "Room-air drill", -e._spo2_drop());
  s.limit("max", "Saturation cannot pass 100", true, kSpo2Max);
  s.rate_per_min = kVentSpo2RatePerMin;
  c.add("base", "Normal EtCO2 on the ventilator", kVentEtco2Base);
  c.add("minute_ventilation", "Bag breaths against 7 L/min",
        -(kBagRate * kBagVtMl / 1000 - kVentNormalMvLpm) * kVentEtco2PerMv);
  c.add("co2_burden", "CO2 burden of the case", e.airway.co2_burden);
  c.add("bronchospasm", "Bronchospasm", e.sedation.bronchospasm * kVentBronchoEtco2Weight);
  c.rate_per_min = kVentEtco2RatePerMin;
  return true;
}

double ClinicalModel::idle_tube_etco2_per_min() const { return kApneaCo2PerMin; }

void ClinicalModel::add_vent_spo2(const TickEngine& e, OxygenationTerms& t) const {
  auto& s = t.spo2;
  t.pressures = e._vent_pressures();
  s.add("lung_injury", "Lung injured by the ventilator", -e.airway.lung_injury);
  s.add("fluid_edema", "Edema from fluids given", -e.fluids.fluid_edema_burden);
  const VentSettings& arrival = e.scenario.starting_vent.get();
  const double shunt = shunt_of(e.fluids.edema_burden + e.fluids.fluid_edema_burden);
  s.add("shunt", "Shunt: extra FiO2 reaches only ventilated alveoli, extra PEEP recruits",
        -(e.airway.vent.fio2 - arrival.fio2) * kVentSpo2PerFio2 * shunt +
            (e.airway.vent.peep - arrival.peep) * kVentSpo2PerPeep * shunt);
}

void ClinicalModel::add_vent_etco2(const TickEngine&, OxygenationTerms& t) const {
  t.etco2.add("air_trapping", "Gas trapped by short expirations", t.pressures.auto_peep * kEtco2PerAutoPeep);
}

bool ClinicalModel::breathe_out(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const {
  e._breathe_out(p, t, dt);
  // After an arrest the bag assists his few breaths of his own at its rate.
  if (e.rhythm.circulation_returned && t.bagging && !t.apnea) p.rr = std::max(p.rr, kBagRate);
  return true;
}

bool ClinicalModel::breathe_through_idle_tube(TickEngine& e, PatientState& p, const OxygenationTerms& t,
                                              double dt) const {
  if (t.spo2.count > 0) p.spo2 = approach(p.spo2, t.spo2.target, std::min(1.0, t.spo2.rate_per_min * dt));
  else p.spo2 += t.spo2.change_per_min * dt;
  e._breathe_out(p, t, dt);
  return true;
}

void ClinicalModel::before_vent_breaths(TickEngine& e, PatientState& p) const {
  // Breaths again after an apnea: the first ones carry the CO2 the lungs kept.
  if (p.no_exhaled_co2) p.etco2 = e.airway.lung_co2;
}

void ClinicalModel::after_vent_breaths(TickEngine& e, PatientState& p, const OxygenationTerms& t, double dt) const {
  AirwayAndOxygen& airway = e.airway;
  p.no_exhaled_co2 = false;
  airway.lung_co2 = p.etco2;
  const double excess = std::max(t.pressures.plateau - kSafePlateau, t.pressures.driving - kSafeDriving);
  if (excess > 0) airway.lung_injury += excess * kInjuryPerCmh2oMin * dt;
}

void ClinicalModel::after_ventilation(TickEngine& e, const PatientState& p, const OxygenationTerms& t, double dt) const {
  AirwayAndOxygen& airway = e.airway;
  e._note_hypoxia(p, dt);
  e._note_tube(p);
  if (t.vent_idle && t.tube == Tube::none && !airway.vent_idle_logged)
    e._log("Ventilator on — no tube in the trachea, so it moves no gas. Intubate first.", LogCode::vent_no_tube);
  airway.vent_idle_logged = t.vent_idle && t.tube == Tube::none;
}

void ClinicalModel::explain_oxygenation(const TickEngine& e, const PatientState& p, const OxygenationTerms& t,
                                        json& d) const {
  json l = json::object();
  l["apnea"] = t.apnea;
  l["rr_drive"] = json_number(t.rr_drive);
  l["rate_share"] = json_number(t.rate_share);
  l["depth_share"] = json_number(t.depth_share);
  l["hypoventilation_co2"] = json_number(t.hypoventilation_co2);
  l["co2_retainer"] = e.airway.co2_retainer;
  l["co2_retention"] = json_number(t.co2_retention);
  l["lung_co2"] = json_number(p.no_exhaled_co2 ? e.airway.lung_co2 : p.etco2);
  l["hypoxia_minutes"] = json_number(e.airway.hypoxia_minutes);
  l["compliance"] = json_number(e.airway.compliance);
  l["lung_injury"] = json_number(e.airway.lung_injury);
  l["fluid_edema"] = json_number(e.fluids.fluid_edema_burden);
  l["edema_sensitivity"] = json_number(e.fluids.edema_sensitivity);
  l["tube"] = tube_name(t.tube);
  l["tube_confirmed"] = e.airway.tube_confirmed;
  if (t.tube == Tube::displaced && e.airway.tube_oesophageal) l["tube_oesophageal"] = true;
  l["vent_idle"] = t.vent_idle;
  l["first_pass_chance"] = json_number(first_pass_chance(p.spo2));
  if (t.airway == OxygenationTerms::Airway::ventilator) {
    l["peak"] = json_number(t.pressures.peak);
    l["plateau"] = json_number(t.pressures.plateau);
    l["driving"] = json_number(t.pressures.driving);
    l["auto_peep"] = json_number(t.pressures.auto_peep);
    l["mean_airway"] = json_number(t.pressures.mean_airway);
  }
  d["clinical_layer"] = std::move(l);
}

}  // namespace tarnwell
