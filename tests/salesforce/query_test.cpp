// Reading a survey with one REST query: the id check that keeps request text out of the query,
// the query's URL, and the reading of its answer, also against the sandbox org.

#include <gtest/gtest.h>

#include <boost/url/pct_string_view.hpp>

#include <nlohmann/json.hpp>

#include "salesforce/query.hpp"
#include "sandbox/calls.hpp"
#include "support/sandbox.hpp"

namespace {

using nlohmann::json;
using salesforce::IsSalesforceID;
using salesforce::query::ReadSurveyQueryAnswer;
using salesforce::query::SurveyQueryAnswer;
using salesforce::query::SurveyQueryURL;
using salesforce::query::SurveySOQL;

const char* const kExpectedSOQL =
    "SELECT Id, Name, Statut__c, Type_de_survey__c, Compte__c, Contact__c, Commande__c, "
    "Objet_de_la_commande__c, Prenom_du_proprietaire_commande__c, Requete__c, "
    "Objet_de_la_requete__c, Prenom_du_proprietaire_requete__c, Satisfaction__c, "
    "Ready_to_recommand__c, Commentaires_du_client__c, Notation__c, "
    "Conforme_vos_attentes_commande__c, Delais_de_livraison_commande__c, "
    "Ponctualite_interlocuteur_commande__c, Qualite_echanges_interlocuteur_commande__c, "
    "Utilisation_produits_et_services_command__c, Compte__r.Name, Contact__r.Name "
    "FROM Survey__c WHERE Id = '";

TEST(SalesforceIDTest, OnlyFifteenOrEighteenLettersAndDigits) {
  struct Case {
    std::string id;
    bool valid;
  } cases[] = {
      {"a0W5E000000Cmd1", true},
      {"a0W5E000000Req2UAC", true},
      {"000000000000000", true},
      {"ZZZZZZZZZZZZZZZzzz", true},
      {"", false},
      {"a0W5E000000Cmd", false},       // 14
      {"a0W5E000000Cmd1A", false},     // 16
      {"a0W5E000000Cmd1AA", false},    // 17
      {"a0W5E000000Req2UACX", false},  // 19
      {"a0W5E000000Cm'1", false},
      {"a0W5E00000' OR ", false},
      {"a0W5E000000Cm 1", false},
      {"a0W5E00000%27Cm", false},
      {"a0W5E000000Cm_1", false},
      {"a0W5E000000Cm-1", false},
      {"a0W5E0000000Cé", false},  // 15 bytes, one of them not ASCII
      {std::string("a0W5E000000Cm\0"
                   "1",
                   15),
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSalesforceID(c.id), c.valid) << c.id;
}

TEST(SurveyQueryTest, SelectsEveryFieldOfASurveyAndTheTwoNamesByItsId) {
  EXPECT_EQ(SurveySOQL("a0W5E000000Cmd1"), std::string(kExpectedSOQL) + "a0W5E000000Cmd1'");
  EXPECT_EQ(SurveySOQL("a0W5E000000Req2UAC"), std::string(kExpectedSOQL) + "a0W5E000000Req2UAC'");

  const std::optional<std::string> url =
      SurveyQueryURL("https://acme.my.salesforce.com", "51.0", "a0W5E000000Cmd1");
  ASSERT_TRUE(url);
  const std::string prefix = "https://acme.my.salesforce.com/services/data/v51.0/query?q=";
  ASSERT_TRUE(url->starts_with(prefix)) << *url;
  const std::string encoded = url->substr(prefix.size());
  EXPECT_TRUE(encoded.starts_with("SELECT%20Id%2C%20Name%2C%20Statut__c")) << encoded;
  EXPECT_TRUE(encoded.ends_with("WHERE%20Id%20%3D%20%27a0W5E000000Cmd1%27")) << encoded;
  EXPECT_EQ(encoded.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
            std::string::npos)
      << encoded;
  EXPECT_EQ(boost::urls::make_pct_string_view(encoded)->decode(), *SurveySOQL("a0W5E000000Cmd1"));

  // No other id makes a query at all.
  for (const char* id : {"", "a0W5E000000Cm'1", "a0W5E00000%27Cm", "a0W5E000000Cmd1A",
                         "a0W5E' OR Id!='", "a0W5E000000Cm 1"}) {
    EXPECT_FALSE(SurveySOQL(id)) << id;
    EXPECT_FALSE(SurveyQueryURL("https://acme.my.salesforce.com", "51.0", id)) << id;
  }
}

TEST(SurveyQueryAnswerTest, OnlyAQueryResultIsRead) {
  const char* const bad[] = {
      "",
      "not json",
      "[]",
      R"([{"message":"unexpected token","errorCode":"MALFORMED_QUERY"}])",
      R"({"records":[]})",
      R"({"totalSize":0})",
      R"({"totalSize":"1","records":[]})",
      R"({"totalSize":1,"records":{}})",
      R"({"totalSize":1,"done":true,"records":[null]})",
      R"({"totalSize":1,"done":true,"records":["a0W5E000000Cmd1"]})",
  };
  for (const char* body : bad) EXPECT_FALSE(ReadSurveyQueryAnswer(body)) << body;

  for (const char* none : {R"({"totalSize":0,"done":true,"records":[]})",
                           R"({"totalSize":1,"done":true,"records":[]})",
                           R"({"totalSize":0,"done":true,"records":[{"Id":"a0W5E000000Cmd1"}]})"}) {
    std::optional<SurveyQueryAnswer> answer = ReadSurveyQueryAnswer(none);
    ASSERT_TRUE(answer) << none;
    EXPECT_FALSE(answer->Found) << none;
  }
}

TEST(SurveyQueryAnswerTest, GivesTheRecordAndTheNamesOfItsLookups) {
  const json record = {
      {"attributes",
       {{"type", "Survey__c"}, {"url", "/services/data/v51.0/sobjects/Survey__c/a0W5E000000Cmd1"}}},
      {"Id", "a0W5E000000Cmd1"},
      {"Name", "SUR-000001"},
      {"Statut__c", "Ouvert"},
      {"Notation__c", 7.5},
      {"Compte__r",
       {{"attributes", {{"type", "Account"}, {"url", "/services/data/v51.0/sobjects/Account/1"}}},
        {"Name", "Boulangerie Dupont"}}},
      {"Contact__r",
       {{"attributes", {{"type", "Contact"}, {"url", "/services/data/v51.0/sobjects/Contact/1"}}},
        {"Name", "Marie Dupont"}}},
  };
  const json body = {{"totalSize", 1}, {"done", true}, {"records", {record}}};
  std::optional<SurveyQueryAnswer> answer = ReadSurveyQueryAnswer(body.dump());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->Found);
  EXPECT_EQ(answer->Survey.Type, "Survey__c");
  EXPECT_EQ(answer->Survey.Fields, record);
  EXPECT_EQ(answer->Survey.TextField("Name"), "SUR-000001");
  EXPECT_EQ(answer->Survey.FieldValue("Notation__c"), 7.5);
  EXPECT_EQ(answer->AccountName, "Boulangerie Dupont");
  EXPECT_EQ(answer->ContactName, "Marie Dupont");

  // A lookup that is null, absent, or has no text name gives an empty name.
  struct Case {
    json account, contact;
  } cases[] = {
      {nullptr, nullptr},
      {json::object(), json::object()},
      {{{"Name", nullptr}}, {{"Name", 42}}},
      {"Boulangerie Dupont", json::array({"Marie Dupont"})},
  };
  for (const Case& c : cases) {
    json without = record;
    without["Compte__r"] = c.account;
    without["Contact__r"] = c.contact;
    std::optional<SurveyQueryAnswer> read = ReadSurveyQueryAnswer(
        json({{"totalSize", 1}, {"done", true}, {"records", {without}}}).dump());
    ASSERT_TRUE(read) << without;
    EXPECT_TRUE(read->Found);
    EXPECT_EQ(read->AccountName, "") << c.account;
    EXPECT_EQ(read->ContactName, "") << c.contact;
  }
  json absent = record;
  absent.erase("Compte__r");
  absent.erase("Contact__r");
  std::optional<SurveyQueryAnswer> read =
      ReadSurveyQueryAnswer(json({{"totalSize", 1}, {"done", true}, {"records", {absent}}}).dump());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->AccountName, "");
  EXPECT_EQ(read->ContactName, "");
}

// The query's answer, from the sandbox org, holds what the three record reads give: every
// selected field of the survey, and the names of its account and contact (empty when the record
// cannot be read).
TEST(SurveyQuerySandboxTest, AnswersWhatTheRecordReadsGiveForEverySeededSurvey) {
  testsupport::Sandbox sandbox;
  const std::string session = sandboxtest::login(sandbox);
  ASSERT_FALSE(session.empty());
  const auto get = [&](const std::string& url) {
    return testsupport::Fetch("GET", url, sandboxtest::bearer(session));
  };
  const auto nameOf = [&](const char* type, const json& id) {
    if (!id.is_string()) return std::string();
    testsupport::HttpResult answer =
        get(sandboxtest::recordURL(sandbox, type, id.get<std::string>()));
    return answer.status == 200 ? json::parse(answer.body).value("Name", "") : std::string();
  };
  const char* const surveys[] = {"a0W5E000000Cmd1", "a0W5E000000Req2UAC", "a0W5E000000Fer3",
                                 "a0W5E000000Inc4", "a0W5E000000Ssc5",    "a0W5E000000Fer6UAC",
                                 "a0W5E000000Req2", "a0W5E000000Cmd1AAA"};
  for (const char* id : surveys) {
    testsupport::HttpResult answer = get(*SurveyQueryURL(sandbox.BaseURL(), "51.0", id));
    ASSERT_EQ(answer.status, 200) << id << ": " << answer.body;
    std::optional<SurveyQueryAnswer> read = ReadSurveyQueryAnswer(answer.body);
    ASSERT_TRUE(read) << answer.body;
    ASSERT_TRUE(read->Found) << id;

    json stored = json::parse(get(sandboxtest::recordURL(sandbox, "Survey__c", id)).body);
    for (auto& [field, value] : read->Survey.Fields.items()) {
      if (field == "attributes" || field == "Compte__r" || field == "Contact__r") continue;
      EXPECT_EQ(value, stored[field]) << id << " " << field;
    }
    EXPECT_EQ(read->Survey.Fields["attributes"], stored["attributes"]) << id;
    EXPECT_EQ(read->AccountName, nameOf("Account", stored["Compte__c"])) << id;
    EXPECT_EQ(read->ContactName, nameOf("Contact", stored["Contact__c"])) << id;
  }
  // The survey whose account is missing has an empty account name but its contact's.
  std::optional<SurveyQueryAnswer> lost = ReadSurveyQueryAnswer(
      get(*SurveyQueryURL(sandbox.BaseURL(), "51.0", "a0W5E000000Ssc5")).body);
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->AccountName, "");
  EXPECT_EQ(lost->ContactName, "Chloé Martin");

  std::optional<SurveyQueryAnswer> none = ReadSurveyQueryAnswer(
      get(*SurveyQueryURL(sandbox.BaseURL(), "51.0", "a0W5E000000Nope")).body);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Found);
}

}  // namespace
