// What `inspect` adds for a run with the clinical layer: its blood and brain, for self-test runs
// and tests.
#include "engine/clinical/clinical_model.h"
#include "engine/rhythm.h"

namespace tarnwell {

void ClinicalModel::inspect(const TickEngine& e, json& d) const {
  {
    d["hemoglobin_gdl"] = e._hemoglobin();
    d["clotting_share"] = e._clotting_share();
    d["bleed_factor"] = e._bleed_factors().total();
    d["cerebral_gcs_offset"] = e._cerebral_gcs_offset(e.patient);
    d["glucose_gcs_offset"] = e._glucose_gcs_offset(e.patient);
    d["brain_insult"] = e.sedation.brain_insult;
    d["embolic_chance"] = heart_layer::embolus_chance(e.rhythm.afib_hours, e.rhythm.anticoagulated);
    d["embolised"] = e.rhythm.embolised;
  }
}

}  // namespace tarnwell
