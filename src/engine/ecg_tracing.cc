/*
 * Checks the JSON of a 12-lead tracing and collects the problems as pairs of path and message
 * instead of stopping at the first. The walk follows the keys that are present, so a key left out
 * is not reported and an empty object gives an empty list. A value of the wrong shape is reported
 * once, and nothing beneath it is examined.
 */
#include "engine/ecg_tracing.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/scenario.h"

namespace tarnwell {

std::vector<std::pair<std::string, std::string>> ecg_tracing_problems(const json& tracing) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string at = "ecg_12lead.tracing";
  // The loop below needs keys, which only an object's iterators have, so this problem is returned
  // alone.
  if (!tracing.is_object()) {
    out.emplace_back(at, fmt::format("must be an object, not {}", type_word(tracing)));
    return out;
  }
  auto among = [](const auto& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  // Both bounds are allowed: a rate of 300 passes and 301 is reported. The type is tested first
  // because get<double> throws on text.
  auto number = [&](const std::string& path, const json& v, double lo, double hi) {
    if (!v.is_number())
      out.emplace_back(path, fmt::format("must be a number, not {}", type_word(v)));
    else if (v.get<double>() < lo || v.get<double>() > hi)
      out.emplace_back(path, fmt::format("must be {} to {}", fmt_compact(lo), fmt_compact(hi)));
  };
  // Each number key: its bounds.
  struct Range {
    const char* key;
    double lo, hi;
  };
  // The seed's upper bound is the largest 32-bit unsigned value, which a double holds exactly.
  constexpr std::array<Range, 8> kRanges = {{{"rate", 20, 300}, {"axis", -180, 180}, {"pr_ms", 80, 400},
                                             {"qrs_ms", 40, 250}, {"qt_ms", 200, 700}, {"p_scale", 0, 5},
                                             {"t_scale", 0, 5}, {"seed", 0, 4294967295.0}}};
  for (auto it = tracing.begin(); it != tracing.end(); ++it) {
    const std::string path = at + "." + it.key();
    const json& v = it.value();
    if (!among(ECG_TRACING_KEYS, it.key())) {
      out.emplace_back(path, "unknown key");
    } else if (it.key() == "rhythm") {
      if (!v.is_string() || !among(ECG_TRACING_RHYTHMS, v.get<std::string>()))
        out.emplace_back(path, "must be one of sinus, afib, flutter, svt, vt and vf");
    } else if (it.key() == "leads") {
      if (!v.is_object()) {
        out.emplace_back(path, fmt::format("must be an object of leads, not {}", type_word(v)));
        continue;
      }
      for (auto lead = v.begin(); lead != v.end(); ++lead) {
        const std::string lp = path + "." + lead.key();
        if (!among(ECG_LEADS, lead.key())) {
          out.emplace_back(lp, "is not a lead (I, II, III, aVR, aVL, aVF, V1 to V6)");
        } else if (!lead->is_object()) {
          out.emplace_back(lp, fmt::format("must be an object, not {}", type_word(*lead)));
        } else {
          for (auto k = lead->begin(); k != lead->end(); ++k) {
            // The st key has a wider range than the waves: 4 passes for st, but as V2's r it is
            // reported under ecg_12lead.tracing.leads.V2.r.
            if (!among(ECG_LEAD_KEYS, k.key())) out.emplace_back(lp + "." + k.key(), "unknown key (st, t, q, r or s)");
            else if (k.key() == "st") number(lp + ".st", *k, -10, 10);
            else number(lp + "." + k.key(), *k, -3, 3);
          }
        }
      }
    } else if (it.key() == "findings") {
      if (!v.is_array()) {
        out.emplace_back(path, fmt::format("must be a list, not {}", type_word(v)));
        continue;
      }
      for (size_t i = 0; i < v.size(); ++i)
        if (!v[i].is_string() || !among(ECG_FINDINGS, v[i].get<std::string>()))
          out.emplace_back(fmt::format("{}[{}]", path, i),
                           "must be one of rbbb, lbbb, lvh, peaked_t, flat_p and capture_beat");
    } else if (it.key() == "note") {
      if (!v.is_string()) out.emplace_back(path, fmt::format("must be text, not {}", type_word(v)));
    } else {
      // Known keys without a branch of their own end here. A new number key needs a row in kRanges
      // as well as a place in ECG_TRACING_KEYS, or its value goes unchecked.
      for (const Range& r : kRanges)
        if (it.key() == r.key) number(path, v, r.lo, r.hi);
    }
  }
  return out;
}

}  // namespace tarnwell
