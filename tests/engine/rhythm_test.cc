// Rhythm labels, the pacer and the shocks: the label, threshold, kind and energy tables as data,
// then the engine's pads, pacer and shock operations on small cases.
#include "engine/rhythm.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"

namespace tarnwell {
namespace {

using testing::QuantileNoise;

using testing::make_engine;
using Strings = std::vector<std::string>;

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

// ---- Engine ----

// An automatic case with care assumed. The heart-rate target is the untreated set-point (no drug,
// normal glucose and, unless a case says otherwise, no potassium penalty).
std::shared_ptr<TickEngine> started(const json& patient, const json& physiology = json::object(),
                                    const char* rhythm = "Sinus rhythm", bool clinical_layer = false) {
  json p = {{"hr", 80}, {"sbp", 120}, {"dbp", 70}, {"gcs", 15}};
  for (auto it = patient.begin(); it != patient.end(); ++it) p[it.key()] = it.value();
  json scenario = {{"starting_patient", p}, {"physiology", physiology}, {"ecg_12lead", {{"rhythm", rhythm}}}};
  if (clinical_layer) scenario["clinical_layer"] = true;
  auto e = make_engine(scenario);
  e->start();
  return e;
}

Strings tail(const Strings& lines, size_t n) { return Strings(lines.end() - std::min(n, lines.size()), lines.end()); }

json therapy(const std::shared_ptr<TickEngine>& e) { return e->state_snapshot()["therapy"]; }
double vital(const std::shared_ptr<TickEngine>& e, const char* key) {
  return e->state_snapshot()["patient"][key].get<double>();
}

TEST(Pacing, StatusByOutputRateAndTarget) {
  struct Case {
    const char* name;
    double hr_target;
    double k;
    int rate;
    int ma;
    const char* message;
    double hr;  // after the pacing step
    bool capture;
  };
  const Case cases[] = {
      {"capture", 50, 4, 70, 70, "Pacing — capture at 70/min", 70, true},
      {"inhibited just below the rate", 69.5, 4, 70, 70, "Pacing — inhibited. Intrinsic rate is above the set rate.",
       80, false},
      {"overdrive of a fast heart", 80, 4, 120, 70,
       "Pacing — overdrive at 120/min. Intrinsic rate was already faster than a bradycardia pace.", 120, true},
      {"capture below 75", 70, 4, 110, 70, "Pacing — capture at 110/min", 110, true},
      {"59 mA at 60", 50, 4, 70, 59, "Pacing — no capture. Turn the output up.", 80, false},
      {"60 mA at 60", 50, 4, 70, 60, "Pacing — capture at 70/min", 70, true},
      {"120 mA at 130", 45, 7.0, 70, 120, "Pacing — no capture at this output. Wide and slow needs more mA, or calcium.",
       80, false},
      {"130 mA at 130", 45, 7.0, 70, 130, "Pacing — capture at 70/min", 70, true},
      {"toxic membrane", 45, 7.6, 70, 200,
       "Pacing — no capture. Membrane is still toxic. Calcium before you expect capture.", 80, false},
      {"the target never falls below 45", 30, 4, 46, 70,
       "Pacing — inhibited. Intrinsic rate is above the set rate.", 80, false},
  };
  for (const Case& c : cases) {
    auto e = started({{"k_meq", c.k}}, {{"untreated_hr_target", c.hr_target}});
    e->set_pads(true);
    e->set_pacing(json{{"on", true}, {"rate", c.rate}, {"ma", c.ma}});
    EXPECT_EQ(tail(e->event_log_copy(), 2),
              (Strings{fmt::format("Pacing on — {}/min at {} mA", c.rate, c.ma), c.message}))
        << c.name;
    EXPECT_EQ(e->instructor_log_copy().back(), c.message) << c.name;
    json t = therapy(e);
    EXPECT_EQ(t["note"], c.message) << c.name;
    EXPECT_EQ(t["capture"], c.capture) << c.name;
    EXPECT_EQ(vital(e, "hr"), c.hr) << c.name;
    EXPECT_EQ(e->inspect()["ecg_label"] == "Paced", c.capture) << c.name;
    EXPECT_EQ(e->inspect()["hr_treatments"][0]["what"], "Pacing started") << c.name;
  }
}

// However high the output and however slow the heart's own target, a fibrillating heart is never
// captured, in any file; nor, with the clinical layer, a pulseless VT. Without the layer a VT
// whose record shows a pressure is paced as any rhythm is. A shock is judged on the rhythm beneath
// the running pacer.
TEST(Pacing, NeverCapturesAFibrillatingOrPulselessHeart) {
  struct Case {
    const char* name;
    const char* rhythm;
    json patient;
    bool layer;
    bool capture;
    const char* ecg;
    const char* shock;  // what a 200 J unsynchronised shock with the pacer still running reports
  };
  const json arrest = {{"hr", 30}, {"sbp", 50}, {"dbp", 20}, {"gcs", 3}};
  const json low_vt = {{"hr", 180}, {"sbp", 60}, {"dbp", 40}, {"gcs", 3}};
  const char* pulse_back = "Defib 200 J — organized rhythm back. He has a pulse.";
  const Case cases[] = {
      {"vf", "Ventricular fibrillation", arrest, false, false, "VF", pulse_back},
      {"vf, clinical layer", "Ventricular fibrillation", arrest, true, false, "VF", nullptr},
      {"pulseless vt, clinical layer", "VT", low_vt, true, false, "VT", nullptr},
      {"vt with a low pressure, written model", "VT", low_vt, false, true, "Paced",
       "Defib 200 J — unsynchronized shock on a perfusing rhythm. He had a pulse."},
      {"vt with a pulse is paced as before", "VT", {{"hr", 100}, {"sbp", 110}, {"dbp", 70}}, false, true, "Paced",
       "Defib 200 J — unsynchronized shock on a perfusing rhythm. He is awake and he felt it."},
  };
  for (const Case& c : cases) {
    auto e = started(c.patient, {{"untreated_hr_target", 50}}, c.rhythm, c.layer);
    e->set_pads(true);
    e->set_pacing(json{{"on", true}, {"rate", 150}, {"ma", 200}});
    EXPECT_EQ(therapy(e)["capture"], c.capture) << c.name;
    if (!c.capture) {
      EXPECT_EQ(therapy(e)["note"], "Pacing — no capture. A fibrillating or pulseless heart cannot be paced. Defibrillate.")
          << c.name;
    }
    e->wake();
    EXPECT_EQ(e->inspect()["ecg_label"], c.ecg) << c.name;
    if (!c.layer) EXPECT_EQ(e->physiology_why()["map"]["terms"].size(), c.capture ? 2u : 1u) << c.name;  // the pacing term
    if (!c.shock) continue;  // the layer's shocks convert by chance (shock tests)
    e->defibrillate(200);
    EXPECT_EQ(e->event_log_copy().back(), c.shock) << c.name;
  }
}

TEST(Pacing, EachStateIsReportedOnceAndAfreshAfterAnAdjustment) {
  auto e = started({}, {{"untreated_hr_target", 50}});
  e->set_pads(true);
  e->set_pads(true);
  EXPECT_EQ(tail(e->event_log_copy(), 2), (Strings{"Defib pads on", "Defib pads on"}));
  e->set_pacing(true);
  size_t lines = e->event_log_copy().size();
  for (int i = 0; i < 5; ++i) e->wake();
  EXPECT_EQ(e->event_log_copy().size(), lines);
  EXPECT_EQ(e->inspect()["pace_status"], "capture");
  // Raising the output changes nothing about the state, yet the running pacer reports it again.
  e->set_pacing(nullptr, nullptr, 90);
  EXPECT_EQ(e->event_log_copy().size(), lines + 1);
  EXPECT_EQ(e->event_log_copy().back(), "Pacing — capture at 70/min");
  EXPECT_EQ(therapy(e)["pace_ma"], 90);
  // Only one start counts as a heart-rate treatment.
  EXPECT_EQ(e->inspect()["hr_treatments"].size(), 1u);

  e->set_pacing(false);
  EXPECT_EQ(e->event_log_copy().back(), "Pacing stopped");
  EXPECT_EQ(e->inspect()["pace_status"], "off");
  e->set_pacing(true);
  EXPECT_EQ(tail(e->event_log_copy(), 2), (Strings{"Pacing on — 70/min at 90 mA", "Pacing — capture at 70/min"}));
  e->set_pads(false);
  EXPECT_EQ(e->event_log_copy().back(), "Pads off — pacing stopped");
  EXPECT_FALSE(therapy(e)["pacing"]);
  e->set_pads(false);
  EXPECT_EQ(e->event_log_copy().back(), "Defib pads removed");
  e->set_pacing(true);
  EXPECT_EQ(e->event_log_copy().back(), "Pacing — pads are not on");
  EXPECT_FALSE(therapy(e)["pacing"]);
  EXPECT_EQ(e->inspect()["hr_treatments"].size(), 2u);
}

TEST(Pacing, RateAndOutputAreKeptInRange) {
  struct Case {
    const char* name;
    json rate;
    json ma;
    json shown_rate;
    json shown_ma;
  };
  const Case cases[] = {
      {"low", 30, -5, 40, 0},
      {"high", 200, 250, 180, 200},
      {"numeric text", "72.9", " 95 ", 72, 95},
      {"no number", "fast", "lots", 70, 70},
      {"not finite", std::numeric_limits<double>::quiet_NaN(), "inf", 70, 70},
  };
  for (const Case& c : cases) {
    auto e = started({});
    size_t lines = e->event_log_copy().size();
    e->set_pacing(nullptr, c.rate, c.ma);
    json t = therapy(e);
    EXPECT_EQ(t["pace_rate"], c.shown_rate) << c.name;
    EXPECT_EQ(t["pace_ma"], c.shown_ma) << c.name;
    // Settings of a pacer that stays off are stored silently.
    EXPECT_EQ(e->event_log_copy().size(), lines) << c.name;
  }
  // The object form takes absent keys from the current settings.
  auto e = started({}, {{"untreated_hr_target", 50}});
  e->set_pads(true);
  e->set_pacing(json{{"rate", 72.9}});
  EXPECT_FALSE(therapy(e)["pacing"]);
  e->set_pacing(json{{"on", "yes"}});
  EXPECT_EQ(tail(e->event_log_copy(), 2), (Strings{"Pacing on — 72/min at 70 mA", "Pacing — capture at 72/min"}));
  EXPECT_EQ(vital(e, "hr"), 72.9);
}

TEST(Pacing, OnlyCommandsMoveItInAManualCase) {
  auto e = make_engine({{"mode", "manual"}, {"physiology", {{"untreated_hr_target", 50}}}});
  e->start();
  e->set_pads(true);
  e->set_pacing(true);
  EXPECT_EQ(e->inspect()["pace_status"], "capture");
  // A manual tick does not run the pacer: the rate the proctor set stays.
  e->manual_adjust("hr", 40);
  e->wake();
  EXPECT_EQ(vital(e, "hr"), 110);
  EXPECT_EQ(e->inspect()["pace_status"], "capture");
}

TEST(Pacing, RefusedBeforeCareAndAfterTransfer) {
  auto e = make_engine();
  int pushes = 0;
  e->set_on_tick([&](const json&) { ++pushes; });
  auto try_all = [&] {
    e->set_pads(true);
    e->set_pacing(true, 100, 100);
    e->cardiovert(120);
    e->defibrillate(200);
  };
  try_all();
  e->transfer();
  pushes = 0;
  try_all();
  json t = therapy(e);
  EXPECT_EQ(t, json({{"pads_on", false}, {"pacing", false}, {"pace_rate", 70}, {"pace_ma", 70},
                     {"capture", false}, {"note", ""}, {"pace_status", ""}}));
  EXPECT_EQ(pushes, 0);
  EXPECT_TRUE(e->inspect()["hr_treatments"].empty());
}

TEST(EcgNote, WrittenAtTheTickAndAfterAShock) {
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
  notes = e->instructor_log_copy().size();
  e->wake();
  EXPECT_EQ(e->instructor_log_copy().size(), notes);
  auto quiet = started({}, {{"untreated_hr_target", 50}});
  quiet->set_pads(true);
  quiet->set_pacing(true);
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
  EXPECT_EQ(tail(af->instructor_log_copy(), 2),
            (Strings{"Sync 200 J — converted to sinus. Rate came down. He is awake.",
                     "ECG now NSR (K 4.0) — student will see this on the next vital set / 12-lead"}));
}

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

void run_shock(const ShockCase& c, bool defib) {
  json physiology = {{"untreated_map_target", 60}, {"untreated_hr_target", 150}, {"map_target_max", 64}};
  auto e = started(c.patient, physiology, c.rhythm);
  if (c.vented) e->set_vent({{"on", true}});
  e->set_pads(true);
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
  bool converted = in["rhythm_override"] == "NSR";
  if (converted) {
    EXPECT_LE(after["hr"].get<double>(), 98) << c.name;
    EXPECT_EQ(in["untreated_hr_target"], 94.0) << c.name;
  }
  EXPECT_EQ(in["hr_treatments"][0]["what"], defib ? "Defibrillation" : "Cardioversion") << c.name;
}

TEST(Shocks, CardioversionOutcomes) {
  const json awake_af = {{"hr", 140}};
  const json unstable = {{"hr", 150}, {"sbp", 85}, {"dbp", 55}};
  const json perfusing = {{"hr", 150}, {"sbp", 120}, {"dbp", 60}};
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

TEST(Shocks, AfterReturnOfCirculationTheRateLiesBetween88And98) {
  for (auto [hr_before, hr_after] : {std::pair{40.0, 88.0}, {180.0, 98.0}, {92.0, 92.0}}) {
    auto e = started({{"hr", hr_before}, {"sbp", 50}, {"dbp", 25}, {"gcs", 3}}, {}, "VF");
    e->set_pads(true);
    e->defibrillate(200);
    EXPECT_EQ(vital(e, "hr"), hr_after) << hr_before;
    EXPECT_EQ(e->inspect()["untreated_map_target"], 68.0);
  }
}

TEST(Shocks, PadsOffAndRepeatedShocks) {
  auto e = started({}, {{"untreated_map_target", 45}, {"map_target_min", 40}}, "Atrial fibrillation");
  e->cardiovert("110.5");
  e->defibrillate("lots");
  EXPECT_EQ(tail(e->event_log_copy(), 2),
            (Strings{"Sync cardioversion 100 J — pads are not on", "Defibrillation 200 J — pads are not on"}));
  json in = e->inspect();
  EXPECT_EQ(in["hr_treatments"].size(), 2u);
  EXPECT_EQ(in["hr_treatments"][1]["what"], "Defibrillation");
  EXPECT_EQ(vital(e, "sbp"), 120);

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

// ---- The clinical layer's heart ----

std::shared_ptr<TickEngine> layered(const json& patient, const char* rhythm, double draw = 0.5,
                                    const json& physiology = json::object()) {
  json p = {{"hr", 80}, {"sbp", 120}, {"dbp", 70}, {"gcs", 15}};
  for (auto it = patient.begin(); it != patient.end(); ++it) p[it.key()] = it.value();
  EngineOptions options;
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
  const json arrest = {{"hr", 40}, {"sbp", 50}, {"dbp", 25}, {"gcs", 3}};
  const json fast = {{"hr", 170}, {"sbp", 100}, {"dbp", 60}, {"gcs", 3}};
  const char* pulse = "organized rhythm back. He has a pulse.";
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
    for (int i = 0; i < c.minutes_in_vf; ++i) e->wake();
    e->set_pads(true);
    if (c.defib) e->defibrillate(c.joules);
    else e->cardiovert(c.joules);
    // The shock's own line; a shock he felt adds one after it.
    const Strings last = tail(e->event_log_copy(), 2);
    EXPECT_TRUE(last[0].find(c.message) != std::string::npos || last[1].find(c.message) != std::string::npos)
        << c.name << ": " << last[0] << " / " << last[1];
    EXPECT_EQ(e->inspect()["ecg_label"], c.ecg) << c.name;
  }
}

TEST(HeartLayer, ConvertingALongAfibWithoutAnticoagulationMayThrowAClot) {
  struct Case {
    const char* name;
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
    const json risk = e->physiology_why()["circulation_clinical"].back();
    EXPECT_EQ(risk["source"], "embolus") << c.name;
    EXPECT_DOUBLE_EQ(risk["value"].get<double>(), c.chance) << c.name;
    e->set_pads(true);
    e->cardiovert(120);
    EXPECT_EQ(e->inspect()["ecg_label"], "NSR") << c.name;
    EXPECT_EQ(e->inspect()["embolised"], c.stroke) << c.name;
    const std::string said = e->inspect()["instructor_log"].dump();
    // The proctor is told of the risk the shock took, and of a clot; a shock without risk says nothing.
    const char* expected = c.stroke ? "Embolic stroke — converting an A-fib of" : c.chance > 0 ? "no clot thrown this time" : "Embolic";
    EXPECT_EQ(said.find(expected) != std::string::npos, c.chance > 0) << c.name;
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
    EXPECT_EQ(e->inspect()["ecg_label"], c.vf ? "VF" : c.rhythm) << c.name;
    if (!c.vf) continue;
    EXPECT_EQ(e->event_log_copy().back(),
              "The shock landed on the T wave — he is in VF. No pulse. Start compressions and defibrillate.")
        << c.name;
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
    json scenario = {{"clinical_layer", c.layer},
                     {"starting_patient", {{"hr", 170}, {"sbp", 100}, {"dbp", 60}}},
                     {"physiology", {{"untreated_hr_target", 170}, {"untreated_map_target", 72}}},
                     {"ecg_12lead", {{"rhythm", c.rhythm}}}};
    auto e = make_engine(scenario);
    e->start();
    e->push_dose(c.drug, 20);
    e->wake();
    json why = e->physiology_why();
    EXPECT_EQ(why["hr"]["target"].get<double>() < 170, c.slowed) << c.name;
    bool av_term = false;
    for (const json& t : why["map"]["terms"]) av_term = av_term || t["source"] == "av_node";
    EXPECT_EQ(av_term, !c.slowed) << c.name;
    if (!c.slowed) {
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
  while (minute < 120 && e->inspect()["ecg_label"] == "VT") {
    e->wake();
    ++minute;
  }
  EXPECT_GE(minute, 5);
  EXPECT_LT(minute, 120);
  EXPECT_EQ(e->inspect()["ecg_label"], "NSR");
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
    for (int i = 0; i < 3; ++i) e->wake();
    e->set_pads(true);
    e->set_pacing(json{{"on", true}, {"rate", 70}, {"ma", c.ma}});
    e->wake();
    Strings log = e->event_log_copy();
    const std::string told = fmt::format("Pacing at {} mA hurts — he is awake: pain 8/10, heart rate up. Analgesia or "
                                         "sedation first.",
                                         c.ma);
    EXPECT_EQ(std::count(log.begin(), log.end(), told), c.hurts ? 1 : 0) << c.name;
    bool term = false;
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
    int ticks;
    double low, high;                // where the EtCO2 lies after the ticks
    const char* tube_fault = nullptr;  // befalls a tube placed at the start
  };
  const Case cases[] = {
      {"vf with good compressions", true, "VF", kArrest, true, 2, 10, 20},
      {"vf without compressions", true, "VF", kArrest, false, 3, 0, 8},
      {"pulseless vt with compressions", true, "VT", {{"hr", 180}, {"sbp", 60}, {"dbp", 30}, {"etco2", 14}}, true, 2, 10,
       20},
      {"a pulse: compressions set nothing", true, "NSR", {{"etco2", 38}, {"spo2", 97}, {"rr", 14}}, true, 2, 37, 39},
      {"compressions through a displaced tube", true, "VF", kArrest, true, 2, 0, 0, "displaced"},
      {"compressions through a blocked tube", true, "VF", kArrest, true, 2, 0, 0, "obstructed"},
      {"compressions through a tube off its circuit", true, "VF", kArrest, true, 2, 10, 20, "disconnected"},
      // The reference model's breathing moves it towards 38, compressions or not.
      {"the reference model: no CPR", false, "VF", kArrest, true, 3, 20, 38},
  };
  for (const Case& c : cases) {
    json p = c.patient;
    json extra = {{"clinical_layer", c.layer}, {"ecg_12lead", {{"rhythm", c.rhythm}}}};
    if (c.tube_fault) {
      p["on_vent"] = true;
      extra["starting_vent"] = {{"on", true}};
    }
    extra["starting_patient"] = p;
    auto e = make_engine(extra);
    e->start();
    if (c.tube_fault) e->tube_fault(c.tube_fault);
    const size_t lines = e->event_log_copy().size();
    e->set_cpr(c.cpr);
    EXPECT_EQ(e->event_log_copy().size(), lines + (c.layer ? 1 : 0)) << c.name;
    EXPECT_EQ(e->state_snapshot()["therapy"].contains("cpr"), c.layer) << c.name;
    if (c.layer) {
      EXPECT_EQ(e->state_snapshot()["therapy"]["cpr"], c.cpr) << c.name;
    }
    for (int i = 0; i < c.ticks; ++i) e->wake();
    const double etco2 = e->state_snapshot()["patient"]["etco2"].get<double>();
    EXPECT_GE(etco2, c.low) << c.name;
    EXPECT_LE(etco2, c.high) << c.name;
  }

  auto e = layered(kArrest, "VF");
  e->set_cpr(true);
  e->set_cpr(false);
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
  const Case cases[] = {
      {"vf", true, "VF", kArrest, false, false, "HR ---  ---/--- (MAP ---)  SpO2 ---  RR 0  EtCO2 14"},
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
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
  }

  auto e = layered(kArrest, "VF");
  e->set_pads(true);
  e->defibrillate(200);
  e->take_vitals();
  for (const char* key : {"hr", "spo2", "sbp", "map"}) EXPECT_TRUE(e->state_snapshot()["vitals"][key].is_number()) << key;
  EXPECT_GE(e->state_snapshot()["vitals"]["sbp"].get<double>(), 96);

  // VF the proctor puts on a manual patient reads the same, and the numbers return with NSR.
  auto manual = make_engine({{"clinical_layer", true}, {"mode", "manual"}});
  manual->start();
  for (const char* rhythm : {"VF", "NSR"}) {
    ASSERT_TRUE(manual->manual_set("rhythm", rhythm));
    const json p = manual->state_snapshot()["patient"];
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
    EXPECT_NEAR(e->physiology_why()["arrest"]["vf_minutes"].get<double>(), cpr ? 8 : 20, 1e-9);
    e->set_pads(true);
    e->defibrillate(200);
    EXPECT_EQ(e->inspect()["ecg_label"], cpr ? "NSR" : "VF") << cpr;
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
    e->set_cpr(true);
    e->wake();
    e->set_pads(true);
    e->defibrillate(200);
    const json rec = e->state_snapshot();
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
    EXPECT_NE(std::find(proctor.begin(), proctor.end(), "[t+3m] Rhythm check skipped — rhythm now NSR"), proctor.end())
        << c.name;
    EXPECT_NE(std::find(proctor.begin(), proctor.end(), "[t+3m] Pulse check skipped — compressions under way"),
              proctor.end())
        << c.name;
  }
}

}  // namespace
}  // namespace tarnwell
