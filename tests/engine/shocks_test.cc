// Shocks: the energies the defibrillator offers, then synchronised and unsynchronised shocks on
// small cases, their outcomes by rhythm and what they do to the pressure.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/heart_fixture.h"
#include "engine/rhythm.h"

namespace tarnwell {
namespace {

using testing::make_engine;
using testing::started;
using testing::Strings;
using testing::tail;
using testing::therapy;
using testing::vital;

// A request is rounded to a whole number, ties to even, and then moved to the nearest energy on
// offer, ties to the lower one. So 110.5 becomes 110, midway between 100 and 120, and gives 100,
// while 111.5 becomes 112 and gives 120. Requests outside the range end at the lowest or highest
// setting. Input that is not a finite number takes the default, 120 J for cardioversion and 200 J
// for defibrillation; that is why infinity and 1e300 give different cardioversion results.
TEST(Energies, SnappedToWhatTheDefibrillatorOffers) {
  struct Case {
    const char* name;
    json energy;
    int cardioversion;
    int defibrillation;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"allowed stays", 150, 150, 150},
      {"75 between 50 and 100: the lower", 75, 50, 120},
      {"110", 110, 100, 120},
      {"110.5 rounds to 110 (ties to even)", 110.5, 100, 120},
      {"111.5 rounds to 112", 111.5, 120, 120},
      {"135: the lower of two", 135, 120, 120},
      {"175", 175, 150, 150},
      {"1000", 1000, 200, 200},
      {"0", 0, 50, 120},
      {"negative", -30, 50, 120},
      {"huge", 1e300, 200, 200},
      {"numeric text", " 100 ", 100, 120},
      {"true is 1", true, 50, 120},
      {"text that is no number", "max", 120, 200},
      {"null", nullptr, 120, 200},
      {"a list", json::array({150}), 120, 200},
      {"infinity", inf, 120, 200},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snap_joules(c.energy, CARDIOVERSION_ENERGIES, CARDIOVERSION_DEFAULT_J), c.cardioversion) << c.name;
    EXPECT_EQ(snap_joules(c.energy, DEFIBRILLATION_ENERGIES, DEFIBRILLATION_DEFAULT_J), c.defibrillation) << c.name;
  }
}

// One shock and what it should leave behind. The d_ fields are changes from just before the shock,
// not final values, and energy is the request before snapping, so 75 appears as 50 J in the
// message. The message must match the last log line exactly.
struct ShockCase {
  const char* name;
  const char* rhythm;
  json patient;  // over hr 80, 120/70, GCS 15, K 4
  bool vented;
  int energy;
  const char* message;
  double d_sbp;
  double d_dbp;
  double d_untreated_map;  // from 60
  const char* label_after;
};

// Gives one shock and compares the patient on either side of it. The untreated targets start at 60
// for pressure and 150 for rate, far enough from the converted values to show a change, and the
// maximum of 64 lies close enough to cut off a rise.
void run_shock(const ShockCase& c, bool defib) {
  json physiology = {{"untreated_map_target", 60}, {"untreated_hr_target", 150}, {"map_target_max", 64}};
  auto e = started(c.patient, physiology, c.rhythm);
  // A ventilated patient does not count as awake, even at GCS 15, which removes both the remark
  // and the stun for being awake.
  if (c.vented) e->set_vent({{"on", true}});
  e->set_pads(true);
  // Taken after the ventilator and pads are set, so the differences below belong to the shock
  // alone.
  json before = e->state_snapshot()["patient"];
  if (defib) e->defibrillate(c.energy);
  else e->cardiovert(c.energy);
  json after = e->state_snapshot()["patient"];
  json in = e->inspect();
  EXPECT_EQ(e->event_log_copy().back(), c.message) << c.name;
  EXPECT_NEAR(after["sbp"].get<double>() - before["sbp"].get<double>(), c.d_sbp, 1e-9) << c.name;
  EXPECT_NEAR(after["dbp"].get<double>() - before["dbp"].get<double>(), c.d_dbp, 1e-9) << c.name;
  EXPECT_NEAR(in["untreated_map_target"].get<double>() - 60, c.d_untreated_map, 1e-9) << c.name;
  EXPECT_EQ(in["ecg_label"], c.label_after) << c.name;
  // The override is set to NSR by a conversion, not by loading a sinus rhythm. A converted patient
  // must also lose the fast untreated rate, or later ticks would drive him back toward 150; the
  // target becomes 94.
  bool converted = in["rhythm_override"] == "NSR";
  if (converted) {
    EXPECT_LE(after["hr"].get<double>(), 98) << c.name;
    EXPECT_EQ(in["untreated_hr_target"], 94.0) << c.name;
  }
  // The attempt is recorded as a rate treatment whether or not the rhythm converts.
  EXPECT_EQ(in["hr_treatments"][0]["what"], defib ? "Defibrillation" : "Cardioversion") << c.name;
}

// A stun of n lowers the systolic pressure by n + 4, the diastolic by 0.6 n and the untreated MAP
// target by n, so a stun of 8 gives -12, -4.8 and -8. Converting helps a patient with a poor
// pressure, here 85/55 with a MAP of 65, by 10 and 6; the target rises just 4 because it meets the
// maximum of 64. At 120/60 the MAP is 80 and conversion costs a stun of 14. VT at 100/55 changes
// neither way.
TEST(Shocks, CardioversionOutcomes) {
  const json awake_af = {{"hr", 140}};
  const json unstable = {{"hr", 150}, {"sbp", 85}, {"dbp", 55}};
  const json perfusing = {{"hr", 150}, {"sbp", 120}, {"dbp", 60}};
  // High potassium outranks the loaded rhythm: VT with potassium at 8.5 is treated as a sine wave
  // and refused as a target for cardioversion.
  const ShockCase cases[] = {
      {"af under 120 J, awake: stun 8", "Atrial fibrillation", awake_af, false, 100,
       "Sync 100 J — no conversion. Atrial fibrillation usually needs 120 J or more. He is awake.", -12, -4.8, -8,
       "A-fib"},
      {"af under 120 J, sedated", "Atrial fibrillation", awake_af, true, 75,
       "Sync 50 J — no conversion. Atrial fibrillation usually needs 120 J or more.", 0, 0, 0, "A-fib"},
      {"af unstable: helped, target not above the maximum", "Atrial fibrillation", unstable, false, 120,
       "Sync 120 J — converted to sinus. Rate came down. He is awake.", 10, 6, 4, "NSR"},
      {"af perfusing: stun 14", "Atrial flutter", perfusing, false, 200,
       "Sync 200 J — converted, and the pressure fell. He was still perfusing. He is awake.", -18, -8.4, -14,
       "NSR"},
      {"svt at 50 J, unstable", "SVT", unstable, true, 50, "Sync 50 J — SVT converted to sinus.", 10, 6, 4, "NSR"},
      {"svt perfusing", "SVT", perfusing, false, 50, "Sync 50 J — SVT converted to sinus. He is awake.", -18, -8.4,
       -14, "NSR"},
      {"vt under 100 J", "VT", {{"hr", 170}, {"sbp", 100}, {"dbp", 55}}, false, 50,
       "Sync 50 J — VT did not convert.", 0, 0, 0, "VT"},
      {"vt with a pressure: no change", "VT", {{"hr", 170}, {"sbp", 100}, {"dbp", 55}}, false, 100,
       "Sync 100 J — VT converted to sinus.", 0, 0, 0, "NSR"},
      {"vt unstable: helped", "VT", unstable, false, 150, "Sync 150 J — VT converted to sinus.", 10, 6, 4, "NSR"},
      {"vf", "VF", {{"hr", 30}, {"sbp", 50}, {"dbp", 20}, {"gcs", 3}}, false, 200,
       "Sync 200 J — synchronization will not fire on VF. Defibrillate.", 0, 0, 0, "VF"},
      {"sine wave", "VT", {{"k_meq", 8.5}}, false, 120,
       "Sync 120 J — not a tachyarrhythmia. A shock will not fix a metabolic or bradycardic rhythm.", 0, 0, 0,
       "sine wave"},
      {"wide and slow", "NSR", {{"k_meq", 7.0}, {"hr", 50}}, false, 120,
       "Sync 120 J — not a tachyarrhythmia. A shock will not fix a metabolic or bradycardic rhythm.", 0, 0, 0,
       "wide QRS"},
      {"brady", "Sinus bradycardia", {{"hr", 40}}, false, 120,
       "Sync 120 J — bradycardia is not a cardioversion rhythm. Pace if he is unstable.", 0, 0, 0, "Sinus brady"},
      {"sinus, awake: stun 8", "Sinus tachycardia", {}, false, 120,
       "Sync 120 J — sinus rhythm. Nothing to cardiovert. He is awake.", -12, -4.8, -8, "Sinus tach"},
      {"sinus, GCS 12", "NSR", {{"gcs", 12}}, false, 120, "Sync 120 J — sinus rhythm. Nothing to cardiovert.", 0, 0,
       0, "NSR"},
  };
  for (const ShockCase& c : cases) run_shock(c, false);
}

// Return of circulation sets the pressure to 96/58 whatever it was: 50 + 46 and 65 + 31 both give
// 96, 25 + 33 and 40 + 18 both give 58. The untreated MAP target goes to 68, past the maximum of
// 64 that holds for a cardioversion. A patient with a pulse takes a stun of 16 instead and keeps
// his rhythm. VT falls on either side of this line: 65/40 with GCS 3 is pulseless, 75/45 is not.
TEST(Shocks, DefibrillationOutcomes) {
  const json arrest = {{"hr", 40}, {"sbp", 50}, {"dbp", 25}, {"gcs", 3}};
  const ShockCase cases[] = {
      {"vf at 120 J", "Ventricular fibrillation", arrest, false, 120, "Defib 120 J — no conversion. Charge higher.", 0,
       0, 0, "VF"},
      {"vf at 150 J: pulse back", "Ventricular fibrillation", arrest, false, 150,
       "Defib 150 J — organized rhythm back. He has a pulse.", 46, 33, 8, "NSR"},
      {"pulseless vt", "VT", {{"hr", 180}, {"sbp", 65}, {"dbp", 40}, {"gcs", 3}}, false, 200,
       "Defib 200 J — organized rhythm back. He has a pulse.", 31, 18, 8, "NSR"},
      {"vt with a pulse: stun 16", "VT", {{"hr", 180}, {"sbp", 75}, {"dbp", 45}}, true, 200,
       "Defib 200 J — unsynchronized shock on a perfusing rhythm. He had a pulse.", -20, -9.6, -16, "VT"},
      {"sinus, awake", "NSR", {}, false, 175,
       "Defib 150 J — unsynchronized shock on a perfusing rhythm. He is awake and he felt it.", -20, -9.6, -16, "NSR"},
      {"sine wave", "VF", {{"k_meq", 9}}, false, 200,
       "Defib 200 J — not a shockable rhythm. Sine wave and slow wide complex are not VF.", 0, 0, 0, "sine wave"},
  };
  for (const ShockCase& c : cases) run_shock(c, true);
}

// The rate is clamped, not replaced: 40 rises to 88, 180 falls to 98 and 92 passes through
// unchanged. The MAP target is 68 in each case.
TEST(Shocks, AfterReturnOfCirculationTheRateLiesBetween88And98) {
  for (auto [hr_before, hr_after] : {std::pair{40.0, 88.0}, {180.0, 98.0}, {92.0, 92.0}}) {
    auto e = started({{"hr", hr_before}, {"sbp", 50}, {"dbp", 25}, {"gcs", 3}}, {}, "VF");
    e->set_pads(true);
    e->defibrillate(200);
    EXPECT_EQ(vital(e, "hr"), hr_after) << hr_before;
    EXPECT_EQ(e->inspect()["untreated_map_target"], 68.0);
  }
}

// The energy is snapped before the pads are checked, so a refused shock still names the setting:
// "110.5" gives 100 J and "lots" falls back to 200 J.
TEST(Shocks, PadsOffAndRepeatedShocks) {
  auto e = started({}, {{"untreated_map_target", 45}, {"map_target_min", 40}}, "Atrial fibrillation");
  e->cardiovert("110.5");
  e->defibrillate("lots");
  EXPECT_EQ(tail(e->event_log_copy(), 2),
            (Strings{"Sync cardioversion 100 J — pads are not on", "Defibrillation 200 J — pads are not on"}));
  json in = e->inspect();
  // Both refused attempts count as rate treatments, yet the pressure stays at 120 because no
  // current was delivered.
  EXPECT_EQ(in["hr_treatments"].size(), 2u);
  EXPECT_EQ(in["hr_treatments"][1]["what"], "Defibrillation");
  EXPECT_EQ(vital(e, "sbp"), 120);

  // With the pads on, the first shock converts at a stun of 14. That would take the untreated
  // target from 45 to 31, so it is held at the minimum of 40, and the second stun of 8 cannot move
  // it further.
  e->set_pads(true);
  e->cardiovert(150);
  EXPECT_EQ(e->event_log_copy().back(),
            "Sync 150 J — converted, and the pressure fell. He was still perfusing. He is awake.");
  // Converted for good: the next cardioversion finds sinus rhythm, and the stun stops at the floor.
  e->cardiovert(150);
  EXPECT_EQ(e->event_log_copy().back(), "Sync 150 J — sinus rhythm. Nothing to cardiovert. He is awake.");
  EXPECT_EQ(e->inspect()["untreated_map_target"], 40.0);
  EXPECT_EQ(e->inspect()["rhythm_kind"], "sinus");
}

}  // namespace
}  // namespace tarnwell
