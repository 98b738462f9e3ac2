// Rhythm labels: the label, threshold and kind tables as data; the 12-lead note the proctor gets
// when the label changes; and the clinical layer's heart and arrest. The pacer is in
// therapy_test.cc, the shocks in shocks_test.cc.
#include "engine/rhythm.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/heart_fixture.h"

namespace tarnwell {
namespace {

using testing::QuantileNoise;

using testing::make_engine;
using testing::started;
using testing::therapy;
using testing::vital;
using testing::Strings;
using testing::tail;

// A longer name has to be tried before a shorter one it contains: "Supraventricular tachycardia"
// holds "ventricular tach", and "Ventricular fibrillation" holds "fibrillation", so the wrong
// order would give VT and A-fib. The bare letters VF and VT count only when they are the whole
// text after trimming, in upper or lower case. That is why "vfx" and "vt storm" fall through to
// NSR.
TEST(RhythmLabels, MonitorRhythmFromTheScenarioText) {
  struct Case {
    const char* name;
    const char* text;
    const char* label;
  };
  const Case cases[] = {
      {"empty", "", "NSR"},
      {"ventricular fib wins over fibrillation", "Ventricular fibrillation", "VF"},
      {"vf alone", "  vF ", "VF"},
      {"vf inside a word", "vfx", "NSR"},
      {"atrial fibrillation", "Atrial fibrillation with RVR", "A-fib"},
      {"a-fib", "A-Fib", "A-fib"},
      {"afib", "afib", "A-fib"},
      {"flutter", "Atrial flutter 2:1", "A-flutter"},
      {"supraventricular wins over ventricular tach", "Supraventricular tachycardia", "SVT"},
      {"svt", "SVT", "SVT"},
      {"ventricular tach", "Monomorphic ventricular tachycardia", "VT"},
      {"vt alone", " Vt\t", "VT"},
      {"vt inside a longer text", "vt storm", "NSR"},
      {"brady wins over tach", "brady-tachy syndrome", "Sinus brady"},
      {"sinus brady", "Sinus bradycardia", "Sinus brady"},
      {"sinus tach", "Sinus tachycardia", "Sinus tach"},
      {"anything else", "Normal sinus rhythm", "NSR"},
  };
  for (const Case& c : cases) EXPECT_EQ(monitor_rhythm_label(c.text), c.label) << c.name;
}

TEST(RhythmLabels, PotassiumMorphologyAndCaptureThreshold) {
  struct Case {
    const char* name;
    double k;
    double membrane;
    const char* morphology;
    double threshold;
  };
  // Calcium protection lowers the potassium the ECG shows by 1.5 per unit, with the unit capped at
  // 1. So 9.0 with 1.2 reads as 7.5, "slow / wide"; without the cap it would be 7.2, "wide QRS".
  // The threshold looks at the protection a second time: from 7.3 it is 999 unless protection
  // reaches 0.45, and from 6.5 it is 130 unless protection reaches 0.35. Hence 8.5 with 0.45 still
  // looks "slow / wide" at 7.825 but has the normal threshold of 60.
  const Case cases[] = {
      {"normal", 5.4, 0, "", 60},
      {"peaked T from 5.5", 5.5, 0, "peaked T", 60},
      {"wide QRS from 6.5", 6.5, 0, "wide QRS", 130},
      {"slow / wide from 7.3", 7.3, 0, "slow / wide", 999},
      {"sine wave from 8.0", 8.0, 0, "sine wave", 999},
      {"calcium takes off 0.75", 7.0, 0.5, "peaked T", 60},
      {"a little calcium", 7.5, 0.3, "wide QRS", 130},
      {"too little calcium for the worst", 9.0, 0.4, "sine wave", 999},
      {"protection counts up to 1 for the morphology", 9.0, 1.2, "slow / wide", 60},
      {"0.44 keeps the first row", 8.5, 0.44, "slow / wide", 999},
      {"0.45 lifts both rows", 8.5, 0.45, "slow / wide", 60},
      {"0.34 keeps the second row", 7.2, 0.34, "wide QRS", 130},
      {"0.35 lifts the second row", 7.2, 0.35, "wide QRS", 60},
  };
  for (const Case& c : cases) {
    // Both functions take the effective potassium, not the measured one. The threshold needs the
    // protection as well, because its limits do not follow from the effective value alone.
    double eff = effective_potassium(c.k, c.membrane);
    EXPECT_EQ(k_morphology(eff), c.morphology) << c.name;
    EXPECT_EQ(capture_threshold(eff, c.membrane), c.threshold) << c.name;
  }
}

TEST(RhythmLabels, RhythmKind) {
  struct Case {
    const char* name;
    const char* morphology;
    bool paced;
    const char* rhythm;
    double hr;
    const char* kind;
  };
  // The order of the tests decides: sine wave first, then a wide complex with a slow rate, then
  // pacing, and the rhythm label last. A wide QRS at 58 is "wide_slow" even when paced, while at
  // 70 it is passed over and A-fib decides. For the sinus labels the limit is 55, not included:
  // 54.9 is "brady" and 55 is "sinus". The label "Sinus brady" stays "brady" at 58, above that
  // limit.
  const Case cases[] = {
      {"sine wave before everything", "sine wave", true, "VF", 120, "agonal"},
      {"wide and slow", "wide QRS", true, "VT", 58, "wide_slow"},
      {"slow / wide and slow", "slow / wide", false, "NSR", 40, "wide_slow"},
      {"wide but fast follows the rhythm", "wide QRS", false, "A-fib", 70, "af"},
      {"pacing before the rhythm", "", true, "VT", 70, "paced"},
      {"peaked T changes nothing", "peaked T", false, "SVT", 180, "svt"},
      {"vf", "", false, "VF", 30, "vf"},
      {"flutter is af", "", false, "A-flutter", 150, "af"},
      {"vt stays vt when slow", "", false, "VT", 40, "vt"},
      {"sinus brady", "", false, "Sinus brady", 58, "brady"},
      {"slow NSR is brady", "", false, "NSR", 50, "brady"},
      {"slow sinus tach is brady", "", false, "Sinus tach", 54.9, "brady"},
      {"55 is sinus", "", false, "NSR", 55, "sinus"},
      {"sinus tach", "", false, "Sinus tach", 120, "sinus"},
  };
  for (const Case& c : cases) EXPECT_EQ(rhythm_kind(c.morphology, c.paced, c.rhythm, c.hr), c.kind) << c.name;
}

// ---- Engine ----

TEST(EcgNote, WrittenAtTheTickAndAfterAShock) {
  // Potassium starts at 5.0 and drifts up by 0.3 a minute. The first tick brings 5.3, still under
  // the 5.5 where peaked T begins, so nothing is written; the second brings 5.6 and the note.
  auto e = started({{"k_meq", 5.0}}, {{"untreated_hr_target", 50}, {"drift_per_min", {{"k_meq", 0.3}}}});
  size_t notes = e->instructor_log_copy().size();
  e->wake();
  EXPECT_EQ(e->instructor_log_copy().size(), notes);
  e->wake();
  EXPECT_EQ(e->instructor_log_copy().back(),
            "ECG now peaked T (K 5.6) — student will see this on the next vital set / 12-lead");
  // A label that changes and changes back between two points of note is never reported.
  e->set_pads(true);
  e->set_pacing(true);
  e->set_pacing(false);
  // The count is taken after pacing has been switched on and off, so the lines those calls write
  // themselves are not mistaken for an ECG note.
  notes = e->instructor_log_copy().size();
  e->wake();
  EXPECT_EQ(e->instructor_log_copy().size(), notes);
  auto quiet = started({}, {{"untreated_hr_target", 50}});
  quiet->set_pads(true);
  quiet->set_pacing(true);
  // Capture is reported by the pacing call itself, but the label note waits for the tick. The
  // pacing line is therefore still the last one here, and only after the wake does the ECG note
  // follow it.
  EXPECT_EQ(quiet->instructor_log_copy().back(), "Pacing — capture at 70/min");
  quiet->wake();
  EXPECT_EQ(quiet->instructor_log_copy().back(),
            "ECG now Paced (K 4.0) — student will see this on the next vital set / 12-lead");
  quiet->take_vitals();
  EXPECT_EQ(quiet->state_snapshot()["vitals"]["ecg"], "Paced");
  EXPECT_TRUE(quiet->event_log_copy().back().ends_with("GCS 15  Paced"));

  auto af = started({{"sbp", 80}, {"dbp", 50}}, {}, "Atrial fibrillation");
  af->set_pads(true);
  af->cardiovert(200);
  // No tick runs between the shock and this check: the shock writes its own ECG note, and does so
  // after the line with its result. A change of that order would fail here.
  EXPECT_EQ(tail(af->instructor_log_copy(), 2),
            (Strings{"Sync 200 J — converted to sinus. Rate came down. He is awake.",
                     "ECG now NSR (K 4.0) — student will see this on the next vital set / 12-lead"}));
}

// ---- The clinical layer's heart ----

std::shared_ptr<TickEngine> layered(const json& patient, const char* rhythm, double draw = 0.5,
                                    const json& physiology = json::object()) {
  // Starts from a stable, awake patient and lets the caller's fields replace or add to the
  // defaults one by one. A case names only what matters to it; one that must not be awake has to
  // set the GCS itself.
  json p = {{"hr", 80}, {"sbp", 120}, {"dbp", 70}, {"gcs", 15}};
  for (auto it = patient.begin(); it != patient.end(); ++it) p[it.key()] = it.value();
  EngineOptions options;
  // The draw fixes the outcome of each chance: an event happens when its chance lies above the
  // draw. At 0.5 the likelier outcome is taken, and a low draw such as 0.04 lets even a 5 % chance
  // come true.
  options.noise = std::make_shared<QuantileNoise>(draw);
  auto e = make_engine({{"clinical_layer", true},
                        {"starting_patient", p},
                        {"physiology", physiology},
                        {"ecg_12lead", {{"rhythm", rhythm}}}},
                       options);
  e->start();
  return e;
}

TEST(HeartLayer, ShockSuccessRisesWithEnergyAndFallsWithMinutesInVf) {
  struct Case {
    const char* name;
    const char* rhythm;
    json patient;
    bool defib;
    int joules;
    double draw;
    int minutes_in_vf;  // ticks before the shock
    const char* message;
    const char* ecg;
  };
  // The GCS of 3 in both patients keeps the remark about feeling the shock out of the log. The
  // last case leaves the GCS at the default 15 to get that remark.
  const json arrest = {{"hr", 40}, {"sbp", 50}, {"dbp", 25}, {"gcs", 3}};
  const json fast = {{"hr", 170}, {"sbp", 100}, {"dbp", 60}, {"gcs", 3}};
  const char* pulse = "organized rhythm back. He has a pulse.";
  // Pairs of cases enclose each chance without fixing its exact value. For VF at a draw of 0.5,
  // 120 J fails and 150 J works, so the chance crosses one half between them. For SVT, 50 J works
  // at 0.5 and fails at 0.8, while 100 J still works at 0.8. A-fib needs more: 50 J fails at 0.5
  // and 120 J works.
  const Case cases[] = {
      {"vf 120 J mostly fails", "VF", arrest, true, 120, 0.5, 0, "Defib 120 J — still VF. Charge higher.", "VF"},
      {"vf 150 J mostly works", "VF", arrest, true, 150, 0.5, 0, pulse, "NSR"},
      {"vf 200 J can fail", "VF", arrest, true, 200, 0.96, 0,
       "Defib 200 J — still VF. Resume compressions and shock again.", "VF"},
      {"vf 200 J after 10 minutes", "VF", arrest, true, 200, 0.5, 10, pulse, "NSR"},
      {"vf 200 J after 20 minutes", "VF", arrest, true, 200, 0.5, 20,
       "Defib 200 J — still VF. Resume compressions and shock again.", "VF"},
      {"pulseless vt", "VT", {{"hr", 180}, {"sbp", 60}, {"dbp", 40}, {"gcs", 3}}, true, 150, 0.5, 0, pulse, "NSR"},
      {"svt 50 J mostly works", "SVT", fast, false, 50, 0.5, 0, "Sync 50 J — SVT converted to sinus.", "NSR"},
      {"svt 50 J can fail", "SVT", fast, false, 50, 0.8, 0, "Sync 50 J — SVT did not convert. Go up to the next energy.",
       "SVT"},
      {"svt 100 J", "SVT", fast, false, 100, 0.8, 0, "Sync 100 J — SVT converted to sinus.", "NSR"},
      {"flutter 50 J", "Atrial flutter", fast, false, 50, 0.5, 0, "Sync 50 J — A-flutter converted to sinus.", "NSR"},
      {"a-fib 50 J", "Atrial fibrillation", fast, false, 50, 0.5, 0,
       "Sync 50 J — A-fib did not convert. Go up to the next energy.", "A-fib"},
      {"a-fib 120 J", "Atrial fibrillation", fast, false, 120, 0.5, 0, "Sync 120 J — A-fib converted to sinus.", "NSR"},
      {"vt 50 J", "VT", fast, false, 50, 0.5, 0, "Sync 50 J — VT did not convert. Go up to the next energy.", "VT"},
      {"vt 100 J", "VT", fast, false, 100, 0.5, 0, "Sync 100 J — VT converted to sinus.", "NSR"},
      {"awake and failed: he felt it", "SVT", {{"hr", 170}}, false, 50, 0.8, 0,
       "Sync 50 J — SVT did not convert. Go up to the next energy. He is awake.", "SVT"},
  };
  for (const Case& c : cases) {
    auto e = layered(c.patient, c.rhythm, c.draw, {{"hemo_blend", 0}});
    // The minutes pass before the pads go on and without compressions, so they count in full
    // against the shock. At 200 J and a draw of 0.5, ten of them still leave a conversion and
    // twenty do not.
    for (int i = 0; i < c.minutes_in_vf; ++i) e->wake();
    e->set_pads(true);
    if (c.defib) e->defibrillate(c.joules);
    else e->cardiovert(c.joules);
    // The shock's own line; a shock he felt adds one after it.
    const Strings last = tail(e->event_log_copy(), 2);
    // Either of the last two lines may hold the message, because a patient who felt the shock gets
    // a further line after the result.
    EXPECT_TRUE(last[0].find(c.message) != std::string::npos || last[1].find(c.message) != std::string::npos)
        << c.name << ": " << last[0] << " / " << last[1];
    EXPECT_EQ(e->inspect()["ecg_label"], c.ecg) << c.name;
  }
}

TEST(HeartLayer, ConvertingALongAfibWithoutAnticoagulationMayThrowAClot) {
  struct Case {
    const char* name;
    // One draw decides both the conversion and the clot, so the draws stay at 0.5 or below, where
    // 120 J converts A-fib. A clot needs the draw to lie under the risk: 0.04 is under 0.05 at 72
    // hours but over 0.01 at 30 hours, where only 0.005 is low enough.
    double hours;
    bool anticoagulated;
    double draw;  // the quantile every chance is drawn at
    double chance;
    bool stroke;
  };
  // The embolic risk: 5 % from 48 hours, 1 % from 12, none before or with anticoagulation.
  const Case cases[] = {
      {"three days, unlucky", 72, false, 0.04, 0.05, true},
      {"three days, the likelier outcome", 72, false, 0.5, 0.05, false},
      {"a day and a half, unlucky for three days", 30, false, 0.04, 0.01, false},
      {"a day and a half, unlucky", 30, false, 0.005, 0.01, true},
      {"three days, anticoagulated", 72, true, 0.001, 0, false},
      {"six hours", 6, false, 0.001, 0, false},
  };
  for (const Case& c : cases) {
    EngineOptions options;
    options.noise = std::make_shared<QuantileNoise>(c.draw);
    auto e = make_engine({{"mode", "auto"},
                          {"clinical_layer", true},
                          {"starting_patient", {{"hr", 150}, {"sbp", 118}, {"dbp", 72}, {"gcs", 15}}},
                          {"physiology", {{"untreated_map_target", 87}, {"untreated_hr_target", 150},
                                          {"afib_hours", c.hours}, {"anticoagulated", c.anticoagulated}}},
                          {"ecg_12lead", {{"rhythm", "Atrial fibrillation"}}}},
                         options);
    e->start();
    // Read before the shock, while the patient is still in A-fib. The embolus entry has to be the
    // last of the clinical circulation list, and it is there even when the risk is 0.
    const json risk = e->physiology_why()["circulation_clinical"].back();
    EXPECT_EQ(risk["source"], "embolus") << c.name;
    EXPECT_DOUBLE_EQ(risk["value"].get<double>(), c.chance) << c.name;
    e->set_pads(true);
    e->cardiovert(120);
    // The conversion is checked first, since a clot is thrown only by a rhythm that converts.
    // Without this, a shock that failed would look like a case with no stroke.
    EXPECT_EQ(e->inspect()["ecg_label"], "NSR") << c.name;
    EXPECT_EQ(e->inspect()["embolised"], c.stroke) << c.name;
    const std::string said = e->inspect()["instructor_log"].dump();
    // The proctor is told of the risk the shock took, and of a clot; a shock without risk says nothing.
    const char* expected = c.stroke ? "Embolic stroke — converting an A-fib of" : c.chance > 0 ? "no clot thrown this time" : "Embolic";
    // With a risk, the expected text must be found, either the stroke or the remark that no clot
    // was thrown. With none, the expected text is just "Embolic" and it must be absent, so both
    // sides of the comparison are false.
    EXPECT_EQ(said.find(expected) != std::string::npos, c.chance > 0) << c.name;
    // Ten ticks give the GCS time to settle from its starting 15. A clot must bring it to 11 or
    // lower; without one it must stay at 14 or above, so the conversion alone costs him no
    // consciousness.
    for (int i = 0; i < 10; ++i) e->tick();
    const double gcs = e->state_snapshot()["patient"]["gcs"].get<double>();
    if (c.stroke) EXPECT_LE(gcs, 11) << c.name;
    else EXPECT_GE(gcs, 14) << c.name;
  }
}

TEST(HeartLayer, AnUnsynchronisedShockWithAPulseMayStartVf) {
  struct Case {
    const char* name;
    const char* rhythm;
    double hr;
    double draw;
    bool vf;
  };
  // The chance of VF lies between 0.05 and 0.2 for sinus rhythm at 80, and between 0.2 and 0.5 for
  // SVT at 180. The draw of 0.2 is used for both, so the pair shows the difference between the two
  // rhythms and not a different draw.
  const Case cases[] = {
      {"sinus, unlucky", "NSR", 80, 0.05, true},
      {"sinus, usual", "NSR", 80, 0.2, false},
      {"fast svt, a larger window", "SVT", 180, 0.2, true},
      {"fast svt, usual", "SVT", 180, 0.5, false},
  };
  for (const Case& c : cases) {
    auto e = layered({{"hr", c.hr}}, c.rhythm, c.draw);
    e->set_pads(true);
    e->defibrillate(200);
    // The scenario texts "NSR" and "SVT" are also their own monitor labels, so the text can be
    // compared directly when the rhythm is expected to stay. That includes the SVT, which this
    // shock does not convert.
    EXPECT_EQ(e->inspect()["ecg_label"], c.vf ? "VF" : c.rhythm) << c.name;
    if (!c.vf) continue;
    EXPECT_EQ(e->event_log_copy().back(),
              "The shock landed on the T wave — he is in VF. No pulse. Start compressions and defibrillate.")
        << c.name;
    // The collapse comes with the shock itself, without a tick: the pressure falls from the
    // default 120 to 40 or less, and the record no longer gives a heart rate.
    EXPECT_LE(vital(e, "sbp"), 40) << c.name;
    EXPECT_TRUE(e->state_snapshot()["patient"]["hr"].is_null()) << c.name;
  }
}

// AV-nodal drugs slow only a rhythm that runs through the AV node; in VT their slowing is taken
// back and the pressure pays. Without the layer the reference model slows every rhythm alike.
TEST(HeartLayer, AvNodalDrugsInVentricularRhythms) {
  struct Case {
    const char* name;
    bool layer;
    const char* rhythm;
    const char* drug;
    bool slowed;
  };
  const Case cases[] = {
      {"diltiazem in vt", true, "VT", "Diltiazem", false},
      {"labetalol in vt", true, "VT", "Labetalol", false},
      {"diltiazem in svt", true, "SVT", "Diltiazem", true},
      {"diltiazem in a-fib", true, "Atrial fibrillation", "Diltiazem", true},
      {"the reference model slows vt", false, "VT", "Diltiazem", true},
  };
  for (const Case& c : cases) {
    // Kept apart from the engine, because the same scenario is run again below with the layer off.
    json scenario = {{"clinical_layer", c.layer},
                     {"starting_patient", {{"hr", 170}, {"sbp", 100}, {"dbp", 60}}},
                     {"physiology", {{"untreated_hr_target", 170}, {"untreated_map_target", 72}}},
                     {"ecg_12lead", {{"rhythm", c.rhythm}}}};
    auto e = make_engine(scenario);
    e->start();
    e->push_dose(c.drug, 20);
    e->wake();
    json why = e->physiology_why();
    // The untreated target is 170, so a target under it means that the drug slows the heart. The
    // target is read and not the rate, which may take longer to follow.
    EXPECT_EQ(why["hr"]["target"].get<double>() < 170, c.slowed) << c.name;
    bool av_term = false;
    for (const json& t : why["map"]["terms"]) av_term = av_term || t["source"] == "av_node";
    // The pressure term must appear exactly when the slowing was taken back. If it also appeared
    // in SVT or A-fib, the drug's effect would be counted twice.
    EXPECT_EQ(av_term, !c.slowed) << c.name;
    if (!c.slowed) {
      // The lambda changes a copy, so the scenario stays as it was. This second run is the
      // yardstick: same drug, dose and time, but with the slowing allowed and no pressure term, so
      // its MAP target has to be the higher one.
      auto off = make_engine([&] { json s = scenario; s["clinical_layer"] = false; return s; }());
      off->start();
      off->push_dose(c.drug, 20);
      off->wake();
      EXPECT_LT(why["map"]["target"].get<double>(), off->physiology_why()["map"]["target"].get<double>()) << c.name;
    }
  }
}

TEST(HeartLayer, AdenosineEndsReentrantSvtAndOnlySlowsAfib) {
  struct Case {
    const char* name;
    const char* rhythm;
    double draw;
    std::vector<double> doses;
    const char* last_line;
    const char* ecg;
  };
  // At a draw of 0.5 the 6 mg dose converts SVT and at 0.8 it fails, while 12 mg converts at 0.8
  // too. A-fib and flutter are tried at 0.01, where nearly any chance would come true, so their
  // staying unconverted is a rule and not bad luck. The 3 mg push is refused at the same draw and
  // leaves the SVT alone.
  const Case cases[] = {
      {"6 mg converts", "SVT", 0.5, {6}, "Adenosine 6 mg — a pause of a few seconds on the monitor, then sinus rhythm.",
       "NSR"},
      {"6 mg fails", "SVT", 0.8, {6}, "Adenosine 6 mg — the rate slowed for a few seconds, then SVT came back. Give 12 mg.",
       "SVT"},
      {"then 12 mg converts", "SVT", 0.8, {6, 12},
       "Adenosine 12 mg — a pause of a few seconds on the monitor, then sinus rhythm.", "NSR"},
      {"a-fib only slows", "Atrial fibrillation", 0.01, {6, 12},
       "Adenosine 12 mg — the rate slowed for a few seconds and showed fibrillation waves, then came back. Adenosine "
       "does not convert A-fib.",
       "A-fib"},
      {"flutter only slows", "Atrial flutter", 0.01, {12},
       "Adenosine 12 mg — the rate slowed for a few seconds and showed flutter waves, then came back. Adenosine does "
       "not convert A-flutter.",
       "A-flutter"},
      {"outside its doses", "SVT", 0.01, {3}, "Adenosine push must be 6–18 mg", "SVT"},
  };
  for (const Case& c : cases) {
    auto e = layered({{"hr", 180}}, c.rhythm, c.draw);
    // The doses go to the same engine with no tick between them, so the second answers a first one
    // that has just failed.
    for (double mg : c.doses) e->push_dose("Adenosine", mg);
    EXPECT_EQ(e->event_log_copy().back(), c.last_line) << c.name;
    EXPECT_EQ(e->inspect()["ecg_label"], c.ecg) << c.name;
  }
  // Without the layer the push box is the written one, which has no adenosine.
  auto off = started({{"hr", 180}}, {}, "SVT");
  off->push_dose("Adenosine", 12);
  EXPECT_EQ(off->event_log_copy().back(), "That med is not in the push-dose box");
  EXPECT_EQ(off->inspect()["ecg_label"], "SVT");
}

TEST(HeartLayer, AmiodaroneConvertsVtOverMinutes) {
  auto e = layered({{"hr", 170}, {"sbp", 100}, {"dbp", 60}}, "VT", 0.5, {{"untreated_hr_target", 170}});
  e->push_dose("Amiodarone", 150);
  int minute = 0;
  // The limit of 120 keeps the loop from running on for ever if the drug never converts. Reaching
  // it fails the check below. The lower bound of 5 shows that the effect has to build up and is
  // not a shock-like switch at the push.
  while (minute < 120 && e->inspect()["ecg_label"] == "VT") {
    e->wake();
    ++minute;
  }
  EXPECT_GE(minute, 5);
  EXPECT_LT(minute, 120);
  EXPECT_EQ(e->inspect()["ecg_label"], "NSR");
  // The loop stops at the very tick that changed the label, so the conversion line must still be
  // the last one.
  EXPECT_EQ(e->event_log_copy().back(), "Amiodarone — VT converted to sinus rhythm.");
}

// Pacing above 50 mA and any shock hurt a patient who is awake, unless analgesia or sedation came
// first; the reference model feels nothing.
TEST(HeartLayer, PacingAndShocksHurtAnAwakePatientUnlessSparedFirst) {
  struct Case {
    const char* name;
    bool layer;
    json patient;
    const char* first_drug;  // pushed, then three minutes pass
    double first_dose;
    int ma;
    bool hurts;
  };
  // Fifty mA lies between the two plain cases, 40 and 70, and the pain starts at 2, so a reading
  // of 8 can only come from the pacing. A GCS of 11 already counts as not awake.
  const Case cases[] = {
      {"awake at 70 mA", true, json::object(), nullptr, 0, 70, true},
      {"awake at 40 mA", true, json::object(), nullptr, 0, 40, false},
      {"fentanyl first", true, json::object(), "Fentanyl", 100, 70, false},
      {"midazolam first", true, json::object(), "Midazolam", 5, 70, false},
      {"not awake", true, {{"gcs", 11}}, nullptr, 0, 70, false},
      {"the reference model", false, json::object(), nullptr, 0, 70, false},
  };
  for (const Case& c : cases) {
    json p = {{"hr", 40}, {"sbp", 90}, {"dbp", 50}, {"gcs", 15}, {"pain", 2}, {"weight_kg", 80}};
    for (auto it = c.patient.begin(); it != c.patient.end(); ++it) p[it.key()] = it.value();
    auto e = make_engine({{"clinical_layer", c.layer},
                          {"starting_patient", p},
                          {"physiology", {{"untreated_hr_target", 40}}},
                          {"ecg_12lead", {{"rhythm", "Sinus bradycardia"}}}});
    e->start();
    if (c.first_drug) e->push_dose(c.first_drug, c.first_dose);
    // The three minutes pass in every case, with or without a drug, so that the cases differ in
    // the drug and not in the time. A drug needs them to take effect before pacing starts.
    for (int i = 0; i < 3; ++i) e->wake();
    e->set_pads(true);
    e->set_pacing(json{{"on", true}, {"rate", 70}, {"ma", c.ma}});
    e->wake();
    Strings log = e->event_log_copy();
    const std::string told = fmt::format("Pacing at {} mA hurts — he is awake: pain 8/10, heart rate up. Analgesia or "
                                         "sedation first.",
                                         c.ma);
    // The line is counted and not looked for at the end of the log, as the tick may write others
    // after it. The same count after a second tick shows that ongoing pain is told only once.
    EXPECT_EQ(std::count(log.begin(), log.end(), told), c.hurts ? 1 : 0) << c.name;
    bool term = false;
    // Held in a variable because the loop below runs over a part of it; a temporary would be gone
    // before the loop began.
    const json why = e->physiology_why();
    for (const json& t : why["hr"]["terms"]) term = term || t["source"] == "therapy_pain";
    EXPECT_EQ(term, c.hurts) << c.name;
    if (c.hurts) {
      EXPECT_EQ(vital(e, "pain"), 8) << c.name;
    }
    e->wake();
    log = e->event_log_copy();
    EXPECT_EQ(std::count(log.begin(), log.end(), told), c.hurts ? 1 : 0) << c.name << ": told once";
  }

  for (bool sedated : {false, true}) {
    auto e = layered({{"pain", 2}, {"weight_kg", 80}}, "NSR");
    if (sedated) e->push_dose("Midazolam", 5);
    for (int i = 0; i < 3; ++i) e->wake();
    e->set_pads(true);
    // Read after the three minutes and just before the shock, so a change caused by the sedative
    // is already in it. The rise is then checked with no tick in between, which means the shock
    // itself raises the rate.
    const double hr = vital(e, "hr");
    e->cardiovert(120);
    const bool felt = e->event_log_copy().back() == "He is awake and felt the shock: pain 9/10, heart rate up. Sedate first.";
    EXPECT_EQ(felt, !sedated);
    EXPECT_EQ(vital(e, "hr") > hr, !sedated);
  }
}

// ---- Arrest, compressions and return of circulation (the clinical layer) ----

const json kArrest = {{"hr", 40}, {"sbp", 40}, {"dbp", 20}, {"spo2", 70}, {"rr", 0}, {"etco2", 14}, {"gcs", 3}};

// In arrest the EtCO2 follows the compressions, whatever the breathing; a heart with a pulse is
// left to the model. Without the layer there is no CPR to start.
TEST(Arrest, EtCo2FollowsCompressions) {
  struct Case {
    const char* name;
    bool layer;
    const char* rhythm;
    json patient;
    bool cpr;
    double at_load, at_once;         // the EtCO2 on arrival, and once compressions are set
    int ticks;
    double low, high;                // where the EtCO2 lies after the ticks
    const char* tube_fault = nullptr;  // befalls a tube placed at the start
  };
  // The number agrees with the trace from the start: nothing without flow (the case's 14 is kept
  // for the compressions to bring), the carried CO2 the moment they begin.
  const Case cases[] = {
      {"vf with good compressions", true, "VF", kArrest, true, 0, 14, 2, 10, 20},
      {"vf without compressions", true, "VF", kArrest, false, 0, 0, 3, 0, 0},
      {"pulseless vt with compressions", true, "VT", {{"hr", 180}, {"sbp", 60}, {"dbp", 30}, {"etco2", 14}}, true, 0, 14,
       2, 10, 20},
      {"a pulse: compressions set nothing", true, "NSR", {{"etco2", 38}, {"spo2", 97}, {"rr", 14}}, true, 38, 38, 2, 37, 39},
      {"compressions through a displaced tube", true, "VF", kArrest, true, 0, 0, 2, 0, 0, "displaced"},
      {"compressions through a blocked tube", true, "VF", kArrest, true, 0, 0, 2, 0, 0, "obstructed"},
      {"compressions through a tube off its circuit", true, "VF", kArrest, true, 0, 14, 2, 10, 20, "disconnected"},
      // The reference model's breathing moves it towards 38, compressions or not.
      {"the reference model: no CPR", false, "VF", kArrest, true, 14, 14, 3, 20, 38},
  };
  const auto etco2 = [](const std::shared_ptr<TickEngine>& e) { return e->state_snapshot()["patient"]["etco2"].get<double>(); };
  for (const Case& c : cases) {
    json p = c.patient;
    json extra = {{"clinical_layer", c.layer}, {"ecg_12lead", {{"rhythm", c.rhythm}}}};
    // A tube fault needs a tube to befall, so these cases arrive on the ventilator. The case's own
    // patient stays unchanged, as p is a copy.
    if (c.tube_fault) {
      p["on_vent"] = true;
      extra["starting_vent"] = {{"on", true}};
    }
    extra["starting_patient"] = p;
    auto e = make_engine(extra);
    // Checked before the start: the case's 14 must not show for even a moment in a patient without
    // flow. The reference model does show it.
    EXPECT_EQ(etco2(e), c.at_load) << c.name;
    e->start();
    if (c.tube_fault) e->tube_fault(c.tube_fault);
    // Counted after the tube fault, so that any line the fault writes is not taken for one about
    // compressions.
    const size_t lines = e->event_log_copy().size();
    e->set_cpr(c.cpr);
    EXPECT_EQ(etco2(e), c.at_once) << c.name;
    // With the layer, one line is written per call, even when compressions are set to off and were
    // never on. Without it the call changes nothing: no line, no EtCO2 change and no key in the
    // record.
    EXPECT_EQ(e->event_log_copy().size(), lines + (c.layer ? 1 : 0)) << c.name;
    EXPECT_EQ(e->state_snapshot()["therapy"].contains("cpr"), c.layer) << c.name;
    if (c.layer) {
      EXPECT_EQ(e->state_snapshot()["therapy"]["cpr"], c.cpr) << c.name;
    }
    for (int i = 0; i < c.ticks; ++i) e->wake();
    EXPECT_GE(etco2(e), c.low) << c.name;
    EXPECT_LE(etco2(e), c.high) << c.name;
  }

  // Compressions stopped: nothing reaches the capnograph, at once.
  {
    auto e = layered(kArrest, "VF");
    e->set_cpr(true);
    e->wake();
    // Makes sure that there is a reading to lose; otherwise the 0 after stopping would prove
    // nothing.
    ASSERT_GT(etco2(e), 10);
    e->set_cpr(false);
    EXPECT_EQ(etco2(e), 0);
  }

  auto e = layered(kArrest, "VF");
  e->set_cpr(true);
  e->set_cpr(false);
  // The crew's lines carry no time, while the proctor's line is stamped with the minute. It is
  // still 0 here, as no tick has run.
  EXPECT_EQ(tail(e->event_log_copy(), 2), (Strings{"CPR started — compressions under way", "CPR stopped"}));
  EXPECT_EQ(e->instructor_log_copy().back(), "[t+0m] CPR stopped");
}

// A fibrillating heart gives no rate to count, and without a pulse the oximeter and the cuff
// read nothing: null in the record and in a vitals check, "---" in its log line. The model's own
// pressure stays in the patient block. Numbers come back with the pulse.
TEST(Arrest, NoPulseNumbersFromAFibrillatingHeart) {
  struct Case {
    const char* name;
    bool layer;
    const char* rhythm;
    json patient;
    bool rate, pulse;  // a rate is counted; a pulse is read by oximeter and cuff
    const char* logged;
  };
  // Pulseless VT loses the pulse readings but keeps its rate of 180, since the monitor can still
  // count the complexes. Pressure separates it from VT with a pulse: 60/30 has none and 100/60 has
  // one. The MAP is logged as a whole number, (100 + 2 * 60) / 3 = 73.3 becoming 73. RR 0 and
  // EtCO2 0 are true readings and so are not dashes.
  const Case cases[] = {
      {"vf", true, "VF", kArrest, false, false, "HR ---  ---/--- (MAP ---)  SpO2 ---  RR 0  EtCO2 0"},
      {"pulseless vt", true, "VT", {{"hr", 180}, {"sbp", 60}, {"dbp", 30}}, true, false, "HR 180  ---/--- (MAP ---)  SpO2 ---"},
      {"vt with a pulse", true, "VT", {{"hr", 180}, {"sbp", 100}, {"dbp", 60}}, true, true, "HR 180  100/60 (MAP 73)"},
      {"the reference model in vf", false, "VF", kArrest, true, true, "HR 40  40/20 (MAP 27)  SpO2 70"},
  };
  for (const Case& c : cases) {
    auto e = make_engine({{"clinical_layer", c.layer}, {"starting_patient", c.patient}, {"ecg_12lead", {{"rhythm", c.rhythm}}}});
    e->start();
    e->take_vitals();
    const json rec = e->state_snapshot();
    EXPECT_EQ(rec["patient"]["hr"].is_number(), c.rate) << c.name;
    EXPECT_EQ(rec["vitals"]["hr"].is_number(), c.rate) << c.name;
    EXPECT_EQ(rec["patient"]["spo2"].is_number(), c.pulse) << c.name;
    for (const char* key : {"spo2", "sbp", "dbp", "map"}) EXPECT_EQ(rec["vitals"][key].is_number(), c.pulse) << c.name << " " << key;
    // The trend charts the check as read.
    EXPECT_EQ(rec["trend"].back()["hr"].is_number(), c.rate) << c.name;
    for (const char* key : {"spo2", "map"}) EXPECT_EQ(rec["trend"].back()[key].is_number(), c.pulse) << c.name << " " << key;
    for (const char* key : {"sbp", "dbp", "map", "etco2", "rr"}) EXPECT_TRUE(rec["patient"][key].is_number()) << c.name << " " << key;
    const std::string line = e->event_log_copy().back();
    // Only a part of the line is compared, because it goes on with the GCS and the ECG label.
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
  }

  auto e = layered(kArrest, "VF");
  e->set_pads(true);
  e->defibrillate(200);
  e->take_vitals();
  // One vitals check after the shock is enough, with no tick between: the numbers return with the
  // pulse.
  for (const char* key : {"hr", "spo2", "sbp", "map"}) EXPECT_TRUE(e->state_snapshot()["vitals"][key].is_number()) << key;
  EXPECT_GE(e->state_snapshot()["vitals"]["sbp"].get<double>(), 96);

  // VF the proctor puts on a manual patient reads the same, and the numbers return with NSR.
  auto manual = make_engine({{"clinical_layer", true}, {"mode", "manual"}});
  manual->start();
  // The order matters: VF comes first, so the pass with NSR shows the numbers coming back and not
  // merely being there from the start.
  for (const char* rhythm : {"VF", "NSR"}) {
    ASSERT_TRUE(manual->manual_set("rhythm", rhythm));
    const json p = manual->state_snapshot()["patient"];
    // One side is made a std::string because comparing two character pointers would compare
    // addresses and not the text.
    for (const char* key : {"hr", "spo2"}) EXPECT_EQ(p[key].is_null(), rhythm == std::string("VF")) << rhythm << " " << key;
  }
}

// Compressions keep a shock's chance: a minute of VF with them costs 0.4 of one without, so 200 J
// after 20 compressed minutes still converts where 20 bare minutes do not.
TEST(Arrest, CompressionsSlowTheLossOfAShocksChance) {
  for (bool cpr : {false, true}) {
    auto e = layered(kArrest, "VF");
    e->set_cpr(cpr);
    for (int i = 0; i < 20; ++i) e->wake();
    // Twenty minutes at 0.4 each make 8. The sum is built up in steps of a fraction that binary
    // cannot hold exactly, hence the small tolerance.
    EXPECT_NEAR(e->physiology_why()["arrest"]["vf_minutes"].get<double>(), cpr ? 8 : 20, 1e-9);
    e->set_pads(true);
    e->defibrillate(200);
    // At 200 J and a draw of 0.5, the 8 counted minutes stay on the side that converts, like the
    // 10 bare minutes in the shock test above, while 20 do not.
    EXPECT_EQ(e->inspect()["ecg_label"], cpr ? "NSR" : "VF") << cpr;
  }
}

// A shock given while compressions run is noted in both logs with its own code; a shock that
// never leaves the pads (no pads, or SYNC on VF) is not.
TEST(Arrest, AShockDuringCompressionsIsNoted) {
  struct Case {
    const char* name;
    const char* rhythm;
    json patient;
    bool cpr, pads, sync;
    bool noted;
  };
  // The pressure of 100/60 gives this VT a pulse. Compressions are set on him all the same, and
  // the note depends on them and on the shock being delivered, not on an arrest.
  const json kVtPulse = {{"hr", 180}, {"sbp", 100}, {"dbp", 60}, {"gcs", 3}};
  const Case cases[] = {
      {"defib of vf with compressions", "VF", kArrest, true, true, false, true},
      {"defib of vf, hands off", "VF", kArrest, false, true, false, false},
      {"pads not on", "VF", kArrest, true, false, false, false},
      {"sync does not fire on vf", "VF", kArrest, true, true, true, false},
      {"sync on vt with compressions", "VT", kVtPulse, true, true, true, true},
  };
  const std::string text = "Shock delivered during compressions — hands off before the shock.";
  for (const Case& c : cases) {
    auto e = layered(c.patient, c.rhythm);
    e->set_cpr(c.cpr);
    e->set_pads(c.pads);
    if (c.sync) e->cardiovert(200);
    else e->defibrillate(200);
    size_t crew = 0, proctor = 0;
    // Each match adds 1, so a note written twice would show up as well as a missing one.
    for (const std::string& line : e->event_log_copy()) crew += line == text;
    for (const std::string& line : e->instructor_log_copy()) proctor += line == text;
    EXPECT_EQ(crew, c.noted ? 1u : 0u) << c.name;
    EXPECT_EQ(proctor, c.noted ? 1u : 0u) << c.name;
    size_t coded = 0;
    // A named copy, because the loop runs over a member of it and a temporary would not live that
    // long.
    const json inspected = e->inspect();
    for (const json& entry : inspected["log_entries"])
      if (entry["code"] == "shock_during_compressions") {
        ++coded;
        EXPECT_EQ(entry["params"]["joules"], 200) << c.name;
      }
    // Two entries are expected for one shock, since the crew's log and the proctor's each get
    // their own with the same code.
    EXPECT_EQ(coded, c.noted ? 2u : 0u) << c.name;
  }
}

// Return of circulation: the EtCO2 jumps, and the patient runs on the model again in a manual
// case, so the bag and oxygen move his saturation and breathing; events keyed on the rhythm or on
// compressions see it.
TEST(Arrest, AfterReturnOfCirculationThePatientAnswersCare) {
  struct Case {
    const char* name;
    const char* device;  // after the pulse returns
    double spo2_low, spo2_high;
    double rr;
  };
  // The three devices differ only in what the patient gets after the pulse is back. He starts at
  // saturation 70 and rate 0: bagging sets the rate to 10, while the others leave him at about 4
  // breaths of his own. Oxygen alone lifts the saturation to 88 or more, and with nothing it stays
  // at 84 or less.
  const Case cases[] = {
      {"bagged", "bvm", 94, 100, 10},
      {"non-rebreather", "nrb", 88, 96, 4},
      {"nothing", "none", 70, 84, 4},
  };
  for (const Case& c : cases) {
    auto e = make_engine({{"clinical_layer", true},
                          {"starting_patient", kArrest},
                          {"ecg_12lead", {{"rhythm", "Ventricular fibrillation"}}},
                          {"events", {{{"at_minute", 3}, {"title", "Rhythm check"}, {"skip_if_rhythm_not", "VF"}},
                                      {{"at_minute", 3}, {"title", "Pulse check"}, {"skip_if_cpr", true}}}}});
    e->start();
    // Compressions are started and never stopped, even after the pulse is back. The pulse check at
    // minute 3 is skipped because of this setting, whatever the rhythm is by then.
    e->set_cpr(true);
    e->wake();
    e->set_pads(true);
    // The shock comes after the first minute, so the rhythm is already NSR when the events fall
    // due at minute 3, and the check meant for VF is skipped.
    e->defibrillate(200);
    const json rec = e->state_snapshot();
    // No tick has run since the shock, so the rise from the arrest's low reading to between 35 and
    // 45 is immediate and owes nothing to the oxygen device set below.
    EXPECT_GE(rec["patient"]["etco2"].get<double>(), 35) << c.name;
    EXPECT_LE(rec["patient"]["etco2"].get<double>(), 45) << c.name;
    e->set_oxygen({{"device", c.device}});
    for (int i = 0; i < 20; ++i) e->wake();
    const json p = e->state_snapshot()["patient"];
    EXPECT_GE(p["spo2"].get<double>(), c.spo2_low) << c.name;
    EXPECT_LE(p["spo2"].get<double>(), c.spo2_high) << c.name;
    EXPECT_NEAR(p["rr"].get<double>(), c.rr, 0.5) << c.name;
    EXPECT_GE(p["map"].get<double>(), 65) << c.name;
    const Strings proctor = e->instructor_log_copy();
    // The whole line is looked up anywhere in the log, as later minutes may have written more. It
    // names the minute and the rhythm that caused the skip, so a wrong reason fails too.
    EXPECT_NE(std::find(proctor.begin(), proctor.end(), "[t+3m] Rhythm check skipped — rhythm now NSR"), proctor.end())
        << c.name;
    EXPECT_NE(std::find(proctor.begin(), proctor.end(), "[t+3m] Pulse check skipped — compressions under way"),
              proctor.end())
        << c.name;
  }
}

}  // namespace
}  // namespace tarnwell
