#pragma once
// When a Teams message is posted again: which answers call for another attempt, how long to wait
// before it (exponential back-off with jitter), and the webhook's own Retry-After.

#include <chrono>
#include <optional>

#include "outbound/client.hpp"

namespace outbox {

enum class Verdict {
  Delivered,  // a status within 200-299: the message is gone
  Again,      // no answer, or 408, 425, 429 or a 5xx: post it again later
  Final,      // any other status: it will never be taken
};

Verdict VerdictOf(const outbound::Result& result);

// The wait before the `retry`-th attempt after the first (1, 2, ...): 1 s doubling up to 5
// minutes, stretched by `draw` (from 0 to 1) by up to a fifth, so that messages held by one
// failure do not come back all at the same instant.
std::chrono::milliseconds Backoff(int retry, double draw);

// The longest Retry-After taken: a webhook that asks for more is tried again after an hour.
inline constexpr std::chrono::seconds kLongestRetryAfter{3600};

// How long a 429 or 503 answer asks the caller to wait: its Retry-After in seconds or as an HTTP
// date (`now` tells how far that is), at most kLongestRetryAfter; absent for other statuses, an
// absent or unreadable header, or a date already past.
std::optional<std::chrono::seconds> RetryAfter(const outbound::Response& response,
                                               std::chrono::system_clock::time_point now);

}  // namespace outbox
