/*
 * Turns an attempt's result into a verdict and derives the back-off and Retry-After waits before
 * the next attempt.
 */
#include "teams/retry.hpp"

#include <algorithm>
#include <string>

#include "http/http_date.hpp"
#include "lib/text.hpp"

namespace outbox {

namespace {

constexpr std::chrono::milliseconds kFirstWait{1000};
constexpr std::chrono::milliseconds kLongestWait{5 * 60 * 1000};

}  // namespace

Verdict VerdictOf(const outbound::Result& result) {
  if (!result.response) return Verdict::Again;
  const long status = result.response->status;
  if (status >= 200 && status <= 299) return Verdict::Delivered;
  if (status == 408 || status == 425 || status == 429 || (status >= 500 && status <= 599))
    return Verdict::Again;
  return Verdict::Final;
}

std::chrono::milliseconds Backoff(int retry, double draw) {
  std::chrono::milliseconds wait = kFirstWait;
  // Doubles once per retry beyond the first and stops at the ceiling, so a large retry count never
  // overflows: retry 3 gives 4000 ms, retry 10 stops at 512000 and is cut to 300000 below.
  for (int i = 1; i < retry && wait < kLongestWait; ++i) wait *= 2;
  wait = std::min(wait, kLongestWait);
  draw = std::clamp(draw, 0.0, 1.0);
  // Adds up to a fifth of the wait: 4000 ms with draw 0.5 gives 4000 + 400 = 4400 ms.
  return wait + std::chrono::milliseconds(
                    static_cast<long long>(static_cast<double>(wait.count()) * draw / 5));
}

std::optional<std::chrono::seconds> RetryAfter(const outbound::Response& response,
                                               std::chrono::system_clock::time_point now) {
  if (response.status != 429 && response.status != 503) return std::nullopt;
  const std::optional<std::string> header = outbound::FindHeader(response.headers, "Retry-After");
  if (!header) return std::nullopt;
  const std::string_view value = lib::Trim(*header);
  std::chrono::seconds wait{};
  // A header of 7200 seconds is cut to 3600.
  if (const std::optional<std::uint64_t> seconds = lib::WholeNumber(value)) {
    wait = std::chrono::seconds(
        std::min<std::uint64_t>(*seconds, static_cast<std::uint64_t>(kLongestRetryAfter.count())));
  } else if (std::optional<http::SysSeconds> date = http::ParseHttpDate(value)) {
    // Rounded up, so a date 1.2 s ahead waits 2 s; a date at or before `now` gives no wait.
    const auto ahead = std::chrono::ceil<std::chrono::seconds>(*date - now);
    if (ahead <= std::chrono::seconds::zero()) return std::nullopt;
    wait = std::min(ahead, kLongestRetryAfter);
  } else {
    return std::nullopt;
  }
  return wait;
}

}  // namespace outbox
