#pragma once
// How often a line about a repeated event may be written: at most one line a period, each line
// giving the number of events since the previous one, so that a flood of events writes a few
// lines and none of them is lost. Safe from any thread: the lock is held for the decision alone,
// never while a line is written or a timer waits.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace logger {

class Throttle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Throttle(Clock::duration period) : period_(period) {}

  struct Decision {
    std::uint64_t Count = 0;                   // more than 0: write the line with this count now
    std::optional<Clock::time_point> FlushAt;  // set: call Flush at that time
  };

  // One event at `now`.
  Decision Count(Clock::time_point now);
  // The time a Decision named has come: the events counted since the last line, if any.
  Decision Flush(Clock::time_point now);

 private:
  Decision lineNow(Clock::time_point now);

  const Clock::duration period_;
  std::mutex mutex_;
  std::uint64_t pending_ = 0;
  std::optional<Clock::time_point> lastLine_;
  // The Flush asked for and not come yet. One that never comes (its timer went with its event
  // loop) is forgotten at the next line.
  std::optional<Clock::time_point> flushAt_;
};

}  // namespace logger
