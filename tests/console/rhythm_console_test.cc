// Runs of the pacer and the shocks through the real tarnwell-console, line by line as an author
// would drive it: capture and its loss as potassium rises, inhibition by a fast intrinsic rate,
// conversion, failure and stun.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "../support/engine_fixture.h"
#include "../support/resource_dir.h"

namespace tarnwell {
namespace {

using testing::scenario_json;
using testing::TempResources;

// Feeds `commands` to a console with no noise on the resource folder `resources` and returns the
// result of each line, in order. The input file goes to `scratch`.
std::vector<json> run_console(const std::filesystem::path& resources, const std::filesystem::path& scratch,
                              const std::vector<json>& commands) {
  // Lies in scratch and not in resources, since resources can be the source tree's own folder.
  std::filesystem::path input = scratch / "input.jsonl";
  {
    // The inner block closes the stream, so the file is complete before the shell opens it.
    std::ofstream out(input, std::ios::binary);
    // dump() without an indent writes no line breaks and escapes those inside strings, so one
    // command stays one line.
    for (const json& c : commands) out << c.dump() << '\n';
  }
  // popen gives one direction, here the console's output, so the commands go in by redirection.
  // The single quotes keep a path with spaces together.
  std::string cmd = fmt::format("'{}' --resources '{}' --no-noise < '{}'", TARNWELL_CONSOLE, resources.string(),
                                input.string());
  FILE* pipe = popen(cmd.c_str(), "r");
  // No process, no results: the size check in the tests then fails before an index is used.
  if (!pipe) return {};
  std::string text;
  char buf[65536];
  // Reads until fread returns 0, and before pclose, so a console with more output than the pipe
  // holds is not left blocked.
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  // pclose waits for the console to end; 0 means a normal exit with status 0.
  EXPECT_EQ(pclose(pipe), 0);
  std::vector<json> results;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Each output line has to be a JSON answer; other text makes parse throw, which fails the
    // test.
    json answer = json::parse(line);
    EXPECT_TRUE(answer["ok"]) << line;
    // Stored even when ok is false, so the index of a result still equals the index of its
    // command.
    results.push_back(answer["result"]);
  }
  // EXPECT and not ASSERT, because ASSERT needs a function that returns void. The tests assert the
  // size themselves before they index.
  EXPECT_EQ(results.size(), commands.size());
  return results;
}

// For cases the test writes itself: the temporary folder serves both as resources and as scratch.
std::vector<json> run_console(const TempResources& res, const std::vector<json>& commands) {
  return run_console(res.root(), res.root(), commands);
}

// A brace list such as {50} becomes a JSON array of arguments. An object argument is wrapped with
// json::array so that it stays one element of that list.
json cmd(const char* name, json args = json::array()) { return {{"cmd", name}, {"args", std::move(args)}}; }
// The count is a key beside cmd, not an entry of args. In the cases here one tick is one minute.
json ticks(int n) { return {{"cmd", "tick"}, {"n", n}}; }
const json inspect = {{"cmd", "inspect"}};

// A started case: load, then assume care.
std::vector<json> opening(const char* file) { return {cmd("load_scenario", {file}), cmd("start_sim")}; }

// Text of the newest log entry. The list must not be empty, since back() needs an element.
std::string last(const json& lines) { return lines.back().get<std::string>(); }

// Potassium starts at 6.0 and rises 0.25 a minute: 6.5 after the first two ticks, 7.5 after four
// more. The capture threshold climbs with it, past the 80 mA set at the start.
TEST(ConsolePacing, CaptureIsLostAsPotassiumRises) {
  TempResources res;
  res.write("hyperk.json", scenario_json({{"starting_patient", {{"k_meq", 6.0}, {"hr", 48}}},
                                          {"physiology",
                                           {{"untreated_hr_target", 50}, {"drift_per_min", {{"k_meq", 0.25}}}}},
                                          {"ecg_12lead", {{"rhythm", "Sinus bradycardia"}}}}));
  // opening fills r[0] and r[1], so set_pads is r[2] and the first set_pacing r[3].
  std::vector<json> script = opening("hyperk.json");
  const json pace = {{"on", true}, {"rate", 70}, {"ma", 80}};
  for (const json& c : {cmd("set_pads"), cmd("set_pacing", json::array({pace})), inspect, ticks(2), inspect,
                        ticks(4), cmd("set_pacing", json::array({json{{"ma", 200}}})), inspect})
    script.push_back(c);
  auto r = run_console(res, script);
  ASSERT_EQ(r.size(), 10u);

  // Capture shows in the answer to set_pacing itself, before a tick has passed: 80 mA is above the
  // threshold of 60.
  json paced = r[3]["therapy"];
  EXPECT_TRUE(paced["capture"]);
  EXPECT_EQ(paced["note"], "Pacing — capture at 70/min");
  EXPECT_EQ(r[3]["patient"]["hr"], 70.0);
  EXPECT_EQ(r[3]["patient"]["ecg"], "Paced");
  EXPECT_EQ(r[4]["rhythm_kind"], "paced");
  EXPECT_EQ(r[4]["capture_threshold"], 60.0);

  // K 6.5: the threshold climbs to 130 mA and 80 mA no longer captures.
  EXPECT_EQ(r[5]["therapy"]["note"], "Pacing — no capture at this output. Wide and slow needs more mA, or calcium.");
  EXPECT_FALSE(r[5]["therapy"]["capture"]);
  EXPECT_EQ(r[5]["patient"]["ecg"], "wide QRS");
  EXPECT_EQ(r[6]["pace_status"], "nocapture");
  EXPECT_EQ(r[6]["capture_threshold"], 130.0);
  EXPECT_EQ(last(r[6]["instructor_log"]),
            "ECG now wide QRS (K 6.5) — student will see this on the next vital set / 12-lead");

  // Still no capture at K 7.5: nothing new to report until the crew turns the output up, and then
  // no output captures any more.
  EXPECT_EQ(r[7]["therapy"]["note"], r[5]["therapy"]["note"]);
  EXPECT_EQ(r[7]["patient"]["ecg"], "slow / wide");
  EXPECT_EQ(r[8]["therapy"]["note"], "Pacing — no capture. Membrane is still toxic. Calcium before you expect capture.");
  // The second set_pacing sends ma alone, and the note still says Pacing: the pacer did not have
  // to be switched on again.
  EXPECT_EQ(r[8]["therapy"]["pace_ma"], 200);
  EXPECT_EQ(r[9]["capture_threshold"], 999.0);
  // One entry at minute 0: the later change of output does not count as a new start.
  EXPECT_EQ(r[9]["hr_treatments"], json::parse(R"([{"what":"Pacing started","at_minute":0}])"));
}

TEST(ConsolePacing, AFastIntrinsicRateInhibitsThePacer) {
  TempResources res;
  // The untreated target of 50 lies under the pacer's 80; this event lifts it to 100, above the
  // set rate.
  json speed_up = {{"at_minute", 2},
                   {"title", "Rate comes up"},
                   {"physiology_set", {{"untreated_hr_target", 100}}}};
  res.write("brady.json", scenario_json({{"starting_patient", {{"hr", 45}}},
                                         {"physiology", {{"untreated_hr_target", 50}}},
                                         {"events", {speed_up}}}));
  std::vector<json> script = opening("brady.json");
  // set_pacing gets its settings as JSON text here, where the test above passes an object; both
  // forms are accepted.
  for (const json& c : {cmd("set_pads", {1}), cmd("set_pacing", {R"({"on": true, "rate": 80})"}), ticks(2),
                        ticks(1), inspect})
    script.push_back(c);
  auto r = run_console(res, script);
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[3]["therapy"]["note"], "Pacing — capture at 80/min");
  // At minute 2 the paced 80 still shows; the next tick brings the inhibition.
  EXPECT_EQ(r[4]["patient"]["hr"], 80.0);
  EXPECT_EQ(r[5]["therapy"]["note"], "Pacing — inhibited. Intrinsic rate is above the set rate.");
  EXPECT_FALSE(r[5]["therapy"]["capture"]);
  // Inhibited is not off: pacing stays true while capture is false.
  EXPECT_TRUE(r[5]["therapy"]["pacing"]);
  EXPECT_EQ(r[6]["ecg_label"], "NSR");
  EXPECT_EQ(last(r[6]["instructor_log"]),
            "ECG now NSR (K 4.0) — student will see this on the next vital set / 12-lead");
}

TEST(ConsoleShocks, ConversionFailureAndStun) {
  TempResources res;
  res.write("svt.json", scenario_json({{"starting_patient", {{"hr", 190}, {"sbp", 82}, {"dbp", 50}}},
                                       {"physiology", {{"untreated_hr_target", 190}, {"untreated_map_target", 58}}},
                                       {"ecg_12lead", {{"rhythm", "Supraventricular tachycardia"}}}}));
  res.write("af.json", scenario_json({{"starting_patient", {{"hr", 150}, {"sbp", 118}, {"dbp", 74}}},
                                      {"ecg_12lead", {{"rhythm", "Atrial fibrillation with RVR"}}}}));
  res.write("vf.json", scenario_json({{"starting_patient", {{"hr", 30}, {"sbp", 40}, {"dbp", 20}, {"gcs", 3}}},
                                      {"ecg_12lead", {{"rhythm", "Ventricular fibrillation"}}}}));
  // The three cases run in one console, so an index counts through the whole script: SVT has r[0]
  // to r[7], atrial fibrillation r[8] to r[12], VF r[13] to r[19].
  std::vector<json> script = opening("svt.json");
  // Unstable SVT: converted, helped, for good; a second shock finds sinus rhythm and stuns.
  for (const json& c : {cmd("cardiovert", {50}), cmd("set_pads"), cmd("cardiovert", {"50"}), inspect,
                        cmd("cardiovert", {"abc"}), inspect})
    script.push_back(c);
  // Atrial fibrillation at too little energy; then an unsynchronised shock on it.
  for (const json& c : opening("af.json")) script.push_back(c);
  for (const json& c : {cmd("set_pads"), cmd("cardiovert", {100}), cmd("defibrillate", {150})}) script.push_back(c);
  // VF: synchronisation will not fire, 120 J is too little, 200 J gives a pulse.
  for (const json& c : opening("vf.json")) script.push_back(c);
  for (const json& c : {cmd("set_pads"), cmd("cardiovert"), cmd("defibrillate", {120}), cmd("defibrillate"),
                        inspect})
    script.push_back(c);
  auto r = run_console(res, script);
  ASSERT_EQ(r.size(), 20u);

  // Sent before set_pads, so no shock is given. The command still answers ok; the refusal is in
  // the log.
  EXPECT_EQ(last(r[2]["log"]), "Sync cardioversion 50 J — pads are not on");
  // The energy arrives as the text "50" and is read as a number.
  EXPECT_EQ(last(r[4]["log"]), "Sync 50 J — SVT converted to sinus. He is awake.");
  EXPECT_EQ(r[4]["patient"]["hr"], 98.0);
  EXPECT_EQ(r[4]["patient"]["sbp"], 92.0);
  EXPECT_EQ(r[4]["patient"]["ecg"], "NSR");
  EXPECT_EQ(r[5]["rhythm_override"], "NSR");
  // The conversion moves the targets as well as the vitals, which makes the gain last: MAP from 58
  // to 66, heart rate from 190 to 94.
  EXPECT_EQ(r[5]["untreated_map_target"], 66.0);
  EXPECT_EQ(r[5]["untreated_hr_target"], 94.0);
  EXPECT_EQ(last(r[5]["instructor_log"]),
            "ECG now NSR (K 4.0) — student will see this on the next vital set / 12-lead");
  // abc is no number, so the shock goes out at 120 J, the same energy as a cardiovert without an
  // argument.
  EXPECT_EQ(last(r[6]["log"]), "Sync 120 J — sinus rhythm. Nothing to cardiovert. He is awake.");
  // This shock costs 12 of systolic pressure, 92 to 80, and takes the MAP target from 66 back to
  // 58.
  EXPECT_EQ(r[6]["patient"]["sbp"], 80.0);
  EXPECT_EQ(r[7]["untreated_map_target"], 58.0);
  EXPECT_EQ(r[7]["hr_treatments"].size(), 3u);

  EXPECT_EQ(last(r[11]["log"]),
            "Sync 100 J — no conversion. Atrial fibrillation usually needs 120 J or more. He is awake.");
  EXPECT_EQ(r[11]["patient"]["ecg"], "A-fib");
  EXPECT_EQ(last(r[12]["log"]),
            "Defib 150 J — unsynchronized shock on a perfusing rhythm. He is awake and he felt it.");
  // The two shocks add up: 12 off for the synchronised one and 20 for the other, 118 to 86. The
  // tolerance is for decimals such as the 4.8 and 9.6 of the diastolic line, which binary
  // fractions do not hold exactly.
  EXPECT_NEAR(r[12]["patient"]["sbp"].get<double>(), 118 - 12 - 20, 1e-9);
  EXPECT_NEAR(r[12]["patient"]["dbp"].get<double>(), 74 - 4.8 - 9.6, 1e-9);

  EXPECT_EQ(last(r[16]["log"]), "Sync 120 J — synchronization will not fire on VF. Defibrillate.");
  EXPECT_EQ(last(r[17]["log"]), "Defib 120 J — no conversion. Charge higher.");
  EXPECT_EQ(r[17]["patient"]["ecg"], "VF");
  // defibrillate without an argument delivers 200 J, enough where the 120 J just before failed.
  EXPECT_EQ(last(r[18]["log"]), "Defib 200 J — organized rhythm back. He has a pulse.");
  json pulse = r[18]["patient"];
  EXPECT_EQ(pulse["hr"], 88.0);
  EXPECT_EQ(pulse["sbp"], 96.0);
  EXPECT_EQ(pulse["dbp"], 58.0);
  EXPECT_EQ(pulse["ecg"], "NSR");
  EXPECT_EQ(r[18]["therapy"]["note"], "Defib 200 J — organized rhythm back. He has a pulse.");
  EXPECT_EQ(r[19]["untreated_map_target"], 68.0);
  EXPECT_EQ(r[19]["rhythm_kind"], "sinus");
}

// The shipped rhythm cases do what their proctor guides promise.
TEST(ConsoleCases, ShippedRhythmCases) {
  // Takes just the input file; the cases are read from the source resources.
  TempResources scratch;
  std::vector<json> script;
  // Appends the commands of one case. The four blocks hold 5, 4, 6 and 5 commands, so they start
  // at r[0], r[5], r[9] and r[15]; a command added to one shifts the indexes after it.
  auto add = [&](std::initializer_list<json> lines) { script.insert(script.end(), lines); };
  add({cmd("load_scenario", {"hyperkalemia_bradycardia.json"}), cmd("start_sim"), cmd("set_pads"),
       cmd("set_pacing", json::array({json{{"on", true}, {"ma", 200}}})), cmd("cardiovert")});
  add({cmd("load_scenario", {"unstable_svt_cardioversion.json"}), cmd("start_sim"), cmd("set_pads"),
       cmd("cardiovert", {50})});
  add({cmd("load_scenario", {"vt_with_pulse.json"}), cmd("start_sim"), cmd("set_pads"), ticks(6),
       cmd("cardiovert", {50}), cmd("cardiovert", {100})});
  add({cmd("load_scenario", {"vf_arrest_transport.json"}), cmd("start_sim"), cmd("set_pads"),
       cmd("defibrillate", {120}), cmd("defibrillate", {200})});
  auto r = run_console(TARNWELL_SOURCE_RESOURCES, scratch.root(), script);
  ASSERT_EQ(r.size(), script.size());
  auto note = [&](size_t i) { return r[i]["therapy"]["note"].get<std::string>(); };

  // Hyperkalemia: no output captures before calcium, and a shock is no answer.
  EXPECT_EQ(note(3), "Pacing — no capture. Membrane is still toxic. Calcium before you expect capture.");
  EXPECT_EQ(r[3]["patient"]["ecg"], "slow / wide");
  EXPECT_EQ(note(4), "Sync 120 J — not a tachyarrhythmia. A shock will not fix a metabolic or bradycardic rhythm.");
  // Unstable SVT converts at 50 J and the pressure comes up.
  EXPECT_EQ(note(8), "Sync 50 J — SVT converted to sinus. He is awake.");
  // Compares with r[7], the answer to set_pads just before the shock, so the test does not depend
  // on the exact pressures in the shipped case.
  EXPECT_GT(r[8]["patient"]["sbp"].get<double>(), r[7]["patient"]["sbp"].get<double>());
  // VT decompensates at minute 6; 50 J fails, 100 J converts.
  EXPECT_EQ(r[12]["log"].back(), "[t+6m] Decompensating: He becomes grey and confused; the pressure is falling.");
  EXPECT_EQ(note(13), "Sync 50 J — VT did not convert. Go up to the next energy. He is awake.");
  EXPECT_EQ(note(14), "Sync 100 J — VT converted to sinus. He is awake.");
  EXPECT_EQ(r[14]["patient"]["ecg"], "NSR");
  // VF: 120 J is too little, 200 J gives a pulse.
  EXPECT_EQ(note(18), "Defib 120 J — still VF. Charge higher.");
  EXPECT_EQ(note(19), "Defib 200 J — organized rhythm back. He has a pulse.");
  // The same pressure as after the 200 J shock in the small vf.json case above.
  EXPECT_EQ(r[19]["patient"]["sbp"], 96.0);
}

}  // namespace
}  // namespace tarnwell
