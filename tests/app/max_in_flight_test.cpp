// The default bound of survey requests in progress follows the limit of open files: each request
// holds its own connection and one to Salesforce.

#include <gtest/gtest.h>

#include "config.hpp"

namespace {

TEST(DefaultMaxInFlightTest, NeverMoreThanTheDescriptorLimitCarries) {
  struct Case {
    std::uint64_t descriptors;
    std::size_t expected;
  };
  const Case cases[] = {
      {1048576, 1024}, {4096, 1024}, {2112, 1024}, {2111, 1023},
      {1024, 480},     {100, 18},    {66, 1},      {10, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultMaxInFlight(c.descriptors), c.expected) << c.descriptors;
}

}  // namespace
