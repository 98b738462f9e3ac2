// The clinical layer's airway: the tube and its faults, and what the ventilator's sensors show
// through it.
#include <algorithm>

#include <fmt/format.h>

#include "engine/clinical/clinical_model.h"
#include "engine/oxygenation.h"

namespace tarnwell {

bool ClinicalModel::manage_airway(TickEngine& e, const json& action) const { return e._manage_airway(action); }

bool ClinicalModel::fault_tube(TickEngine& e, Tube fault) const { return e._apply_tube_fault(fault); }

bool ClinicalModel::vent_reaches_lungs(const TickEngine& e) const { return e.airway.tube == Tube::placed; }

void ClinicalModel::add_skip_reasons(const TickEngine& e, const ScenarioEvent& event,
                                     std::vector<TickEngine::SkipReason>& reasons) const {
  // A tube that is not in, or already failing, cannot fail again.
  const Tube tube = e.airway.tube;
  if (!event.tube_fault || tube == Tube::placed) return;
  json detail = {{"reason", "tube"}};
  detail["tube"] = tube_name(tube);
  reasons.push_back({tube == Tube::none ? "no tube in" : fmt::format("tube already {}", tube_name(tube)),
                     std::move(detail)});
}

void ClinicalModel::write_vent(const TickEngine& e, RecordWriter& w) const {
  const AirwayAndOxygen& airway = e.airway;
  const PatientState& patient = e.patient;
  const SedationAndEffects& sedation = e.sedation;
  if (airway.vent.is_on()) {
    const VentPressures measured = e._vent_measured();
    airway.vent.write(w, &measured);
  } else {
    airway.vent.write(w);
  }
  // The tube, and what sizes a breath: tidal volume per kg of ideal body weight, and the sex its
  // formula took (null when the case gives none).
  w.key("airway").begin_object();
  w.field("tube", tube_name(airway.tube));
  w.field("confirmed", airway.tube_confirmed);
  const std::optional<double> ibw = patient.ibw_kg();
  if (ibw && *ibw > 0) {
    w.field("ibw_kg", round_places(*ibw, 1));
    w.field("vt_per_kg_ibw", round_places(airway.vent.delivered_vt() / *ibw, 1));
  } else {
    w.field("ibw_kg", nullptr);
    w.field("vt_per_kg_ibw", nullptr);
  }
  if (patient.sex.empty()) w.field("ibw_sex", nullptr);
  else w.field("ibw_sex", patient.sex);
  w.field("obstruction", round_places(std::clamp(sedation.bronchospasm / airway_model::kCapnoFullBronchospasm, 0.0, 1.0), 2));
  w.end_object();
}

}  // namespace tarnwell
