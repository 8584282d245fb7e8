#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "support/eventually.hpp"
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
  EXPECT_EQ(messages[0]["kind"], "connector");
  EXPECT_EQ(sandbox.Counters()["requests"]["POST /webhook"], 1);

  // Printed for a person watching: the title and the decoded text.
  EXPECT_NE(sandbox.Output().find("[webhook] POST /webhook/abc/IncomingWebhook/x?tenant=1 "
                                  "(connector)\n"
                                  "  Sondage complété 😇\n  Client <b>\n"),
            std::string::npos)
      << sandbox.Output();
  sandbox.Reset();
  EXPECT_EQ(sandbox.Messages(), json::array());
}

// A card envelope of one attachment around `content`.
std::string envelope(const std::string& content) {
  return R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive","contentUrl":null,"content":)" +
         content + "}]}";
}

TEST(SandboxWebhook, JudgesEachBodyAsATeamsMessage) {
  const std::string card =
      R"({"type":"AdaptiveCard","version":"1.4","body":[{"type":"TextBlock","text":"t"}]})";
  const std::string cardBadge =
      R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive","content":)" +
      card + "}]}";
  struct Case {
    std::string body, kind;
  } cases[] = {
      {R"({"title":"t","text":"x"})", "connector"},
      {R"({"text":""})", "connector"},
      {R"({"text":"x","themeColor":"0076D7"})", "connector"},
      {envelope(card), "adaptive-card"},
      {cardBadge, "adaptive-card"},  // contentUrl may be left out
      {envelope(R"({"type":"AdaptiveCard","version":"1.5","body":[]})"), "adaptive-card"},
      {"", "invalid: not JSON"},
      {"not json", "invalid: not JSON"},
      {"{\"text\":\"\xFF\"}", "invalid: not JSON"},  // not UTF-8
      {R"(["text"])", "invalid: not a JSON object"},
      {R"({"title":"t"})", "invalid: no text"},
      {R"({"text":3})", "invalid: text is not a string"},
      {R"({"title":null,"text":"x"})", "invalid: title is not a string"},
      {R"({"type":"card","attachments":[]})", R"(invalid: type is not "message")"},
      {R"({"attachments":[],"text":"x"})", R"(invalid: type is not "message")"},
      {R"({"type":"message"})", "invalid: attachments is not a non-empty array"},
      {R"({"type":"message","attachments":[]})", "invalid: attachments is not a non-empty array"},
      {R"({"type":"message","attachments":{}})", "invalid: attachments is not a non-empty array"},
      {R"({"type":"message","attachments":[1]})", "invalid: attachment 0: not an object"},
      {R"({"type":"message","attachments":[{"contentType":"text/html","content":{}}]})",
       R"(invalid: attachment 0: contentType is not "application/vnd.microsoft.card.adaptive")"},
      {envelope("null"), "invalid: attachment 0: content is not an object"},
      {envelope(R"({"type":"adaptivecard","version":"1.4","body":[]})"),
       R"(invalid: attachment 0: content type is not "AdaptiveCard")"},
      {envelope(R"({"type":"AdaptiveCard","version":1.4,"body":[]})"),
       "invalid: attachment 0: version is not a string"},
      {envelope(R"({"type":"AdaptiveCard","version":"1.4"})"),
       "invalid: attachment 0: body is not an array"},
      {envelope(
           R"({"type":"AdaptiveCard","version":"1.4","body":[{"type":"TextBlock"},{"text":"x"}]})"),
       "invalid: attachment 0: body element 1 has no string type"},
      {R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive","content":)" +
           card + R"(},{"contentType":"application/vnd.microsoft.card.adaptive","content":{}}]})",
       R"(invalid: attachment 1: content type is not "AdaptiveCard")"},
  };
  Sandbox sandbox({.extraArgs = {"--quiet"}});
  for (const Case& c : cases) post(sandbox, "/webhook/kinds", c.body);
  json messages = sandbox.Messages();
  ASSERT_EQ(messages.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(messages[i]["kind"], cases[i].kind) << cases[i].body;
  }
}

TEST(SandboxWebhook, PrintsTheTextBlocksAndFactsOfACard) {
  Sandbox sandbox;
  post(
      sandbox, "/webhook/card",
      envelope(R"({"type":"AdaptiveCard","version":"1.4","body":[)"
               R"({"type":"TextBlock","text":"Titre \ud83d\ude07","weight":"Bolder"},)"
               R"({"type":"FactSet","facts":[{"title":"Client","value":"ACME"},)"
               R"({"title":"Note","value":"non renseignée"},{"title":"sans valeur"}]},)"
               R"({"type":"Image","url":"x"},{"type":"TextBlock","text":"a \u003cb\u003e\nb"}]})"));
  post(sandbox, "/webhook/card", R"({"type":"message"})");
  const std::string card =
      "[webhook] POST /webhook/card (adaptive-card)\n  Titre 😇\n  Client: ACME\n"
      "  Note: non renseignée\n  a <b>\nb\n";
  const std::string invalid =
      "[webhook] POST /webhook/card (invalid: attachments is not a non-empty array)\n"
      "  {\"type\":\"message\"}\n";
  // The sandbox prints a message once it has answered it: its lines may come a moment later.
  testsupport::Eventually([&] { return sandbox.Output().find(invalid) != std::string::npos; });
  EXPECT_NE(sandbox.Output().find(card), std::string::npos) << sandbox.Output();
  EXPECT_NE(sandbox.Output().find(invalid), std::string::npos) << sandbox.Output();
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
