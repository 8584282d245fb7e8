// The Teams message of a completed survey, as the webhook receives it.

#include "notif.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fixture.hpp"
#include "json/json.hpp"
#include "support/log_capture.hpp"
#include "teams_card.hpp"

namespace apptest {
namespace {

class NotifTest : public HandlerTest {
 protected:
  std::string Webhook(const std::string& path = "/webhook/channel?secret=webhook-secret") {
    return sandbox_->BaseURL() + path;
  }
  static salesforce::Survey Sample(std::string type, bool satisfied, std::string comment) {
    salesforce::Survey survey;
    survey.ID = "a0X000000000301";
    survey.Type = std::move(type);
    survey.CustomerName = "Boulangerie Martin";
    survey.Reponses.Global.Satisfy = satisfied;
    survey.Reponses.Global.Comment = std::move(comment);
    survey.Reponses.Requete.Notation = 8;
    return survey;
  }
};

TEST_F(NotifTest, BodyBytesByTypeAndSatisfaction) {
  struct Case {
    std::string type;
    bool satisfied;
    std::string comment, body;
  };
  const std::string happy = "Nouvelle satisfaction client reçue ! 😇";
  const std::string angry = "Nouvelle satisfaction client reçue ! 😡";
  const Case cases[] = {
      {"Commande", true, "<b>&",
       R"({"title":")" + happy +
           R"(","text":"commande: Boulangerie Martin \u003c\u003cb\u003e\u0026\u003e"})"},
      {"Commande", false, "ligne 1\nligne \"2\"\xFF",
       R"({"title":")" + angry +
           R"(","text":"commande: Boulangerie Martin \u003cligne 1\nligne \"2\"\ufffd\u003e"})"},
      {"Requête", true, "",
       R"({"title":")" + happy + R"(","text":"requete: Boulangerie Martin 8"})"},
      {"commande", false, "",
       R"({"title":")" + angry + R"(","text":"requete: Boulangerie Martin 8"})"},
      {"", true, "", R"({"title":")" + happy + R"(","text":"requete: Boulangerie Martin 8"})"},
      {"Commande", true, "\x01\b\f\t\r\x1f\x7f\u2028\\/",
       R"({"title":")" + happy +
           R"(","text":"commande: Boulangerie Martin \u003c\u0001\u0008\u000c\t\r\u001f)"
           "\x7f"
           R"(\u2028\\/\u003e"})"},
  };
  EXPECT_EQ(happy.size(), 42u);
  EXPECT_EQ(angry.size(), 42u);
  for (const Case& c : cases) {
    sandbox_->Reset();
    SendTeamsNotif(Webhook(), Sample(c.type, c.satisfied, c.comment));
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u) << c.type;
    EXPECT_EQ(messages[0]["body"], c.body) << c.type;
    EXPECT_EQ(messages[0]["kind"], "connector");
    EXPECT_EQ(messages[0]["method"], "POST");
    EXPECT_EQ(messages[0]["target"], "/webhook/channel?secret=webhook-secret");
    EXPECT_EQ(messages[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  }
}

// The card envelope around the title and the text, as written on the wire.
const std::string kCardHead =
    R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
    R"("contentUrl":null,"content":{"type":"AdaptiveCard",)"
    R"("$schema":"http://adaptivecards.io/schemas/adaptive-card.json","version":"1.4",)"
    R"("body":[{"type":"TextBlock","text":")";
const std::string kCardBetween =
    R"(","weight":"Bolder","size":"Medium","wrap":true},{"type":"TextBlock","text":")";
const std::string kCardTail = R"(","wrap":true}]}}]})";
const std::string kHappy = "Nouvelle satisfaction client reçue ! 😇";
const std::string kAngry = "Nouvelle satisfaction client reçue ! 😡";
// The cut marker as it is written inside a JSON string.
const std::string kEscapedMarker = "\\n… (message tronqué)";

std::string cardOf(const std::string& title, const std::string& escapedText) {
  return kCardHead + title + kCardBetween + escapedText + kCardTail;
}

class CardTest : public NotifTest {
 protected:
  void SetUp() override {
    NotifTest::SetUp();
    teamsMessageFormat = "adaptive-card";
  }
  void TearDown() override { teamsMessageFormat = "connector"; }
};

TEST_F(CardTest, BodyBytesByTypeAndSatisfaction) {
  struct Case {
    std::string type;
    bool satisfied;
    std::string comment, body;
  };
  const Case cases[] = {
      {"Commande", true, "<b>&",
       cardOf(kHappy, R"(commande: Boulangerie Martin \u003c\u003cb\u003e\u0026\u003e)")},
      {"Commande", false, "ligne 1\nligne \"2\"\xFF\xC3",
       cardOf(kAngry,
              R"(commande: Boulangerie Martin \u003cligne 1\nligne \"2\"\ufffd\ufffd\u003e)")},
      {"Commande", true, "\x01\b\f\t\r\x1f\x7f\u2028\\/é",
       cardOf(kHappy,
              "commande: Boulangerie Martin "
              R"(\u003c\u0001\u0008\u000c\t\r\u001f)"
              "\x7f"
              R"(\u2028\\/é\u003e)")},
      {"Requête", true, "", cardOf(kHappy, "requete: Boulangerie Martin 8")},
      {"", false, "", cardOf(kAngry, "requete: Boulangerie Martin 8")},
  };
  for (const Case& c : cases) {
    sandbox_->Reset();
    SendTeamsNotif(Webhook(), Sample(c.type, c.satisfied, c.comment));
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u) << c.type;
    EXPECT_EQ(messages[0]["body"], c.body) << c.type;
    EXPECT_EQ(messages[0]["kind"], "adaptive-card");
    EXPECT_EQ(messages[0]["method"], "POST");
    EXPECT_EQ(messages[0]["target"], "/webhook/channel?secret=webhook-secret");
    EXPECT_EQ(messages[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  }
}

TEST_F(CardTest, EmptyTextAndFailingStatusAsForTheConnector) {
  std::string error;
  tpl = tmpl::Set::Parse({{"t.html", R"({{define "teams-message-requete"}}{{end}})"}}, error);
  ASSERT_TRUE(tpl) << error;
  sandbox_->Admin("POST", "webhook/behaviour", {{"status", 400}, {"body", "Bad card"}});
  testsupport::LogCapture log;
  SendTeamsNotif(Webhook(), Sample("Requête", true, ""));
  const std::string text = log.Finish();
  nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["body"], cardOf(kHappy, ""));
  EXPECT_NE(text.find("code de retour HTTP : 400\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Bad card"), std::string::npos) << text;
}

// The longest body holds the envelope, the title and as much of the text as fits.
TEST(TeamsCard, TextThatFillsTheBodyExactlyIsKept) {
  const std::size_t room = kTeamsMaxBodyBytes - cardOf(kHappy, "").size();
  const std::string fits(room, 'a');
  EXPECT_EQ(AdaptiveCardBody(kHappy, fits), cardOf(kHappy, fits));
  EXPECT_EQ(AdaptiveCardBody(kHappy, fits).size(), kTeamsMaxBodyBytes);

  // One byte more and the text is cut to make room for the marker.
  const std::string over = fits + "b";
  const std::string kept(room - kEscapedMarker.size(), 'a');
  EXPECT_EQ(AdaptiveCardBody(kHappy, over), cardOf(kHappy, kept + kEscapedMarker));
  EXPECT_EQ(AdaptiveCardBody(kHappy, std::string(100'000, 'a')),
            cardOf(kHappy, kept + kEscapedMarker));
}

TEST(TeamsCard, CutFallsBetweenCharactersAndCountsTheEscapes) {
  struct Case {
    std::string unit;    // repeated until the text is far too long
    std::size_t widest;  // the largest escaped size of a character with the stray bytes after it
  } cases[] = {
      {"€", 3}, {"😇a", 4}, {"<", 6}, {"\x01\"", 6}, {"é\xFF\x80", 12}, {"\xE2\x82", 12},
  };
  for (const Case& c : cases) {
    std::string text;
    while (text.size() < 3 * kTeamsMaxBodyBytes) text += c.unit;
    const std::string body = AdaptiveCardBody(kAngry, text);
    SCOPED_TRACE(testing::PrintToString(c.unit));
    EXPECT_LE(body.size(), kTeamsMaxBodyBytes);
    EXPECT_GT(body.size() + c.widest, kTeamsMaxBodyBytes);
    ASSERT_TRUE(nlohmann::json::accept(body));  // valid JSON, hence valid UTF-8
    ASSERT_EQ(body.substr(0, kCardHead.size()), kCardHead);
    ASSERT_EQ(body.substr(body.size() - kCardTail.size()), kCardTail);

    // The written text is the start of the whole text's, escaped the same way, then the marker.
    const std::size_t from = kCardHead.size() + kAngry.size() + kCardBetween.size();
    const std::string written = body.substr(from, body.size() - kCardTail.size() - from);
    ASSERT_GE(written.size(), kEscapedMarker.size());
    EXPECT_EQ(written.substr(written.size() - kEscapedMarker.size()), kEscapedMarker);
    const std::string head = written.substr(0, written.size() - kEscapedMarker.size());
    const std::string whole = json::Quote(text);
    EXPECT_EQ(whole.compare(1, head.size(), head), 0);
    // A character is never split: the next escaped byte starts a new one.
    const unsigned char next = static_cast<unsigned char>(whole[1 + head.size()]);
    EXPECT_FALSE(next >= 0x80 && next <= 0xBF) << static_cast<int>(next);
  }
}

TEST_F(CardTest, HugeCommentArrivesCutButConnectorKeepsItWhole) {
  const std::string comment(40'000, 'x');
  SendTeamsNotif(Webhook(), Sample("Commande", true, comment));
  teamsMessageFormat = "connector";
  SendTeamsNotif(Webhook(), Sample("Commande", true, comment));
  nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::string card = messages[0]["body"];
  EXPECT_EQ(card.size(), kTeamsMaxBodyBytes);
  EXPECT_EQ(messages[0]["kind"], "adaptive-card");
  EXPECT_NE(card.find("xxx" + kEscapedMarker + kCardTail), std::string::npos);
  const std::string connector = messages[1]["body"];
  EXPECT_EQ(messages[1]["kind"], "connector");
  EXPECT_NE(connector.find(comment + "\\u003e\"}"), std::string::npos);
}

TEST_F(NotifTest, EmptyTextIsStillSent) {
  std::string error;
  tpl = tmpl::Set::Parse({{"t.html", R"({{define "teams-message-requete"}}{{end}})"}}, error);
  ASSERT_TRUE(tpl) << error;
  SendTeamsNotif(Webhook(), Sample("Requête", true, ""));
  nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["body"], R"({"title":"Nouvelle satisfaction client reçue ! 😇","text":""})");
}

TEST_F(NotifTest, MissingOrFailingTemplateSendsAndLogsNothing) {
  std::string error;
  tpl = tmpl::Set::Parse({{"t.html", R"({{define "teams-message-requete"}}{{.Nope}}{{end}})"}},
                         error);
  ASSERT_TRUE(tpl) << error;
  testsupport::LogCapture log;
  SendTeamsNotif(Webhook(), Sample("Commande", true, ""));  // no such template
  SendTeamsNotif(Webhook(), Sample("Requête", true, ""));   // fails while executing
  EXPECT_EQ(log.Finish(), "");
  EXPECT_TRUE(sandbox_->Messages().empty());
}

TEST_F(NotifTest, StatusOutsideTwoHundredsIsLoggedWithoutTheWebhookSecret) {
  struct Case {
    int status;
    std::string body;
    std::vector<std::string> lines;  // after the date and time
  };
  const std::string origin = sandbox_->BaseURL();
  const std::string first =
      "Erreur pour la requete POST vers '" + origin + "' code de retour HTTP : ";
  const Case cases[] = {
      {200, "ignored", {}},
      {400, "Bad payload", {first + "400", "Bad payload"}},
      {500, "", {first + "500", ""}},
      {404, "a\nb", {first + "404", "a", "b"}},
  };
  const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const Case& c : cases) {
    sandbox_->Reset();
    sandbox_->Admin("POST", "webhook/behaviour", {{"status", c.status}, {"body", c.body}});
    testsupport::LogCapture log;
    SendTeamsNotif(Webhook(), Sample("Requête", true, ""));
    std::string text = log.Finish();
    EXPECT_EQ(text.find("webhook-secret"), std::string::npos);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string line = lines[i];
      // Only the first line of a body that runs over several lines carries the date and time.
      if (i < 2) {
        ASSERT_TRUE(std::regex_search(line, stamp)) << line;
        line = line.substr(20);
      }
      EXPECT_EQ(line, c.lines[i]);
    }
  }
}

TEST_F(NotifTest, RedirectsKeepOrDropTheBody) {
  struct Case {
    int status;
    std::string method;
    bool body;
  };
  for (const Case& c : {Case{307, "POST", true}, Case{308, "POST", true}, Case{303, "GET", false},
                        Case{301, "GET", false}}) {
    sandbox_->Reset();
    sandbox_->Admin("POST", "webhook/behaviour",
                    {{"redirect", c.status}, {"location", "/webhook/moved"}});
    SendTeamsNotif(Webhook(), Sample("Requête", true, ""));
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 2u) << c.status;
    EXPECT_EQ(messages[1]["method"], c.method) << c.status;
    EXPECT_EQ(messages[1]["target"], "/webhook/moved");
    EXPECT_EQ(messages[1]["body"].get<std::string>().empty(), !c.body) << c.status;
  }
}

TEST_F(NotifTest, UnreachableWebhookIsLoggedAndTheServiceGoesOn) {
  testsupport::LogCapture log;
  SendTeamsNotif("http://127.0.0.1:1/webhook/secret-path?k=v", Sample("Requête", true, ""));
  SendTeamsNotif("not a url", Sample("Requête", true, ""));
  std::string text = log.Finish();
  EXPECT_NE(text.find("[ERROR] Échec de l'envoi de la notification Teams vers "
                      "'http://127.0.0.1:1' :"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[ERROR] Échec de l'envoi de la notification Teams vers une adresse "
                      "invalide :"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("secret-path"), std::string::npos);
  EXPECT_EQ(text.find("not a url"), std::string::npos);
}

}  // namespace
}  // namespace apptest
