#include "links/throttled_line.hpp"

#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

namespace asio = boost::asio;

namespace links {
namespace {

using Clock = logger::Throttle::Clock;

}  // namespace

void ThrottledLine::write(std::uint64_t count) const {
  logger::Println(message_, ":", count, "depuis la dernière ligne");
}

asio::awaitable<void> ThrottledLine::Count() {
  const logger::Throttle::Decision decision = throttle_.Count(Clock::now());
  if (decision.Count > 0) write(decision.Count);
  if (!decision.FlushAt) co_return;
  // The line lives as long as the process (it is part of the configuration's state).
  asio::co_spawn(co_await asio::this_coro::executor, flushAt(*decision.FlushAt),
                 [](const std::exception_ptr&) {});
}

asio::awaitable<void> ThrottledLine::flushAt(Clock::time_point at) {
  for (;;) {
    asio::steady_timer timer(co_await asio::this_coro::executor, at);
    co_await timer.async_wait(asio::use_awaitable);
    const logger::Throttle::Decision next = throttle_.Flush(Clock::now());
    if (next.Count > 0) write(next.Count);
    if (!next.FlushAt) co_return;
    at = *next.FlushAt;
  }
}

}  // namespace links
