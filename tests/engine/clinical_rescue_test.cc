// The rescue pushes of the clinical layer (atropine, naloxone, glucagon): each measured against
// the same patient without it, and none of them offered to a case without the layer.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "engine/clinical/clinical_drugs.h"
#include "engine/push_library.h"

namespace tarnwell {
namespace {

using testing::make_engine;

// Starts an automatic case with an untreated MAP of 90 and heart rate of 88. Entries in
// `physiology` are copied over those defaults, so a row that sets `untreated_hr_target` to 46
// replaces the 88. A row may leave `physiology` or `patient` as `{}`, which is a null json: the
// loop then finds nothing to copy, and the patient is turned into an empty object. `pumps` has no
// such conversion, so callers pass a real array.
std::shared_ptr<TickEngine> rescue_engine(bool clinical, const json& physiology, const json& patient, const json& pumps) {
  json ph = {{"untreated_map_target", 90}, {"untreated_hr_target", 88}};
  for (auto it = physiology.begin(); it != physiology.end(); ++it) ph[it.key()] = it.value();
  auto e = make_engine({{"mode", "auto"},
                        {"clinical_layer", clinical},
                        {"physiology", ph},
                        {"starting_patient", patient.is_null() ? json::object() : patient},
                        {"starting_pumps", pumps}});
  e->start();
  return e;
}

// Reads one number from the patient snapshot. "map" is worked out from the two pressures as
// diastolic plus a third of the difference, so 120/75 gives 90. Any other key has to exist in the
// snapshot, because indexing a const json does not create a missing one.
double field(const std::shared_ptr<TickEngine>& e, const std::string& key) {
  const json p = e->state_snapshot()["patient"];
  if (key == "map") return p["dbp"].get<double>() + (p["sbp"].get<double>() - p["dbp"].get<double>()) / 3;
  return p[key].get<double>();
}

struct Push {
  std::string drug;
  double dose;
};

TEST(ClinicalRescue, EachPushAgainstTheSamePatientWithoutIt) {
  // Esmolol 100 mcg/kg/min at 80 kg: 48 mL/hr of 10 mg/mL.
  const json esmolol = json::array({testing::pump("pump1", "Esmolol", 48)});
  // One patient and the change expected from one push. `low` and `high` are signed bounds, so a
  // push that should have no effect gets a narrow band around zero, such as -1 to 1 beats.
  // `minutes` counts from the push itself, not from the start of the case.
  struct Row {
    std::string name;
    json physiology, patient, pumps;
    std::vector<Push> before;  // given to both twins
    Push push;                 // given to one
    int minutes;
    std::string key;
    double low, high;          // the twin with the push minus the one without
  } rows[] = {
      {"atropine speeds a sinus bradycardia", {{"untreated_hr_target", 46}}, {{"hr", 46}}, json::array(), {},
       {"Atropine", 1}, 2, "hr", 15, 40},
      {"atropine does nothing for the wide, slow rhythm of hyperkalaemia", {{"untreated_hr_target", 40}},
       {{"hr", 40}, {"k_meq", 7.6}}, json::array(), {}, {"Atropine", 1}, 3, "hr", -1, 1},
      {"glucagon alone: a modest rise", {}, {}, json::array(), {}, {"Glucagon", 3}, 3, "hr", 1, 8},
      {"glucagon gives back a beta-blocker's slowing", {}, {}, esmolol, {}, {"Glucagon", 3}, 3, "hr", 12, 30},
      {"glucagon gives back a beta-blocker's pressure", {}, {}, esmolol, {}, {"Glucagon", 3}, 3, "map", 2, 25},
      {"naloxone brings the opioid's breathing back", {}, {{"rr", 16}}, json::array(), {{"Fentanyl", 100}},
       {"Naloxone", 0.4}, 3, "rr", 5, 20},
      {"naloxone brings the opioid's consciousness back", {}, {{"gcs", 15}}, json::array(),
       {{"Fentanyl", 200}}, {"Naloxone", 0.4}, 3, "gcs", 1, 8},
      {"a large naloxone dose brings the pain back", {}, {{"pain", 8}}, json::array(), {{"Fentanyl", 100}},
       {"Naloxone", 2}, 5, "pain", 1.5, 8},
      {"and the pain's heart rate with it", {}, {{"pain", 8}}, json::array(), {{"Fentanyl", 100}},
       {"Naloxone", 2}, 5, "hr", 2, 30},
      {"naloxone without an opioid does nothing", {}, {}, json::array(), {}, {"Naloxone", 0.4}, 3, "rr", -0.5, 0.5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The twins get the same inputs and are ticked in step from here on, so whatever the case does
    // by itself cancels out in the subtraction.
    auto with = rescue_engine(true, r.physiology, r.patient, r.pumps);
    auto without = rescue_engine(true, r.physiology, r.patient, r.pumps);
    // Both twins settle on the infusion first, so the difference is the push alone.
    for (int i = 0; i < 10; ++i) {
      with->tick();
      without->tick();
    }
    for (const Push& b : r.before) {
      with->push_dose(b.drug, b.dose);
      without->push_dose(b.drug, b.dose);
    }
    // The earlier drugs, such as fentanyl, get three minutes to act before their antidote. Rows
    // with nothing in `before` wait as well, so the tested push comes after minute 13 in each row.
    for (int i = 0; i < 3; ++i) {
      with->tick();
      without->tick();
    }
    with->push_dose(r.push.drug, r.push.dose);
    // `rfind` with position 0 tests for a prefix. A refused push would leave the twins identical,
    // and the rows that expect no effect would then pass without testing anything, so the log must
    // show that the push was given.
    ASSERT_EQ(with->event_log_copy().back().rfind("IV push — " + r.push.drug, 0), 0u) << with->event_log_copy().back();
    for (int i = 0; i < r.minutes; ++i) {
      with->tick();
      without->tick();
    }
    const double delta = field(with, r.key) - field(without, r.key);
    EXPECT_GE(delta, r.low);
    EXPECT_LE(delta, r.high);
  }
}

// Naloxone's block outlasts a few minutes but not the long opioids: strong at its peak, mostly
// gone by an hour and a half, as the why view reads it.
TEST(ClinicalRescue, NaloxoneWearsOffAndTheWhyViewSaysSo) {
  auto e = rescue_engine(true, json::object(), json::object(), json::array());
  e->push_dose("Naloxone", 0.4);
  // Returns the value of the first naloxone line in the why view, or -1 if there is none. The -1
  // would satisfy the final upper bound of 0.5, which is why the check above zero comes with it.
  auto block = [&]() {
    const json why = e->physiology_why();
    for (const json& line : why["circulation_clinical"])
      if (line["source"] == "naloxone") return line["value"].get<double>();
    return -1.0;
  };
  e->tick();
  EXPECT_GE(block(), 0.85);
  // With the tick above, this reads the block 91 minutes after the push.
  for (int i = 0; i < 90; ++i) e->tick();
  EXPECT_GT(block(), 0);
  EXPECT_LE(block(), 0.5);
}

TEST(ClinicalRescue, OfferedOnlyWithTheLayer) {
  for (const Push& p : std::vector<Push>{{"Atropine", 1}, {"Naloxone", 0.4}, {"Glucagon", 3}, {"Adenosine", 6}}) {
    SCOPED_TRACE(p.drug);
    EXPECT_EQ(find_push(p.drug), nullptr);
    ASSERT_NE(find_clinical_push(p.drug), nullptr);
    auto off = rescue_engine(false, json::object(), json::object(), json::array());
    off->push_dose(p.drug, p.dose);
    EXPECT_EQ(off->event_log_copy().back(), "That med is not in the push-dose box");
    auto on = rescue_engine(true, json::object(), json::object(), json::array());
    // Half a unit above the maximum draws the range message, which begins with the drug's name.
    // That shows the layer knows the drug and refuses only the amount, unlike the unknown-drug
    // message above.
    on->push_dose(p.drug, find_clinical_push(p.drug)->max + 0.5);
    EXPECT_EQ(on->event_log_copy().back().rfind(p.drug + " push must be", 0), 0u);
  }
}

}  // namespace
}  // namespace tarnwell
