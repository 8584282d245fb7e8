// The Teams message of a completed survey, as the webhook receives it.

#include "notif.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "fixture.hpp"
#include "support/log_capture.hpp"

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
  };
  EXPECT_EQ(happy.size(), 42u);
  EXPECT_EQ(angry.size(), 42u);
  for (const Case& c : cases) {
    sandbox_->Reset();
    SendTeamsNotif(Webhook(), Sample(c.type, c.satisfied, c.comment));
    nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u) << c.type;
    EXPECT_EQ(messages[0]["body"], c.body) << c.type;
    EXPECT_EQ(messages[0]["method"], "POST");
    EXPECT_EQ(messages[0]["target"], "/webhook/channel?secret=webhook-secret");
    EXPECT_EQ(messages[0]["headers"]["Content-Type"], "application/json; charset=utf-8");
  }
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
