// Which answers call for another attempt, the back-off between attempts, and Retry-After.

#include <gtest/gtest.h>

#include "http/http_date.hpp"
#include "teams/retry.hpp"

namespace outbox {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

outbound::Result answered(long status, std::vector<outbound::Header> headers = {}) {
  outbound::Result result;
  result.response = outbound::Response{status, std::move(headers), "", true, ""};
  return result;
}

TEST(Retry, VerdictByStatus) {
  const std::pair<long, Verdict> cases[] = {
      {200, Verdict::Delivered}, {202, Verdict::Delivered}, {299, Verdict::Delivered},
      {408, Verdict::Again},     {425, Verdict::Again},     {429, Verdict::Again},
      {500, Verdict::Again},     {503, Verdict::Again},     {599, Verdict::Again},
      {100, Verdict::Final},     {302, Verdict::Final},     {400, Verdict::Final},
      {401, Verdict::Final},     {404, Verdict::Final},     {413, Verdict::Final},
      {600, Verdict::Final},
  };
  for (const auto& [status, verdict] : cases)
    EXPECT_EQ(VerdictOf(answered(status)), verdict) << status;
  outbound::Result none;
  none.error = "Couldn't connect to server";
  EXPECT_EQ(VerdictOf(none), Verdict::Again);
}

TEST(Retry, BackoffDoublesFromOneSecondToFiveMinutesWithAFifthOfJitter) {
  const std::pair<int, long> cases[] = {{1, 1000},   {2, 2000},   {3, 4000},    {4, 8000},
                                        {8, 128000}, {9, 256000}, {10, 300000}, {40, 300000}};
  for (const auto& [retry, ms] : cases) {
    EXPECT_EQ(Backoff(retry, 0), milliseconds(ms)) << retry;
    EXPECT_EQ(Backoff(retry, 1), milliseconds(ms + ms / 5)) << retry;
    EXPECT_EQ(Backoff(retry, 0.5), milliseconds(ms + ms / 10)) << retry;
  }
}

TEST(Retry, RetryAfterInSecondsOrAsADateOnlyFor429And503) {
  const auto now = std::chrono::sys_seconds(seconds(1'800'000'000));
  const std::string in90 = http::FormatHttpDate(now + seconds(90));
  const std::string past = http::FormatHttpDate(now - seconds(5));
  const std::string inTwoHours = http::FormatHttpDate(now + seconds(7200));
  struct Case {
    long status;
    const char* header;  // null: none
    std::optional<seconds> wait;
  };
  const Case cases[] = {
      {429, "3", seconds(3)},
      {503, " 120 ", seconds(120)},
      {429, "0", seconds(0)},
      {429, "86400", seconds(3600)},
      {429, "99999999999999999999999", std::nullopt},
      {503, in90.c_str(), seconds(90)},
      {503, inTwoHours.c_str(), seconds(3600)},
      {503, past.c_str(), std::nullopt},
      {429, "-3", std::nullopt},
      {429, "3.5", std::nullopt},
      {429, "soon", std::nullopt},
      {429, "", std::nullopt},
      {429, nullptr, std::nullopt},
      {500, "3", std::nullopt},
      {408, "3", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<outbound::Header> headers;
    if (c.header != nullptr) headers.push_back({"retry-after", c.header});
    const outbound::Result result = answered(c.status, headers);
    EXPECT_EQ(RetryAfter(*result.response, now), c.wait)
        << c.status << " " << (c.header ? c.header : "(none)");
  }
}

}  // namespace
}  // namespace outbox
