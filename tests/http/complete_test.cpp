#include "http/complete.hpp"

#include <gtest/gtest.h>

namespace {

namespace beast_http = http::beast_http;
using namespace std::chrono;

const http::SysSeconds kNow = sys_days{2024y / March / 5} + 10h + 4min + 5s;

http::StringResponse answer(beast_http::status status, std::string body, unsigned version = 11) {
  http::StringResponse res{status, version};
  res.body() = std::move(body);
  return res;
}

TEST(CompleteResponse, AddsDateLengthVersionAndSniffedType) {
  http::StringResponse res = answer(beast_http::status::ok, "<!DOCTYPE html><p>x</p>", 10);
  EXPECT_TRUE(http::CompleteResponse(res, {11, true}, kNow));
  EXPECT_EQ(res.version(), 11u);
  EXPECT_EQ(res[beast_http::field::date], "Tue, 05 Mar 2024 10:04:05 GMT");
  EXPECT_EQ(res[beast_http::field::content_length], "23");
  EXPECT_EQ(res[beast_http::field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(res.find(beast_http::field::connection), res.end());
}

TEST(CompleteResponse, KeepsWhatTheHandlerSet) {
  http::StringResponse res = answer(beast_http::status::ok, "<html>");
  res.set(beast_http::field::content_type, "application/json");
  res.set(beast_http::field::date, "Mon, 01 Jan 2024 00:00:00 GMT");
  http::CompleteResponse(res, {11, true}, kNow);
  EXPECT_EQ(res[beast_http::field::content_type], "application/json");
  EXPECT_EQ(res[beast_http::field::date], "Mon, 01 Jan 2024 00:00:00 GMT");

  http::StringResponse empty = answer(beast_http::status::moved_permanently, "");
  http::CompleteResponse(empty, {11, true}, kNow);
  EXPECT_EQ(empty.find(beast_http::field::content_type), empty.end());
  EXPECT_EQ(empty[beast_http::field::content_length], "0");
}

TEST(CompleteResponse, KeepAliveAsTheClientAsks) {
  struct Case {
    unsigned version;
    bool asked;
    bool handlerCloses;
    bool open;
    const char* connection;
  };
  const Case cases[] = {
      {11, true, false, true, ""},           {11, false, false, false, "close"},
      {10, true, false, true, "keep-alive"}, {10, false, false, false, "close"},
      {11, true, true, false, "close"},
  };
  for (const Case& c : cases) {
    http::StringResponse res = answer(beast_http::status::ok, "x");
    if (c.handlerCloses) res.set(beast_http::field::connection, "close");
    EXPECT_EQ(http::CompleteResponse(res, {c.version, c.asked}, kNow), c.open);
    EXPECT_EQ(res[beast_http::field::connection], c.connection);
  }
}

TEST(CompleteResponse, StatusWithoutBodyLosesIt) {
  http::StringResponse res = answer(beast_http::status::not_modified, "stray");
  http::CompleteResponse(res, {11, true}, kNow);
  EXPECT_EQ(res.body(), "");
  EXPECT_EQ(res.find(beast_http::field::content_length), res.end());
}

}  // namespace
