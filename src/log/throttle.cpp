#include "log/throttle.hpp"

namespace logger {

Throttle::Decision Throttle::lineNow(Clock::time_point now) {
  Decision decision;
  decision.Count = pending_;
  pending_ = 0;
  lastLine_ = now;
  // A flush asked for earlier has had its time: from now on another may be asked for.
  flushAt_.reset();
  return decision;
}

Throttle::Decision Throttle::Count(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  ++pending_;
  if (!lastLine_ || now >= *lastLine_ + period_) return lineNow(now);
  if (flushAt_) return {};
  flushAt_ = *lastLine_ + period_;
  return {0, flushAt_};
}

Throttle::Decision Throttle::Flush(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  flushAt_.reset();
  if (pending_ == 0) return {};
  if (now < *lastLine_ + period_) {
    flushAt_ = *lastLine_ + period_;
    return {0, flushAt_};
  }
  return lineNow(now);
}

}  // namespace logger
