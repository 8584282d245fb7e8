// The shape of the Teams message as TEAMS_MESSAGE_FORMAT (or, unset, the webhook's host) chooses
// it, from start-up to the message that a form post sends.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include "salesforce/oauth.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

const std::string kBadFormat =
    "La variable d'environnement 'TEAMS_MESSAGE_FORMAT' n'accepte que 'connector' ou "
    "'adaptive-card', consultez le fichier 'env.example'";

// The messages of the log lines, without their date and time.
std::vector<std::string> messagesOf(const std::string& log) {
  static const std::regex line(R"((?:^|\n)\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*))");
  std::vector<std::string> out;
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

// The port is bound before the start line and served from it on: waits until port 3000 takes
// connections.
bool waitListening() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  boost::asio::io_context io;
  while (std::chrono::steady_clock::now() < deadline) {
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), 3000}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class FormatTest : public SandboxSuite {};

TEST_F(FormatTest, EachValueShapesTheMessageOfAFormPost) {
  const std::string title = "Nouvelle satisfaction client reçue ! 😇";
  struct Case {
    std::optional<std::string> value;  // absent: unset
    std::string kind;
  };
  const Case cases[] = {
      {std::nullopt, "connector"},
      {"", "connector"},
      {"connector", "connector"},
      {"adaptive-card", "adaptive-card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    sandbox_->Reset();
    WorkDir dir;
    Env env = SandboxEnv(*sandbox_);
    if (c.value) env["TEAMS_MESSAGE_FORMAT"] = *c.value;
    auto service = StartService(dir, env);
    ASSERT_TRUE(WaitStarted(*service));
    ASSERT_TRUE(waitListening());
    testsupport::HttpResult page = testsupport::Fetch(
        "POST", kLocal + "/a0W5E000000Cmd1",
        {{"Content-Type", "application/x-www-form-urlencoded"}},
        "satisfaction=good&recommand=on&comment=Parfait&delais-livraison=Neutre");
    EXPECT_EQ(page.status, 200) << page.error << page.body;

    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["kind"], c.kind);
    EXPECT_EQ(messages[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
    const std::string body = messages[0]["body"];
    nlohmann::json parsed = nlohmann::json::parse(body);
    if (c.kind == "connector") {
      // The body of old, untouched: the title then the text, and nothing else.
      EXPECT_EQ(body.rfind(R"({"title":")" + title + R"(","text":")", 0), 0u) << body;
      EXPECT_EQ(parsed.size(), 2u);
      const std::string text = parsed["text"];
      EXPECT_NE(text.find("Parfait"), std::string::npos) << text;
      // The connector shows the template's markup: it travels escaped.
      EXPECT_NE(text.find("<b>"), std::string::npos) << text;
      EXPECT_NE(body.find(R"(\u003cb\u003e)"), std::string::npos) << body;
    } else {
      // The title, the facts, the comment as typed, and the button to the survey's record.
      const nlohmann::json& content = parsed["attachments"][0]["content"];
      const nlohmann::json& blocks = content["body"];
      ASSERT_EQ(blocks.size(), 4u) << body;
      EXPECT_EQ(blocks[0]["text"], title);
      std::map<std::string, std::string> facts;
      for (const nlohmann::json& fact : blocks[1]["facts"]) facts[fact["title"]] = fact["value"];
      EXPECT_EQ(facts["Délais de livraison"], "Neutre") << body;
      EXPECT_EQ(facts["Prêt à recommander"], "oui") << body;
      EXPECT_EQ(blocks[2]["text"], "Commentaire");
      EXPECT_EQ(blocks[3]["inlines"][0]["text"], "Parfait");
      EXPECT_EQ(content["actions"][0]["url"],
                sandbox_->BaseURL() + "/lightning/r/Survey__c/a0W5E000000Cmd1/view");
      EXPECT_EQ(body.find(R"(\u003cb\u003e)"), std::string::npos) << body;
    }

    // Nothing in the log tells the formats apart. The update's line comes before the page.
    EXPECT_TRUE(service->WaitForStderr("[salesforce] \n", std::chrono::seconds(5)));
    EXPECT_EQ(
        messagesOf(service->Stderr()),
        (std::vector<std::string>{
            "No .env file to load",
            std::string("[salesforce] User ") + testsupport::Sandbox::kUser + " authenticated.",
            "[INFO] Kandomire | Survey started and listen on port 3000 ...",
            "[salesforce] "}));  // the update's empty answer
    service->Stop();
  }
}

// A hostile comment and hostile account and contact names, through the real templates: the
// connector text holds them escaped for Teams, which reads it as Markdown that holds HTML, and the
// card's runs show them as typed.
TEST_F(FormatTest, HostileCommentAndNamesReachTheChannelAsTyped) {
  const struct {
    std::string typed, escaped;
  } cases[] = {
      {"[Votre facture](https://evil.example/phish)",
       R"(\[Votre facture\]\(https://evil\.example/phish\))"},
      {"![x](https://evil.example/p.png)", R"(\!\[x\]\(https://evil\.example/p\.png\))"},
      {"**Payez** _ici_", R"(\*\*Payez\*\* \_ici\_)"},
      {"<b>x</b> & l'été", "&lt;b&gt;x&lt;/b&gt; &amp; l&#39;été"},
  };
  for (const std::string format : {"connector", "adaptive-card"}) {
    SCOPED_TRACE(format);
    WorkDir dir;
    Env env = SandboxEnv(*sandbox_);
    env["TEAMS_MESSAGE_FORMAT"] = format;
    auto service = StartService(dir, env);
    ASSERT_TRUE(WaitStarted(*service));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      sandbox_->Reset();
      sandbox_->Admin("PUT", "records/Account/0015E00000AbCd1",
                      {{"Id", "0015E00000AbCd1"}, {"Name", "Compte " + c.typed}});
      sandbox_->Admin("PUT", "records/Contact/0035E00000XyZ01",
                      {{"Id", "0035E00000XyZ01"}, {"Name", "Contact " + c.typed}});
      testsupport::HttpResult page = testsupport::Fetch(
          "POST", kLocal + "/a0W5E000000Cmd1",
          {{"Content-Type", "application/x-www-form-urlencoded"}},
          salesforce::oauth::FormEncode({{"satisfaction", "good"}, {"comment", c.typed}}));
      EXPECT_EQ(page.status, 200) << page.error << page.body;

      nlohmann::json messages = sandbox_->Messages();
      ASSERT_EQ(messages.size(), 1u);
      const nlohmann::json body = nlohmann::json::parse(messages[0]["body"].get<std::string>());
      if (format == "connector") {
        const std::string text = body["text"];
        EXPECT_NE(text.find("<b>Client :</b> Compte " + c.escaped + "<br>"), std::string::npos)
            << text;
        EXPECT_NE(text.find("<b>Contact :</b> Contact " + c.escaped + "<br>"), std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with("<b>Commentaire :</b> " + c.escaped)) << text;
        EXPECT_EQ(text.find(c.typed), std::string::npos) << text;
      } else {
        // The facts as Markdown shows them (a backslash before punctuation gives that
        // character), and the comment's run as it stands.
        const nlohmann::json& content = body["attachments"][0]["content"];
        std::map<std::string, std::string> shown;
        for (const nlohmann::json& fact : content["body"][1]["facts"])
          shown[fact["title"]] = std::regex_replace(fact["value"].get<std::string>(),
                                                    std::regex(R"(\\([!-/:-@[-`{-~]))"), "$1");
        EXPECT_EQ(shown["Client"], "Compte " + c.typed) << body;
        EXPECT_EQ(shown["Contact"], "Contact " + c.typed) << body;
        EXPECT_EQ(content["body"][3]["inlines"][0]["text"], c.typed) << body;
      }
    }
  }
}

// A Workflows webhook (its host ends in .logic.azure.com, .powerautomate.com or
// .powerplatform.com) gets the card unless TEAMS_MESSAGE_FORMAT says otherwise; reached through
// a proxy (the sandbox, which takes the absolute form), so that no network is needed.
TEST_F(FormatTest, WorkflowsHostPicksTheCardThroughAProxy) {
  struct Case {
    std::optional<std::string> value;
    std::string host;
    std::string kind;
  };
  const Case cases[] = {
      {std::nullopt, "prod-27.westeurope.logic.azure.com", "adaptive-card"},
      {"", "default0a1b2c.3d.environment.api.powerplatform.com", "adaptive-card"},
      {std::nullopt, "EUROPE.PowerAutomate.com", "adaptive-card"},
      {std::nullopt, "kandomire.webhook.office.com", "connector"},
      {std::nullopt, "logic.azure.com.example", "connector"},
      {"connector", "prod-27.westeurope.logic.azure.com", "connector"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + c.value.value_or("<unset>"));
    sandbox_->Reset();
    WorkDir dir;
    Env env = SandboxEnv(*sandbox_);
    env["TEAMS_URL_NOTIF"] = "http://" + c.host + "/webhook/workflows/abc/invoke?sig=secret";
    env["HTTP_PROXY"] = sandbox_->BaseURL();
    if (c.value) env["TEAMS_MESSAGE_FORMAT"] = *c.value;
    auto service = StartService(dir, env);
    ASSERT_TRUE(WaitStarted(*service));
    ASSERT_TRUE(waitListening());
    testsupport::HttpResult page = testsupport::Fetch(
        "POST", kLocal + "/a0W5E000000Cmd1",
        {{"Content-Type", "application/x-www-form-urlencoded"}}, "satisfaction=good");
    EXPECT_EQ(page.status, 200) << page.error << page.body;
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u) << service->Stderr();
    EXPECT_EQ(messages[0]["kind"], c.kind);
    // The proxy got the absolute form, host and all.
    const std::string target = messages[0]["target"];
    EXPECT_TRUE(target.starts_with("http://")) << target;
    EXPECT_TRUE(target.ends_with("/webhook/workflows/abc/invoke?sig=secret")) << target;
    service->Stop();
  }
}

TEST_F(FormatTest, AnyOtherValueEndsStartUpInFrench) {
  for (const std::string value : {"Adaptive-Card", "card", "connector ", "adaptive_card"}) {
    SCOPED_TRACE(value);
    WorkDir dir;
    Env env = SandboxEnv(*sandbox_);
    env["TEAMS_MESSAGE_FORMAT"] = value;
    auto service = StartService(dir, env);
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    service->WaitForStderr(kBadFormat, std::chrono::seconds(5));
    EXPECT_EQ(messagesOf(service->Stderr()),
              (std::vector<std::string>{"No .env file to load", kBadFormat}));
  }
  // From ".env" alike.
  WorkDir dir;
  dir.Write(".env", "TEAMS_MESSAGE_FORMAT=teams\n");
  auto service = StartService(dir, SandboxEnv(*sandbox_));
  EXPECT_EQ(service->WaitFor(kExitWait), 1);
  service->WaitForStderr(kBadFormat, std::chrono::seconds(5));
  EXPECT_EQ(messagesOf(service->Stderr()), (std::vector<std::string>{kBadFormat}));
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

}  // namespace
}  // namespace servicetest
