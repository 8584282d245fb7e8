#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;

const http::SysSeconds kExample = sys_days{1994y / November / 6} + 8h + 49min + 37s;

TEST(HttpDate, FormatsTheFixedForm) {
  EXPECT_EQ(http::FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http::FormatHttpDate(sys_days{2024y / February / 29} + 23h + 59min + 59s),
            "Thu, 29 Feb 2024 23:59:59 GMT");
  EXPECT_EQ(http::FormatHttpDate(http::SysSeconds{}), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDate, ParsesTheThreeForms) {
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    std::optional<http::SysSeconds> parsed = http::ParseHttpDate(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, kExample) << text;
  }
  EXPECT_EQ(http::ParseHttpDate(http::FormatHttpDate(sys_days{2031y / July / 4} + 1s)),
            sys_days{2031y / July / 4} + 1s);
}

TEST(HttpDate, RefusesAnythingElse) {
  for (const char* text :
       {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 06 Nov 1994 08:49:37 GMT junk",
        "Sun, 31 Feb 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 25:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"})
    EXPECT_FALSE(http::ParseHttpDate(text)) << text;
}

}  // namespace
