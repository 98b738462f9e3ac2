/*
 * Grades a programmed infusion or push against the drug's soft and hard limits and words the
 * result for display. An infusion is first expressed in the unit of the limit it is held to, by
 * way of the pump's mL/hr when that is a rate limit; a push is compared directly in its own unit.
 * Both paths end in one helper that fills the DoseCheck with its level and texts. check_dose is
 * the JSON entry point: it finds the drug in the calibrated tables and answers level "none" when
 * the request cannot be judged.
 */
#include "engine/dose_limits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "engine/clinical/clinical_drugs.h"
#include "engine/dose.h"

namespace tarnwell {

namespace {

// A program a hair above a limit (the rounding of a unit conversion) does not cross it.
constexpr double kProgramTolerance = 1e-9;

// The hard limit decides whether a limit exists at all; a soft limit of 0 beside it only means
// that there is no soft step.
bool has_limit(const DoseLimit& l) { return l.hard != 0; }

// The mL/hr a pump runs for `value` in `unit`, before any rounding: the pump's own arithmetic.
double ml_per_hour(const DrugEntry& drug, double value, std::string_view unit, double weight_kg) {
  if (unit == "mL/hr" || !(drug.concentration > 0)) return value;
  const ParsedUnit p = _parse_unit(unit);
  double amount = value;
  if (p.per_kg) amount *= floored_weight(weight_kg);
  amount = _to_conc_amount(amount, p.kind, unit_kind(drug.unit));
  if (p.time.empty()) {
    const double minutes = drug.bolus_minutes > 0 ? drug.bolus_minutes : 15.0;
    // The floor of one minute keeps a very short bolus time from giving an extreme rate.
    return (amount / drug.concentration) / (std::max(minutes, 1.0) / 60);
  }
  return (p.time == "min" ? amount * 60 : amount) / drug.concentration;
}

// What `ml_hr` delivers in `unit` (a rate unit), before any rounding.
double dose_at(const DrugEntry& drug, double ml_hr, std::string_view unit, double weight_kg) {
  // The reverse of ml_per_hour for rate units; a mL/hr limit needs neither concentration nor
  // weight.
  if (unit == "mL/hr") return ml_hr;
  const ParsedUnit p = _parse_unit(unit);
  double dose = _to_conc_amount(ml_hr * drug.concentration, unit_kind(drug.unit), p.kind);
  if (p.time == "min") dose /= 60;
  if (p.per_kg) dose /= floored_weight(weight_kg);
  return dose;
}

// The limit is worded only when it was crossed, so at level ok the bound passed in goes unused and
// limit_text stays empty.
DoseCheck checked(double dose, std::string_view unit, DoseLevel level, double bound) {
  DoseCheck c;
  c.level = level;
  c.dose = dose;
  c.unit = unit;
  c.dose_text = fmt::format("{} {}", dose_number_text(dose), unit);
  if (level == DoseLevel::soft || level == DoseLevel::hard)
    c.limit_text = fmt::format("{} limit {} {}", level == DoseLevel::hard ? "hard" : "soft", dose_number_text(bound), unit);
  return c;
}

// A missing limit is null as a whole, while a missing soft step is null inside the object, so 0 is
// not shown as a real bound.
json limit_json(const DoseLimit& l) {
  if (!has_limit(l)) return nullptr;
  return {{"unit", l.unit}, {"soft", l.soft != 0 ? json(l.soft) : json(nullptr)}, {"hard", l.hard}};
}

std::string limit_part(std::string_view what, const DoseLimit& l) {
  return fmt::format("{} soft {} \u00B7 hard {} {}", what, l.soft != 0 ? dose_number_text(l.soft) : "\u2014",
                     dose_number_text(l.hard), l.unit);
}

}  // namespace

std::string_view dose_level_name(DoseLevel level) {
  switch (level) {
    case DoseLevel::none: return "none";
    case DoseLevel::ok: return "ok";
    case DoseLevel::soft: return "soft";
    case DoseLevel::hard: return "hard";
  }
  // Reached only by a value outside the enum, which is then named like no check at all.
  return "none";
}

// At level none the other fields carry no meaning, so the object holds the level alone.
json DoseCheck::to_json() const {
  json out = {{"level", dose_level_name(level)}};
  if (level == DoseLevel::none) return out;
  out["dose"] = json_number(dose);
  out["unit"] = unit;
  out["dose_text"] = dose_text;
  out["limit_text"] = limit_text;
  return out;
}

// Writes a number with at most four significant digits and no trailing zeros. NaN, the infinities
// and zero leave early because the digit work below needs a finite, nonzero value; negative zero
// also prints as "0".
std::string dose_number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "Infinity" : "-Infinity";
  if (x == 0) return "0";
  // The exact decimal digits, rounded to four at the nearest with a tie going up in size.
  const std::string exact = fmt::format("{:.60e}", std::fabs(x));
  const size_t e_at = exact.find('e');
  int exp10 = std::atoi(exact.c_str() + e_at + 1);
  // Skips the decimal point at index 1. Four digits are kept and the fifth decides the rounding,
  // which is enough because a tie goes up: 1234.5 has the digits 12345 and becomes 1235.
  std::string digits = exact.substr(0, 1) + exact.substr(2, 4);  // five significant digits
  std::string keep = digits.substr(0, 4);
  if (digits[4] >= '5') {
    int i = 3;
    while (i >= 0 && keep[i] == '9') keep[i--] = '0';
    // The carry ran through four nines: 9999.5 turns into 1000 with the exponent raised from 3 to
    // 4, and prints as "10000".
    if (i < 0) {
      keep = "1000";
      ++exp10;
    } else {
      ++keep[i];
    }
  }
  while (keep.size() > 1 && keep.back() == '0') keep.pop_back();
  // The shortest form of those digits: plain from 1e-6 up to 1e21, else with an exponent.
  const int k = static_cast<int>(keep.size());
  const int n = exp10 + 1;  // digits before the decimal point
  std::string out;
  // With k digits kept and n before the point: 1200 keeps "12" with n = 4 and gets two zeros, 12.5
  // is split after n = 2 digits, 0.05 has n = -1 and gets one zero after the point, and 1.5e-7 has
  // n = -6 and takes the exponent form.
  if (k <= n && n <= 21) out = keep + std::string(n - k, '0');
  else if (0 < n && n <= 21) out = keep.substr(0, n) + "." + keep.substr(n);
  else if (-6 < n && n <= 0) out = "0." + std::string(-n, '0') + keep;
  else out = fmt::format("{}{}e{}{}", keep.substr(0, 1), k > 1 ? "." + keep.substr(1) : "", n - 1 < 0 ? "-" : "+",
                         std::abs(n - 1));
  return x < 0 ? "-" + out : out;
}

// A bolus unit is held to the bolus limit if the drug has one; otherwise the program is held to
// the rate limit, if there is one. A drug without a fitting limit, or a value that is not finite,
// gives level none.
DoseCheck check_infusion(const DrugEntry& drug, double value, std::string_view unit, double weight_kg) {
  if (!std::isfinite(value)) return {};
  const DoseLimit* limit = nullptr;
  double dose = 0;
  if (has_limit(drug.bolus_limit) && is_bolus_unit(unit)) {
    limit = &drug.bolus_limit;
    // Compares amounts, not rates: 2 g against a limit in mg is checked as 2000.
    dose = _to_conc_amount(value, unit_kind(unit), unit_kind(limit->unit));
  } else if (has_limit(drug.rate_limit)) {
    limit = &drug.rate_limit;
    // Going through mL/hr lets a program in one unit meet a limit in another: 5 mcg/kg/min at 80
    // kg and 1600 mcg/mL is 15 mL/hr, which is 400 against a limit in mcg/min.
    dose = dose_at(drug, ml_per_hour(drug, value, unit, weight_kg), limit->unit, weight_kg);
  } else {
    return {};
  }
  // A dose exactly at a bound does not cross it, and a bound of 0 cannot be crossed. The hard
  // bound is tried first, so a dose over both reports hard.
  auto over = [&](double bound) { return bound != 0 && dose > bound + kProgramTolerance; };
  const DoseLevel level = over(limit->hard) ? DoseLevel::hard : over(limit->soft) ? DoseLevel::soft : DoseLevel::ok;
  return checked(dose, limit->unit, level, level == DoseLevel::hard ? limit->hard : limit->soft);
}

DoseCheck check_push(const PushEntry& push, double amount) {
  if (push.hard_limit == 0 || !std::isfinite(amount)) return {};
  // No tolerance is needed here, because the amount is already in the push's unit and no
  // conversion has rounded it.
  const DoseLevel level = amount > push.hard_limit   ? DoseLevel::hard
                          : amount > push.soft_limit ? DoseLevel::soft
                                                     : DoseLevel::ok;
  return checked(amount, push.unit, level, level == DoseLevel::hard ? push.hard_limit : push.soft_limit);
}

// A drug without limits accepts any unit as usual, and mL/hr is usual for every drug. The empty
// unit is refused even if the list has an empty slot that would match it.
bool usual_unit(const DrugEntry& drug, std::string_view unit) {
  if (unit == "mL/hr" || (!has_limit(drug.rate_limit) && !has_limit(drug.bolus_limit))) return true;
  return std::find(drug.usual_units.begin(), drug.usual_units.end(), unit) != drug.usual_units.end() && !unit.empty();
}

std::string infusion_limits_text(const DrugEntry& drug) {
  if (!has_limit(drug.rate_limit) && !has_limit(drug.bolus_limit)) return "No dose limits for this drug.";
  std::string parts;
  if (has_limit(drug.rate_limit)) parts = limit_part("rate", drug.rate_limit);
  if (has_limit(drug.bolus_limit)) parts += (parts.empty() ? "" : "; ") + limit_part("bolus", drug.bolus_limit);
  return "Limits: " + parts;
}

std::string push_limits_text(const PushEntry& push) {
  if (push.hard_limit == 0) return "No dose limits for this push.";
  return fmt::format("Limits: soft {} \u00B7 hard {} {}", dose_number_text(push.soft_limit),
                     dose_number_text(push.hard_limit), push.unit);
}

// Null tells the caller that the drug has no limits; with only one kind of limit, the other field
// is null. Empty slots in usual_units are left out.
json infusion_limits_json(const DrugEntry& drug) {
  if (!has_limit(drug.rate_limit) && !has_limit(drug.bolus_limit)) return nullptr;
  json usual = json::array();
  for (std::string_view u : drug.usual_units)
    if (!u.empty()) usual.push_back(u);
  return {{"rate", limit_json(drug.rate_limit)}, {"bolus", limit_json(drug.bolus_limit)}, {"usual_units", usual}};
}

json push_limits_json(const PushEntry& push) {
  if (push.hard_limit == 0) return nullptr;
  return {{"soft", push.soft_limit}, {"hard", push.hard_limit}};
}

// The drug must be a string and the program an object; a wrong type, an unknown name or an unknown
// route gives level none instead of an error.
json check_dose(const json& route, const json& drug, const json& program) {
  if (!drug.is_string() || !program.is_object()) return DoseCheck{}.to_json();
  const std::string name = drug.get<std::string>();
  // A missing or unreadable number becomes NaN, which the checks answer with level none when it is
  // the value.
  auto number = [&](const char* key) -> double {
    auto it = program.find(key);
    std::optional<double> x = it == program.end() ? std::nullopt : parse_number(*it);
    return x ? *x : std::nan("");
  };
  if (route == "pump") {
    const DrugEntry* entry = find_clinical_drug(name);
    auto unit = program.find("unit");
    if (!entry || unit == program.end() || !unit->is_string()) return DoseCheck{}.to_json();
    const double weight = number("weight_kg");
    // A weight that cannot be read is passed as 0, which floored_weight then counts as 1 kg.
    return check_infusion(*entry, number("value"), unit->get<std::string>(), std::isnan(weight) ? 0 : weight).to_json();
  }
  if (route == "push") {
    const PushEntry* entry = find_clinical_push(name);
    return entry ? check_push(*entry, number("value")).to_json() : DoseCheck{}.to_json();
  }
  return DoseCheck{}.to_json();
}

}  // namespace tarnwell
