// The loader's checking pass: every problem of a scenario's JSON, each at the key path where it
// sits, found in one walk of the document so that an author fixes a file in one pass rather than
// one load failure at a time. It reads the file as the loader does (the same key tables, the same
// read modes, the loader's own readings of the mode and the oxygen set-up), and says where the
// file and what the loader takes from it part ways.
#include "engine/scenario.h"

#include <algorithm>
#include <istream>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "engine/clearance.h"
#include "engine/drugs.h"
#include "engine/ecg_tracing.h"
#include "engine/patient.h"
#include "engine/scenario_keys.h"
#include "engine/success_checks.h"
#include "engine/vent.h"

namespace tarnwell {

namespace {

using Severity = ScenarioDiagnostic::Severity;
using Keys = std::vector<std::string_view>;

// The result holds views, not copies, so the text the table points to must outlive it.
template <size_t N>
Keys keys_of(const std::array<std::string_view, N>& table) {
  return Keys(table.begin(), table.end());
}

Keys setting_names(const auto& table) {
  Keys names;
  for (const SettingKey& k : table) names.push_back(k.name);
  return names;
}

// The document itself has the empty path, so a top-level key stands alone: at_key("", "clock")
// gives "clock", and at_key("clock", "tick_interval_sec") gives "clock.tick_interval_sec". A key
// that itself holds a dot is joined as it is, so a path alone can be ambiguous.
std::string at_key(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string at_index(const std::string& path, size_t i) { return fmt::format("{}[{}]", path, i); }

// The bounds the end-of-tick clamp holds a patient field within.
std::pair<double, double> patient_bounds(std::string_view field) {
  // Puts a value in one field of a fresh patient, runs the real clamp and reads back what is left.
  // The limits therefore come from PatientState::clamp itself, and a change there reaches these
  // messages without a second table to keep in step.
  auto clamp_of = [&](double x) {
    PatientState p;
    // The pain score can be absent, so it is given a value before its field is asked for; the
    // probe then has a number to overwrite and clamp.
    if (field == "pain") p.pain = x;
    double* f = p.numeric_field(field);
    // A name with no numeric field gives its probe back unchanged, which leaves bounds of -1e12 to
    // 1e12, in effect no bound.
    if (!f) return x;
    *f = x;
    p.clamp();
    return *p.numeric_field(field);
  };
  // The probes lie far outside ordinary values, so each comes back as the limit on its side. A
  // field the clamp leaves alone returns the probes themselves, and the range checks then pass for
  // ordinary values.
  return {clamp_of(-1e12), clamp_of(1e12)};
}

bool is_numeric_patient_field(std::string_view key) {
  return PatientState::is_field(key) && key != "name" && key != "notes" && key != "on_vent";
}

// Returns the tail of a message, ready to append: empty when no library name is close enough, so
// the caller can add it without a test.
std::string drug_suggestion(const std::string& name) {
  Keys names;
  for (const DrugEntry& d : DRUG_LIBRARY) names.push_back(d.name);
  std::string guess = likely_key(name, names);
  return guess.empty() ? "" : fmt::format("; did you mean {}?", guess);
}

class Checker {
 public:
  // The order of the calls matters. The mode and clinical_layer are read before events(), which
  // needs manual_ and layer_, and patient() runs before events() and physiology(), because it sets
  // pain_scored_ for both. The list is moved out at the end, so a Checker serves for one run.
  std::vector<ScenarioDiagnostic> run(const json& root) {
    // Nothing below makes sense without an object to look keys up in, so this is the one fault
    // that ends the whole check early.
    if (!root.is_object()) {
      error("", fmt::format("the file must hold one JSON object, not {}", type_word(root)));
      return std::move(out_);
    }
    known_keys(root, "", keys_of(SCENARIO_KEYS), "the loader");
    for (const char* key : {"id", "title"}) {
      if (!root.contains(key)) missing(root, "", key, keys_of(SCENARIO_KEYS));
      else if (!root[key].is_string()) wrong_type(key, root[key], "text");
    }
    // Read here for its result only, because the event checks need it; the findings are collected
    // by a second call after the events.
    manual_ = read_mode(root) == RunMode::manual;
    // Only the JSON value true switches the layer on. The number 1 or the text "true" compares
    // unequal and leaves it off, and clinical_layer() reports such a value.
    layer_ = root.contains("clinical_layer") && root["clinical_layer"] == true;
    optional_text(root, "", "briefing");
    objectives(root);
    patient(root);
    events(root);
    // The second reading of the mode, this time for its diagnostics, which thereby land after
    // those of the events instead of ahead of the patient's.
    Diagnostics mode_found;
    read_mode(root, &mode_found);
    loader_diagnostics(mode_found);
    starting_vent(root);
    physiology(root);
    guide(root);
    clock(root);
    starting_pumps(root);
    object_by_empty_rule(root, "labs");
    if (const json* ecg = object_by_empty_rule(root, "ecg_12lead")) {
      if (auto it = ecg->find("rhythm"); it != ecg->end() && truthy(*it) && !it->is_string())
        warn("ecg_12lead.rhythm", fmt::format("{} is read as the text {}", type_word(*it), json_text(*it)));
      if (auto it = ecg->find("tracing"); it != ecg->end())
        for (auto& [path, message] : ecg_tracing_problems(*it)) error(path, message);
    }
    starting_oxygen(root);
    level(root);
    if (auto it = root.find("briefing_proctor"); it != root.end() && truthy(*it) && !it->is_string())
      wrong_type("briefing_proctor", *it, "text");
    for (const char* key : {"general_impression", "pathophysiology"})
      if (auto it = root.find(key); it != root.end() && !it->is_null() && !it->is_string() && !it->is_object())
        warn(key, fmt::format("must be text or an object; {} gives an empty section", type_word(*it)));
    clearance(root);
    clinical_layer(root);
    return std::move(out_);
  }

 private:
  void error(const std::string& path, std::string message) {
    out_.push_back({Severity::kError, path, std::move(message)});
  }
  void warn(const std::string& path, std::string message) {
    out_.push_back({Severity::kWarning, path, std::move(message)});
  }
  void wrong_type(const std::string& path, const json& v, const char* want) {
    error(path, fmt::format("must be {}, not {}", want, type_word(v)));
  }

  // Unknown keys: a likely misspelling of a known key is an error (the value the author meant is
  // dropped); any other unknown key is ignored by the engine and only warned about.
  void known_keys(const json& obj, const std::string& path, const Keys& known, const char* reader) {
    unknown_key_diagnostics(obj, path, known, reader, out_);
  }

  // Wraps a single key in an object of its own so that the shared check can judge it. It serves a
  // caller that walks the object itself and has some keys to treat specially first.
  void unknown_key(const std::string& path, const std::string& key, const Keys& known, const char* reader) {
    json one = json::object();
    one[key] = nullptr;
    unknown_key_diagnostics(one, path, known, reader, out_);
  }

  // Looks among the keys that are present for one that may be the missing one misspelled. Keys
  // that are known in their own right are passed over, so a valid key with a similar spelling is
  // never blamed. If several fit, the last one is named.
  void missing(const json& obj, const std::string& path, std::string_view key, const Keys& known) {
    std::string hint;
    for (auto it = obj.begin(); it != obj.end(); ++it)
      if (std::find(known.begin(), known.end(), it.key()) == known.end() &&
          likely_key(it.key(), {key}) == key)
        hint = fmt::format(" ({} looks like a misspelling of it)", it.key());
    error(at_key(path, key), fmt::format("is required but missing{}", hint));
  }

  void optional_text(const json& obj, const std::string& path, const char* key) {
    if (auto it = obj.find(key); it != obj.end() && !it->is_null() && !it->is_string())
      wrong_type(at_key(path, key), *it, "text");
  }

  // The empty rule: falsy gives {}; anything else must be an object. Returns the object or null.
  const json* object_by_empty_rule(const json& root, const char* key) {
    // A null result means either that the section is absent or empty, or that its type is wrong
    // and already reported; in both cases the caller just returns. The pointer leads into the
    // document, so it is good only as long as that is.
    auto it = root.find(key);
    if (it == root.end() || !truthy(*it)) return nullptr;
    if (!it->is_object()) {
      wrong_type(key, *it, "an object");
      return nullptr;
    }
    return &*it;
  }

  // A wrong item is a warning here, while a list of the wrong type is reported as an error by the
  // caller.
  void text_items(const json& list, const std::string& path) {
    for (size_t i = 0; i < list.size(); ++i)
      if (!list[i].is_string())
        warn(at_index(path, i), fmt::format("should be text, not {}", type_word(list[i])));
  }

  void objectives(const json& root) {
    auto it = root.find("objectives");
    if (it == root.end() || it->is_null()) return;
    if (!it->is_array()) return wrong_type("objectives", *it, "a list of text");
    text_items(*it, "objectives");
  }

  void patient(const json& root) {
    auto it = root.find("starting_patient");
    if (it == root.end()) return missing(root, "", "starting_patient", keys_of(SCENARIO_KEYS));
    if (!it->is_object()) return wrong_type("starting_patient", *it, "an object");
    const json& sp = *it;
    // The spellings a misspelled key is compared with. It includes sex, which has its own branch
    // below, and leaves out map, which an author is not meant to write.
    Keys fields;
    for (std::string_view f : {"name", "age", "weight_kg", "height_cm", "hr", "sbp", "dbp", "spo2", "rr",
                               "etco2", "temp_c", "gcs", "pain", "k_meq", "glucose_mgdl", "on_vent", "notes", "sex"})
      fields.push_back(f);
    for (auto f = sp.begin(); f != sp.end(); ++f) {
      const std::string& key = f.key();
      const json& v = f.value();
      std::string path = at_key("starting_patient", key);
      // Tested ahead of the field lookup so that the author reads why the value is dropped, not a
      // general remark about an unknown key.
      if (key == "map") {
        warn(path, "map is worked out from sbp and dbp; this value is dropped");
        continue;
      }
      // Case does not matter, so "Female" passes. The type is tested first because
      // get<std::string> throws on a value that is not text.
      if (key == "sex") {
        if (!v.is_string() || (lower_ascii(v.get<std::string>()) != "male" && lower_ascii(v.get<std::string>()) != "female"))
          error(path, "must be \"male\" or \"female\"");
        continue;
      }
      if (!PatientState::is_field(key)) {
        unknown_key("starting_patient", key, fields, "the patient record");
        continue;
      }
      if (key == "name" || key == "notes") {
        if (!v.is_string()) wrong_type(path, v, "text");
      } else if (key == "on_vent") {
        if (!v.is_boolean()) warn(path, fmt::format("read by truthiness: {} counts as {}", json_text(v),
                                                    truthy(v) ? "true" : "false"));
      } else if (key == "pain" && v.is_null()) {
      } else if (!v.is_number()) {
        // A null pain score never gets here, since the empty branch above accepts it; that is why
        // only pain's message offers null.
        wrong_type(path, v, key == "pain" ? "a number or null" : "a number");
      } else {
        // An out-of-range number is only a warning, because the value is accepted and then held by
        // the clamp. The GCS rounding is mentioned only for a value within range, so one number
        // does not draw both messages.
        double x = v.get<double>();
        auto [lo, hi] = patient_bounds(key);
        if (x < lo || x > hi)
          warn(path, fmt::format("{} is outside {} to {}; the first tick holds it there", fmt_compact(x),
                                 fmt_compact(lo), fmt_compact(hi)));
        else if (key == "gcs" && x != static_cast<double>(whole(x)))
          warn(path, fmt::format("GCS {} is not whole; the first tick rounds it to {}", fmt_compact(x),
                                 whole(x)));
        // Stands apart from the range test, so a weight of 0 gets this warning in addition to any
        // about its range.
        if ((key == "weight_kg" || key == "height_cm") && x <= 0) warn(path, "must be above 0");
      }
    }
    // Both types are tested before the comparison, since get<double> throws on text, and a wrong
    // type has been reported above. Equal pressures pass; 80 over 90 is flagged.
    if (sp.contains("sbp") && sp.contains("dbp") && sp["sbp"].is_number() && sp["dbp"].is_number() &&
        sp["sbp"].get<double>() < sp["dbp"].get<double>())
      warn("starting_patient.sbp", "is below dbp");
    // Only an explicit null means the patient has no pain score. When the key is left out the
    // score counts as present, and drifts and deltas on pain are then accepted without a warning.
    pain_scored_ = !sp.contains("pain") || !sp["pain"].is_null();
  }

  // The loader's reading of a section, with what it found.
  void loader_diagnostics(const Diagnostics& found) { out_.insert(out_.end(), found.begin(), found.end()); }

  // Speaks up only for text, where an author may expect the word to be understood and not merely
  // tested for truthiness. Numbers, null and real booleans pass without a word.
  void flag_value(const std::string& path, const json& v) {
    if (v.is_string())
      warn(path, fmt::format("read by truthiness: the text \"{}\" counts as {}; write true or false",
                             v.get<std::string>(), truthy(v) ? "true" : "false"));
  }

  void starting_vent(const json& root) {
    const json* sv = object_by_empty_rule(root, "starting_vent");
    if (!sv) return;
    known_keys(*sv, "starting_vent", keys_of(STARTING_VENT_KEYS), "the ventilator");
    for (auto it = sv->begin(); it != sv->end(); ++it) {
      const std::string& key = it.key();
      const json& v = it.value();
      std::string path = at_key("starting_vent", key);
      if (key == "on" || key == "ps_on") {
        flag_value(path, v);
      } else if (key == "mode") {
        // An unlisted mode is a warning and not an error because the ventilator keeps the text as
        // it stands; the trainee just cannot select it.
        if (!v.is_string()) wrong_type(path, v, "text");
        else if (std::find(MODES.begin(), MODES.end(), v.get<std::string>()) == MODES.end())
          warn(path, fmt::format("\"{}\" is not a mode the trainee can select ({}); it is kept as written",
                                 v.get<std::string>(), fmt::join(MODES, ", ")));
      } else if (std::find(STARTING_VENT_KEYS.begin(), STARTING_VENT_KEYS.end(), key) !=
                     STARTING_VENT_KEYS.end() &&
                 !v.is_number()) {
        // Reached only for a key of the table. An unknown key was reported by known_keys above and
        // must not draw a second complaint about its type.
        wrong_type(path, v, "a number");
      }
    }
  }

  // A drift object: vital name → change per simulated minute.
  void drift_entries(const json& obj, const std::string& path, bool must_be_number) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      const std::string& key = it.key();
      std::string where = at_key(path, key);
      if (!it.value().is_number()) {
        if (must_be_number) wrong_type(where, it.value(), "a number");
        continue;
      }
      // These four are sorted out before the field lookup, because they are real names an author
      // may well write, and the useful message is that a rate on them does nothing.
      if (key == "sbp" || key == "dbp" || key == "hr" || key == "map") {
        warn(where, "pressure and heart rate follow their targets, not a drift; this rate has no effect");
      } else if (!is_numeric_patient_field(key)) {
        patient_field_typo(key, where, "no drift applies to it");
      } else if (key == "pain" && !pain_scored_) {
        warn(where, "the patient has no pain score (pain is null); no drift applies");
      }
    }
  }

  // A near miss of a numeric field is an error, since a change the author meant is lost. A name
  // unlike any of them is only a warning that says what becomes of it. Text fields are left out of
  // the list, as a number could never have been meant for them.
  void patient_field_typo(const std::string& key, const std::string& where, const char* consequence) {
    Keys numeric;
    for (std::string_view f : {"age", "weight_kg", "height_cm", "hr", "sbp", "dbp", "spo2", "rr", "etco2",
                               "temp_c", "gcs", "pain", "k_meq", "glucose_mgdl"})
      numeric.push_back(f);
    std::string guess = likely_key(key, numeric);
    if (!guess.empty()) error(where, fmt::format("not a patient field; did you mean {}?", guess));
    else warn(where, fmt::format("not a numeric patient field; {}", consequence));
  }

  void physiology(const json& root) {
    const json* ph = object_by_empty_rule(root, "physiology");
    if (!ph) return;
    Keys names = setting_names(PHYSIOLOGY_KEYS);
    for (auto it = ph->begin(); it != ph->end(); ++it) {
      const std::string& key = it.key();
      const json& v = it.value();
      std::string path = at_key("physiology", key);
      const SettingKey* setting = find_setting(PHYSIOLOGY_KEYS, key);
      if (!setting) {
        std::string guess = likely_key(key, names);
        if (!guess.empty()) error(path, fmt::format("unknown key; did you mean {}?", guess));
        else warn(path, "the model reads no physiology setting of this name; ignored");
        continue;
      }
      // Judges the value by the setting's read mode. The entries of drift_per_min are walked
      // separately below, and only when it is an object, so a wrong type is left to this call.
      setting_value(*setting, path, v);
      if (key == "drift_per_min" && v.is_object()) drift_entries(v, path, true);
    }
    // The number the model would work with, or nothing when the value is falsy or cannot be read
    // as one, so that the caller falls back on the default.
    auto number = [&](const char* key) -> std::optional<double> {
      auto it = ph->find(key);
      if (it == ph->end() || !truthy(*it)) return std::nullopt;
      return parse_number(*it);
    };
    // The two limits are compared as they take effect, not as written. A file that sets only
    // map_target_min is still warned when that value reaches the default map_target_max; equal
    // limits count as a conflict too.
    double lo = number("map_target_min").value_or(physiology_default("map_target_min"));
    double hi = number("map_target_max").value_or(physiology_default("map_target_max"));
    if (lo >= hi)
      warn("physiology.map_target_min", fmt::format("{} is not below map_target_max {}", fmt_compact(lo),
                                                     fmt_compact(hi)));
    if (auto t = number("spo2_target"); t && (*t < 50 || *t > 100))
      warn("physiology.spo2_target", fmt::format("{} is outside 50 to 100", fmt_compact(*t)));
  }

  void setting_value(const SettingKey& setting, const std::string& path, const json& v) {
    // A value that its mode cannot read ends the check here, as the finer warnings below assume a
    // readable one.
    if (auto problem = read_mode_problem(setting.mode, v)) {
      error(path, fmt::format("{}, not {}", *problem, type_word(v)));
      return;
    }
    // Catches a written value such as 0 that is silently replaced by the default. With a default
    // of 0 nothing is lost, so nothing is said, and null is taken as a plain request for the
    // default.
    if (setting.mode == ReadMode::kNumberEmptyDefault && !v.is_null() && !truthy(v) && setting.default_value != 0)
      warn(path, fmt::format("{} cannot be set: an empty value gives the default {}", json_text(v),
                             fmt_compact(setting.default_value)));
    if (setting.mode == ReadMode::kTruthiness) {
      flag_value(path, v);
      // Flags are stored in the table as numbers, with 1 for true. Null is read by truthiness like
      // any other value, so it turns such a flag off where the author may have expected the
      // default.
      if (v.is_null() && setting.default_value == 1)
        warn(path, "null counts as false; leave the key out for the default true");
    }
  }

  void clock(const json& root) {
    const json* clock = object_by_empty_rule(root, "clock");
    if (!clock) return;
    known_keys(*clock, "clock", setting_names(CLOCK_KEYS), "the clock");
    for (const SettingKey& k : CLOCK_KEYS) {
      auto it = clock->find(k.name);
      if (it == clock->end()) continue;
      std::string path = at_key("clock", k.name);
      auto x = parse_number(*it);
      // The test below is written as !(x > 0), not x <= 0, so that a NaN is refused as well.
      if (!x) error(path, fmt::format("must be a number above 0, not {}", type_word(*it)));
      else if (!(*x > 0)) error(path, fmt::format("must be above 0, not {}", fmt_compact(*x)));
    }
  }

  void guide(const json& root) {
    const json* g = object_by_empty_rule(root, "instructor_guide");
    if (!g) return;
    known_keys(*g, "instructor_guide", keys_of(INSTRUCTOR_GUIDE_KEYS), "the proctor guide");
    for (const char* key : {"how_to_run", "why_auto", "bailout"}) optional_text(*g, "instructor_guide", key);
    if (auto it = g->find("success_criteria"); it != g->end() && truthy(*it)) {
      if (!it->is_array()) wrong_type("instructor_guide.success_criteria", *it, "a list of text");
      else text_items(*it, "instructor_guide.success_criteria");
    }
    if (auto it = g->find("open_state"); it != g->end() && truthy(*it) && !it->is_object())
      wrong_type("instructor_guide.open_state", *it, "an object");
    // Runs the loader's own reader on the whole document, so the verdict here is the one the
    // loader reaches. A Checked holds a single fault, so at most one problem of the success checks
    // is reported in a run.
    const Checked<std::vector<SuccessCheck>> checks = read_success_checks(root);
    if (const auto& fault = checks.fault()) {
      // "instructor_guide.success_checks[1].by_minute: must be ..." → path and message.
      const std::string& text = *fault;
      // The split is at the first ": ", so a message that itself contains one stays whole.
      size_t colon = text.find(": ");
      error(text.substr(0, colon), colon == std::string::npos ? text : text.substr(colon + 2));
    }
  }

  void drug_name(const std::string& path, const json& v) {
    if (!v.is_string()) return wrong_type(path, v, "a drug name (text)");
    std::string name = v.get<std::string>();
    const DrugEntry* drug = find_drug(name);
    // Two different findings: a name the library lacks is an error, while a real drug without a
    // pump entry is a warning, because it can be given but a condition or pump that waits for it
    // to infuse will not find it.
    if (!drug) error(path, fmt::format("\"{}\" is not a drug of the infusion library{}", name, drug_suggestion(name)));
    else if (!drug->pump) warn(path, fmt::format("{} is given as a push only; it is never infusing", name));
  }

  void starting_pumps(const json& root) {
    auto it = root.find("starting_pumps");
    if (it == root.end() || !truthy(*it)) return;
    if (!it->is_array()) return wrong_type("starting_pumps", *it, "a list");
    // Maps a pump id to the index of the latest entry that used it.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < it->size(); ++i) {
      const json& spec = (*it)[i];
      std::string path = at_index("starting_pumps", i);
      if (!spec.is_object()) {
        wrong_type(path, spec, "an object");
        continue;
      }
      known_keys(spec, path, keys_of(STARTING_PUMP_KEYS), "the pump");
      // A null id is treated as a missing one. Any other type is turned into text first, so that
      // the message can quote what the file holds.
      std::string id = spec.contains("id") && !spec["id"].is_null() ? json_text(spec["id"]) : "";
      // A bad id makes the engine ignore the entry, but the rest of it is still checked: the
      // author fixes the id and should not then meet the next problem of the same entry.
      if (std::find(PUMP_IDS.begin(), PUMP_IDS.end(), id) == PUMP_IDS.end()) {
        error(at_key(path, "id"), fmt::format("{} names no pump (pump1 to pump6); this entry is ignored",
                                              id.empty() ? "a missing id" : "\"" + id + "\""));
      } else {
        if (auto before = seen.find(id); before != seen.end())
          warn(at_key(path, "id"), fmt::format("{} is set up again; this entry overrides starting_pumps[{}]",
                                               id, before->second));
        // Stored after the comparison and overwritten each time, so a third entry for pump1 is
        // said to override the second, not the first.
        seen[id] = i;
      }
      bool has_drug = false;
      for (auto f = spec.begin(); f != spec.end(); ++f) {
        const std::string& key = f.key();
        const json& v = f.value();
        std::string where = at_key(path, key);
        if (key == "drug") {
          drug_name(where, v);
          // The text "None" and a name the library lacks leave the pump without a drug, so they do
          // not lead to the warnings about ignored program keys below.
          has_drug = v.is_string() && v != "None" && find_drug(v.get<std::string>());
        } else if (key == "error") {
          if (!v.is_string()) wrong_type(where, v, "text");
          else if (!is_error_state(v.get<std::string>()))
            error(where, fmt::format("\"{}\" is not a pump error state ({}); it is ignored", v.get<std::string>(),
                                     fmt::join(ERROR_STATES, ", ")));
        } else if (key == "running") {
          flag_value(where, v);
        } else if (key == "label") {
          warn(where, "ignored: the engine names its pumps Pump 1 to Pump 6");
        } else if (key == "program_mode" || key == "program_unit") {
          if (!v.is_string()) wrong_type(where, v, "text");
        } else if (key != "id" && std::find(STARTING_PUMP_KEYS.begin(), STARTING_PUMP_KEYS.end(), key) !=
                                      STARTING_PUMP_KEYS.end()) {
          // Narrowed to known keys other than id: the id was judged above, and an unknown key was
          // reported by known_keys.
          if (!v.is_number()) wrong_type(where, v, "a number");
        }
      }
      // Waits until the whole entry is walked, because the drug may come after the program keys in
      // the walk.
      if (has_drug)
        for (const char* key : {"program_mode", "program_unit", "programmed_dose"})
          if (spec.contains(key))
            warn(at_key(path, key), "a starting pump with a drug always starts in volume mode; ignored");
    }
  }

  void starting_oxygen(const json& root) {
    const json* ox = object_by_empty_rule(root, "starting_oxygen");
    if (!ox) return;
    Diagnostics found;
    // The settings it returns are not needed; the call is made for the findings, so that the
    // loader's reading and these messages cannot drift apart.
    read_starting_oxygen(*ox, &found);
    loader_diagnostics(found);
  }

  void level(const json& root) {
    if (auto it = root.find("level"); it != root.end() && truthy(*it) && !it->is_string())
      wrong_type("level", *it, "text");
  }

  void clinical_layer(const json& root) {
    // No truthiness here: 1 or "true" is an error, in line with run(), where only a real true
    // switches the layer on. Null passes as if the key were left out.
    if (auto it = root.find("clinical_layer"); it != root.end() && !it->is_null() && !it->is_boolean())
      wrong_type("clinical_layer", *it, "true or false");
  }

  void clearance(const json& root) {
    const json* c = object_by_empty_rule(root, "clearance");
    if (!c) return;
    known_keys(*c, "clearance", keys_of(CLEARANCE_KEYS), "the clearance check");
    bool own_reads = false;
    auto reads = c->find("reads");
    if (reads == c->end() || !truthy(*reads)) {
      warn("clearance", "no reads: the check offers the default reads (stemi, stemi_equivalent, not_stemi, unsure)");
    } else if (!reads->is_array()) {
      error("clearance.reads", fmt::format("must be a list of objects with id and label, not {}", type_word(*reads)));
    } else {
      std::map<std::string, size_t> ids;
      for (size_t i = 0; i < reads->size(); ++i) {
        const json& r = (*reads)[i];
        std::string path = at_index("clearance.reads", i);
        // The object test has to come first, as value() throws on anything else. An absent id or
        // label is read as null and fails the same truthiness test as an empty one.
        if (!r.is_object() || !truthy(r.value("id", json())) || !truthy(r.value("label", json()))) {
          error(path, "left out: each read needs an id and a label");
          continue;
        }
        known_keys(r, path, {"id", "label"}, "the read choices");
        own_reads = true;
        // Ids are compared as text, so the number 1 and the text "1" count as the same id.
        std::string id = json_text(r["id"]);
        if (auto before = ids.find(id); before != ids.end())
          warn(at_key(path, "id"), fmt::format("\"{}\" is also the id of clearance.reads[{}]", id, before->second));
        ids[id] = i;
      }
      if (!own_reads) warn("clearance.reads", "no usable read: the check offers the default reads");
    }
    auto pass = c->find("pass_read");
    if (pass == c->end() || !truthy(*pass)) {
      warn("clearance", "no pass_read: this call cannot be started as a clearance check");
    } else {
      // Looks pass_read up in the section as read_clearance builds it, not in the raw list, so it
      // is matched against the choices the check really offers.
      const ClearanceSection section = read_clearance(*c);
      const std::string& id = section.pass_read;
      if (!section.label_of(id))
        error("clearance.pass_read", fmt::format("no read choice has the id \"{}\": the check can never pass", id));
    }
    for (const char* key : {"beta", "physician", "physician_title", "jurisdiction"})
      if (auto it = c->find(key); it != c->end() && truthy(*it) && !it->is_string())
        warn(at_key("clearance", key), fmt::format("{} is printed as the text {}", type_word(*it), json_text(*it)));
  }

  // ---- Timed events ----

  void events(const json& root) {
    auto it = root.find("events");
    if (it == root.end()) return;
    if (!it->is_array()) return wrong_type("events", *it, "a list");
    // The last at_minute that was a number. An event whose minute is missing or of the wrong type
    // leaves it as it was.
    std::optional<double> previous;
    std::map<std::string, size_t> titles;
    for (size_t i = 0; i < it->size(); ++i) {
      const json& e = (*it)[i];
      std::string path = at_index("events", i);
      if (!e.is_object()) {
        wrong_type(path, e, "an object");
        continue;
      }
      known_keys(e, path, keys_of(EVENT_FIELDS), "the event");
      if (e.contains("triggered")) warn(at_key(path, "triggered"), "set by the engine; every event starts untriggered");
      if (!e.contains("at_minute")) {
        missing(e, path, "at_minute", keys_of(EVENT_FIELDS));
      } else if (!e["at_minute"].is_number()) {
        wrong_type(at_key(path, "at_minute"), e["at_minute"], "a number");
      } else {
        double m = e["at_minute"].get<double>();
        if (m < 0) warn(at_key(path, "at_minute"), "is below 0; the event comes due on the first tick");
        if (previous && m < *previous)
          warn(at_key(path, "at_minute"),
               fmt::format("minute {} comes after minute {} of events[{}]: events run in file order, keep them in time order",
                           fmt_compact(m), fmt_compact(*previous), i - 1));
        // Moves even when the minute went backwards, so each event is compared with its nearest
        // predecessor. For minutes 5, 10, 7, 8 only the 7 is flagged; the 8 follows the 7 in good
        // order.
        previous = m;
      }
      if (!e.contains("title")) {
        missing(e, path, "title", keys_of(EVENT_FIELDS));
      } else if (!e["title"].is_string()) {
        wrong_type(at_key(path, "title"), e["title"], "text");
      } else {
        std::string title = e["title"].get<std::string>();
        if (auto before = titles.find(title); before != titles.end())
          warn(at_key(path, "title"), fmt::format("events[{}] has the same title; logs and self-tests cannot tell them apart",
                                                  before->second));
        titles[title] = i;
      }
      // Runs even when the minute or title was refused, so that the author sees the rest of the
      // event's problems in the same pass.
      event_fields(e, path);
    }
  }

  void event_fields(const json& e, const std::string& path) {
    // Becomes true once a field would change the patient, a pump, the physiology or the tube.
    // Conditions and texts do not count. It is used only for the manual-case warning at the end.
    bool acts = false;
    for (auto f = e.begin(); f != e.end(); ++f) {
      const std::string& key = f.key();
      const json& v = f.value();
      std::string where = at_key(path, key);
      if (key == "description" || key == "why" || key == "expected_action" || key == "instructor_note") {
        if (!v.is_string()) wrong_type(where, v, "text");
      } else if (key == "vital_deltas" || key == "drift_deltas") {
        if (v.is_null()) continue;
        if (!v.is_object()) {
          wrong_type(where, v, "an object of numbers");
          continue;
        }
        // Counts a non-empty object even if its entries turn out to be faulty: the author meant
        // the event to change something.
        acts = acts || !v.empty();
        if (key == "drift_deltas") {
          drift_entries(v, where, true);
          continue;
        }
        // The order of the tests decides the message: the type first, then map, which has advice
        // of its own, then unknown names, and last a pain score the patient does not have.
        for (auto d = v.begin(); d != v.end(); ++d) {
          std::string at = at_key(where, d.key());
          if (!d.value().is_number()) wrong_type(at, d.value(), "a number");
          else if (d.key() == "map") warn(at, "map is worked out from sbp and dbp; change those instead");
          else if (!is_numeric_patient_field(d.key())) patient_field_typo(d.key(), at, "ignored");
          else if (d.key() == "pain" && !pain_scored_) warn(at, "the patient has no pain score (pain is null); ignored");
        }
      } else if (key == "co2_burden" || key == "edema_burden" || key == "bronchospasm") {
        if (!v.is_number()) wrong_type(where, v, "a number");
        else acts = acts || v.get<double>() != 0;
      } else if (key == "pump_error") {
        if (v.is_null()) continue;
        if (!v.is_object()) {
          wrong_type(where, v, "an object");
          continue;
        }
        acts = acts || !v.empty();
        pump_error(v, where);
      } else if (key == "require_any_infusing" || key == "skip_if_any_infusing") {
        if (v.is_null()) continue;
        if (!v.is_array()) {
          wrong_type(where, v, "a list of drug names");
          continue;
        }
        for (size_t i = 0; i < v.size(); ++i) drug_name(at_index(where, i), v[i]);
      } else if (key == "skip_if_rhythm" || key == "skip_if_rhythm_not") {
        if (v.is_null()) continue;
        if (!v.is_string()) wrong_type(where, v, "a monitor rhythm or null");
        else if (std::find(RHYTHM_LABELS.begin(), RHYTHM_LABELS.end(), v.get<std::string>()) == RHYTHM_LABELS.end())
          error(where, fmt::format("\"{}\" is not a monitor rhythm ({})", v.get<std::string>(),
                                   fmt::join(RHYTHM_LABELS, ", ")));
      } else if (key == "skip_if_cpr") {
        if (!v.is_null() && !v.is_boolean()) wrong_type(where, v, "true, false or null");
      } else if (key == "tube_fault") {
        if (v.is_null()) continue;
        if (!v.is_string()) wrong_type(where, v, "text or null");
        else if (!has_key(TUBE_FAULTS, v.get<std::string>()))
          error(where, fmt::format("\"{}\" is not a tube fault ({})", v.get<std::string>(), fmt::join(TUBE_FAULTS, ", ")));
        else if (!layer_) warn(where, "the tube is the clinical layer's: without \"clinical_layer\": true nothing happens");
        else acts = true;
      } else if (key.rfind("skip_if_", 0) == 0) {
        // This branch takes whatever else begins with skip_if_, so the drug, rhythm and CPR
        // conditions, which share the prefix but are not numbers, must stay ahead of it in the
        // chain.
        if (v.is_null()) continue;
        if (!v.is_number()) wrong_type(where, v, "a number or null");
        else skip_threshold(key, v.get<double>(), where);
      } else if (key == "physiology_set") {
        if (v.is_null()) continue;
        if (!v.is_object()) {
          wrong_type(where, v, "an object");
          continue;
        }
        acts = acts || !v.empty();
        known_keys(v, where, keys_of(PHYSIOLOGY_SET_KEYS), "physiology_set");
        // Tested with parse_number and not is_number, because these settings also accept a number
        // written as text.
        for (const char* k : {"untreated_map_target", "untreated_hr_target", "spo2_target", "co2_burden"})
          if (auto it = v.find(k); it != v.end() && !parse_number(*it))
            wrong_type(at_key(where, k), *it, "a number");
        if (auto it = v.find("hypovolemia"); it != v.end()) flag_value(at_key(where, "hypovolemia"), *it);
      }
    }
    // Comes after the walk, so an event with several changes is warned about once, at the event
    // itself and not at each field.
    if (acts && manual_)
      warn(path, "a manual case: this event only writes its log lines; its changes are not applied");
  }

  void pump_error(const json& spec, const std::string& path) {
    known_keys(spec, path, keys_of(PUMP_ERROR_KEYS), "the pump alarm");
    for (auto it = spec.begin(); it != spec.end(); ++it)
      if (!it.value().is_null() && !it.value().is_string()) wrong_type(at_key(path, it.key()), it.value(), "text");
    if (auto it = spec.find("error"); it != spec.end() && it->is_string()) {
      std::string error_state = it->get<std::string>();
      // Set apart from the unknown states: "none" is a meaningful word that simply raises nothing,
      // so it is a warning, while an unknown state is an error.
      if (error_state == "none") warn(at_key(path, "error"), "\"none\" raises no alarm");
      else if (!is_error_state(error_state))
        error(at_key(path, "error"), fmt::format("\"{}\" is not a pump error state ({})", error_state,
                                                 fmt::join(ERROR_STATES, ", ")));
    }
    if (auto it = spec.find("match_drug"); it != spec.end() && it->is_string() && !it->get<std::string>().empty())
      drug_name(at_key(path, "match_drug"), *it);
    if (auto it = spec.find("fallback"); it != spec.end() && it->is_string() && *it != "any_running")
      warn(at_key(path, "fallback"), "only \"any_running\" has a meaning; no fallback is used");
    // Asks only whether a target is named. A match_drug the library lacks still counts, as
    // drug_name has already reported it.
    bool targets = (spec.contains("match_drug") && truthy(spec["match_drug"])) ||
                   (spec.contains("fallback") && spec["fallback"] == "any_running");
    if (!targets) warn(path, "names neither match_drug nor fallback \"any_running\": the alarm never finds a pump");
  }

  // A threshold outside what the clamp lets the value reach holds never, or always.
  void skip_threshold(const std::string& key, double x, const std::string& where) {
    auto bounds = [](std::string_view field) { return patient_bounds(field); };
    auto never = [&](const std::string& why) { warn(where, fmt::format("can never hold: {}", why)); };
    auto always = [&](const std::string& why) {
      warn(where, fmt::format("always holds: {}; the event is always skipped", why));
    };
    // The condition is "below x", so the limits are not treated alike. With bounds of, say, 2 and
    // 8, a threshold of 2 can never hold, 8 still can, since 7.9 is below it, and only above 8
    // does it hold always.
    if (key == "skip_if_k_below") {
      auto [lo, hi] = bounds("k_meq");
      if (x <= lo) never(fmt::format("potassium stays at {} or above", fmt_compact(lo)));
      else if (x > hi) always(fmt::format("potassium stays at {} or below", fmt_compact(hi)));
    } else if (key == "skip_if_glucose_above") {
      // The mirror image of the potassium case: "above x" fails for good once x reaches the upper
      // bound, and holds for good only when x is under the lower one.
      auto [lo, hi] = bounds("glucose_mgdl");
      if (x >= hi) never(fmt::format("glucose stays at {} or below", fmt_compact(hi)));
      else if (x < lo) always(fmt::format("glucose stays at {} or above", fmt_compact(lo)));
    } else if (key == "skip_if_hr_at_most" || key == "skip_if_etco2_at_most") {
      std::string_view field = key == "skip_if_hr_at_most" ? "hr" : "etco2";
      // "At most x" includes x itself, so a threshold equal to the lower bound can still be met,
      // and one equal to the upper bound always is.
      auto [lo, hi] = bounds(field);
      if (x < lo) never(fmt::format("{} stays at {} or above", field, fmt_compact(lo)));
      else if (x >= hi) always(fmt::format("{} stays at {} or below", field, fmt_compact(hi)));
    } else if (key == "skip_if_map_at_most") {
      // MAP is worked out from the two pressures, so its reach is found by setting both to their
      // lowest and then both to their highest and asking the patient for the result.
      PatientState low, high;
      low.sbp = bounds("sbp").first, low.dbp = bounds("dbp").first;
      high.sbp = bounds("sbp").second, high.dbp = bounds("dbp").second;
      if (x < low.map()) never(fmt::format("MAP stays at {} or above", fmt_compact(low.map())));
      else if (x >= high.map()) always(fmt::format("MAP stays at {} or below", fmt_compact(high.map())));
    } else if (key == "skip_if_peep_at_least") {
      // A PEEP of 0 already satisfies "at least 0", so such an event could never run.
      if (x <= 0) always("PEEP is never below 0");
    }
  }

  // The findings in the order the checks make them; run() moves them out.
  std::vector<ScenarioDiagnostic> out_;
  bool manual_ = false;
  // Whether the file switches the clinical layer on; only the tube fault check asks.
  bool layer_ = false;
  bool pain_scored_ = true;
};

// Keys written twice in one object: the parser keeps the last, so the first is lost without a
// word. Walks the text once more with the JSON reader's event interface to find them.
class DuplicateKeys {
 public:
  std::vector<ScenarioDiagnostic> found;

  // Each callback returns true to let the parse go on. Scalars matter here only because they move
  // an array's index forward.
  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(json::number_integer_t) { return value(); }
  bool number_unsigned(json::number_unsigned_t) { return value(); }
  bool number_float(json::number_float_t, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    // The parser reports a key only inside an open object, so there is always a frame to look at.
    Frame& f = frames_.back();
    // Set before the duplicate test, because path() reads it to name the key in question. A key
    // written three times is reported twice.
    f.key = k;
    if (!f.keys.insert(k).second)
      found.push_back({Severity::kWarning, path(),
                       "written twice in one object; the last one counts and the earlier one is lost"});
    return true;
  }
  // Returning false stops the parse at a syntax error; duplicates found before that point are
  // kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  // One open object or array. An object uses keys and key, an array uses index, which is the
  // position of the element now being read.
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;
    size_t index = 0;
  };

  std::string path() const {
    // Builds the path from the outermost frame inwards: an object at key "events", an array at
    // index 3 and an object at key "title" give "events[3].title".
    std::string p;
    for (const Frame& f : frames_) p = f.object ? at_key(p, f.key) : at_index(p, f.index);
    return p;
  }
  // A value ends an array element; an object's entry ends with its next key.
  bool value() {
    // A value at the top of the document has no frame around it, hence the test for empty.
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
    return true;
  }
  bool open(bool object) {
    frames_.push_back({object, {}, "", 0});
    return true;
  }
  bool close() {
    // The frame has to go first: the closed container is itself a value of whatever encloses it,
    // so value() must see the outer frame. In [{}, {}] this is what moves the index from 0 to 1.
    frames_.pop_back();
    return value();
  }

  std::vector<Frame> frames_;
};

}  // namespace

Diagnostics check_scenario_json(const json& root) { return Checker().run(root); }

Diagnostics duplicate_key_diagnostics(std::istream& text) {
  DuplicateKeys duplicates;
  // Reads the stream to its end or to the first syntax error, so a caller that wants to parse the
  // same text must rewind or reopen it. Whether the parse succeeded is not passed on.
  json::sax_parse(text, &duplicates);
  return std::move(duplicates.found);
}

}  // namespace tarnwell
