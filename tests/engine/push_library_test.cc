/*
 * Checks the table of push-dose drugs in three ways: its rows and lookup, the effect level
 * computed from a dose, and the catalog built from it as json. The table is the one source for the
 * other two, so a dose is scaled by the row's own factor and the catalog lists the rows in table
 * order. Names tie each row to the general drug library as well, and they match only in exact
 * spelling and case. Several checks address catalog rows by position, so inserting or moving a row
 * means updating those numbers.
 */
#include "engine/push_library.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/drugs.h"

namespace tarnwell {
namespace {

TEST(PushLibrary, RowsAndLookup) {
  ASSERT_EQ(PUSH_LIBRARY.size(), 23u);
  EXPECT_EQ(PUSH_LIBRARY.front().name, "Epinephrine");
  EXPECT_EQ(PUSH_LIBRARY.back().name, "Magnesium Sulfate");
  for (const PushEntry& e : PUSH_LIBRARY) {
    EXPECT_NE(find_drug(e.name), nullptr) << e.name;  // effects and timing come from there
    // Comparing addresses shows that the lookup returns the table's own row and not a copy. Two
    // rows with one name would also fail here, as a lookup can give only one of them.
    EXPECT_EQ(find_push(e.name), &e) << e.name;
    EXPECT_LE(e.min, e.dflt) << e.name;
    EXPECT_LE(e.dflt, e.max) << e.name;
  }
  EXPECT_EQ(find_push("Norepinephrine"), nullptr);
  EXPECT_EQ(find_push("Adenosine"), nullptr);  // the clinical layer's
  EXPECT_EQ(find_push("epinephrine"), nullptr);
  EXPECT_EQ(find_push(""), nullptr);

  struct Case {
    const char* drug;
    const char* unit;
    double min, max, step, effect_per;
    bool per_kg;
  };
  const Case cases[] = {
      {"Epinephrine", "mcg", 1, 100, 1, 0.52, true},
      {"Midazolam", "mg", 0.5, 10, 0.5, 600, true},
      {"Etomidate", "mg", 5, 80, 1, 3.3, true},
      {"Vecuronium", "mg", 2, 40, 1, 20, true},
      {"Hydromorphone", "mg", 0.2, 4, 0.1, 2, false},
      {"Lidocaine", "mg", 20, 150, 10, 0.015, false},
      {"Calcium Gluconate", "g", 1, 3, 1, 0.7, false},
      {"Sodium Bicarbonate", "mEq", 10, 100, 5, 0.6, false},
      {"D50W", "g", 5, 50, 2.5, 1, false},
      {"Insulin", "units", 1, 20, 1, 0.15, false},
  };
  for (const Case& c : cases) {
    const PushEntry* e = find_push(c.drug);
    // Stops the test on a missing drug, because the lines below read through the pointer.
    ASSERT_NE(e, nullptr) << c.drug;
    EXPECT_EQ(e->unit, c.unit) << c.drug;
    EXPECT_EQ(e->min, c.min) << c.drug;
    EXPECT_EQ(e->max, c.max) << c.drug;
    EXPECT_EQ(e->step, c.step) << c.drug;
    EXPECT_EQ(e->effect_per, c.effect_per) << c.drug;
    EXPECT_EQ(e->per_kg, c.per_kg) << c.drug;
  }
  EXPECT_EQ(find_push("Succinylcholine")->k_per_mg_kg, 0.2);
  int with_potassium = 0;
  // Each comparison adds 0 or 1, so the sum counts the rows that carry a potassium effect.
  // Succinylcholine, checked just above, has to be the only one.
  for (const PushEntry& e : PUSH_LIBRARY) with_potassium += e.k_per_mg_kg != 0;
  EXPECT_EQ(with_potassium, 1);
}

TEST(PushLibrary, EffectLevel) {
  struct Case {
    const char* drug;
    json dose;
    double weight_kg;
    double level;
  };
  // For a drug dosed per kg the level is dose / weight * effect_per: epinephrine 10 mcg at 80 kg
  // gives 0.125 * 0.52 = 0.065. Otherwise the weight drops out, as with lidocaine 100 * 0.015 =
  // 1.5. Doses arrive as json, so text holding a number is accepted with spaces around it, while
  // words, null, zero, negative doses and unknown drugs give level 0 and no error.
  const Case cases[] = {
      {"Epinephrine", 10, 80, 0.065},
      {"Phenylephrine", 100, 80, 77.5},
      {"Fentanyl", 50, 80, 1.5},
      {"Succinylcholine", 120, 80, 1.5},
      {"Morphine", 4, 80, 4},
      {"Calcium Chloride", 1, 80, 1},
      {"Lidocaine", 100, 80, 1.5},
      {"Morphine", 4, 0, 4},          // not per kg: the weight does not matter
      {"Epinephrine", 10, 1, 5.2},    // weights below 1 kg count as 1 kg
      {"Epinephrine", 10, 0.5, 5.2},
      {"Epinephrine", 10, 0, 5.2},
      {"Epinephrine", 10, -80, 5.2},
      {"Epinephrine", " 10 ", 80, 0.065},
      {"Epinephrine", "ten", 80, 0},
      {"Epinephrine", nullptr, 80, 0},
      {"Epinephrine", 0, 80, 0},
      {"Epinephrine", -10, 80, 0},
      {"Norepinephrine", 10, 80, 0},  // not in the push box
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(push_effect_level(c.drug, c.dose, c.weight_kg), c.level)
        << c.drug << " " << c.dose.dump() << " at " << c.weight_kg << " kg";
  }
  // NaN compares false with every number, so a bare test for weight < 1 would let it through into
  // the level. It has to end at the 1 kg floor like the low weights: 10 * 0.52 = 5.2.
  EXPECT_DOUBLE_EQ(push_effect_level("Epinephrine", 10, std::nan("")), 5.2);
}

TEST(PushCatalog, Shape) {
  const json catalog = push_catalog();
  ASSERT_EQ(catalog.size(), 23u);
  for (size_t i = 0; i < catalog.size(); ++i) EXPECT_EQ(catalog[i]["name"], PUSH_LIBRARY[i].name);

  std::vector<std::string> keys;
  for (auto it = catalog[0].begin(); it != catalog[0].end(); ++it) keys.push_back(it.key());
  // Key order is part of the check, since comparing two json objects by value would not
  // necessarily show a change of order.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "group", "unit", "presets", "default", "min",
                                            "max", "step", "hint", "rsi", "mg_per_kg",
                                            "default_mg_kg", "concentration", "conc_unit",
                                            "dose_unit", "limits", "limits_text"}));
  // The full text pins the spelling as well as the values: whole numbers are written as doubles
  // (5.0), an absent mg/kg default is null, and an absent mg/kg list is an empty array.
  EXPECT_EQ(catalog[0].dump(),
            R"({"name":"Epinephrine","group":"Push-dose pressors","unit":"mcg",)"
            R"("presets":[5.0,10.0,20.0],"default":10.0,"min":1.0,"max":100.0,"step":1.0,)"
            R"("hint":"Push-dose epinephrine. Usual syringe is 10 mcg/mL.","rsi":"",)"
            R"("mg_per_kg":[],"default_mg_kg":null,"concentration":4.0,)"
            R"("conc_unit":"mcg/mL","dose_unit":"mcg/kg/min",)"
            R"("limits":{"soft":20.0,"hard":50.0},"limits_text":"Limits: soft 20 · hard 50 mcg"})");

  const json& sux = catalog[8];
  ASSERT_EQ(sux["name"], "Succinylcholine");
  EXPECT_EQ(sux["presets"], json({100.0, 150.0}));
  EXPECT_EQ(sux["default"], 120.0);  // not one of the presets
  EXPECT_EQ(sux["rsi"], "paralytic");
  EXPECT_EQ(sux["mg_per_kg"], json({1.0, 1.5, 2.0}));
  EXPECT_EQ(sux["default_mg_kg"], 1.5);
  EXPECT_EQ(sux["hint"], "Short block. Raises potassium.");
  EXPECT_EQ(sux["concentration"], 20.0);
  EXPECT_EQ(sux["dose_unit"], "mg");
  // The potassium factor is used by the engine's table only and is not passed on in the catalog.
  EXPECT_FALSE(sux.contains("k_per_mg_kg"));

  struct Case {
    size_t row;
    const char* key;
    json value;
  };
  const Case cases[] = {
      {5, "name", "Etomidate"},
      {5, "mg_per_kg", {0.2, 0.3, 0.4}},
      {5, "default_mg_kg", 0.3},
      {9, "mg_per_kg", {0.08, 0.1, 0.15}},
      {9, "hint", "Slower onset. Does not sedate."},
      {4, "rsi", "induction"},
      {4, "group", "Sedation / analgesia"},
      {6, "presets", {80.0, 120.0, 160.0}},
      {11, "name", "Hydromorphone"},
      {11, "step", 0.1},
      {11, "hint", ""},
      {13, "presets", {150.0, 300.0}},
      {14, "name", "Lidocaine"},
      {17, "name", "Calcium Chloride"},
      {17, "conc_unit", "mg/mL"},
      {17, "dose_unit", "g/hr"},
      {20, "presets", {12.5, 25.0}},
      {20, "hint", "One amp of D50 is 25 g."},
      {21, "group", "Metabolic"},
      {21, "concentration", 1.0},
      {21, "conc_unit", "units/mL"},
  };
  // Rows are found by index, so the drug's name goes into the failure message to show which row
  // was really read.
  for (const Case& c : cases)
    EXPECT_EQ(catalog[c.row][c.key], c.value) << catalog[c.row]["name"] << " " << c.key;
}

}  // namespace
}  // namespace tarnwell
