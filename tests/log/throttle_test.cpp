// How often a line about a repeated event may be written, on a clock the test sets.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "log/throttle.hpp"

namespace {

using logger::Throttle;
using std::chrono::seconds;

const Throttle::Clock::time_point t0{};

TEST(Throttle, OneLineAPeriodWithTheEventsSinceTheLast) {
  Throttle throttle(seconds(10));
  Throttle::Decision first = throttle.Count(t0);
  EXPECT_EQ(first.Count, 1u);
  EXPECT_FALSE(first.FlushAt);
  // Within the period: counted, and one flush asked for at its end.
  Throttle::Decision second = throttle.Count(t0 + seconds(1));
  EXPECT_EQ(second.Count, 0u);
  ASSERT_TRUE(second.FlushAt);
  EXPECT_EQ(*second.FlushAt, t0 + seconds(10));
  Throttle::Decision third = throttle.Count(t0 + seconds(2));
  EXPECT_EQ(third.Count, 0u);
  EXPECT_FALSE(third.FlushAt);
  // At the period's end the flush gives the two events since the first line.
  Throttle::Decision flush = throttle.Flush(t0 + seconds(10));
  EXPECT_EQ(flush.Count, 2u);
  EXPECT_FALSE(flush.FlushAt);
  // A quiet period later, the next event is written at once.
  EXPECT_EQ(throttle.Count(t0 + seconds(25)).Count, 1u);
  // A flush with nothing counted writes nothing.
  Throttle::Decision empty = throttle.Flush(t0 + seconds(40));
  EXPECT_EQ(empty.Count, 0u);
  EXPECT_FALSE(empty.FlushAt);
}

TEST(Throttle, EarlyFlushWaitsForThePeriodsEnd) {
  Throttle throttle(seconds(10));
  throttle.Count(t0);
  throttle.Count(t0 + seconds(1));
  Throttle::Decision early = throttle.Flush(t0 + seconds(5));
  EXPECT_EQ(early.Count, 0u);
  ASSERT_TRUE(early.FlushAt);
  EXPECT_EQ(*early.FlushAt, t0 + seconds(10));
  EXPECT_EQ(throttle.Flush(t0 + seconds(10)).Count, 1u);
}

TEST(Throttle, EventAfterTheWindowWritesWhatTheFlushWouldHave) {
  Throttle throttle(seconds(10));
  throttle.Count(t0);
  throttle.Count(t0 + seconds(1));  // flush asked for at t0 + 10 s
  // The next event comes after the period and before the flush: it writes both.
  EXPECT_EQ(throttle.Count(t0 + seconds(11)).Count, 2u);
  // The flush that comes late finds nothing to write.
  EXPECT_EQ(throttle.Flush(t0 + seconds(11)).Count, 0u);
}

TEST(Throttle, FlushLostWithItsEventLoopIsAskedForAgainAfterTheNextLine) {
  Throttle throttle(seconds(10));
  throttle.Count(t0);
  ASSERT_TRUE(throttle.Count(t0 + seconds(1)).FlushAt);
  // Its timer never fired: within the period nothing more is asked...
  EXPECT_FALSE(throttle.Count(t0 + seconds(9)).FlushAt);
  // ...the next event after it writes the lot, and the period after asks for its flush anew.
  EXPECT_EQ(throttle.Count(t0 + seconds(12)).Count, 3u);
  Throttle::Decision again = throttle.Count(t0 + seconds(13));
  ASSERT_TRUE(again.FlushAt);
  EXPECT_EQ(*again.FlushAt, t0 + seconds(22));
}

TEST(Throttle, EventsFromManyThreadsAtOnceAreAllCounted) {
  Throttle throttle(seconds(10));
  ASSERT_EQ(throttle.Count(t0).Count, 1u);
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&throttle] {
      for (int n = 0; n < kEach; ++n) throttle.Count(t0 + seconds(1));
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(throttle.Flush(t0 + seconds(10)).Count, std::uint64_t{kThreads * kEach});
}

}  // namespace
