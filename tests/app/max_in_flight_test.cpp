// The default bound of survey requests in progress follows the limit of open files: each request
// holds its own connection and one to Salesforce, and each I/O thread a few descriptors.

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
    EXPECT_EQ(DefaultMaxInFlight(c.descriptors, 2), c.expected) << c.descriptors;
}

// Each I/O thread keeps descriptors of its own open: more threads leave fewer for the requests.
TEST(DefaultMaxInFlightTest, LeavesEachIoThreadItsDescriptors) {
  struct Case {
    std::uint64_t descriptors;
    unsigned ioThreads;
    std::size_t expected;
  };
  const Case cases[] = {
      {65536, 1024, 1024}, {4096, 64, 1024}, {2112, 1, 1024}, {2112, 8, 1009},
      {1024, 1, 482},      {1024, 64, 325},  {100, 8, 3},     {100, 16, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DefaultMaxInFlight(c.descriptors, c.ioThreads), c.expected)
        << c.descriptors << " descriptors, " << c.ioThreads << " threads";
}

}  // namespace
