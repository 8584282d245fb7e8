/*
 * Checks how lib::InterfaceToFloat64 turns each JSON kind into a double. Integers round to the
 * nearest double, for example -(2^53+1) goes to -2^53. Strings are parsed whole, accepting hex
 * floats and infinities, while a leading blank, text, an empty string or a value beyond the
 * largest double give 0. Booleans give 1 or 0, and null, arrays, objects and binary give 0.
 */
#include "lib/interfaces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

struct Case {
  nlohmann::json value;
  double expected;
};

TEST(InterfaceToFloat64, EachKindOfValue) {
  const std::vector<Case> cases = {
      {nullptr, 0},
      {7.5, 7.5},
      {-3, -3},
      {std::int64_t{-9007199254740993}, -9007199254740992.0},
      {std::uint64_t{18446744073709551615u}, 18446744073709551616.0},
      {"8", 8},
      {"-2.5e1", -25},
      {"0x1p-2", 0.25},
      {"-Inf", -std::numeric_limits<double>::infinity()},
      {"1e400", 0},  // beyond the largest double
      {"1e-400", 0},
      {" 8", 0},
      {"huit", 0},
      {"", 0},
      {true, 1},
      {false, 0},
      {nlohmann::json::array({1}), 0},
      {nlohmann::json::object({{"a", 1}}), 0},
      {nlohmann::json::binary({1, 2}), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib::InterfaceToFloat64(c.value), c.expected) << c.value.dump();
  }
  // NaN never equals itself, so it is checked with isnan instead of through the table.
  EXPECT_TRUE(std::isnan(lib::InterfaceToFloat64("nan")));
}

}  // namespace
