#include "http/worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

#include "client.hpp"

namespace {

using namespace std::chrono_literals;

TEST(WorkerPool, GrowsSoThatNoTaskWaitsForABusyWorker) {
  constexpr int kTasks = 16;
  http::WorkerPool pool;
  std::latch allStarted(kTasks);
  std::atomic<int> done = 0;
  for (int i = 0; i < kTasks; ++i)
    pool.Post([&] {
      allStarted.count_down();
      allStarted.wait();  // returns only once every task runs at the same time
      ++done;
    });
  EXPECT_TRUE(httptest::Eventually([&] { return done == kTasks; }));
  EXPECT_GE(pool.Threads(), static_cast<std::size_t>(kTasks));
}

TEST(WorkerPool, IdleWorkersRetireAndNewOnesStart) {
  http::WorkerPool pool(8, 50ms);
  std::atomic<int> done = 0;
  for (int i = 0; i < 4; ++i) pool.Post([&] { ++done; });
  EXPECT_TRUE(httptest::Eventually([&] { return done == 4 && pool.Threads() == 0; }));
  pool.Post([&] { ++done; });
  EXPECT_TRUE(httptest::Eventually([&] { return done == 5; }));
}

TEST(WorkerPool, AtItsCapTasksQueueAndAllRunBeforeDestruction) {
  std::atomic<int> done = 0;
  {
    http::WorkerPool pool(2);
    for (int i = 0; i < 20; ++i)
      pool.Post([&] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
    EXPECT_LE(pool.Threads(), 2u);
    pool.Post([] { throw std::runtime_error("dropped"); });
  }
  EXPECT_EQ(done, 20);
}

}  // namespace
