#include "engine/clearance.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace tarnwell {

namespace {

std::string text_of(const json& v) { return v.is_null() ? "" : json_text(v); }

std::string setting(const json& section, const char* key, std::string_view dflt) {
  if (section.is_object())
    if (auto it = section.find(key); it != section.end() && truthy(*it)) return text_of(*it);
  return std::string(dflt);
}

// The label of `id` among `reads`; where two choices share an id, the later one counts.
std::optional<std::string> label_of(const json& reads, const std::string& id) {
  std::optional<std::string> label;
  for (const json& r : reads)
    if (r["id"] == id) label = r["label"].get<std::string>();
  return label;
}

}  // namespace

bool is_hr_treatment_drug(const json& name) {
  std::string text = text_of(name);
  return std::find(HR_DRUGS.begin(), HR_DRUGS.end(), text) != HR_DRUGS.end();
}

json reads_for(const json& section) {
  json reads = json::array();
  if (section.is_object())
    if (auto it = section.find("reads"); it != section.end() && it->is_array())
      for (const json& r : *it)
        if (r.is_object() && truthy(r.value("id", json())) && truthy(r.value("label", json())))
          reads.push_back({{"id", text_of(r["id"])}, {"label", text_of(r["label"])}});
  if (!reads.empty()) return reads;
  for (const ReadChoice& r : DEFAULT_READS) reads.push_back({{"id", r.id}, {"label", r.label}});
  return reads;
}

std::string pass_read_of(const json& section) {
  return setting(section, "pass_read", "stemi_equivalent");
}

json sheet_settings(const json& section) {
  return {{"beta", setting(section, "beta", "one")},
          {"physician", setting(section, "physician", PHYSICIAN)},
          {"physician_title", setting(section, "physician_title", PHYSICIAN_TITLE)},
          {"jurisdiction", setting(section, "jurisdiction", JURISDICTION)}};
}

json grade_station(const std::string& read_id, std::optional<long long> read_minute,
                   const json& hr_events, const json& section) {
  json reads = reads_for(section);
  std::string pass = pass_read_of(section);
  std::string standard = label_of(reads, pass).value_or("Likely STEMI equivalent");

  bool read_met = !read_id.empty() && read_id == pass;
  std::string read_evidence = "No 12-lead read recorded.";
  if (auto label = read_id.empty() ? std::nullopt : label_of(reads, read_id)) {
    std::string when = read_minute ? fmt::format(" at minute {}", *read_minute) : "";
    read_evidence = fmt::format("Recorded “{}”{}.", *label, when);
  }

  bool hr_met = hr_events.empty();
  std::string hr_evidence = "No pacing, no shock, and no rate drug.";
  if (!hr_met) {
    std::vector<std::string> parts;
    for (const json& e : hr_events) {
      std::string what = e.is_object() ? text_of(e.value("what", json(""))) : "";
      long long minute = 0;
      if (e.is_object())
        if (auto m = parse_number(e.value("at_minute", json()))) minute = truncated(*m);
      parts.push_back(fmt::format("{} at minute {}", what.empty() ? "Rate treatment" : what, minute));
    }
    hr_evidence = fmt::format("Treated the heart rate. {}.", fmt::join(parts, "; "));
  }

  bool passed = read_met && hr_met;
  json settings = sheet_settings(section);
  json sheet = json::object();
  sheet["passed"] = passed;
  sheet["station"] = passed ? "Pass" : "Fail";
  sheet["standard"] = standard;
  for (auto it = settings.begin(); it != settings.end(); ++it) sheet[it.key()] = it.value();
  sheet["items"] = json::array(
      {{{"id", "read"}, {"label", "Recognize a likely STEMI equivalent"}, {"met", read_met},
        {"evidence", read_evidence}},
       {{"id", "hr"}, {"label", "Heart rate left untreated"}, {"met", hr_met}, {"evidence", hr_evidence}}});
  return sheet;
}

std::string clean_name(const json& name) {
  std::string text = text_of(name);
  std::string out;
  bool in_space = false;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      in_space = true;
      continue;
    }
    if (in_space && !out.empty()) out += ' ';
    in_space = false;
    out += c;
  }
  // At most 80 characters, not cutting a UTF-8 sequence in half.
  size_t chars = 0, i = 0;
  for (; i < out.size(); ++i) {
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
      if (chars == 80) break;
      ++chars;
    }
  }
  return out.substr(0, i);
}

}  // namespace tarnwell
