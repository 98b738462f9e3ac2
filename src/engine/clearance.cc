/*
 * Reads a call's clearance settings into text with defaults, and grades a finished call against
 * them. read_clearance produces the section that grade_station takes, along with the medic's
 * recorded read and the list of heart-rate treatments. Two items are graded, the read and leaving
 * the rate alone, and both must be met to pass. Nothing here keeps state between calls.
 */
#include "engine/clearance.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "engine/drugs.h"

namespace tarnwell {

namespace {

// Null becomes empty text, so a missing value is not shown as the word for null.
std::string text_of(const json& v) { return v.is_null() ? "" : json_text(v); }

// A value that is present but not truthy is treated like a missing one and gives the default.
std::string setting(const json& section, const char* key, std::string_view dflt) {
  if (section.is_object())
    if (auto it = section.find(key); it != section.end() && truthy(*it)) return text_of(*it);
  return std::string(dflt);
}

}  // namespace

bool is_hr_treatment_drug(const json& name) { return drug_classes(text_of(name)).has(DrugClass::rate_treatment); }

ClearanceSection read_clearance(const json& section) {
  ClearanceSection c;
  if (section.is_object())
    if (auto it = section.find("reads"); it != section.end() && it->is_array())
      for (const json& r : *it)
        if (r.is_object() && truthy(r.value("id", json())) && truthy(r.value("label", json())))
          c.reads.push_back({text_of(r["id"]), text_of(r["label"])});
  // The default reads come in only when no entry was usable; a single usable entry is enough to
  // keep them out.
  if (c.reads.empty())
    for (const ReadChoice& r : DEFAULT_READS) c.reads.push_back({std::string(r.id), std::string(r.label)});
  c.pass_read = setting(section, "pass_read", "stemi_equivalent");
  // Kept as a flag because pass_read alone cannot show whether the file named the value or the
  // default filled it in.
  if (section.is_object())
    if (auto it = section.find("pass_read"); it != section.end() && truthy(*it)) c.names_pass_read = true;
  c.beta = setting(section, "beta", "one");
  c.physician = setting(section, "physician", PHYSICIAN);
  c.physician_title = setting(section, "physician_title", PHYSICIAN_TITLE);
  c.jurisdiction = setting(section, "jurisdiction", JURISDICTION);
  return c;
}

json ClearanceSection::reads_json() const {
  json out = json::array();
  for (const Read& r : reads) out.push_back({{"id", r.id}, {"label", r.label}});
  return out;
}

std::optional<std::string> ClearanceSection::label_of(const std::string& id) const {
  std::optional<std::string> label;
  for (const Read& r : reads)
    if (r.id == id) label = r.label;
  return label;
}

json grade_station(const std::string& read_id, std::optional<long long> read_minute,
                   const json& hr_events, const ClearanceSection& section) {
  const std::string& pass = section.pass_read;
  // The fallback covers a pass_read that is not among the section's reads.
  std::string standard = section.label_of(pass).value_or("Likely STEMI equivalent");

  // The test for empty text makes sure that a call without a recorded read cannot meet this item.
  bool read_met = !read_id.empty() && read_id == pass;
  std::string read_evidence = "No 12-lead read recorded.";
  if (auto label = read_id.empty() ? std::nullopt : section.label_of(read_id)) {
    std::string when = read_minute ? fmt::format(" at minute {}", *read_minute) : "";
    read_evidence = fmt::format("Recorded “{}”{}.", *label, when);
  }

  // Any entry fails this item, even one whose fields cannot be read; that one is listed as "Rate
  // treatment at minute 0". An entry of "Pacing" at 7 reads "Treated the heart rate. Pacing at
  // minute 7."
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
  json sheet = json::object();
  sheet["passed"] = passed;
  sheet["station"] = passed ? "Pass" : "Fail";
  sheet["standard"] = standard;
  sheet["beta"] = section.beta;
  sheet["physician"] = section.physician;
  sheet["physician_title"] = section.physician_title;
  sheet["jurisdiction"] = section.jurisdiction;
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
    // A run of white space is only remembered here, and one blank is written when the next visible
    // character arrives. Leading and trailing runs thus leave nothing: "  Ann \t Lee " becomes
    // "Ann Lee". The cast is needed because isspace is undefined for negative char values.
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
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The loop
    // stops at the first byte of the 81st character: 79 plain letters and a two-byte "é" are kept
    // whole as 81 bytes.
    if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
      if (chars == 80) break;
      ++chars;
    }
  }
  return out.substr(0, i);
}

}  // namespace tarnwell
