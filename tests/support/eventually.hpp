#pragma once
// Waiting in tests for something that another thread or process brings about.

#include <chrono>
#include <thread>

namespace testsupport {

// Calls `done` until it holds or `timeout` passes; its last result.
template <class F>
bool Eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace testsupport
