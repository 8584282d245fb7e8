#include <gtest/gtest.h>

#include "outbound/client.hpp"
#include "outbound/fake_server.hpp"
#include "outbound/redirect.hpp"

namespace {

using outboundtest::FakeServer;
using outboundtest::HttpAnswer;
using outboundtest::MakeRequest;
using outboundtest::pathOf;
using outboundtest::RawRequest;

bool hasHeader(const RawRequest& request, const std::string& name) {
  std::string head = request.head;
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head.find("\r\n" + name + ":") != std::string::npos;
}

struct PolicyCase {
  long status;
  const char* method;
  std::optional<outbound::FollowUp> next;
};

TEST(AfterRedirectTest, TurnsToGetOrKeepsTheRequest) {
  using outbound::FollowUp;
  const PolicyCase cases[] = {
      {301, "POST", FollowUp{"GET", false}},
      {302, "PATCH", FollowUp{"GET", false}},
      {303, "PUT", FollowUp{"GET", false}},
      {303, "HEAD", FollowUp{"HEAD", false}},
      {301, "GET", FollowUp{"GET", false}},
      {307, "POST", FollowUp{"POST", true}},
      {308, "PATCH", FollowUp{"PATCH", true}},
      {200, "POST", std::nullopt},
      {300, "GET", std::nullopt},
      {304, "GET", std::nullopt},
  };
  for (const PolicyCase& c : cases) {
    std::optional<FollowUp> next = outbound::AfterRedirect(c.status, c.method);
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.status << " " << c.method;
    if (!next) continue;
    EXPECT_EQ(next->method, c.next->method) << c.status << " " << c.method;
    EXPECT_EQ(next->keepBody, c.next->keepBody) << c.status << " " << c.method;
  }
}

struct FollowCase {
  int status;
  const char* method;
  const char* nextMethod;
  bool keepsBody;
};

void PrintTo(const FollowCase& c, std::ostream* out) {
  *out << c.status << " after " << c.method;
}

class FollowTest : public testing::TestWithParam<FollowCase> {};

TEST_P(FollowTest, SendsTheRightRequestToTheNewLocation) {
  const FollowCase& c = GetParam();
  FakeServer server([&c](const RawRequest& request) {
    if (pathOf(request) == "/start")
      return HttpAnswer(c.status, "moved", "Location: /after?x=1\r\n");
    return HttpAnswer(200, "done");
  });
  outbound::Request request =
      MakeRequest(c.method, server.URL() + "/start", {{"Content-Type", "text/plain"}}, "the body");
  outbound::Result result = outbound::Send(request);
  ASSERT_TRUE(result.response) << result.error;
  EXPECT_EQ(result.response->status, 200);
  EXPECT_EQ(result.response->body, "done");
  EXPECT_EQ(result.response->effectiveURL, server.URL() + "/after?x=1");

  const std::vector<RawRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].requestLine, std::string(c.method) + " /start HTTP/1.1");
  EXPECT_EQ(requests[0].body, "the body");
  EXPECT_EQ(requests[1].requestLine, std::string(c.nextMethod) + " /after?x=1 HTTP/1.1");
  EXPECT_EQ(requests[1].body, c.keepsBody ? "the body" : "");
  EXPECT_EQ(hasHeader(requests[1], "content-type"), c.keepsBody);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, FollowTest,
    testing::Values(FollowCase{301, "POST", "GET", false}, FollowCase{302, "POST", "GET", false},
                    FollowCase{303, "POST", "GET", false}, FollowCase{301, "PATCH", "GET", false},
                    FollowCase{303, "PUT", "GET", false}, FollowCase{307, "POST", "POST", true},
                    FollowCase{308, "POST", "POST", true}, FollowCase{307, "PATCH", "PATCH", true},
                    FollowCase{308, "PUT", "PUT", true}));

TEST(RedirectTest, WithoutLocationFailsFor301To303AndIsTheAnswerFor307And308) {
  for (int status : {301, 302, 303, 307, 308}) {
    FakeServer server([status](const RawRequest&) { return HttpAnswer(status, "nowhere"); });
    outbound::Result result = outbound::Send(MakeRequest("POST", server.URL() + "/start", {}, "x"));
    if (status <= 303) {
      EXPECT_FALSE(result.response) << status;
      EXPECT_EQ(result.error, "redirect without Location") << status;
    } else {
      ASSERT_TRUE(result.response) << status << " " << result.error;
      EXPECT_EQ(result.response->status, status);
      EXPECT_EQ(result.response->body, "nowhere");
    }
    EXPECT_EQ(server.Requests().size(), 1u) << status;
  }
}

TEST(RedirectTest, NineInARowAreFollowedTheTenthFails) {
  for (int redirects : {9, 10}) {
    FakeServer server([redirects](const RawRequest& request) {
      int hop = std::stoi(pathOf(request).substr(1));
      if (hop < redirects)
        return HttpAnswer(302, "", "Location: /" + std::to_string(hop + 1) + "\r\n");
      return HttpAnswer(200, "arrived");
    });
    outbound::Result result = outbound::Send(MakeRequest("GET", server.URL() + "/0"));
    if (redirects == 9) {
      ASSERT_TRUE(result.response) << result.error;
      EXPECT_EQ(result.response->body, "arrived");
    } else {
      EXPECT_FALSE(result.response);
      EXPECT_EQ(result.error, "stopped after 10 redirects");
    }
    EXPECT_EQ(server.Requests().size(), 10u);
  }
}

TEST(RedirectTest, CredentialsStayWithTheirOrigin) {
  FakeServer other([](const RawRequest&) { return HttpAnswer(200, "other"); });
  FakeServer first([&other](const RawRequest& request) {
    if (pathOf(request) == "/same") return HttpAnswer(307, "", "Location: /away\r\n");
    if (pathOf(request) == "/away")
      return HttpAnswer(307, "", "Location: " + other.URL() + "/landed\r\n");
    return HttpAnswer(500, "unexpected");
  });
  outbound::Request request = MakeRequest("POST", first.URL() + "/same",
                                          {{"Authorization", "Bearer x"}, {"X-Trace", "t1"}}, "b");
  outbound::Result result = outbound::Send(request);
  ASSERT_TRUE(result.response) << result.error;
  EXPECT_EQ(result.response->body, "other");

  ASSERT_EQ(first.Requests().size(), 2u);
  EXPECT_TRUE(hasHeader(first.Requests()[1], "authorization"));
  ASSERT_EQ(other.Requests().size(), 1u);
  EXPECT_FALSE(hasHeader(other.Requests()[0], "authorization"));
  EXPECT_TRUE(hasHeader(other.Requests()[0], "x-trace"));
  EXPECT_EQ(other.Requests()[0].body, "b");
}

TEST(RedirectTest, ToAnotherSchemeFails) {
  FakeServer server(
      [](const RawRequest&) { return HttpAnswer(302, "", "Location: ftp://files.example/x\r\n"); });
  outbound::Result result = outbound::Send(MakeRequest("GET", server.URL() + "/start"));
  EXPECT_FALSE(result.response);
  EXPECT_NE(result.error, "");
}

}  // namespace
