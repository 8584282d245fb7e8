#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/sandbox.hpp"

namespace {

using nlohmann::json;
using testsupport::Fetch;
using testsupport::HttpResult;
using testsupport::Sandbox;

HttpResult post(const Sandbox& sandbox, const std::string& path, const std::string& body) {
  return Fetch("POST", sandbox.BaseURL() + path,
               {{"Content-Type", "application/json; charset=utf-8"}}, body);
}

TEST(SandboxWebhook, StoresAndPrintsEveryMessage) {
  Sandbox sandbox;
  const std::string body = R"({"title":"Sondage complété 😇","text":"Client \u003cb\u003e"})";
  HttpResult answer = post(sandbox, "/webhook/abc/IncomingWebhook/x?tenant=1", body);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "1");

  json messages = sandbox.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["method"], "POST");
  EXPECT_EQ(messages[0]["target"], "/webhook/abc/IncomingWebhook/x?tenant=1");
  EXPECT_EQ(messages[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  EXPECT_EQ(messages[0]["headers"]["Content-Length"], std::to_string(body.size()));
  EXPECT_EQ(messages[0]["body"], body);
  EXPECT_EQ(sandbox.Counters()["requests"]["POST /webhook"], 1);

  // Printed for a person watching: the title and the decoded text.
  EXPECT_NE(sandbox.Output().find("[webhook] POST /webhook/abc/IncomingWebhook/x?tenant=1\n"
                                  "  Sondage complété 😇\n  Client <b>\n"),
            std::string::npos)
      << sandbox.Output();
  sandbox.Reset();
  EXPECT_EQ(sandbox.Messages(), json::array());
}

TEST(SandboxWebhook, PrintsControlCharactersAsEscapes) {
  Sandbox sandbox;
  post(sandbox, "/webhook", R"({"title":"t","text":"avant\u001b[2Japrès\r\nfin"})");
  EXPECT_NE(sandbox.Output().find("  avant\\x1b[2Japrès\\x0d\nfin\n"), std::string::npos)
      << sandbox.Output();
  // What is stored is the message as it came.
  EXPECT_EQ(sandbox.Messages()[0]["body"], R"({"title":"t","text":"avant\u001b[2Japrès\r\nfin"})");
}

TEST(SandboxWebhook, QuietPrintsNothingButStillStores) {
  Sandbox sandbox({.extraArgs = {"--quiet"}});
  post(sandbox, "/webhook", "not json");
  EXPECT_EQ(sandbox.Messages().size(), 1u);
  EXPECT_EQ(sandbox.Output().find("[webhook]"), std::string::npos);
}

TEST(SandboxWebhook, AnswersAsTheBehaviourSays) {
  Sandbox sandbox;
  sandbox.Admin("POST", "webhook/behaviour",
                {{"status", 400}, {"body", "Bad payload\nsecond line"}, {"delayMs", 300}});
  const auto start = std::chrono::steady_clock::now();
  HttpResult answer = post(sandbox, "/webhook/x", "{}");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "Bad payload\nsecond line");
  sandbox.Reset();
  EXPECT_EQ(post(sandbox, "/webhook/x", "{}").status, 200);

  for (const json& bad : {json{{"redirect", 304}}, json{{"status", 1000}}, json{{"delayMs", -5}},
                          json{{"location", "/a\r\nSet-Cookie: x=1"}}}) {
    EXPECT_EQ(sandbox.AdminCall("POST", "webhook/behaviour", bad).status, 400) << bad;
  }
}

TEST(SandboxWebhook, RedirectsAsManyTimesAsAsked) {
  Sandbox sandbox;
  struct Case {
    int redirect;
    int redirectCount;
    std::string location;
    std::vector<int> statuses;  // of consecutive calls
  } cases[] = {
      {307, 1, "/webhook/other", {307, 200, 200}},
      {301, 2, "/webhook/other", {301, 301, 200}},
      {308, -1, "/webhook/loop", {308, 308, 308, 308}},
      {302, 1, "", {302, 200}},
  };
  for (const Case& c : cases) {
    sandbox.Reset();
    sandbox.Admin(
        "POST", "webhook/behaviour",
        {{"redirect", c.redirect}, {"redirectCount", c.redirectCount}, {"location", c.location}});
    for (int expected : c.statuses) {
      HttpResult answer = post(sandbox, "/webhook/first", "{}");
      EXPECT_EQ(answer.status, expected) << c.redirect;
      if (expected != 200) {
        EXPECT_EQ(answer.Header("Location"), c.location) << c.redirect;
        EXPECT_EQ(answer.Has("Location"), !c.location.empty());
      }
    }
    EXPECT_EQ(sandbox.Messages().size(), c.statuses.size());
  }
  // The call that follows a 303 comes as a GET: the sink takes it too.
  sandbox.Reset();
  sandbox.Admin("POST", "webhook/behaviour", {{"redirect", 303}, {"location", "/webhook/then"}});
  EXPECT_EQ(post(sandbox, "/webhook/first", "{}").status, 303);
  EXPECT_EQ(Fetch("GET", sandbox.BaseURL() + "/webhook/then").status, 200);
  json messages = sandbox.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["method"], "GET");
  EXPECT_EQ(messages[1]["target"], "/webhook/then");
  EXPECT_EQ(messages[1]["body"], "");
}

}  // namespace
