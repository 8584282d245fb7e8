// What an exchange refuses to hold: an answer body past kMaxAnswerBytes is a failed call, and a
// socket that cannot be opened for want of a descriptor is a failure of this process, told apart
// from the remote's.

#include <gtest/gtest.h>

#include "outbound/client.hpp"
#include "outbound/fake_server.hpp"
#include "support/descriptors.hpp"

namespace {

using outboundtest::FakeServer;
using outboundtest::HttpAnswer;
using outboundtest::MakeRequest;
using outboundtest::RawRequest;

std::string chunked(std::size_t size) {
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(64 * 1024, 'x');
  for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
    const std::size_t part = std::min(chunk.size(), size - sent);
    char length[32];
    std::snprintf(length, sizeof length, "%zx\r\n", part);
    answer += length;
    answer.append(chunk, 0, part);
    answer += "\r\n";
  }
  return answer + "0\r\n\r\n";
}

TEST(BoundsTest, AnAnswerLargerThanTheBoundIsAFailedCall) {
  constexpr std::size_t kMax = outbound::kMaxAnswerBytes;
  struct Case {
    const char* what;
    std::string answer;
    bool taken;
  };
  const Case cases[] = {
      {"exactly the bound", HttpAnswer(200, std::string(kMax, 'x')), true},
      {"announced one byte more", HttpAnswer(200, std::string(kMax + 1, 'x')), false},
      {"chunked, exactly the bound", chunked(kMax), true},
      {"chunked, one byte more", chunked(kMax + 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server([&c](const RawRequest&) { return c.answer; });
    const outbound::Result result = outbound::Send(MakeRequest("GET", server.URL() + "/big"));
    if (c.taken) {
      ASSERT_TRUE(result.response) << result.error;
      EXPECT_EQ(result.response->body.size(), kMax);
      EXPECT_TRUE(result.response->bodyComplete);
    } else {
      EXPECT_FALSE(result.response);
      EXPECT_EQ(result.error, "answer larger than " + std::to_string(kMax) + " bytes");
      EXPECT_FALSE(result.local);
    }
  }
}

TEST(BoundsTest, NoDescriptorLeftIsALocalFailure) {
  FakeServer server([](const RawRequest&) { return HttpAnswer(200, "1"); });
  // The thread's context made once, with its own descriptors, before the limit comes down.
  ASSERT_TRUE(outbound::Send(MakeRequest("GET", server.URL() + "/warm")).response);
  FakeServer other([](const RawRequest&) { return HttpAnswer(200, "2"); });
  testsupport::NoDescriptorLeft limit;
  ASSERT_TRUE(limit.Active());
  const outbound::Result result = outbound::Send(MakeRequest("GET", other.URL() + "/new"));
  ASSERT_TRUE(limit.Restore());
  EXPECT_FALSE(result.response);
  EXPECT_TRUE(result.local) << result.error;

  // A remote that refuses the connection is not local.
  const unsigned short closed = FakeServer([](const RawRequest&) { return std::string(); }).Port();
  const outbound::Result refused =
      outbound::Send(MakeRequest("GET", "http://127.0.0.1:" + std::to_string(closed) + "/"));
  EXPECT_FALSE(refused.response);
  EXPECT_FALSE(refused.local) << refused.error;
}

}  // namespace
