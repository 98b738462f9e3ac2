/*
 * Pins the text and rounding rules for numbers, and how loose JSON values turn into flags, numbers
 * and text. Expectations sit mostly in tables of literals, while the rounding function is also
 * swept against snprintf as an independent reference. Results follow the exact stored double, not
 * the decimal as typed, which is why some rows seem to round the wrong way.
 */
#include "engine/format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwell {
namespace {

// Compact keeps six significant digits, so 1234567 turns into 1.23457e+06, while decimal keeps
// enough digits to read the same double back. Whole and truncated drop the sign of a negative zero
// and hold 1e300 at the largest 64-bit integer.
TEST(Format, NumberTexts) {
  struct Case {
    double x;
    const char* compact;
    const char* decimal;
    const char* fixed1;
    const char* whole;
    const char* truncated;
  };
  const Case cases[] = {
      {15.0, "15", "15.0", "15.0", "15", "15"},
      {2.5, "2.5", "2.5", "2.5", "2", "2"},  // whole: ties to even
      {3.5, "3.5", "3.5", "3.5", "4", "3"},
      {0.125, "0.125", "0.125", "0.1", "0", "0"},
      {0.25, "0.25", "0.25", "0.2", "0", "0"},   // fixed-1 tie goes to even
      {0.35, "0.35", "0.35", "0.3", "0", "0"},   // 0.35 is just below .35 as a double
      {37.25, "37.25", "37.25", "37.2", "37", "37"},
      {-0.0, "-0", "-0.0", "-0.0", "0", "0"},
      {-12.7, "-12.7", "-12.7", "-12.7", "-13", "-12"},
      {1e3, "1000", "1000.0", "1000.0", "1000", "1000"},
      {1234567.0, "1.23457e+06", "1234567.0", "1234567.0", "1234567", "1234567"},
      {0.1 + 0.2, "0.3", "0.30000000000000004", "0.3", "0", "0"},
      {1e300, "1e+300", "1e+300", nullptr, "9223372036854775807", "9223372036854775807"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fmt_compact(c.x), c.compact) << c.x;
    EXPECT_EQ(fmt_decimal(c.x), c.decimal) << c.x;
    // A null here skips the check: 1e300 to one place would need a literal of more than 300
    // characters.
    if (c.fixed1) {
      EXPECT_EQ(fmt_fixed1(c.x), c.fixed1) << c.x;
    }
    EXPECT_EQ(fmt_whole(c.x), c.whole) << c.x;
    EXPECT_EQ(fmt_truncated(c.x), c.truncated) << c.x;
  }
}

TEST(Format, RoundPlacesUsesTheExactDouble) {
  EXPECT_EQ(round_places(92.5, 0), 92.0);
  EXPECT_EQ(round_places(93.5, 0), 94.0);
  EXPECT_EQ(round_places(37.25, 1), 37.2);
  EXPECT_EQ(round_places(2.675, 2), 2.67);  // 2.675 is stored below the tie
  EXPECT_EQ(round_places(93.33333333, 1), 93.3);
}

// The rounding every record relies on must agree with printf's on the exact double: ties that are
// exact in binary (n/16, n/1024), values a hair either side of one, and a spread of magnitudes.
TEST(Format, RoundPlacesAgreesWithPrintfEverywhere) {
  // The longest text is 1e300 to three places, 305 characters, so 512 bytes hold every value in
  // the sweep.
  auto by_printf = [](double x, int places) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", places, x);
    return std::strtod(buf, nullptr);
  };
  // The fixed seed makes a failing value come back on the next run.
  std::mt19937_64 rng(20261215);
  std::uniform_real_distribution<double> spread(-1000.0, 1000.0);
  std::uniform_int_distribution<int> exponent(-30, 60);
  // Above 2^52 a double has no room for a fraction, so the last literal is itself stored as a
  // whole number.
  std::vector<double> xs = {0.0, -0.0, 0.05, 0.15, 0.25, 0.35, 1e-300, 1e300, -1e22, 4503599627370497.5};
  // Sixteenths give an exact tie at each precision tested: .5 at 0 places, .25 at 1, .125 at 2 and
  // .0625 at 3.
  for (int n = -4096; n <= 4096; ++n) {
    xs.push_back(n / 16.0);
    xs.push_back(n / 1024.0);
    xs.push_back(std::nextafter(n / 16.0, 1e9));
    xs.push_back(std::nextafter(n / 16.0, -1e9));
  }
  for (int i = 0; i < 50000; ++i) {
    xs.push_back(spread(rng));
    xs.push_back(std::ldexp(spread(rng), exponent(rng)));
  }
  // The assertion stops at the first mismatch, and hexfloat prints the exact bits. Equality treats
  // 0.0 and -0.0 as the same.
  for (double x : xs)
    for (int places = 0; places <= 3; ++places)
      ASSERT_EQ(round_places(x, places), by_printf(x, places)) << std::hexfloat << x << " to " << places;
}

TEST(Format, JsonNumbersNeverCarryNanOrInfinity) {
  EXPECT_EQ(json_number(std::nan("")).dump(), "0.0");
  EXPECT_TRUE(std::isfinite(json_number(std::numeric_limits<double>::infinity()).get<double>()));
  EXPECT_TRUE(json_whole(12.5).is_number_integer());
  EXPECT_EQ(json_whole(12.5).get<long long>(), 12);
  EXPECT_EQ(json_number(5.0).dump(), "5.0");
}

// The three readings differ on purpose: the text "false" is truthy because it is not empty, yet it
// is no flag and no number. Number parsing trims spaces but wants the whole text to be a finite
// decimal.
TEST(Coercion, FlagTruthinessAndNumberParse) {
  struct Case {
    const char* name;
    json v;
    bool flag;
    bool truthy;
    std::optional<double> number;
  };
  const Case cases[] = {
      {"true", true, true, true, 1.0},
      {"false", false, false, false, 0.0},
      {"null", nullptr, false, false, std::nullopt},
      {"1", 1, true, true, 1.0},
      {"1.0", 1.0, true, true, 1.0},
      {"0.5", 0.5, false, true, 0.5},
      {"0", 0, false, false, 0.0},
      {"-0", -0.0, false, false, -0.0},
      {"2", 2, false, true, 2.0},
      {"text 1", "1", true, true, 1.0},
      {"text true", "true", true, true, std::nullopt},
      {"text True", "True", true, true, std::nullopt},
      {"text TRUE", "TRUE", false, true, std::nullopt},
      {"text yes", "yes", false, true, std::nullopt},
      {"text false", "false", false, true, std::nullopt},
      {"empty text", "", false, false, std::nullopt},
      {"spaces", "   ", false, true, std::nullopt},
      {"padded 12", " 12 ", false, true, 12.0},
      {"exponent", "1e3", false, true, 1000.0},
      {"signed", "-2.5", false, true, -2.5},
      {"leading point", ".5", false, true, 0.5},
      {"trailing point", "5.", false, true, 5.0},
      {"hex", "0x10", false, true, std::nullopt},
      {"nan text", "nan", false, true, std::nullopt},
      {"inf text", "inf", false, true, std::nullopt},
      {"overflow text", "1e400", false, true, std::nullopt},
      {"trailing junk", "12abc", false, true, std::nullopt},
      {"bare exponent", "1e", false, true, std::nullopt},
      {"huge number", 1e300, false, true, 1e300},
      {"empty list", json::array(), false, false, std::nullopt},
      {"list", json::array({1}), false, true, std::nullopt},
      {"empty object", json::object(), false, false, std::nullopt},
      {"object", json{{"a", 1}}, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(flag_coerce(c.v), c.flag) << c.name;
    EXPECT_EQ(truthy(c.v), c.truthy) << c.name;
    // Comparing optionals also compares presence, so null giving no value stays distinct from
    // false giving 0.0.
    EXPECT_EQ(parse_number(c.v), c.number) << c.name;
  }
}

// Strings come back without their JSON quotes; other values give their JSON text.
TEST(Coercion, JsonTextAndTrim) {
  EXPECT_EQ(json_text("bp"), "bp");
  EXPECT_EQ(json_text(5), "5");
  EXPECT_EQ(json_text(nullptr), "null");
  EXPECT_EQ(trim("  a b \n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
}

}  // namespace
}  // namespace tarnwell
