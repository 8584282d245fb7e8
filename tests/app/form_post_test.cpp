// The survey form: answers copied, written back in one update that closes the survey, the channel
// told, and the page saying whether Salesforce accepted the update.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/log_capture.hpp"

namespace apptest {
namespace {

constexpr const char* kID = "a0X000000000201";

std::string path(const char* suffix = "") {
  return std::string("/") + kID + suffix;
}

TEST_F(HandlerTest, EmptyPostOnARequestSurveyStillClosesIt) {
  PutSurvey(kID, {{"Ready_to_recommand__c", true},
                  {"Commentaires_du_client__c", "ancien"},
                  {"Notation__c", 6}});
  http::StringResponse res = Send("POST", path(), "", kForm);
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "success"), "true");
  EXPECT_EQ(Field(res.body(), "found"), "false");
  EXPECT_EQ(Field(res.body(), "comment"), "");
  EXPECT_EQ(Field(res.body(), "satisfy"), "true");
  EXPECT_EQ(Field(res.body(), "recommand"), "true");
  EXPECT_EQ(Field(res.body(), "notation"), "0");

  nlohmann::json stored = Record(kID);
  EXPECT_EQ(stored["Statut__c"], "Fermé");
  EXPECT_EQ(stored["Commentaires_du_client__c"], "");
  EXPECT_EQ(stored["Ready_to_recommand__c"], true);
  EXPECT_EQ(stored["Satisfaction__c"], "Bonne je suis satisfait");
  EXPECT_EQ(stored["Survey_repondu__c"], true);
  EXPECT_EQ(stored["Notation__c"], 6);  // a score of 0 is not sent
  EXPECT_EQ(sandbox_->Messages().size(), 1u);
}

TEST_F(HandlerTest, GlobalAnswersFromTheForm) {
  struct Case {
    std::string body;
    bool storedRecommand;
    std::string satisfy, recommand, comment;
  };
  const Case cases[] = {
      {"satisfaction=bad&comment=Tr%C3%A8s+lent", false, "false", "false", "Très lent"},
      {"satisfaction=Bad&recommand=on", false, "true", "true", ""},
      {"recommand=true", false, "true", "false", ""},
      {"recommand=1", false, "true", "false", ""},
      {"recommand=ON", false, "true", "false", ""},
      {"recommand=off", true, "true", "true", ""},
      {"comment=a&comment=b", false, "true", "false", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    PutSurvey(kID, {{"Ready_to_recommand__c", c.storedRecommand}});
    http::StringResponse res = Send("POST", path("/anything"), c.body, kForm);
    EXPECT_EQ(Field(res.body(), "satisfy"), c.satisfy);
    EXPECT_EQ(Field(res.body(), "recommand"), c.recommand);
    EXPECT_EQ(Field(res.body(), "comment"), c.comment);
    EXPECT_EQ(Record(kID)["Ready_to_recommand__c"], c.recommand == "true");
  }
}

TEST_F(HandlerTest, NotationOfARequestSurvey) {
  struct Case {
    std::string notation, shown;
    bool success;
    nlohmann::json stored;
  };
  const Case cases[] = {
      {"7", "7", true, 7},         {"7.5", "7.5", true, 7.5}, {"-3", "-3", true, -3},
      {"42", "42", true, 42},      {"%2B7", "7", true, 7},    {"%207", "0", true, 5},
      {"7%2C5", "0", true, 5},     {"sept", "0", true, 5},    {"", "0", true, 5},
      {"1e400", "+Inf", false, 5}, {"nan", "NaN", false, 5},  {"0x1p-2", "0.25", true, 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notation);
    PutSurvey(kID, {{"Notation__c", 5}});
    sandbox_->Reset();
    PutSurvey(kID, {{"Notation__c", 5}});
    http::StringResponse res = Send("POST", path(), "notation=" + c.notation, kForm);
    EXPECT_EQ(Field(res.body(), "notation"), c.shown);
    EXPECT_EQ(Field(res.body(), "success"), c.success ? "true" : "false");
    nlohmann::json stored = Record(kID);
    EXPECT_EQ(stored["Notation__c"], c.stored);
    EXPECT_EQ(stored["Statut__c"], c.success ? "Fermé" : "Ouvert");
    EXPECT_EQ(sandbox_->Messages().size(), 1u);  // the message is sent whatever the outcome
  }
}

TEST_F(HandlerTest, OrderAnswersAreReplacedTogetherAndOnlyWordsAreSent) {
  PutSurvey(kID, {{"Type_de_survey__c", "Commande"},
                  {"Commande__c", "801000000000001"},
                  {"Objet_de_la_commande__c", "Commande 42"},
                  {"Prenom_du_proprietaire_commande__c", "Anne"},
                  {"Conforme_vos_attentes_commande__c", "Neutre"},
                  {"Delais_de_livraison_commande__c", "Neutre"},
                  {"Notation__c", 3}});
  const std::string body =
      "conformite-echanges=Tr%C3%A8s+satisfait&delais-livraison=tr%C3%A8s+satisfait"
      "&ponctualite-interlocuteur=Pas+du+tout+satisfait&qualite-echanges=Neutre+"
      "&utilisation-produits=Tre%CC%80s+satisfait&notation=9";
  http::StringResponse res = Send("POST", path(), body, kForm);
  EXPECT_EQ(Field(res.body(), "success"), "true");
  EXPECT_EQ(Field(res.body(), "commande"), "Très satisfait||Pas du tout satisfait||");
  EXPECT_EQ(Field(res.body(), "notation"), "3");
  nlohmann::json stored = Record(kID);
  EXPECT_EQ(stored["Conforme_vos_attentes_commande__c"], "Très satisfait");
  EXPECT_EQ(stored["Delais_de_livraison_commande__c"], "Neutre");  // empty answers are not sent
  EXPECT_EQ(stored["Ponctualite_interlocuteur_commande__c"], "Pas du tout satisfait");
  EXPECT_EQ(stored["Qualite_echanges_interlocuteur_commande__c"], nullptr);
  EXPECT_EQ(stored["Notation__c"], 3);
}

TEST_F(HandlerTest, OrderFieldsChangeNothingOnARequestSurvey) {
  PutSurvey(kID, {});
  http::StringResponse res = Send("POST", path(), "conformite-echanges=Neutre&notation=8", kForm);
  EXPECT_EQ(Field(res.body(), "commande"), "||||");
  EXPECT_EQ(Record(kID)["Conforme_vos_attentes_commande__c"], nullptr);
  EXPECT_EQ(Record(kID)["Notation__c"], 8);
}

TEST_F(HandlerTest, QueryAgainstBodyByEncoding) {
  PutSurvey(kID, {});
  Send("POST", path("?comment=query"), "comment=body", kForm);
  EXPECT_EQ(Record(kID)["Commentaires_du_client__c"], "body");

  PutSurvey(kID, {});
  const std::string multipart =
      "--XyZ\r\nContent-Disposition: form-data; name=\"comment\"\r\n\r\nbody\r\n--XyZ--\r\n";
  Send("POST", path("?comment=query"), multipart, "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(Record(kID)["Commentaires_du_client__c"], "query");

  PutSurvey(kID, {});
  Send("POST", path(), multipart, "multipart/form-data; boundary=XyZ");
  EXPECT_EQ(Record(kID)["Commentaires_du_client__c"], "body");
}

TEST_F(HandlerTest, ClosedOrUnknownSurveyTakesNoAnswer) {
  PutSurvey(kID, {{"Statut__c", "Fermé"}});
  testsupport::LogCapture log;
  http::StringResponse res = Send("POST", path(), "comment=encore", kForm);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "success"), "false");
  EXPECT_EQ(Field(res.body(), "id"), "");
  EXPECT_EQ(Patches(), 0);
  EXPECT_TRUE(sandbox_->Messages().empty());
  EXPECT_EQ(log.Finish(), "");

  testsupport::LogCapture unknownLog;
  res = Send("POST", "/a0X000000000999", "comment=x", kForm);
  EXPECT_EQ(Field(res.body(), "success"), "false");
  EXPECT_NE(unknownLog.Finish().find("[ERROR] Salesforce returned no object with survey id "
                                     "a0X000000000999"),
            std::string::npos);
  EXPECT_TRUE(sandbox_->Messages().empty());
}

TEST_F(HandlerTest, SecondPostFindsTheSurveyClosed) {
  PutSurvey(kID, {});
  EXPECT_EQ(Field(Send("POST", path(), "comment=un", kForm).body(), "success"), "true");
  http::StringResponse again = Send("POST", path(), "comment=deux", kForm);
  EXPECT_EQ(Field(again.body(), "success"), "false");
  EXPECT_EQ(Record(kID)["Commentaires_du_client__c"], "un");
  EXPECT_EQ(sandbox_->Messages().size(), 1u);
}

TEST_F(HandlerTest, RefusedUpdateShowsTheAnswersAndStillSendsTheMessage) {
  PutSurvey(kID, {});
  sandbox_->Admin("POST", "fail", {{"status", 503}, {"method", "PATCH"}, {"body", "indisponible"}});
  http::StringResponse res = Send("POST", path(), "comment=gard%C3%A9", kForm);
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "success"), "false");
  EXPECT_EQ(Field(res.body(), "id"), kID);
  EXPECT_EQ(Field(res.body(), "comment"), "gardé");
  EXPECT_EQ(Record(kID)["Statut__c"], "Ouvert");
  EXPECT_EQ(sandbox_->Messages().size(), 1u);
}

}  // namespace
}  // namespace apptest
