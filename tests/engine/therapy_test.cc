// Pads and the pacer on small cases: capture, inhibition and no capture by rate, output and
// potassium; a fibrillating heart never paced; each state reported once; the pacer's limits and
// who may move it.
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
    if (!c.layer) {
      EXPECT_EQ(e->physiology_why()["map"]["terms"].size(), c.capture ? 2u : 1u) << c.name;  // the pacing term
    }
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

}  // namespace
}  // namespace tarnwell
