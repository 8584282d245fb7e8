#pragma once
// A log line about a repeated event of the survey requests (a refused link), written at most once
// a period with the number of events since the previous line. The request that finds the period
// over writes the line itself; events within the period are written by a timer on the event loop
// of the request that first met them, at the period's end, so that the last events of a burst
// are told too. Nothing waits while holding a lock, and no request waits for the line.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "log/throttle.hpp"

namespace links {

class ThrottledLine {
 public:
  // The line reads "<message> : <count> depuis la dernière ligne".
  ThrottledLine(std::string message, std::chrono::steady_clock::duration period)
      : message_(std::move(message)), throttle_(period) {}

  // Counts one event, from a coroutine on the event loop where a timer may wait.
  boost::asio::awaitable<void> Count();

 private:
  void write(std::uint64_t count) const;
  boost::asio::awaitable<void> flushAt(logger::Throttle::Clock::time_point at);

  const std::string message_;
  logger::Throttle throttle_;
};

}  // namespace links
