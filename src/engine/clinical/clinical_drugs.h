// The drug tables a case with the clinical layer uses: the written library and push box with
// coefficients calibrated to clinical onsets, peaks, durations and sizes of effect, and the blood
// products. A case without the layer never reaches these tables.
#pragma once

#include <array>
#include <string_view>

#include "engine/drugs.h"
#include "engine/push_library.h"

namespace tarnwell {

// The written library in its order with adenosine after amiodarone, then the blood products, then
// the rescue pushes.
inline constexpr size_t kBloodProductCount = 3;
// Atropine, naloxone and glucagon: push-only drugs a case with the layer offers.
inline constexpr size_t kRescueDrugCount = 3;
inline constexpr size_t kClinicalDrugCount = kDrugCount + 1 + kBloodProductCount + kRescueDrugCount;
// The written push box in its order with adenosine after amiodarone, then the rescue pushes, then
// the blood products as a rapid bolus.
inline constexpr size_t kClinicalPushCount = kPushCount + 1 + kRescueDrugCount + kBloodProductCount;

// The calibrated library: the order and names of DRUG_LIBRARY with adenosine after amiodarone, the
// blood products and the rescue pushes after it.
const std::array<DrugEntry, kClinicalDrugCount>& clinical_drug_library();
// The calibrated push box: the order of PUSH_LIBRARY with adenosine after amiodarone, the rescue
// pushes and the blood products after it.
const std::array<PushEntry, kClinicalPushCount>& clinical_push_library();

// The entry of that exact name in the calibrated tables, or null.
const DrugEntry* find_clinical_drug(std::string_view name);
const PushEntry* find_clinical_push(std::string_view name);

// What a fluid carries besides its volume: hemoglobin (g/dL of the product) and the share of
// normal plasma clotting factors. Every fluid that is not a blood product carries neither, so it
// dilutes both.
struct BloodContent {
  double hb_gdl = 0;
  double factors = 0;
};
// The content of a library fluid; zero for anything that is not a blood product.
BloodContent blood_content(std::string_view drug);
bool is_blood_product(std::string_view drug);
// The blood product of that name, or null.
const DrugEntry* find_blood_product(std::string_view name);

// The rescue pushes and what they act through (the terms live in the stages they move).
namespace rescue_model {
// Atropine: vagal block speeds the sinus node and AV conduction, up to this much, half of it at
// the ec50 (mg on board). Onset within a minute, peak by 3 min; lasts 30-60 min.
inline constexpr double kAtropineHrMax = 40;      // /min
inline constexpr double kAtropineEc50Mg = 0.8;    // mg
// Naloxone: a competitive block of the opioid receptor; the opioids' effect levels are scaled by
// (1 - block), block = level / (ec50 + level).
inline constexpr double kNaloxoneEc50Mg = 0.04;   // mg
// Glucagon: a modest rise in rate and contractility in anyone, and against a beta-blocker it gives
// back the rate and pressure the blocker took, up to these, half at the ec50 (mg on board).
inline constexpr double kGlucagonHr = 6;          // /min
inline constexpr double kGlucagonMap = 4;         // mmHg
inline constexpr double kGlucagonBetaHrMax = 30;  // /min
inline constexpr double kGlucagonBetaMapMax = 20; // mmHg
inline constexpr double kGlucagonEc50Mg = 2;      // mg
}  // namespace rescue_model

// The pump drugs and the push box for the page of a case with the layer: the written catalogs with
// adenosine in the push box, then the rescue pushes and the blood products.
json clinical_drug_catalog();
json clinical_push_catalog();

}  // namespace tarnwell
