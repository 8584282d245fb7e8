// The client's behaviour on the wire, against small servers written by the tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "outbound/client.hpp"
#include "outbound/fake_server.hpp"

namespace {

using outboundtest::FakeServer;
using outboundtest::HttpAnswer;
using outboundtest::MakeRequest;
using outboundtest::RawRequest;

// A loopback port on which nothing listens.
unsigned short closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(SendTest, SendsMethodHeadersAndBodyAndReadsTheAnswer) {
  FakeServer server([](const RawRequest&) {
    return HttpAnswer(201, "created", "X-One: 1\r\nX-Folded: a\r\n b\r\n");
  });
  outbound::Request request = MakeRequest("PATCH", server.URL() + "/r?q=1",
                                          {{"Content-Type", "application/json"}, {"X-Empty", ""}},
                                          std::string("{\"a\":1}\0z", 9));
  outbound::Result result = outbound::Send(request);
  ASSERT_TRUE(result.response) << result.error;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.response->status, 201);
  EXPECT_EQ(result.response->body, "created");
  EXPECT_TRUE(result.response->bodyComplete);
  EXPECT_EQ(outbound::FindHeader(result.response->headers, "x-one"), "1");
  EXPECT_EQ(outbound::FindHeader(result.response->headers, "X-Folded"), "a b");

  ASSERT_EQ(server.Requests().size(), 1u);
  const RawRequest sent = server.Requests()[0];
  EXPECT_EQ(sent.requestLine, "PATCH /r?q=1 HTTP/1.1");
  EXPECT_EQ(sent.body, std::string("{\"a\":1}\0z", 9));
  EXPECT_NE(sent.head.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(sent.head.find("\r\nX-Empty:"), std::string::npos);
  EXPECT_EQ(sent.head.find("Expect:"), std::string::npos);
  EXPECT_EQ(sent.head.find("Cookie"), std::string::npos);
}

// The headers of the final answer, in the order received and its trailers last: an informational
// answer's are left out, a repeated name is kept each time, a value has no blanks around it.
TEST(SendTest, GivesTheFinalAnswersHeadersInOrderWithItsTrailers) {
  FakeServer server([](const RawRequest&) {
    return std::string(
        "HTTP/1.1 100 Continue\r\nX-Early: e\r\n\r\n"
        "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX-Empty:\r\nset-cookie:  b=2 \t\r\n"
        "Transfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX-Trailer: t\r\n\r\n");
  });
  outbound::Result result = outbound::Send(MakeRequest("GET", server.URL() + "/"));
  ASSERT_TRUE(result.response) << result.error;
  EXPECT_EQ(result.response->body, "ok");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const outbound::Header& header : result.response->headers)
    headers.emplace_back(header.name, header.value);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Set-Cookie", "a=1"},
      {"X-Empty", ""},
      {"set-cookie", "b=2"},
      {"Transfer-Encoding", "chunked"},
      {"X-Trailer", "t"}};
  EXPECT_EQ(headers, expected);
}

TEST(SendTest, APostWithoutContentTypeGetsNoneAndAGetNoBody) {
  FakeServer server([](const RawRequest&) { return HttpAnswer(200, ""); });
  ASSERT_TRUE(outbound::Send(MakeRequest("POST", server.URL() + "/p", {}, "raw")).response);
  ASSERT_TRUE(outbound::Send(MakeRequest("GET", server.URL() + "/g")).response);
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[0].head.find("Content-Type"), std::string::npos);
  EXPECT_EQ(server.Requests()[0].body, "raw");
  EXPECT_EQ(server.Requests()[1].head.find("Content-Length"), std::string::npos);
}

TEST(SendTest, ConsecutiveCallsReuseTheirConnection) {
  FakeServer server([](const RawRequest&) { return HttpAnswer(200, "1"); });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(outbound::Send(MakeRequest("GET", server.URL() + "/")).response);
  EXPECT_EQ(server.Requests().size(), 3u);
  EXPECT_EQ(server.Connections(), 1);
}

TEST(SendTest, HeadersThatWouldSplitTheRequestAreRefused) {
  FakeServer server([](const RawRequest&) { return HttpAnswer(200, ""); });
  const outbound::Header bad[] = {
      {"X-A", "v\r\nInjected: 1"}, {"X A", "v"}, {"", "v"}, {"X-B", std::string("v\0w", 3)}};
  for (const outbound::Header& header : bad) {
    outbound::Result result = outbound::Send(MakeRequest("GET", server.URL() + "/", {header}));
    EXPECT_FALSE(result.response) << header.name;
    EXPECT_EQ(result.error, "invalid request header");
  }
  EXPECT_FALSE(outbound::Send(MakeRequest("GET / HTTP/1.1\r\nX:", server.URL() + "/")).response);
  EXPECT_TRUE(server.Requests().empty());
}

TEST(SendTest, FailsBeforeAnyAnswer) {
  struct Case {
    std::string url;
    std::string errorPart;
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", "Failed to connect"},
      {"http://nonexistent.invalid/x", "Could not resolve host: nonexistent.invalid"},
      {"https://API.Nonexistent.Invalid./x", "Could not resolve host"},
      {"ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\""},
      {"127.0.0.1/x", "malformed URL"},
      {"", "malformed URL"},
  };
  for (const Case& c : cases) {
    outbound::Result result = outbound::Send(MakeRequest("GET", c.url));
    EXPECT_FALSE(result.response) << c.url;
    EXPECT_NE(result.error.find(c.errorPart), std::string::npos) << c.url << ": " << result.error;
  }
}

TEST(SendTest, ABodyCutShortKeepsWhatWasRead) {
  FakeServer closing([](const RawRequest&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
  });
  outbound::Result closed = outbound::Send(MakeRequest("GET", closing.URL() + "/"));
  ASSERT_TRUE(closed.response) << closed.error;
  EXPECT_EQ(closed.response->status, 200);
  EXPECT_EQ(closed.response->body, "short");
  EXPECT_FALSE(closed.response->bodyComplete);
  EXPECT_NE(closed.error, "");

  FakeServer stalling([](const RawRequest&) {
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  });
  outbound::Request request = MakeRequest("GET", stalling.URL() + "/");
  request.timeout = std::chrono::milliseconds(300);
  outbound::Result stalled = outbound::Send(request);
  ASSERT_TRUE(stalled.response) << stalled.error;
  EXPECT_EQ(stalled.response->body, "partial");
  EXPECT_FALSE(stalled.response->bodyComplete);
  EXPECT_NE(stalled.error.find("timed out"), std::string::npos) << stalled.error;
}

}  // namespace
