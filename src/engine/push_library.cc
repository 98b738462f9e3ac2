/*
 * Holds the table of push drugs and turns its rows into what the engine and the page need. A dose
 * goes from a drug name, through a search of the table, to an effect level in the drug's native
 * unit. The page gets the same rows as json, each joined by name with its drug-library entry. The
 * table is constant and lives as long as the program, so a pointer to one of its rows stays valid.
 * The DrugTables bodies at the end pass lookups to the free functions, and a model may override
 * them.
 */
#include "engine/push_library.h"

#include <optional>

#include "engine/dose.h"
#include "engine/dose_limits.h"
#include "engine/drugs.h"

namespace tarnwell {

namespace {
// The group text reaches the page unchanged as a row's "group", so entries that belong together
// share one constant instead of repeating the spelling.
constexpr std::string_view kPressors = "Push-dose pressors";
constexpr std::string_view kSedation = "Sedation / analgesia";
constexpr std::string_view kRsi = "RSI";
constexpr std::string_view kCardiac = "Cardiac";
constexpr std::string_view kMetabolic = "Metabolic";
}  // namespace

// Amounts are totals in `unit`; `effect_per` turns one into an effect level in the native dose
// unit of the drug-library entry of the same name.
constexpr std::array<PushEntry, kPushCount> PUSH_LIBRARY = {{
    {.name = "Epinephrine", .group = kPressors, .unit = "mcg", .presets = {5, 10, 20},
     .dflt = 10, .min = 1, .max = 100, .step = 1, .per_kg = true,
     .soft_limit = 20, .hard_limit = 50, .effect_per = 0.52,
     .hint = "Push-dose epinephrine. Usual syringe is 10 mcg/mL."},
    {.name = "Phenylephrine", .group = kPressors, .unit = "mcg", .presets = {50, 100, 200},
     .dflt = 100, .min = 10, .max = 500, .step = 10, .per_kg = true,
     .soft_limit = 200, .hard_limit = 400, .effect_per = 62,
     .hint = "Push-dose phenylephrine. Usual syringe is 100 mcg/mL."},
    {.name = "Fentanyl", .group = kSedation, .unit = "mcg", .presets = {25, 50, 100},
     .dflt = 50, .min = 5, .max = 250, .step = 5, .per_kg = true,
     .soft_limit = 100, .hard_limit = 200, .effect_per = 2.4},
    {.name = "Midazolam", .group = kSedation, .unit = "mg", .presets = {1, 2, 5},
     .dflt = 2, .min = 0.5, .max = 10, .step = 0.5, .per_kg = true,
     .soft_limit = 5, .hard_limit = 10, .effect_per = 600},
    {.name = "Ketamine", .group = kSedation, .unit = "mg", .presets = {10, 25, 50},
     .dflt = 25, .min = 5, .max = 400, .step = 5, .per_kg = true,
     .soft_limit = 200, .hard_limit = 300, .effect_per = 1.5,
     .hint = "Pressure and drive hold up.", .rsi = "induction", .mg_per_kg = {1, 1.5, 2},
     .default_mg_kg = 1.5},
    {.name = "Etomidate", .group = kRsi, .unit = "mg", .presets = {20, 30},
     .dflt = 20, .min = 5, .max = 80, .step = 1, .per_kg = true,
     .soft_limit = 40, .hard_limit = 60, .effect_per = 3.3,
     .hint = "Pressure stays put.", .rsi = "induction", .mg_per_kg = {0.2, 0.3, 0.4},
     .default_mg_kg = 0.3},
    {.name = "Propofol", .group = kRsi, .unit = "mg", .presets = {80, 120, 160},
     .dflt = 120, .min = 10, .max = 400, .step = 10, .per_kg = true,
     .soft_limit = 200, .hard_limit = 300, .effect_per = 33,
     .hint = "Pressure will fall.", .rsi = "induction", .mg_per_kg = {1, 1.5, 2},
     .default_mg_kg = 1.5},
    {.name = "Rocuronium", .group = kRsi, .unit = "mg", .presets = {50, 100},
     .dflt = 100, .min = 10, .max = 250, .step = 5, .per_kg = true,
     .soft_limit = 150, .hard_limit = 200, .effect_per = 8,
     .hint = "Long block. Does not sedate.", .rsi = "paralytic", .mg_per_kg = {0.6, 1, 1.2},
     .default_mg_kg = 1.2},
    // The default of 120 mg is deliberately not one of the presets.
    {.name = "Succinylcholine", .group = kRsi, .unit = "mg", .presets = {100, 150},
     .dflt = 120, .min = 20, .max = 400, .step = 10, .per_kg = true,
     .soft_limit = 200, .hard_limit = 300, .effect_per = 1,
     .hint = "Short block. Raises potassium.", .rsi = "paralytic", .mg_per_kg = {1, 1.5, 2},
     .default_mg_kg = 1.5, .k_per_mg_kg = 0.2},
    {.name = "Vecuronium", .group = kRsi, .unit = "mg", .presets = {8, 10},
     .dflt = 10, .min = 2, .max = 40, .step = 1, .per_kg = true,
     .soft_limit = 15, .hard_limit = 20, .effect_per = 20,
     .hint = "Slower onset. Does not sedate.", .rsi = "paralytic",
     .mg_per_kg = {0.08, 0.1, 0.15}, .default_mg_kg = 0.1},
    {.name = "Morphine", .group = kSedation, .unit = "mg", .presets = {2, 4, 8},
     .dflt = 4, .min = 1, .max = 15, .step = 1, .per_kg = false,
     .soft_limit = 10, .hard_limit = 15, .effect_per = 1},
    {.name = "Hydromorphone", .group = kSedation, .unit = "mg", .presets = {0.5, 1, 2},
     .dflt = 0.5, .min = 0.2, .max = 4, .step = 0.1, .per_kg = false,
     .soft_limit = 2, .hard_limit = 4, .effect_per = 2},
    {.name = "Lorazepam", .group = kSedation, .unit = "mg", .presets = {1, 2, 4},
     .dflt = 1, .min = 0.5, .max = 8, .step = 0.5, .per_kg = false,
     .soft_limit = 4, .hard_limit = 8, .effect_per = 1},
    {.name = "Amiodarone", .group = kCardiac, .unit = "mg", .presets = {150, 300},
     .dflt = 150, .min = 50, .max = 300, .step = 50, .per_kg = false,
     .soft_limit = 150, .hard_limit = 300, .effect_per = 0.2},
    {.name = "Lidocaine", .group = kCardiac, .unit = "mg", .presets = {50, 100},
     .dflt = 100, .min = 20, .max = 150, .step = 10, .per_kg = false,
     .soft_limit = 100, .hard_limit = 150, .effect_per = 0.015},
    {.name = "Diltiazem", .group = kCardiac, .unit = "mg", .presets = {10, 20},
     .dflt = 10, .min = 5, .max = 25, .step = 5, .per_kg = false,
     .soft_limit = 20, .hard_limit = 25, .effect_per = 0.8},
    {.name = "Labetalol", .group = kCardiac, .unit = "mg", .presets = {10, 20},
     .dflt = 10, .min = 5, .max = 40, .step = 5, .per_kg = false,
     .soft_limit = 20, .hard_limit = 40, .effect_per = 0.1},
    {.name = "Calcium Chloride", .group = kMetabolic, .unit = "g", .presets = {0.5, 1},
     .dflt = 1, .min = 0.5, .max = 2, .step = 0.5, .per_kg = false,
     .soft_limit = 1, .hard_limit = 2, .effect_per = 1,
     .hint = "Stabilizes the membrane in hyperK. 1 g is the usual push."},
    {.name = "Calcium Gluconate", .group = kMetabolic, .unit = "g", .presets = {1, 2},
     .dflt = 2, .min = 1, .max = 3, .step = 1, .per_kg = false,
     .soft_limit = 2, .hard_limit = 3, .effect_per = 0.7},
    {.name = "Sodium Bicarbonate", .group = kMetabolic, .unit = "mEq", .presets = {25, 50},
     .dflt = 50, .min = 10, .max = 100, .step = 5, .per_kg = false,
     .soft_limit = 50, .hard_limit = 100, .effect_per = 0.6},
    {.name = "D50W", .group = kMetabolic, .unit = "g", .presets = {12.5, 25},
     .dflt = 25, .min = 5, .max = 50, .step = 2.5, .per_kg = false,
     .soft_limit = 25, .hard_limit = 50, .effect_per = 1,
     .hint = "One amp of D50 is 25 g."},
    {.name = "Insulin", .group = kMetabolic, .unit = "units", .presets = {5, 10},
     .dflt = 10, .min = 1, .max = 20, .step = 1, .per_kg = false,
     .soft_limit = 10, .hard_limit = 20, .effect_per = 0.15,
     .hint = "Shifts potassium. Have dextrose ready."},
    {.name = "Magnesium Sulfate", .group = kMetabolic, .unit = "g", .presets = {1, 2},
     .dflt = 2, .min = 1, .max = 4, .step = 1, .per_kg = false,
     .soft_limit = 2, .hard_limit = 4, .effect_per = 1.5},
}};

namespace {
// Quick picks and weight-based choices without their unused slots.
json used_slots(const std::array<double, 3>& slots) {
  // Starts as an array and not as a default json, which is null: a drug with no slots in use then
  // gives an empty list. Rocuronium's presets {50, 100} have a third slot of 0 and come out as
  // [50, 100].
  json list = json::array();
  for (double x : slots)
    if (x != 0) list.push_back(x);
  return list;
}
}  // namespace

// Walks the table in order and compares whole names, case included, so "epinephrine" does not find
// "Epinephrine". An unknown name gives nullptr, which callers must check.
const PushEntry* find_push(std::string_view name) {
  for (const PushEntry& e : PUSH_LIBRARY)
    if (e.name == name) return &e;
  return nullptr;
}

// An unknown drug gives 0, the same answer as a dose that does nothing, so the result alone cannot
// tell the two apart.
double push_effect_level(std::string_view drug, const json& dose, double weight_kg) {
  const PushEntry* entry = find_push(drug);
  return entry ? push_effect_level(*entry, dose, weight_kg) : 0;
}

// Weight matters only for per_kg entries. At 80 kg, 10 mcg of Epinephrine gives 10 / 80 * 0.52 =
// 0.065, and 2 mg of Midazolam gives 2 / 80 * 600 = 15. Morphine is not per_kg, so 4 mg gives 4 *
// 1 = 4 for any patient.
double push_effect_level(const PushEntry& entry, const json& dose, double weight_kg) {
  const std::optional<double> amount = parse_number(dose);
  // A dose that does not parse as a number counts as no push, and so does zero or a negative
  // amount; a level from here cannot pull an effect down.
  if (!amount || *amount <= 0) return 0;
  if (!entry.per_kg) return *amount * entry.effect_per;
  // The amount is a total, so it is divided by the weight first; effect_per is then per unit per
  // kg. The weight passes through floored_weight because it is the divisor.
  return *amount / floored_weight(weight_kg) * entry.effect_per;
}

// Builds the row from the push entry and fills three members from the drug-library entry, which
// may be null. The factors per_kg, effect_per and k_per_mg_kg stay out of the row, so a page
// cannot work out an effect level from it.
json push_catalog_row(const PushEntry& e, const DrugEntry* drug) {
  json row = json::object();
  row["name"] = e.name;
  // Both branches are string views, since the conditional needs one common type and the entry's
  // group is already a view.
  row["group"] = e.group.empty() ? std::string_view("Other") : e.group;
  row["unit"] = e.unit;
  row["presets"] = used_slots(e.presets);
  row["default"] = e.dflt;
  row["min"] = e.min;
  row["max"] = e.max;
  // A step left at 0 in the table is sent as 1, so the page never receives an increment of zero.
  row["step"] = e.step != 0 ? e.step : 1.0;
  row["hint"] = e.hint;
  row["rsi"] = e.rsi;
  row["mg_per_kg"] = used_slots(e.mg_per_kg);
  // In the table 0 means that there is no default per kg; null says so outright, where a 0 could
  // be read as a dose.
  row["default_mg_kg"] = e.default_mg_kg != 0 ? json(e.default_mg_kg) : json(nullptr);
  // Without a library entry the concentration is null, while the two units below are empty
  // strings: the members are present in every row, whatever the drug.
  row["concentration"] = drug ? json(drug->concentration) : json(nullptr);
  row["conc_unit"] = drug ? drug->unit : std::string_view();
  row["dose_unit"] = drug ? drug->dose_unit : std::string_view();
  // The limits go out twice, as data and as readable text, both made from the same entry so that
  // they agree.
  row["limits"] = push_limits_json(e);
  row["limits_text"] = push_limits_text(e);
  return row;
}

// Rows keep the table's order, so moving an entry in the table moves it in the page's box.
json push_catalog() {
  json rows = json::array();
  // This find_drug is the free function, so the catalog joins with the written library and not
  // with a model's own tables. The join is by name: an entry spelled differently in the two tables
  // would lose its concentration and units.
  for (const PushEntry& e : PUSH_LIBRARY) rows.push_back(push_catalog_row(e, find_drug(e.name)));
  return rows;
}

// The qualified name is needed. Inside the class a plain find_drug would mean this member again,
// and the call would never end. The same holds for find_push below.
const DrugEntry* DrugTables::find_drug(std::string_view name) const { return tarnwell::find_drug(name); }
// Returns a view of the library's own storage, so nothing is copied and a caller can read the
// entries but not change them.
std::span<const DrugEntry> DrugTables::drug_library() const { return DRUG_LIBRARY; }
const PushEntry* DrugTables::find_push(std::string_view name) const { return tarnwell::find_push(name); }

}  // namespace tarnwell
