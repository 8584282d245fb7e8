// The line of refused links: the first event of a period is written at once, the others of the
// period by a timer at its end, with their number; a quiet period writes nothing.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "links/throttled_line.hpp"
#include "support/log_capture.hpp"

namespace {

namespace asio = boost::asio;

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST(ThrottledLine, BurstGivesOneLineAtOnceAndOneWithTheRestAtThePeriodsEnd) {
  testsupport::LogCapture log;
  links::ThrottledLine line("[ERROR] Refus", std::chrono::seconds(2));
  asio::io_context ioc(1);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 5; ++i) co_await line.Count();
      },
      asio::detached);
  // The context runs until the flush timer has written its line, and no longer waits after it.
  ioc.run();
  const std::string text = log.Text();
  EXPECT_EQ(countOf(text, "[ERROR] Refus : 1 depuis la dernière ligne\n"), 1u) << text;
  EXPECT_EQ(countOf(text, "[ERROR] Refus : 4 depuis la dernière ligne\n"), 1u) << text;
  EXPECT_EQ(countOf(text, "[ERROR] Refus"), 2u) << text;
}

TEST(ThrottledLine, EventAfterAQuietPeriodIsWrittenAtOnce) {
  testsupport::LogCapture log;
  links::ThrottledLine line("[ERROR] Refus", std::chrono::milliseconds(100));
  asio::io_context ioc(1);
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        co_await line.Count();
        asio::steady_timer pause(co_await asio::this_coro::executor,
                                 std::chrono::milliseconds(250));
        co_await pause.async_wait(asio::use_awaitable);
        co_await line.Count();
      },
      asio::detached);
  ioc.run();
  const std::string text = log.Text();
  EXPECT_EQ(countOf(text, "[ERROR] Refus : 1 depuis la dernière ligne\n"), 2u) << text;
  EXPECT_EQ(countOf(text, "[ERROR] Refus"), 2u) << text;
}

}  // namespace
