/*
 * Turns doubles into message text and JSON numbers, and loosely typed JSON into flags, numbers and
 * text. Whole numbers, as text or as JSON, go through one saturating conversion, so a message and
 * a record of the same value agree and no cast leaves the integer range. The functions keep no
 * state and can be called in any order.
 */
#include "engine/format.h"

#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace tarnwell {

std::string fmt_compact(double x) { return fmt::format("{:g}", x); }

std::string fmt_decimal(double x) {
  if (!std::isfinite(x)) return fmt::format("{}", x);
  std::string s = fmt::format("{}", x);  // shortest round trip
  // A whole value may print without a point, so "5" becomes "5.0"; "1e+20" is left as it is
  // because of its exponent.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string fmt_fixed(double x, int places) {
  // The largest double has 309 digits before the point, so the buffer holds any value with a sign
  // and up to 200 places.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", places, x);
  return buf;
}

double round_places(double x, int places) {
  // Works on the stored binary value: 2.675 to two places gives 2.67, because the double lies just
  // below 2.675.
  if (!std::isfinite(x)) return x;
  // Fixed-precision to_chars rounds the exact binary value half to even, as printf does; reading
  // the text back gives the double. Both run on every record, so they avoid printf and strtod.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
  if (ec != std::errc()) {
    std::snprintf(buf, sizeof buf, "%.*f", places, x);
    return std::strtod(buf, nullptr);
  }
  double out = 0;
  std::from_chars(buf, end, out);
  return out;
}

namespace {
// As a double this literal rounds up to 2^63, one past the largest long long. The comparison must
// therefore be >=, or the cast below could overflow.
constexpr double kInt64Max = 9223372036854775807.0;
long long saturate_int64(double r) {
  if (std::isnan(r)) return 0;
  if (r >= kInt64Max) return std::numeric_limits<long long>::max();
  if (r <= -kInt64Max) return std::numeric_limits<long long>::min();
  return static_cast<long long>(r);
}
}  // namespace

// With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
long long whole(double x) { return saturate_int64(std::nearbyint(x)); }
long long truncated(double x) { return saturate_int64(std::trunc(x)); }
std::string fmt_whole(double x) { return fmt::format("{}", whole(x)); }
std::string fmt_truncated(double x) { return fmt::format("{}", truncated(x)); }

json json_whole(double x) { return whole(x); }

json json_number(double x) {
  // JSON has no form for NaN or infinity and the library would write null, so a finite number
  // stands in.
  if (std::isnan(x)) return 0.0;
  if (std::isinf(x)) return x > 0 ? DBL_MAX : -DBL_MAX;
  return x;
}

bool flag_coerce(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  // Stricter than truthy: the number 2 and the text "yes" count as off here.
  if (v.is_number()) return v.get<double>() == 1.0;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return s == "1" || s == "true" || s == "True";
  }
  return false;
}

bool truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return v.get<double>() != 0.0;
    // Only the length counts, so the texts "0" and "false" are true.
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    default: return true;
  }
}

std::optional<double> parse_number(const json& v) {
  double x;
  if (v.is_boolean()) {
    x = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    x = v.get<double>();
  } else if (v.is_string()) {
    std::string t = trim(v.get_ref<const std::string&>());
    // The text is scanned by hand first because strtod alone would also take "inf", "nan",
    // hexadecimal and trailing characters. "5." and ".5" pass; ".", "1e" and "0x10" do not.
    if (t.empty()) return std::nullopt;
    // A plain decimal number: optional sign, digits with an optional point, optional exponent.
    size_t i = 0;
    if (t[i] == '+' || t[i] == '-') ++i;
    size_t digits = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
      ++i;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      size_t exp_digits = 0;
      while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i, ++exp_digits;
      if (exp_digits == 0) return std::nullopt;
    }
    if (i != t.size()) return std::nullopt;
    x = std::strtod(t.c_str(), nullptr);
  } else {
    return std::nullopt;
  }
  // Well-formed text can still overflow: "1e999" becomes infinity and is refused here.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::string trim(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string lower_ascii(std::string s) {
  // tolower is undefined for negative values, which a plain char may hold for bytes above 127.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string json_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Invalid UTF-8 is replaced instead of making dump throw.
  return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tarnwell
