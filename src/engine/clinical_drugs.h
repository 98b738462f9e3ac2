// The drug tables a case with the clinical layer uses: the written library and push box with
// coefficients calibrated to clinical onsets, peaks, durations and sizes of effect, and the blood
// products. A case without the layer never reaches these tables.
#pragma once

#include <array>
#include <string_view>

#include "engine/drugs.h"
#include "engine/push_library.h"

namespace tarnwell {

// The written library in its order, then the blood products.
inline constexpr size_t kBloodProductCount = 3;
inline constexpr size_t kClinicalDrugCount = kDrugCount + kBloodProductCount;
// The written push box in its order, then the blood products as a rapid bolus.
inline constexpr size_t kClinicalPushCount = kPushCount + kBloodProductCount;

// The calibrated library: same order and names as DRUG_LIBRARY, the blood products after it.
const std::array<DrugEntry, kClinicalDrugCount>& clinical_drug_library();
// The calibrated push box: same order as PUSH_LIBRARY, the blood products after it.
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

// The pump drugs and the push box for the page of a case with the layer: the written catalogs,
// then the blood products.
json clinical_drug_catalog();
json clinical_push_catalog();

}  // namespace tarnwell
