#include "engine/clinical/clinical_drugs.h"

#include <algorithm>

namespace tarnwell {

namespace {

constexpr std::string_view kBloodGroup = "Blood products";

// A blood product runs like a fluid and stays in the vessels: its pool drains over hours, not
// minutes, so per mL in the vessels it lifts the pressure as much as crystalloid does
// (crystalloid: fluid_map 0.008 at 15 min), and for longer.
constexpr double kBloodRedistributeMin = 240;
constexpr double kBloodFluidMap = 0.008 * kBloodRedistributeMin / 15;

constexpr std::array<DrugEntry, kBloodProductCount> BLOOD_PRODUCTS = {{
    {.name = "Packed Red Cells", .group = kBloodGroup, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = kBloodFluidMap, .redistribute_min = kBloodRedistributeMin,
     .rate_limit = {"mL/hr", 500, 999}},
    {.name = "Plasma", .group = kBloodGroup, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = kBloodFluidMap, .redistribute_min = kBloodRedistributeMin,
     .rate_limit = {"mL/hr", 500, 999}},
    {.name = "Whole Blood", .group = kBloodGroup, .concentration = 1, .unit = "mL/mL",
     .dose_unit = "mL/hr", .fluid_map = kBloodFluidMap, .redistribute_min = kBloodRedistributeMin,
     .rate_limit = {"mL/hr", 500, 999}},
}};

constexpr std::string_view kCardiacGroup = "Cardiac";
constexpr std::string_view kSedationGroup = "Sedation / analgesia";

// The rescue pushes: push only, with their own onset and effect half-life; the effect level is
// the milligrams on board. Their terms are in the hemodynamics stage (atropine, glucagon) and in
// the opioids' effect levels (naloxone).
constexpr std::array<DrugEntry, kRescueDrugCount> RESCUE_DRUGS = {{
    // Atropine IV: onset under a minute, peak 1-3 min, vagal block lasting 30-60 min
    // (masteranesthesia.com "Atropine"; droracle.ai atropine protocol: peak within 3 min).
    {.name = "Atropine", .group = kCardiacGroup, .concentration = 0.1, .unit = "mg/mL", .dose_unit = "mg",
     .classes = DrugClass::rate_treatment, .pump = false, .onset_min = 0.5, .half_life_min = 30},
    // Naloxone IV: onset 1-2 min, peak 3-4 min, lasts 30-90 min, shorter than many opioids
    // (elimination half-life about 60 min: Buck, Pediatr Pharm 2002, on medscape.com; droracle.ai
    // "time frame for naloxone"). A 0.4 mg dose holds a 90 % block for about 40 min and half of it
    // at 90 min.
    {.name = "Naloxone", .group = kSedationGroup, .concentration = 0.4, .unit = "mg/mL", .dose_unit = "mg",
     .pump = false, .onset_min = 1, .half_life_min = 20},
    // Glucagon IV: onset 1-3 min, a short half-life (8-18 min): a bolus lasts 10-20 min and is
    // followed by an infusion (vumc.org poison control, 27 March 2019; sinaiem.org).
    {.name = "Glucagon", .group = kCardiacGroup, .concentration = 1, .unit = "mg/mL", .dose_unit = "mg",
     .pump = false, .onset_min = 1, .half_life_min = 10},
}};

// Doses: atropine 0.5-1 mg every 3-5 min to 3 mg, never below 0.5 mg (paradoxical slowing);
// naloxone 0.04-0.4 mg titrated to breathing, up to 2 mg; glucagon 3-10 mg over minutes for a
// beta-blocker (droracle.ai glucagon in beta-blocker overdose; livoed.com.au: 5 mg bolus).
constexpr std::array<PushEntry, kRescueDrugCount> RESCUE_PUSHES = {{
    {.name = "Atropine", .group = kCardiacGroup, .unit = "mg", .presets = {0.5, 1}, .dflt = 1, .min = 0.5,
     .max = 3, .step = 0.5, .per_kg = false, .soft_limit = 1, .hard_limit = 3, .effect_per = 1,
     .hint = "Speeds sinus and AV-nodal slowing. Repeat to 3 mg. Does little for a wide, slow "
             "rhythm or a paced heart: calcium and pacing there."},
    {.name = "Naloxone", .group = kSedationGroup, .unit = "mg", .presets = {0.04, 0.1, 0.4}, .dflt = 0.04,
     .min = 0.04, .max = 2, .step = 0.02, .per_kg = false, .soft_limit = 0.4, .hard_limit = 2, .effect_per = 1,
     .hint = "Reverses opioids. Titrate to breathing; a big dose brings the pain back. Wears off "
             "before many opioids do."},
    {.name = "Glucagon", .group = kCardiacGroup, .unit = "mg", .presets = {1, 3, 5}, .dflt = 3, .min = 1,
     .max = 10, .step = 1, .per_kg = false, .soft_limit = 5, .hard_limit = 10, .effect_per = 1,
     .hint = "Lifts rate and pressure through a beta-blocker. Short-acting; may cause vomiting."},
}};

// Adenosine, a rapid push the layer adds: its AV block works through the rhythm stage, not as an
// effect level. It takes its place in the cardiac drugs, after amiodarone.
constexpr std::string_view kAdenosineAfter = "Amiodarone";
constexpr DrugEntry ADENOSINE_DRUG = {.name = "Adenosine", .group = "Rate / rhythm", .concentration = 3,
                                      .unit = "mg/mL", .dose_unit = "mg", .classes = DrugClass::av_nodal,
                                      // acts within seconds; half-life under 10 s
                                      .pump = false, .onset_min = 0.1, .half_life_min = 0.1};
// Rapid push, 6 mg then 12 mg, each followed by a saline flush; some protocols go to 18 mg.
constexpr PushEntry ADENOSINE_PUSH = {
    .name = "Adenosine", .group = kCardiacGroup, .unit = "mg", .presets = {6, 12}, .dflt = 6, .min = 6,
    .max = 18, .step = 6, .per_kg = false, .soft_limit = 12, .hard_limit = 18, .effect_per = 1,
    .hint = "Rapid push and flush. Ends re-entrant SVT; only slows A-fib and flutter for seconds."};

struct Content {
  std::string_view name;
  BloodContent content;
};
// Red cells: haematocrit 55-65 %, about 20 g/dL, one 300 mL unit lifts an adult's hemoglobin about
// 1 g/dL; no clotting factors. Plasma: the factors and no red cells. Stored whole blood: a donor's
// hemoglobin (about 14 g/dL) diluted by the anticoagulant (63 mL to 450 mL), and most of the
// factors.
constexpr std::array<Content, kBloodProductCount> CONTENTS = {{
    {"Packed Red Cells", {.hb_gdl = 20, .factors = 0}},
    {"Plasma", {.hb_gdl = 0, .factors = 1}},
    {"Whole Blood", {.hb_gdl = 12, .factors = 0.7}},
}};

// The rapid bolus of a blood product: a pressure bag or rapid infuser, through a warmer. `effect_per`
// is 0: a bolus fills the product's pool instead of building an effect level.
constexpr std::array<PushEntry, kBloodProductCount> BLOOD_PUSHES = {{
    {.name = "Packed Red Cells", .group = kBloodGroup, .unit = "mL", .presets = {300, 600},
     .dflt = 300, .min = 50, .max = 1200, .step = 50, .per_kg = false, .soft_limit = 600, .hard_limit = 1200,
     .hint = "One unit is about 300 mL. Rapid bolus through a warmer."},
    {.name = "Plasma", .group = kBloodGroup, .unit = "mL", .presets = {250, 500}, .dflt = 250,
     .min = 50, .max = 1000, .step = 50, .per_kg = false, .soft_limit = 500, .hard_limit = 1000,
     .hint = "One unit is about 250 mL. Restores clotting factors."},
    {.name = "Whole Blood", .group = kBloodGroup, .unit = "mL", .presets = {500}, .dflt = 500,
     .min = 50, .max = 1500, .step = 50, .per_kg = false, .soft_limit = 1000, .hard_limit = 1500,
     .hint = "One unit is about 500 mL. Red cells and factors together."},
}};

template <typename T, size_t N>
T& named(std::array<T, N>& table, std::string_view name) {
  return *std::find_if(table.begin(), table.end(), [&](const T& e) { return e.name == name; });
}

// Copies a written table to `out` with adenosine in its place; returns the end of what it wrote.
template <typename T, size_t N, typename Out>
Out with_adenosine(const std::array<T, N>& written, const T& adenosine, Out out) {
  for (const T& e : written) {
    *out++ = e;
    if (e.name == kAdenosineAfter) *out++ = adenosine;
  }
  return out;
}

std::array<DrugEntry, kClinicalDrugCount> calibrate_library() {
  std::array<DrugEntry, kClinicalDrugCount> lib{};
  auto out = with_adenosine(DRUG_LIBRARY, ADENOSINE_DRUG, lib.begin());
  out = std::copy(BLOOD_PRODUCTS.begin(), BLOOD_PRODUCTS.end(), out);
  std::copy(RESCUE_DRUGS.begin(), RESCUE_DRUGS.end(), out);

  // Norepinephrine: written map_max 38, kd 0.05 — the curve is flat from 0.15 mcg/kg/min, so
  // titrating up looks futile. The pressure keeps answering across the usual 0.02-0.3 range
  // (0.05 → +24, 0.1 → +38, 0.2 → +52) and levels off only towards 0.5.
  DrugEntry& norepi = named(lib, "Norepinephrine");
  norepi.map_max = 60;  // written 38
  norepi.kd = 0.1;      // written 0.05

  // Midazolam: written map_per_unit -0.8 (a 2 mg push took 11 mmHg off for two hours). Sedative
  // doses (0.02-0.07 mg/kg) lower the MAP by 5-10 %; the large falls belong to induction doses of
  // 0.2-0.3 mg/kg. The sedation itself comes from the push box (below).
  named(lib, "Midazolam").map_per_unit = -0.1;  // written -0.8

  // Opioids keep the written effect on breathing: with the layer the breathing stage turns the
  // slower, shallower breaths into CO2, and its calibration rests on these coefficients.

  // Albuterol on potassium: written k_per_unit -0.004 (10 mg/hr took 2.4 mEq/L off an hour). A
  // 10-20 mg nebulised dose lowers potassium 0.5-0.7 mEq/L, so 10 mg an hour runs about 0.5 mEq/L
  // an hour, in step with the single nebuliser.
  named(lib, "Albuterol (continuous neb)").k_per_unit = -0.0008;  // written -0.004

  // Insulin: written glucose_per_unit -0.55, k_per_unit -0.012 (8 units/hr took 4 mEq/L off in an
  // hour and the glucose to 15 in 40 minutes). 10 units IV lowers potassium 0.6-1 mEq/L over
  // 30-60 minutes and the glucose by roughly 60-100 mg/dL; an infusion of 0.1 units/kg/hr lowers the
  // glucose 50-75 mg/dL an hour. The push box carries the bolus (below).
  DrugEntry& insulin = named(lib, "Insulin");
  insulin.glucose_per_unit = -0.15;  // written -0.55
  insulin.k_per_unit = -0.002;       // written -0.012
  return lib;
}

std::array<PushEntry, kClinicalPushCount> calibrate_pushes() {
  std::array<PushEntry, kClinicalPushCount> box{};
  auto out = with_adenosine(PUSH_LIBRARY, ADENOSINE_PUSH, box.begin());
  out = std::copy(RESCUE_PUSHES.begin(), RESCUE_PUSHES.end(), out);
  std::copy(BLOOD_PUSHES.begin(), BLOOD_PUSHES.end(), out);

  // Phenylephrine push: onset 30-60 s, peak 1-2 min, lasts 10-20 min (Barash, Clinical
  // Anesthesia; push-dose pressor references). Written: the infusion's 15-minute half-life, which
  // with the slow approach of the pressure put the peak at 7-9 minutes and 13 mmHg still at 29.
  named(box, "Phenylephrine").half_life_min = 5;  // written: the drug's 15

  // Midazolam push: sedation within 3-5 minutes, lasting 15-80 minutes; 1-2.5 mg titrated to
  // slurred speech, rarely more than 5 mg. Written effect_per 600 (2 mg did not sedate) and the
  // infusion's 90-minute half-life.
  PushEntry& midazolam = named(box, "Midazolam");
  midazolam.effect_per = 1250;   // written 600
  midazolam.half_life_min = 30;  // written: the drug's 90

  // Insulin push: written effect_per 0.15 against the written coefficients; with the calibrated
  // ones 10 units takes 0.6-1 mEq/L of potassium off over 30-60 minutes (onset 15-30 min, peak
  // 30-60 min, lasts 4-6 h).
  named(box, "Insulin").effect_per = 1;  // written 0.15

  // D50W push: an amp (25 g) spreads through the extracellular water within minutes, a rise of
  // roughly 100-150 mg/dL at its peak, and is then used up (labs.cc). Written: effect_per 1 with
  // the infusion's 20-minute half-life, a rise of about 115 mg/dL spread over an hour that never
  // came down again.
  PushEntry& d50 = named(box, "D50W");
  d50.effect_per = 5;     // written 1
  d50.half_life_min = 5;  // written: the drug's 20
  return box;
}

template <typename T, size_t N>
const T* find_in(const std::array<T, N>& table, std::string_view name) {
  for (const T& e : table)
    if (e.name == name) return &e;
  return nullptr;
}

}  // namespace

const std::array<DrugEntry, kClinicalDrugCount>& clinical_drug_library() {
  static const std::array<DrugEntry, kClinicalDrugCount> lib = calibrate_library();
  return lib;
}

const std::array<PushEntry, kClinicalPushCount>& clinical_push_library() {
  static const std::array<PushEntry, kClinicalPushCount> box = calibrate_pushes();
  return box;
}

const DrugEntry* find_clinical_drug(std::string_view name) { return find_in(clinical_drug_library(), name); }
const PushEntry* find_clinical_push(std::string_view name) { return find_in(clinical_push_library(), name); }

const DrugEntry* find_blood_product(std::string_view name) { return find_in(BLOOD_PRODUCTS, name); }

BloodContent blood_content(std::string_view drug) {
  for (const Content& c : CONTENTS)
    if (c.name == drug) return c.content;
  return {};
}

bool is_blood_product(std::string_view drug) { return find_in(BLOOD_PRODUCTS, drug) != nullptr; }

json clinical_drug_catalog() {
  json rows = drug_catalog();
  for (const DrugEntry& e : BLOOD_PRODUCTS) rows.push_back(drug_catalog_row(e));
  return rows;
}

json clinical_push_catalog() {
  json rows = json::array();
  for (const PushEntry& e : PUSH_LIBRARY) {
    rows.push_back(push_catalog_row(e, find_drug(e.name)));
    if (e.name == kAdenosineAfter) rows.push_back(push_catalog_row(ADENOSINE_PUSH, &ADENOSINE_DRUG));
  }
  for (const PushEntry& e : RESCUE_PUSHES) rows.push_back(push_catalog_row(e, find_in(RESCUE_DRUGS, e.name)));
  for (const PushEntry& e : BLOOD_PUSHES) rows.push_back(push_catalog_row(e, find_blood_product(e.name)));
  return rows;
}

}  // namespace tarnwell
