/*
 * Runs lib::ParseFloat over a table of texts. The whole text must be a decimal number, a hex float
 * with its mandatory p exponent, or inf, infinity or nan in any case. Blanks, separators, second
 * signs and trailing bytes, even a NUL, are all refused. Overflow is valid but is flagged as
 * outOfRange with an infinite value. Underflow to zero is not flagged.
 */
#include "lib/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct NumberCase {
  std::string text;
  bool valid;
  double value;  // compared with its sign, NaN matching NaN; ignored when invalid
  bool outOfRange = false;
};

TEST(ParseFloat, Table) {
  const std::vector<NumberCase> cases = {
      {"7", true, 7},
      {"7.5", true, 7.5},
      {"-3", true, -3},
      {"42", true, 42},
      {"+7", true, 7},
      {"-0", true, -0.0},
      {".5", true, 0.5},
      {"5.", true, 5},
      {"007", true, 7},
      {"0.1", true, 0.1},
      {"1e5", true, 1e5},
      {"1E+5", true, 1e5},
      {"25e-1", true, 2.5},
      {"-.5e1", true, -5},
      {"0x1p-2", true, 0.25},
      {"0x1.8p1", true, 3},
      {"0X1P+4", true, 16},
      {"-0xA.8p0", true, -10.5},
      {"0x.8p1", true, 1},
      {"Inf", true, kInf},
      {"-infinity", true, -kInf},
      {"+Inf", true, kInf},
      {"INFINITY", true, kInf},
      {"nan", true, kNaN},
      {"NaN", true, kNaN},
      {"1e400", true, kInf, true},
      {"-1e400", true, -kInf, true},
      {"0x1p2000", true, kInf, true},
      {"1e99999999999999999999999", true, kInf, true},
      {"1e-400", true, 0},
      {"-1e-400", true, -0.0},
      {"0.0001e-99999999999999999999", true, 0},
      {"0x1p-1080", true, 0},
      {"4e-320", true, 4e-320},
      {"5e-324", true, 5e-324},
      {"1.7976931348623157e308", true, 1.7976931348623157e308},
      {"0e999999", true, 0},
      {"9007199254740993", true, 9007199254740992.0},  // halfway: rounds to even
      {"", false, 0},
      {"+", false, 0},
      {".", false, 0},
      {"..5", false, 0},
      {"1.2.3", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"e5", false, 0},
      {"0x1F", false, 0},
      {"0x", false, 0},
      {"0xp1", false, 0},
      {"0x1p", false, 0},
      {"0x1e5", false, 0},
      {"+nan", false, 0},
      {"-nan", false, 0},
      {"nan(1)", false, 0},
      {"infinit", false, 0},
      {"inf ", false, 0},
      {" 7", false, 0},
      {"7 ", false, 0},
      {"7,5", false, 0},
      {"1_000", false, 0},
      {"0x1_0p0", false, 0},
      {"abc", false, 0},
      {"7a", false, 0},
      {"--7", false, 0},
      {"+-7", false, 0},
      {std::string("7\0", 2), false, 0},
  };
  for (const NumberCase& c : cases) {
    const lib::ParsedNumber parsed = lib::ParseFloat(c.text);
    EXPECT_EQ(parsed.valid, c.valid) << '"' << c.text << '"';
    // An invalid parse says nothing about its value or range flag.
    if (!c.valid) continue;
    EXPECT_EQ(parsed.outOfRange, c.outOfRange) << c.text;
    // NaN compares unequal to everything, itself included, so only its kind is checked.
    if (std::isnan(c.value)) {
      EXPECT_TRUE(std::isnan(parsed.value)) << c.text;
    } else {
      EXPECT_EQ(parsed.value, c.value) << c.text;
      // EXPECT_EQ holds -0.0 equal to 0.0, so the sign bit is compared separately; cases such as
      // "-0" and "-1e-400" rely on this.
      EXPECT_EQ(std::signbit(parsed.value), std::signbit(c.value)) << c.text;
    }
  }
}

}  // namespace
