/*
 * Turns a case file into a Scenario. The bytes are checked and parsed, then scenario_from_json
 * copies the sections into typed fields and throws ScenarioError at a fault, naming the key by its
 * path. Faults inside the ventilator, physiology, clock, pump and success-check sections are held
 * in Checked values, so the rest of the case still loads. Reading order matters, because the first
 * fault thrown is the one reported. read_scenario and read_scenario_file instead return
 * diagnostics with the scenario or its refusal, and resolve their paths to JSON pointers at the
 * end.
 */
#include "engine/scenario.h"
#include "engine/ecg_tracing.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/clinical/clinical_drugs.h"
#include "engine/dose.h"
#include "engine/drugs.h"
#include "engine/oxygenation.h"
#include "engine/scenario_keys.h"

namespace tarnwell {

// Callers count on this not returning: need_number, for one, converts the value straight after its
// check.
void scenario_fail(const std::string& message) { throw ScenarioError(message); }

namespace {

// Decodes each sequence to its code point, since the bit patterns alone would admit forms UTF-8
// forbids. The bytes C0 AF, for example, look like a two-byte sequence but decode to 0x2F, which
// fits in one byte, so they are refused.
bool valid_utf8(const std::string& s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    // A sequence cut off by the end of the text is refused before the loop below would read past
    // it.
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The first three tests refuse a code point written longer than needed. The upper bound is
    // needed too, since a lead byte F5 passes the four-byte mask yet decodes to at least 0x140000.
    // The last range is the UTF-16 surrogates, which are no characters.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Line and column (both from 1) of a byte offset.
std::pair<size_t, size_t> line_col(const std::string& text, size_t offset) {
  size_t line = 1, col = 1;
  // Continuation bytes do not move the column, so it counts characters and not bytes: after a
  // two-byte letter at the start of a line, offset 2 gives column 2.
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') { ++line; col = 1; }
    else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++col;
  }
  return {line, col};
}

// `key` is the full path shown to the author, such as events[0].co2_burden. Text that looks like a
// number is refused, not converted.
double need_number(const json& v, const std::string& key) {
  if (!v.is_number()) scenario_fail(fmt::format("{} must be a number, not {}", key, type_word(v)));
  return v.get<double>();
}

std::string need_text(const json& v, const std::string& key) {
  if (!v.is_string()) scenario_fail(fmt::format("{} must be text, not {}", key, type_word(v)));
  return v.get<std::string>();
}

// Null means "not set", while 0 is kept as a real value; the skip conditions depend on this
// difference.
std::optional<double> number_or_null(const json& v, const std::string& key) {
  if (v.is_null()) return std::nullopt;
  return need_number(v, key);
}

// One of the monitor's rhythm labels, or nothing for null.
std::optional<std::string> rhythm_label(const json& v, const std::string& key) {
  // The text is compared exactly, case included, so that a condition cannot name a rhythm the
  // monitor would never show.
  if (v.is_null()) return std::nullopt;
  std::string label = need_text(v, key);
  if (std::find(RHYTHM_LABELS.begin(), RHYTHM_LABELS.end(), label) == RHYTHM_LABELS.end())
    scenario_fail(fmt::format("{} must be one of the monitor's rhythms ({}), not \"{}\"", key,
                              fmt::join(RHYTHM_LABELS, ", "), label));
  return label;
}

std::vector<std::string> text_list(const json& v, const std::string& key) {
  std::vector<std::string> out;
  if (v.is_null()) return out;
  if (!v.is_array()) scenario_fail(fmt::format("{} must be a list of drug names, not {}", key, type_word(v)));
  // The index goes into the path, so a number in second place is reported as the key followed by
  // [1].
  for (size_t i = 0; i < v.size(); ++i) out.push_back(need_text(v[i], fmt::format("{}[{}]", key, i)));
  return out;
}

// Null gives an empty map, and one value that is not a number refuses the whole map. The key names
// are passed on unchecked.
std::vector<std::pair<std::string, double>> number_map(const json& v, const std::string& key) {
  std::vector<std::pair<std::string, double>> out;
  if (v.is_null()) return out;
  if (!v.is_object()) scenario_fail(fmt::format("{} must be an object, not {}", key, type_word(v)));
  for (auto it = v.begin(); it != v.end(); ++it)
    out.emplace_back(it.key(), need_number(it.value(), fmt::format("{}.{}", key, it.key())));
  return out;
}

// Empty rule: falsy values become an empty object (or list); anything else must have the type.
json empty_rule(const json& root, const char* key, bool want_list = false) {
  // The result has the wanted type in every case, so callers can search or iterate it without a
  // check of their own. It is a copy, independent of `root`.
  auto it = root.find(key);
  if (it == root.end() || !truthy(*it)) return want_list ? json::array() : json::object();
  if (want_list ? !it->is_array() : !it->is_object())
    scenario_fail(fmt::format("{} must be {}, not {}", key, want_list ? "a list" : "an object", type_word(*it)));
  return *it;
}

// ---- Physiology and clock settings, each in its read mode (scenario_keys.h) ----

[[noreturn]] void bad_number(const char* section, std::string_view key) {
  scenario_fail(fmt::format("{}.{} must be a number", section, key));
}

// A number setting in its read mode, or a flag by truthiness (1 or 0), with its table default.
double read_setting(const json& obj, const char* section, const SettingKey& key) {
  auto it = obj.find(std::string(key.name));
  // The modes differ in what falls back to the default. With kNumberAbsentDefault only a missing
  // key does, and a null goes on to parse_number. With kNumberEmptyDefault any falsy value does, 0
  // included, so such a setting cannot be put to 0 unless that is its default.
  switch (key.mode) {
    case ReadMode::kNumberAbsentDefault:
      if (it == obj.end()) return key.default_value;
      break;
    case ReadMode::kNumberEmptyDefault:
      if (it == obj.end() || !truthy(*it)) return key.default_value;
      break;
    // A flag takes a value of any type, so a present flag is not refused.
    case ReadMode::kTruthiness:
      if (it == obj.end()) return key.default_value;
      return truthy(*it) ? 1 : 0;
    case ReadMode::kObject:
    case ReadMode::kNumberOrNull:
      // This is a fault of the calling code, not of the case, so it is no ScenarioError and
      // checked() does not hold it.
      throw std::logic_error("read_setting: not a number or flag mode");
  }
  // The modes that get here have returned already if the key was missing, so `it` points at a
  // value.
  auto x = parse_number(*it);
  if (!x) bad_number(section, key.name);
  return *x;
}

std::optional<double> read_number_or_null(const json& obj, const char* section, const SettingKey& key) {
  // A missing key and a null both give nothing; 0 is a value like any other.
  if (key.mode != ReadMode::kNumberOrNull) throw std::logic_error("read_number_or_null: not its mode");
  auto it = obj.find(std::string(key.name));
  if (it == obj.end() || it->is_null()) return std::nullopt;
  auto x = parse_number(*it);
  if (!x) bad_number(section, key.name);
  return x;
}

// The entry of a setting table, at compile time: a name the table lacks does not compile.
template <size_t N>
consteval const SettingKey& setting_of(const std::array<SettingKey, N>& table, std::string_view name) {
  // A name not found leads to the throw, which a constant expression may not reach; that is what
  // stops the build at a misspelt name.
  for (size_t i = 0; i < N; ++i)
    if (table[i].name == name) return table[i];
  throw "no such setting";
}
consteval const SettingKey& physiology_key(std::string_view name) { return setting_of(PHYSIOLOGY_KEYS, name); }
consteval const SettingKey& clock_key(std::string_view name) { return setting_of(CLOCK_KEYS, name); }

// The physiology settings, read in the order that decides which of several faults a file is
// refused for: the order the engine has always read them in (which is not quite the table's).
PhysiologySettings read_physiology(const json& ph) {
  PhysiologySettings s;
  // The two helpers check the mode because read_setting returns a double for both sorts: a flag
  // read as a number would otherwise pass unnoticed as 1 or 0.
  auto number = [&](const SettingKey& key) {
    if (key.mode == ReadMode::kTruthiness) throw std::logic_error("read_physiology: a flag read as a number");
    return read_setting(ph, "physiology", key);
  };
  auto flag = [&](const SettingKey& key) {
    if (key.mode != ReadMode::kTruthiness) throw std::logic_error("read_physiology: a number read as a flag");
    return read_setting(ph, "physiology", key) != 0;
  };
  // Drift is a map and not a table setting, so it is read by hand. A falsy value means no drift.
  // Its entries must be JSON numbers, with no pass through parse_number, and their names are not
  // checked here.
  if (auto it = ph.find("drift_per_min"); it != ph.end() && truthy(*it)) {
    if (!it->is_object()) scenario_fail("physiology.drift_per_min must be an object");
    for (auto d = it->begin(); d != it->end(); ++d) {
      if (!d.value().is_number())
        scenario_fail(fmt::format("physiology.drift_per_min.{} must be a number", d.key()));
      s.drift_per_min.emplace_back(d.key(), d.value().get<double>());
    }
  }
  s.co2_burden = number(physiology_key("co2_burden"));
  s.edema_burden = number(physiology_key("edema_burden"));
  s.bronchospasm = number(physiology_key("bronchospasm"));
  s.anuric = flag(physiology_key("anuric"));
  s.anaphylaxis = flag(physiology_key("anaphylaxis"));
  s.hypovolemia = flag(physiology_key("hypovolemia"));
  s.fluid_edema = flag(physiology_key("fluid_edema"));
  s.fluid_gain = number(physiology_key("fluid_gain"));
  // This one keeps "not set" apart from a number, so it has no table default to fall back on.
  s.spo2_target = read_number_or_null(ph, "physiology", physiology_key("spo2_target"));
  s.vent_spo2_base = number(physiology_key("vent_spo2_base"));
  s.allow_spo2_drop = flag(physiology_key("allow_spo2_drop"));
  s.map_target_max = number(physiology_key("map_target_max"));
  s.map_target_min = number(physiology_key("map_target_min"));
  s.bleeding = flag(physiology_key("bleeding"));
  s.bleed_map_per_min = number(physiology_key("bleed_map_per_min"));
  s.untreated_hr_target = number(physiology_key("untreated_hr_target"));
  s.untreated_map_target = number(physiology_key("untreated_map_target"));
  s.hemo_blend = number(physiology_key("hemo_blend"));
  s.co2_retainer = flag(physiology_key("co2_retainer"));
  s.lung_compliance = number(physiology_key("lung_compliance"));
  s.edema_sensitivity = number(physiology_key("edema_sensitivity"));
  s.lung_injury_edema = flag(physiology_key("lung_injury_edema"));
  s.hemoglobin_gdl = number(physiology_key("hemoglobin_gdl"));
  s.usual_map = number(physiology_key("usual_map"));
  s.afib_hours = number(physiology_key("afib_hours"));
  s.anticoagulated = flag(physiology_key("anticoagulated"));
  s.ischemic_pain_per_min = number(physiology_key("ischemic_pain_per_min"));
  return s;
}

// What `read` gives, or the fault it refused the value for.
template <class T, class Read>
Checked<T> checked(Read read) {
  // Only ScenarioError is held; any other exception passes through. With a starting_vent rate
  // given as text, the result carries "starting_vent.rate must be a number" and the caller goes on
  // to the next section.
  try {
    return Checked<T>(read());
  } catch (const ScenarioError& e) {
    return Checked<T>::failed(e.what());
  }
}

// Starts from PatientState's own defaults and overwrites what the file names. A key that is
// neither listed nor a numeric field is passed over. A null is refused for a numeric field, but
// accepted for pain, where it means no score.
PatientState build_patient(const json& sp) {
  PatientState p;
  for (auto it = sp.begin(); it != sp.end(); ++it) {
    const std::string& k = it.key();
    const json& v = it.value();
    std::string where = "starting_patient." + k;
    if (k == "name") p.name = need_text(v, where);
    else if (k == "notes") p.notes = need_text(v, where);
    else if (k == "on_vent") p.on_vent = truthy(v);
    else if (k == "sex") {
      // Folded to lower case before the test, so "Male" is accepted and stored as "male".
      const std::string sex = lower_ascii(need_text(v, where));
      if (sex != "male" && sex != "female") scenario_fail(where + " must be \"male\" or \"female\"");
      p.sex = sex;
    }
    else if (k == "pain") p.pain = number_or_null(v, where);
    else if (PatientState::is_field(k)) *p.numeric_field(k) = need_number(v, where);
  }
  return p;
}

// An event's pump alarm; its values were checked to be text or null.
PumpAlarm read_pump_alarm(const json& v) {
  PumpAlarm a;
  // An empty object raises no alarm. One with any key does, even if its values are all null.
  a.raised = !v.empty();
  if (auto it = v.find("error"); it != v.end() && it->is_string()) a.error = it->get<std::string>();
  if (auto it = v.find("match_drug"); it != v.end() && it->is_string()) a.match_drug = it->get<std::string>();
  // Only the exact text any_running turns the fallback on; other text leaves the alarm without it.
  if (auto it = v.find("fallback"); it != v.end()) a.fallback_any_running = *it == "any_running";
  return a;
}

// ---- The devices the patient arrives on ----

VentSettings read_starting_vent(const json& sv) {
  VentSettings v;
  // A missing key leaves the field at VentSettings' own default. A null counts as present and is
  // refused.
  auto number = [&](const char* key, double& field) {
    auto it = sv.find(key);
    if (it == sv.end()) return;
    if (!it->is_number()) scenario_fail(fmt::format("starting_vent.{} must be a number", key));
    field = it->get<double>();
  };
  if (auto it = sv.find("on"); it != sv.end()) v.on = *it;
  if (auto it = sv.find("mode"); it != sv.end()) {
    if (!it->is_string()) scenario_fail("starting_vent.mode must be text");
    v.mode = *it;
  }
  number("rate", v.rate);
  number("tidal_volume", v.tidal_volume);
  number("pinsp", v.pinsp);
  number("peep", v.peep);
  number("fio2", v.fio2);
  number("pressure_support", v.pressure_support);
  if (auto it = sv.find("ps_on"); it != sv.end()) v.ps_on = *it;
  return v;
}

// The pumps; an entry that names no pump (pump1 to pump6) is passed over unread.
StartingPumps read_starting_pumps(const json& list, bool clinical_layer) {
  StartingPumps pumps;
  // The pumps get their ids first, because entries are matched to them by id and not by position:
  // an entry for pump3 fills the third pump wherever it stands in the list. Two entries with the
  // same id write to the same pump, the later one winning key by key.
  for (size_t i = 0; i < pumps.size(); ++i) {
    pumps[i].id = fmt::format("pump{}", i + 1);
    pumps[i].label = fmt::format("Pump {}", i + 1);
  }
  auto number = [](const json& v, size_t index, std::string_view key) {
    if (!v.is_number()) scenario_fail(fmt::format("starting_pumps[{}].{} must be a number", index, key));
    return v.get<double>();
  };
  auto text = [](const json& v, size_t index, std::string_view key) {
    if (!v.is_string()) scenario_fail(fmt::format("starting_pumps[{}].{} must be text", index, key));
    return v.get<std::string>();
  };
  // The same name can be known to one library and not to the other, so the layer has to be settled
  // before the pumps are read.
  auto in_library = [&](const std::string& name) {
    return (clinical_layer ? find_clinical_drug(name) : find_drug(name)) != nullptr;
  };
  for (size_t i = 0; i < list.size(); ++i) {
    const json& spec = list[i];
    if (!spec.is_object()) scenario_fail(fmt::format("starting_pumps[{}] must be an object", i));
    // A missing or null id becomes empty text, which the loop below matches to no pump.
    std::string id = spec.contains("id") && !spec["id"].is_null() ? json_text(spec["id"]) : "";
    Pump* pump = nullptr;
    for (Pump& p : pumps)
      if (!id.empty() && p.id == id) pump = &p;
    if (!pump) continue;
    for (auto it = spec.begin(); it != spec.end(); ++it) {
      const std::string& k = it.key();
      const json& v = it.value();
      // `id` was read above and `label` is ignored; keys outside the table are dropped.
      if (k == pump_key("drug")) {
        // A name the library lacks is dropped without a fault, and the pump keeps the drug it had.
        // A value that is not text is still refused.
        std::string name = text(v, i, k);
        if (in_library(name)) pump->drug = name;
      } else if (k == pump_key("error")) {
        std::string error = text(v, i, k);
        if (is_error_state(error)) pump->error = error;
      } else if (k == pump_key("rate_ml_hr")) pump->rate_ml_hr = number(v, i, k);
      else if (k == pump_key("running")) pump->running = truthy(v);
      else if (k == pump_key("bag_volume_ml")) pump->bag_volume_ml = number(v, i, k);
      else if (k == pump_key("volume_infused_ml")) pump->volume_infused_ml = number(v, i, k);
      else if (k == pump_key("program_mode")) pump->program_mode = text(v, i, k);
      else if (k == pump_key("program_unit")) pump->program_unit = text(v, i, k);
      else if (k == pump_key("programmed_dose")) pump->programmed_dose = number(v, i, k);
      else if (k == pump_key("vtbi_ml")) pump->vtbi_ml = number(v, i, k);
    }
    // Runs after the key loop, since drug and rate may come in any order. A pump with a drug
    // starts as a plain volume infusion whatever mode, unit or dose the entry wrote: the dose is
    // worked out from the rate, with the fixed starting weight and not the patient's own.
    if (pump->drug != "None") {
      pump->program_unit = "mL/hr";
      pump->program_mode = "volume";
      pump->programmed_dose = dose_from_rate(pump->drug, pump->rate_ml_hr, pump->dose_unit(), therapy_model::kStartingPumpWeightKg);
    }
  }
  return pumps;
}

// Builds one event; `index` serves only the path in the messages. Keys not named in the chain are
// passed over here without a fault.
ScenarioEvent build_event(const json& e, size_t index) {
  std::string at = fmt::format("events[{}]", index);
  if (!e.is_object()) scenario_fail(fmt::format("{} must be an object, not {}", at, type_word(e)));
  // This tests only that the key is there; a null at_minute gets past it and is refused by
  // need_number in the loop.
  if (!e.contains("at_minute")) scenario_fail(fmt::format("{} has no at_minute", at));
  if (!e.contains("title")) scenario_fail(fmt::format("{} has no title", at));
  ScenarioEvent ev;
  for (auto it = e.begin(); it != e.end(); ++it) {
    const std::string& k = it.key();
    const json& v = it.value();
    std::string where = at + "." + k;
    // need_number serves only as the check here: the JSON value itself is assigned, not the double
    // it returns.
    if (k == "at_minute") { need_number(v, where); ev.at_minute = v; }
    else if (k == "title") ev.title = need_text(v, where);
    else if (k == "description") ev.description = need_text(v, where);
    else if (k == "why") ev.why = need_text(v, where);
    else if (k == "expected_action") ev.expected_action = need_text(v, where);
    else if (k == "instructor_note") ev.instructor_note = need_text(v, where);
    else if (k == "vital_deltas") ev.vital_deltas = number_map(v, where);
    else if (k == "drift_deltas") ev.drift_deltas = number_map(v, where);
    else if (k == "co2_burden") ev.co2_burden = need_number(v, where);
    else if (k == "edema_burden") ev.edema_burden = need_number(v, where);
    else if (k == "bronchospasm") ev.bronchospasm = need_number(v, where);
    else if (k == "pump_error") {
      // A null leaves the event without an alarm, as if the key were missing.
      if (v.is_null()) continue;
      if (!v.is_object()) scenario_fail(fmt::format("{} must be an object, not {}", where, type_word(v)));
      // Every value is checked, also under keys the alarm does not use, because read_pump_alarm
      // relies on finding only text or null.
      for (auto p = v.begin(); p != v.end(); ++p)
        if (!p.value().is_null()) need_text(p.value(), where + "." + p.key());
      ev.pump_error = read_pump_alarm(v);
    } else if (k == "require_any_infusing") ev.require_any_infusing = text_list(v, where);
    else if (k == "skip_if_any_infusing") ev.skip_if_any_infusing = text_list(v, where);
    else if (k == "skip_if_k_below") ev.skip_if_k_below = number_or_null(v, where);
    else if (k == "skip_if_glucose_above") ev.skip_if_glucose_above = number_or_null(v, where);
    else if (k == "skip_if_peep_at_least") ev.skip_if_peep_at_least = number_or_null(v, where);
    else if (k == "skip_if_etco2_at_most") ev.skip_if_etco2_at_most = number_or_null(v, where);
    else if (k == "skip_if_hr_at_most") ev.skip_if_hr_at_most = number_or_null(v, where);
    else if (k == "skip_if_map_at_most") ev.skip_if_map_at_most = number_or_null(v, where);
    else if (k == "skip_if_rhythm") ev.skip_if_rhythm = rhythm_label(v, where);
    else if (k == "skip_if_rhythm_not") ev.skip_if_rhythm_not = rhythm_label(v, where);
    else if (k == "skip_if_cpr") {
      // False is a condition of its own, distinct from null, so truthiness will not do here and a
      // 1 is refused.
      if (v.is_null()) continue;
      if (!v.is_boolean()) scenario_fail(fmt::format("{} must be true, false or null, not {}", where, type_word(v)));
      ev.skip_if_cpr = v.get<bool>();
    }
    else if (k == "tube_fault") {
      // Null means no fault of the tube. The name must match the table exactly, case included.
      if (v.is_null()) continue;
      const std::string fault = need_text(v, where);
      if (!has_key(TUBE_FAULTS, fault)) scenario_fail(where + " must be \"displaced\", \"obstructed\" or \"disconnected\"");
      ev.tube_fault = fault;
    }
    else if (k == "physiology_set") {
      if (v.is_null()) continue;
      if (!v.is_object()) scenario_fail(fmt::format("{} must be an object, not {}", where, type_word(v)));
      PhysiologySet set;
      // Fills only the settings the event names, so the others can be told apart from ones set to
      // 0.
      for (auto p = v.begin(); p != v.end(); ++p) {
        const std::string& pk = p.key();
        // Skipped before its value is looked at, so an unknown key cannot refuse the case,
        // whatever it holds.
        if (!has_key(PHYSIOLOGY_SET_KEYS, pk)) continue;
        // The one flag among these settings; it has to be taken before parse_number, which is
        // meant for the rest.
        if (pk == physiology_set_key("hypovolemia")) {
          set.hypovolemia = truthy(p.value());
          continue;
        }
        auto x = parse_number(p.value());
        if (!x) scenario_fail(fmt::format("{}.{} must be a number, not {}", where, pk, type_word(p.value())));
        if (pk == physiology_set_key("untreated_map_target")) set.untreated_map_target = *x;
        else if (pk == physiology_set_key("untreated_hr_target")) set.untreated_hr_target = *x;
        else if (pk == physiology_set_key("spo2_target")) set.spo2_target = *x;
        else if (pk == physiology_set_key("co2_burden")) set.co2_burden = *x;
      }
      ev.physiology_set = set;
    }
  }
  return ev;
}


}  // namespace

// Names a value's type in the words a case author would use, for the "must be ..., not ..."
// messages.
const char* type_word(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "true/false";
    case json::value_t::string: return "text";
    case json::value_t::array: return "a list";
    case json::value_t::object: return "an object";
    // Integers, unsigned integers and floats are separate types in the JSON library; all of them
    // end up here.
    default: return "a number";
  }
}

// The proctor's view of an event. The pump alarm is cut down to whether there is one, and the
// deltas and skip conditions are left out. to_instructor_dict goes through here as well, so both
// forms carry the same fields.
void ScenarioEvent::write_instructor(RecordWriter& w) const {
  w.begin_object();
  w.field("at_minute", at_minute);
  w.field("title", title);
  w.field("description", description);
  w.field("why", why);
  w.field("expected_action", expected_action);
  w.field("instructor_note", instructor_note);
  w.field("triggered", triggered);
  w.field("has_pump_error", pump_error.raised);
  w.end_object();
}

// The optional conditions are tested for being set and not for their value, so a limit of 0
// counts. require_any_infusing is left out, since it is a requirement and not a reason to skip.
bool ScenarioEvent::has_skip_condition() const {
  return !skip_if_any_infusing.empty() || skip_if_k_below || skip_if_glucose_above || skip_if_peep_at_least ||
         skip_if_etco2_at_most || skip_if_hr_at_most || skip_if_map_at_most || skip_if_rhythm || skip_if_rhythm_not ||
         skip_if_cpr;
}

json ScenarioEvent::to_instructor_dict() const {
  return written_json([&](RecordWriter& w) { write_instructor(w); });
}

// Lets an author write a section as plain text: "pale" with the key "look" becomes an object whose
// look is "pale". Blank text, and any type other than text or object, gives an empty object and no
// fault.
json section_rule(const json& v, const char* key) {
  if (v.is_object()) return v;
  if (v.is_string()) {
    std::string text = trim(v.get_ref<const std::string&>());
    if (text.empty()) return json::object();
    json o = json::object();
    o[key] = text;
    return o;
  }
  return json::object();
}

json read_json_file(const std::filesystem::path& path) {
  // Opened as binary so that the offsets used for line and column below are those of the file's
  // own bytes.
  std::ifstream in(path, std::ios::binary);
  if (!in) scenario_fail("the file cannot be opened");
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) scenario_fail("the file cannot be read");
  std::string text = buf.str();
  // The mark is itself valid UTF-8, so the next check would let it through; it is refused here
  // with advice on how to save the file.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    scenario_fail("the file starts with a byte-order mark; save it as UTF-8 without one");
  if (!valid_utf8(text)) scenario_fail("the file is not valid UTF-8 text");
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // The parser counts bytes from 1, so one is taken off to get an offset; the guard keeps a
    // count of 0 from wrapping round.
    size_t at = e.byte > 0 ? e.byte - 1 : 0;
    // An offset at or past the end means the text ran out. For a lone "{" the parser reports byte
    // 2, which gives offset 1 in a text of size 1.
    if (at >= text.size()) {
      auto [line, col] = line_col(text, text.size());
      scenario_fail(fmt::format("the JSON ends too early (line {}, column {})", line, col));
    }
    auto [line, col] = line_col(text, at);
    scenario_fail(fmt::format("the JSON is not valid at line {}, column {}", line, col));
  }
}

// Builds the whole scenario or throws; no half-read one is returned. Steps wrapped in checked()
// store their fault and let the reading go on, while the others stop it at once.
Scenario scenario_from_json(const json& root) {
  Scenario s;
  if (!root.is_object()) scenario_fail(fmt::format("the file must hold one JSON object, not {}", type_word(root)));
  // The required keys are tested first, so the root.at calls below cannot fail with the JSON
  // library's own error in place of a readable one.
  for (const char* key : {"id", "title", "starting_patient"})
    if (!root.contains(key)) scenario_fail(fmt::format("{} is missing", key));

  s.id = need_text(root.at("id"), "id");
  s.title = need_text(root.at("title"), "title");
  if (auto it = root.find("briefing"); it != root.end() && !it->is_null()) s.briefing = need_text(*it, "briefing");
  if (auto it = root.find("objectives"); it != root.end() && !it->is_null()) {
    if (!it->is_array()) scenario_fail(fmt::format("objectives must be a list, not {}", type_word(*it)));
    s.objectives = *it;
  }
  const json& sp = root.at("starting_patient");
  if (!sp.is_object()) scenario_fail(fmt::format("starting_patient must be an object, not {}", type_word(sp)));
  s.starting_patient = build_patient(sp);

  if (auto it = root.find("events"); it != root.end()) {
    if (!it->is_array()) scenario_fail(fmt::format("events must be a list, not {}", type_word(*it)));
    for (size_t i = 0; i < it->size(); ++i) s.events.push_back(build_event((*it)[i], i));
  }
  // The pumps' drugs come from the library of the case's model; a bad clinical_layer value is
  // refused below, before any pump is taken.
  const bool layer = root.value("clinical_layer", json()) == true;
  s.mode = read_mode(root);
  // The two steps treat faults differently. A section of the wrong type is refused at once by
  // empty_rule, while a bad value inside it is held by checked(). The physiology, clock and pumps
  // follow the same pattern.
  const json starting_vent = empty_rule(root, "starting_vent");
  s.starting_vent = checked<VentSettings>([&] { return read_starting_vent(starting_vent); });
  const json physiology = empty_rule(root, "physiology");
  s.physiology = checked<PhysiologySettings>([&] { return read_physiology(physiology); });
  s.instructor_guide = empty_rule(root, "instructor_guide");
  const json clock = empty_rule(root, "clock");
  // The two clock settings are held separately, so a fault in one does not lose the other.
  s.clock.tick_interval_sec =
      checked<double>([&] { return read_setting(clock, "clock", clock_key("tick_interval_sec")); });
  s.clock.sim_minutes_per_tick =
      checked<double>([&] { return read_setting(clock, "clock", clock_key("sim_minutes_per_tick")); });
  const json starting_pumps = empty_rule(root, "starting_pumps", true);
  s.starting_pumps = checked<StartingPumps>([&] { return read_starting_pumps(starting_pumps, layer); });
  // Takes one name per entry as the author wrote it, also where the entry matches no pump or the
  // library lacks the drug. Entries without a drug name add empty text, which keeps this list in
  // step with the file's.
  for (const json& entry : starting_pumps) {
    auto drug = entry.is_object() ? entry.find("drug") : entry.end();
    s.starting_pump_drugs.push_back(entry.is_object() && drug != entry.end() && drug->is_string() ? drug->get<std::string>() : "");
  }
  s.labs = empty_rule(root, "labs");
  s.ecg_12lead = empty_rule(root, "ecg_12lead");
  // Only the first problem is thrown, as its path followed by its message.
  if (auto it = s.ecg_12lead.find("tracing"); it != s.ecg_12lead.end())
    if (auto problems = ecg_tracing_problems(*it); !problems.empty())
      scenario_fail(fmt::format("{}: {}", problems.front().first, problems.front().second));
  // A missing or falsy rhythm leaves base_rhythm as it was.
  if (auto it = s.ecg_12lead.find("rhythm"); it != s.ecg_12lead.end() && truthy(*it)) {
    s.base_rhythm = json_text(*it);
    if (s.base_rhythm->empty()) s.base_rhythm = "NSR";
  }
  s.starting_oxygen = read_starting_oxygen(empty_rule(root, "starting_oxygen"));
  // Any empty level (false, 0, an empty list or object as well as "" and null) means "cct".
  if (auto it = root.find("level"); it != root.end() && truthy(*it)) {
    if (!it->is_string()) scenario_fail(fmt::format("level must be text, not {}", type_word(*it)));
    s.level = lower_ascii(it->get<std::string>());
  }
  if (auto it = root.find("briefing_proctor"); it != root.end() && truthy(*it))
    s.briefing_proctor = need_text(*it, "briefing_proctor");
  // These two sections are lenient: plain text is wrapped under the given key, and a wrong type
  // becomes an empty object.
  s.general_impression = section_rule(root.value("general_impression", json()), "look");
  s.pathophysiology = section_rule(root.value("pathophysiology", json()), "pathophysiology");
  s.clearance = read_clearance(empty_rule(root, "clearance"));
  if (auto it = root.find("clinical_layer"); it != root.end() && !it->is_null()) {
    if (!it->is_boolean()) scenario_fail(fmt::format("clinical_layer must be true or false, not {}", type_word(*it)));
    s.clinical_layer = it->get<bool>();
  }

  // Parts of the guide the proctor view reads as text or lists.
  const json& g = s.instructor_guide;
  // These checks look only at shape; the guide itself was stored above and is not changed. A null
  // passes as if the key were missing.
  for (const char* key : {"how_to_run", "why_auto", "bailout"})
    if (auto it = g.find(key); it != g.end() && !it->is_null())
      need_text(*it, fmt::format("instructor_guide.{}", key));
  // An empty value of any type passes, as in empty_rule; only something truthy must be a list.
  // open_state below follows the same rule for an object.
  if (auto it = g.find("success_criteria"); it != g.end() && truthy(*it) && !it->is_array())
    scenario_fail(fmt::format("instructor_guide.success_criteria must be a list, not {}", type_word(*it)));
  if (auto it = g.find("open_state"); it != g.end() && truthy(*it) && !it->is_object())
    scenario_fail(fmt::format("instructor_guide.open_state must be an object, not {}", type_word(*it)));
  // A fault in the checks comes back held in the result, so it does not stop the load.
  s.success_checks = read_success_checks(root);
  s.success_criteria = g.value("success_criteria", json::array());
  return s;
}

// Reports the keys of `obj` that are not in `known`. One close to a known name is taken for a
// misspelling and is an error, since the author's setting would be lost; any other is a warning.
// An empty `path` means the top level, where the key stands alone.
void unknown_key_diagnostics(const json& obj, const std::string& path, const std::vector<std::string_view>& known,
                             const char* reader, Diagnostics& out) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (std::find(known.begin(), known.end(), it.key()) != known.end()) continue;
    std::string at = path.empty() ? it.key() : fmt::format("{}.{}", path, it.key());
    std::string guess = likely_key(it.key(), known);
    if (!guess.empty())
      out.push_back({ScenarioDiagnostic::Severity::kError, at, fmt::format("unknown key; did you mean {}?", guess)});
    else
      out.push_back({ScenarioDiagnostic::Severity::kWarning, at, fmt::format("{} does not read this key; ignored", reader)});
  }
}

RunMode read_mode(const json& root, Diagnostics* out) {
  auto it = root.find("mode");
  // A missing mode means automatic. The text is compared exactly, so "Auto" runs a manual case,
  // and with `out` given the author is told why.
  if (it == root.end() || *it == "auto") return RunMode::automatic;
  // Reports only; the returned mode is the same with or without `out`.
  if (out && *it != "manual") {
    if (it->is_string() && lower_ascii(it->get<std::string>()) == "auto")
      out->push_back({ScenarioDiagnostic::Severity::kWarning, "mode",
                      "only \"auto\" in lower case makes the patient evolve; this case runs manual"});
    else
      out->push_back({ScenarioDiagnostic::Severity::kWarning, "mode",
                      fmt::format("{} makes a manual case; write \"manual\" or \"auto\"", json_text(*it))});
  }
  return RunMode::manual;
}

StartingOxygen read_starting_oxygen(const json& section, Diagnostics* out) {
  using Severity = ScenarioDiagnostic::Severity;
  StartingOxygen o;
  // The device name is compared in lower case. One the table lacks leaves StartingOxygen's default
  // in place, and only the diagnostics below tell the author of it.
  auto dev = section.find("device");
  std::string device = dev == section.end() || dev->is_null() ? "" : lower_ascii(json_text(*dev));
  if (has_key(OXYGEN_DEVICES, device)) o.device = device;
  auto lpm = section.find("lpm");
  // A flow that is no number counts as 0, and the rest is held between 0 and kMaxLpm: -3 becomes
  // 0.
  if (lpm != section.end() && !lpm->is_null())
    o.lpm = std::clamp(parse_number(*lpm).value_or(0.0), 0.0, airway_model::kMaxLpm);
  // Without a device there is no flow, whatever the file says.
  if (o.device == "none") o.lpm = 0.0;
  // The loader stops here. What follows only adds diagnostics and must leave `o` alone, or a
  // checked case would start differently from a loaded one.
  if (!out) return o;
  // What the author wrote, against what the engine takes.
  unknown_key_diagnostics(section, "starting_oxygen", {STARTING_OXYGEN_KEYS.begin(), STARTING_OXYGEN_KEYS.end()},
                          "the oxygen set-up", *out);
  bool named = false;
  if (dev != section.end() && truthy(*dev)) {
    // o.device is "none" both when the author wrote that and when the name was not recognised;
    // comparing the text again tells the two apart, so only the second is reported.
    named = o.device != "none" || lower_ascii(json_text(*dev)) == "none";
    if (!named)
      out->push_back({Severity::kError, "starting_oxygen.device",
                      fmt::format("\"{}\" is not a device ({}); the patient would start on room air", json_text(*dev),
                                  fmt::join(OXYGEN_DEVICES, ", "))});
  }
  const bool device_on = named && o.device != "none";
  // Stays 0 when the flow is missing or no number, so a device with such a flow also gets the
  // warning that it gives no oxygen.
  double written = 0;
  if (lpm != section.end() && truthy(*lpm)) {
    if (auto x = parse_number(*lpm)) {
      written = *x;
      if (written < 0 || written > airway_model::kMaxLpm)
        out->push_back({Severity::kWarning, "starting_oxygen.lpm",
                        fmt::format("{} L/min is outside 0 to {}; it is held there", fmt_compact(written),
                                    fmt_compact(airway_model::kMaxLpm))});
    } else {
      out->push_back({Severity::kError, "starting_oxygen.lpm",
                      fmt::format("must be a number of L/min, not {}", type_word(*lpm))});
    }
  }
  if (!device_on && written > 0) out->push_back({Severity::kWarning, "starting_oxygen.lpm", "no device: the flow is set to 0"});
  if (device_on && written <= 0)
    out->push_back({Severity::kWarning, "starting_oxygen.lpm",
                    "the device starts at 0 L/min (no default flow at load): it gives no oxygen"});
  return o;
}

// A light read for listing cases. It checks the type of four keys and builds no Scenario, so a
// case that scenario_from_json refuses can still have a row.
CaseRow read_case_row(const json& doc, const std::string& file_name) {
  if (!doc.is_object()) scenario_fail(fmt::format("the file must hold one JSON object, not {}", type_word(doc)));
  struct Shape {
    const char* key;
    bool text;
  };
  for (Shape shape : {Shape{"starting_patient", false}, Shape{"starting_vent", false}, Shape{"briefing", true},
                      Shape{"level", true}}) {
    auto it = doc.find(shape.key);
    // Missing and null both pass; they become defaults in the row.
    if (it == doc.end() || it->is_null() || (shape.text ? it->is_string() : it->is_object())) continue;
    scenario_fail(fmt::format("{} must be {}, not {}", shape.key, shape.text ? "text" : "an object", type_word(*it)));
  }
  // The key is tested first because operator[] on a const JSON object requires it to exist.
  auto field = [&](const char* key) { return doc.contains(key) ? doc[key] : json(nullptr); };
  const json sp = field("starting_patient"), sv = field("starting_vent");
  const json briefing = field("briefing"), level = field("level");
  CaseRow row;
  // Kept as the JSON value it is, without a type check; the file name takes its place only when
  // the key is missing.
  row.id = doc.contains("id") ? doc["id"] : json(file_name);
  row.title = doc.contains("title") ? doc["title"] : json(file_name);
  row.briefing = briefing.is_string() ? trim(briefing.get<std::string>()) : "";
  row.level = level.is_string() ? lower_ascii(level.get<std::string>()) : "";
  // Missing, null and empty levels all end up here as the default.
  if (row.level.empty()) row.level = "cct";
  row.age = sp.is_object() && sp.contains("age") ? sp["age"] : json(nullptr);
  row.weight_kg = sp.is_object() && sp.contains("weight_kg") ? sp["weight_kg"] : json(nullptr);
  row.vent = sv.is_object() && sv.contains("on") && truthy(sv["on"]);
  return row;
}

// The file name comes from the caller, since the row does not keep it.
json CaseRow::to_json(const std::string& file_name) const {
  json row = json::object();
  row["id"] = id;
  row["title"] = title;
  row["file"] = file_name;
  row["briefing"] = briefing;
  row["level"] = level;
  row["age"] = age;
  row["weight_kg"] = weight_kg;
  row["vent"] = vent;
  return row;
}

// Turns the parser's SelftestError into a held fault, so that a scenario with bad success checks
// can still be loaded.
Checked<std::vector<SuccessCheck>> read_success_checks(const json& root) {
  try {
    return parse_success_checks(root);
  } catch (const SelftestError& e) {
    return Checked<std::vector<SuccessCheck>>::failed(e.what());
  }
}

Scenario load_scenario(const std::filesystem::path& path) {
  return scenario_from_json(read_json_file(path));
}

// Reads the checks alone, without validating the rest of the case. Faults of the file itself are
// still thrown, not held.
Checked<std::vector<SuccessCheck>> load_success_checks(const std::filesystem::path& path) {
  return read_success_checks(read_json_file(path));
}

// Turns a diagnostic's path into a JSON pointer: events[2].vital_deltas.hr becomes
// /events/2/vital_deltas/hr. `at` follows the path through the document as far as it exists. Once
// a step is missing it is null, and the remaining steps are split by punctuation alone, so a path
// to an absent key still gives a pointer.
std::string json_pointer_of(const json& root, std::string_view path) {
  std::string pointer;
  auto append = [&](std::string_view step) {
    pointer += '/';
    // A slash separates steps in a pointer and a tilde starts an escape, so both are escaped when
    // they occur inside a key.
    for (char c : step) {
      if (c == '~') pointer += "~0";
      else if (c == '/') pointer += "~1";
      else pointer += c;
    }
  };
  const json* at = &root;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '[') {
      size_t close = path.find(']', i);
      // Without a closing bracket, the rest of the path is taken as the index.
      if (close == std::string_view::npos) close = path.size();
      std::string_view index = path.substr(i + 1, close - i - 1);
      append(index);
      size_t n = 0;
      // Only an index made of digits is looked up. Any other still goes into the pointer, but ends
      // the walk through the document.
      bool whole = !index.empty() && std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (whole) n = std::stoul(std::string(index));
      at = at && whole && at->is_array() && n < at->size() ? &(*at)[n] : nullptr;
      i = close + 1;
      continue;
    }
    if (path[i] == '.' && i > 0) ++i;
    std::string_view rest = path.substr(i);
    // By default a step runs to the next dot or bracket. A matching key of the document that holds
    // such a character itself replaces this length: with a key "a.b", the path a.b.c gives /a.b/c.
    size_t length = std::min(rest.find_first_of(".["), rest.size());
    const json* next = nullptr;
    if (at && at->is_object())
      for (auto it = at->begin(); it != at->end(); ++it) {
        const std::string& key = it.key();
        bool goes_on = rest.size() == key.size() || rest[key.size()] == '.' || rest[key.size()] == '[';
        if (rest.size() >= key.size() && rest.compare(0, key.size(), key) == 0 && goes_on &&
            (!next || key.size() >= length)) {
          length = key.size();
          next = &it.value();
        }
      }
    append(rest.substr(0, length));
    at = next;
    i += length;
  }
  return pointer;
}

// Warnings alone do not count.
bool ScenarioRead::has_error() const {
  return std::any_of(diagnostics.begin(), diagnostics.end(),
                     [](const ScenarioDiagnostic& d) { return d.severity == ScenarioDiagnostic::Severity::kError; });
}

ScenarioRead read_scenario(const json& root) {
  ScenarioRead read;
  // Taken before the load is tried, so the findings survive a refusal.
  read.diagnostics = check_scenario_json(root);
  try {
    read.scenario = scenario_from_json(root);
  } catch (const std::exception& e) {
    // A refusal must not go without an error in the list, but a second one is added only if the
    // checks found none, to spare the author the same fault twice.
    read.refusal = e.what();
    if (!read.has_error())
      read.diagnostics.push_back({ScenarioDiagnostic::Severity::kError, "", "the case does not load: " + read.refusal});
  }
  // Done last so that the entry added above is covered too; its empty path gives the empty
  // pointer, which stands for the whole document.
  for (ScenarioDiagnostic& d : read.diagnostics) d.pointer = json_pointer_of(root, d.path);
  return read;
}

// Like read_scenario, but faults of the file itself also come back as a refusal with one error,
// not as an exception.
ScenarioRead read_scenario_file(const std::filesystem::path& path) {
  auto refused = [](std::string why) {
    ScenarioRead read;
    // Copied here, because the next line moves the text away.
    read.refusal = why;
    read.diagnostics.push_back({ScenarioDiagnostic::Severity::kError, "", std::move(why)});
    return read;
  };
  std::error_code ec;
  // A path that does not exist passes this test on purpose of order: read_json_file then refuses
  // it as a file that cannot be opened. The error_code overloads report trouble without throwing.
  if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) return refused("not a file");
  json root;
  try {
    root = read_json_file(path);
  } catch (const std::exception& e) {
    return refused(e.what());
  }
  ScenarioRead read = read_scenario(root);
  // The file is read a second time as text, since a parsed object holds one value per key and no
  // longer shows that a key was written twice.
  std::ifstream text(path, std::ios::binary);
  Diagnostics twice = duplicate_key_diagnostics(text);
  // read_scenario has resolved only its own diagnostics, so these need their pointers here before
  // they go to the front of the list.
  for (ScenarioDiagnostic& d : twice) d.pointer = json_pointer_of(root, d.path);
  read.diagnostics.insert(read.diagnostics.begin(), twice.begin(), twice.end());
  return read;
}

}  // namespace tarnwell
