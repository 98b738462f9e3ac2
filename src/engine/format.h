// Number formats of every message and record, and the coercions applied to values that come
// from the page or a scenario file. One place, so that every text rounds the same way.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwell {

using json = nlohmann::ordered_json;

// "%g": six significant digits, trailing zeros and point dropped ("15", "2.5").
std::string fmt_compact(double x);
// Shortest text that reads back as the same double, always with a fractional part ("5.0").
std::string fmt_decimal(double x);
// Fixed number of decimal places, ties to even on the exact double ("%.*f").
std::string fmt_fixed(double x, int places);
inline std::string fmt_fixed1(double x) { return fmt_fixed(x, 1); }

// x rounded to `places` decimals, ties to even on the exact double value.
double round_places(double x, int places);
// Rounded (ties to even) or truncated to an integer; saturates at the int64 range.
long long whole(double x);
long long truncated(double x);
// The same values as text.
std::string fmt_whole(double x);
std::string fmt_truncated(double x);

// JSON numbers that are whole by definition are written as JSON integers.
json json_whole(double x);
// A double as a JSON number; a value that is not finite never reaches a record.
json json_number(double x);

// A value counts as on only when it is boolean true, a number equal to 1, or "1", "true", "True".
bool flag_coerce(const json& v);
// False for false, null, 0, empty text, an empty list or object; true otherwise.
bool truthy(const json& v);
// A JSON number unchanged; true/false as 1/0; text trimmed and read as a decimal number (an
// exponent allowed). Anything else, and any result that is not finite, does not parse.
std::optional<double> parse_number(const json& v);

// Text with white space removed at both ends.
std::string trim(const std::string& s);
// Text with ASCII capitals lowered.
std::string lower_ascii(std::string s);

// A JSON value as message text: strings without quotes, everything else as compact JSON.
std::string json_text(const json& v);

}  // namespace tarnwell
