// The clinical layer's drugs: its calibrated tables and catalogs, naloxone's block of the
// opioids, the blood products' rapid bolus and adenosine's push.
#include "engine/clinical/clinical_model.h"
#include "engine/clinical/clinical_drugs.h"
#include "engine/pharmacology.h"

namespace tarnwell {

const DrugEntry* ClinicalModel::find_drug(std::string_view name) const { return find_clinical_drug(name); }
std::span<const DrugEntry> ClinicalModel::drug_library() const { return clinical_drug_library(); }
const PushEntry* ClinicalModel::find_push(std::string_view name) const { return find_clinical_push(name); }
json ClinicalModel::drug_catalog() const { return clinical_drug_catalog(); }
json ClinicalModel::push_catalog() const { return clinical_push_catalog(); }

double ClinicalModel::blocked_effect(const TickEngine& e, std::string_view drug, double level) const {
  // Naloxone takes its share of the receptors from every opioid, so each of the opioid's effects
  // (breathing, consciousness, analgesia, pressure) shrinks alike.
  if (drug_classes(drug).has(DrugClass::opioid)) level *= 1 - e._naloxone_block();
  return level;
}

bool ClinicalModel::rapid_bolus(std::string_view drug) const { return is_blood_product(drug); }

void ClinicalModel::pushed(TickEngine& e, std::string_view drug, double amount) const {
  if (drug == "Adenosine") e._adenosine_push(amount);
}

double TickEngine::_naloxone_block() const { return saturate(_effect("Naloxone"), rescue_model::kNaloxoneEc50Mg); }

}  // namespace tarnwell
