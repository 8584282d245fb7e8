// The sandbox's REST query resource: the survey query the service sends, answered over the
// org's records with the lookups' names, and the refusal of every other shape.

#include <gtest/gtest.h>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <nlohmann/json.hpp>

#include "calls.hpp"
#include "salesforce/query.hpp"
#include "support/sandbox.hpp"

namespace {

using nlohmann::json;
using testsupport::Fetch;
using testsupport::HttpResult;
using testsupport::Sandbox;
using namespace sandboxtest;

// Fixture for the query resource. The running sandbox_ and the session_ sent as a bearer token
// come from LoggedInOrg.
class SandboxQuery : public LoggedInOrg {
 protected:
  // The query as the service sends it.
  HttpResult surveyQuery(std::string_view id) const {
    // Builds the URL with the service's own query builder at version 51.0, so the test exercises
    // the exact query text and encoding the service produces.
    return Fetch("GET", *salesforce::query::SurveyQueryURL(sandbox_->BaseURL(), "51.0", id),
                 bearer(session_));
  }
  // Any query text, percent-encoded, or with "+" for its blanks.
  HttpResult query(std::string_view soql, bool plus = false) const {
    // Everything but unreserved characters is percent-encoded, so "Id = 'x'" becomes
    // "Id%20%3D%20%27x%27", and quotes, commas and blanks never reach the server raw.
    std::string q = boost::urls::encode(soql, boost::urls::unreserved_chars);
    if (plus) {
      // Each %20 becomes "+", the form encoding of a blank, to check that the server decodes both.
      // The search restarts from the front each time, and a "+" can never form a new %20.
      for (std::size_t at; (at = q.find("%20")) != std::string::npos;) q.replace(at, 3, "+");
    }
    return Fetch("GET", sandbox_->BaseURL() + "/services/data/v51.0/query?q=" + q,
                 bearer(session_));
  }
};

// kOpenOrder is the 15-character id of a seeded survey whose account and contact both exist.
TEST_F(SandboxQuery, AnswersTheSurveyQueryAsAnOrgDoes) {
  HttpResult answer = surveyQuery(kOpenOrder);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // Compared as a whole string, charset included, because it is an exact header value.
  EXPECT_EQ(answer.Header("Content-Type"), "application/json;charset=UTF-8");
  // The members in an org's order: the result's, then each record's attributes and its fields
  // in the order selected.
  EXPECT_TRUE(answer.body.starts_with(
      R"({"totalSize":1,"done":true,"records":[{"attributes":{"type":"Survey__c",)"
      R"("url":"/services/data/v51.0/sobjects/Survey__c/a0W5E000000Cmd1"},)"
      R"("Id":"a0W5E000000Cmd1","Name":"SUR-000001","Statut__c":"Ouvert",)"
      R"("Type_de_survey__c":"Commande","Compte__c":"0015E00000AbCd1",)"))
      << answer.body;
  // The start and the end pin the member order byte for byte. The fields between them are checked
  // below through the parsed record, where order does not count.
  EXPECT_TRUE(answer.body.ends_with(
      R"("Compte__r":{"attributes":{"type":"Account",)"
      R"("url":"/services/data/v51.0/sobjects/Account/0015E00000AbCd1"},)"
      R"("Name":"Boulangerie Dupont"},"Contact__r":{"attributes":{"type":"Contact",)"
      R"("url":"/services/data/v51.0/sobjects/Contact/0035E00000XyZ01"},)"
      R"("Name":"Marie Dupont"}}]})"))
      << answer.body;

  json record = json::parse(answer.body)["records"][0];
  EXPECT_EQ(record["Objet_de_la_commande__c"], "Commande de 200 croissants pour le séminaire");
  // A selected field with no value is present as null, whereas a field that was not selected is
  // absent altogether.
  EXPECT_TRUE(record["Notation__c"].is_null());
  // The checkbox comes back as the boolean false, not as null.
  EXPECT_EQ(record["Ready_to_recommand__c"], false);
  EXPECT_FALSE(record.contains("Survey_repondu__c"));  // not selected
  // The counter key leaves out the version and the q parameter. This test made exactly one query
  // call.
  EXPECT_EQ(sandbox_->Counters()["requests"]["GET /services/data/query"], 1);
}

TEST_F(SandboxQuery, FindsTheRecordByEitherFormOfItsIdAndNothingElse) {
  // kOpenRequest holds an 18-character id, and its first 15 characters name the same record.
  const std::string request18 = kOpenRequest;
  struct Case {
    std::string id;
    const char* found;  // the record's own Id; nullptr: none
  } cases[] = {
      {request18, kOpenRequest},
      {request18.substr(0, 15), kOpenRequest},
      {std::string(kOpenOrder) + "IAQ", kOpenOrder},
      {"a0w5e000000cmd1", nullptr},  // ids are case-sensitive
      {"a0W5E000000Nope", nullptr},
      {"0015E00000AbCd1", nullptr},  // an account's id
  };
  // Every lookup answers 200, even when nothing matches: a query that finds nothing is an empty
  // result with done still true, not an error.
  for (const Case& c : cases) {
    HttpResult answer = surveyQuery(c.id);
    ASSERT_EQ(answer.status, 200) << c.id << ": " << answer.body;
    json body = json::parse(answer.body);
    EXPECT_EQ(body["done"], true);
    if (c.found == nullptr) {
      // The whole body is compared so that an empty result can carry no stray members.
      EXPECT_EQ(body, json({{"totalSize", 0}, {"done", true}, {"records", json::array()}})) << c.id;
      continue;
    }
    EXPECT_EQ(body["totalSize"], 1) << c.id;
    ASSERT_EQ(body["records"].size(), 1u) << c.id;
    EXPECT_EQ(body["records"][0]["Id"], c.found) << c.id;
  }
}

TEST_F(SandboxQuery, ALookupWithoutItsRecordIsNull) {
  // The account of this survey does not exist; its contact does.
  json record = json::parse(surveyQuery("a0W5E000000Ssc5").body)["records"][0];
  // The lookup id is reported as stored even though no Account has it; only the relationship
  // member becomes null.
  EXPECT_EQ(record["Compte__c"], "0015E00000Perdu");
  // Compte__r must be present with a null value, not left out.
  EXPECT_TRUE(record.contains("Compte__r"));
  EXPECT_TRUE(record["Compte__r"].is_null());
  EXPECT_EQ(record["Contact__r"]["Name"], "Chloé Martin");

  // Nor is a lookup field that holds no id followed.
  sandbox_->Admin("PUT", "records/Survey__c/a0W5E000000New7",
                  {{"Name", "SUR-000007"}, {"Compte__c", nullptr}, {"Contact__c", 42}});
  // The admin API put this record with a null account and the number 42 as its contact. Neither is
  // an id, so both relationships come back null instead of being looked up.
  record = json::parse(surveyQuery("a0W5E000000New7").body)["records"][0];
  EXPECT_TRUE(record["Compte__r"].is_null());
  EXPECT_TRUE(record["Contact__r"].is_null());
  EXPECT_TRUE(record["Statut__c"].is_null());  // unset fields are null
}

TEST_F(SandboxQuery, ReadsTheShapeWhateverItsCaseAndBlanks) {
  // Keywords, field names and the object name are in mixed case, separated by double spaces, a tab
  // and a newline, with blanks trailing after the literal; the id is the 18-character form.
  const char* const soql =
      "select  name,ID , compte__r.name,COMPTE__R.ID,\tnotation__c\nfrom survey__c where id='"
      "a0W5E000000Fer6UAC'  ";
  // Runs once fully percent-encoded and once with "+" for blanks. The tab and the newline stay
  // percent-encoded in both runs, since only %20 is swapped.
  for (bool plus : {false, true}) {
    HttpResult answer = query(soql, plus);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The names come back as the org spells them, in the order selected.
    EXPECT_EQ(answer.body,
              R"({"totalSize":1,"done":true,"records":[{"attributes":{"type":"Survey__c",)"
              R"("url":"/services/data/v51.0/sobjects/Survey__c/a0W5E000000Fer6UAC"},)"
              R"("Name":"SUR-000006","Id":"a0W5E000000Fer6UAC","Compte__r":{"attributes":)"
              R"({"type":"Account","url":"/services/data/v51.0/sobjects/Account/)"
              R"(0015E00000AbCd2QAF"},"Name":"Transports Lefèvre & Fils",)"
              R"("Id":"0015E00000AbCd2QAF"},"Notation__c":3}]})");
  }
  // An escaped quote stays inside the literal.
  HttpResult escaped = query("SELECT Id FROM Survey__c WHERE Id = 'a0W5E000000Cm\\'1'");
  // The backslash-quote is read as part of the literal, so the value is a0W5E000000Cm'1. That is
  // no id, so it is refused as a bad filter value rather than as a malformed query.
  EXPECT_EQ(escaped.status, 400) << escaped.body;
  EXPECT_EQ(json::parse(escaped.body)[0]["errorCode"], "INVALID_QUERY_FILTER_OPERATOR");
}

// Every case must fail with the same error code, whether the fault is a column, a relationship, an
// object, an operator, the query's end or its literals.
TEST_F(SandboxQuery, RefusesEveryOtherShape) {
  struct Case {
    std::string soql;
    const char* message;  // the start of the org's message
  } cases[] = {
      {"SELECT Id, Nom__c FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'",
       "No such column 'Nom__c' on entity 'Survey__c'"},
      {"SELECT Compte__r.Adresse__c FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'",
       "No such column 'Adresse__c' on entity 'Account'"},
      {"SELECT Compte__r.Owner.Name FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'",
       "No such column 'Owner.Name' on entity 'Account'"},
      {"SELECT Commande__r.Name FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'",
       "Didn't understand relationship 'Commande__r'"},
      {"SELECT Compte__c.Name FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'",
       "Didn't understand relationship 'Compte__c'"},
      {"SELECT Name, Id, name FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'",
       "duplicate field selected: Name"},
      {"SELECT Id FROM Opportunity WHERE Id = 'a0W5E000000Cmd1'",
       "sObject type 'Opportunity' is not supported"},
      {"SELECT Id FROM Survey__c", "unexpected end of query"},
      {"SELECT Id FROM Survey__c WHERE Id <> 'a0W5E000000Cmd1'", "unexpected token: '<'"},
      {"SELECT Id FROM Survey__c WHERE Id ! 'a0W5E000000Cmd1'", "unexpected token: '!'"},
      {"SELECT Id FROM Survey__c WHERE Statut__c IN 'Ouvert'", "unexpected token: 'Ouvert'"},
      {"SELECT Id FROM Survey__c WHERE Statut__c IN ()", "unexpected token: ')'"},
      {"SELECT Id FROM Survey__c WHERE Statut__c NOT = 'Ouvert'", "unexpected token: '='"},
      {"SELECT Id FROM Survey__c WHERE Id = 'a0W5E000000Cmd1' AND", "unexpected end of query"},
      {"SELECT Id FROM Survey__c WHERE Nom__c = 'x'", "No such column 'Nom__c' on entity"},
      {"SELECT Id FROM Survey__c WHERE Survey_repondu__c = 'true'",
       "value of filter criterion for field 'Survey_repondu__c' must be of type boolean"},
      {"SELECT Id FROM Survey__c WHERE Id LIKE 'a0W5E%'", "unexpected token: 'LIKE'"},
      {"SELECT Id FROM Survey__c WHERE Id = 'a0W5E000000Cmd1' OR Id = 'a0W5E000000Fer3'",
       "unexpected token: 'OR'"},
      {"SELECT Id FROM Survey__c WHERE Id = 'a0W5E000000Cmd1' LIMIT 1",
       "unexpected token: 'LIMIT'"},
      // What an id that is not one would make of the service's query.
      {"SELECT Id FROM Survey__c WHERE Id = 'a0W5E000000Cmd1' OR Name != ''",
       "unexpected token: 'OR'"},
      {"SELECT Id FROM Survey__c WHERE Id = a0W5E000000Cmd1",
       "unexpected token: 'a0W5E000000Cmd1'"},
      {"SELECT Id FROM Survey__c WHERE Id = 'a0W5E000000Cmd1", "unterminated string literal"},
      {"SELECT Id FROM Survey__c WHERE Id = 'a0W5E\\n00000Cmd1'",
       "Invalid string literal: illegal escape sequence"},
      {"SELECT Id, FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'", "unexpected token: 'FROM'"},
      {"SELECT FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'", "unexpected token: 'FROM'"},
      {"SELECT COUNT(Id) FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'", "unexpected token: '('"},
      {"SELECT * FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'", "unexpected token: '*'"},
      {"DELETE FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'", "unexpected token: 'DELETE'"},
      {"SELECT Id FROM Survey__c WHERE Id = 'a0W5E000000Cmd1'; SELECT Id FROM Account",
       "unexpected token: ';'"},
      {"", "A query string has to be specified"},
  };
  // Only the error code is compared whole. Each message is checked against the prefix the case
  // gives.
  for (const Case& c : cases) {
    HttpResult answer = query(c.soql);
    EXPECT_EQ(answer.status, 400) << c.soql;
    // Parsing without exceptions turns a body that is not JSON into a discarded value. That value
    // fails the array check with the raw body shown, instead of aborting the test with a throw.
    json body = json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(body.is_array() && body.size() == 1) << c.soql << ": " << answer.body;
    EXPECT_EQ(body[0]["errorCode"], "MALFORMED_QUERY") << c.soql;
    EXPECT_TRUE(body[0]["message"].get<std::string>().starts_with(c.message))
        << c.soql << ": " << body[0]["message"];
  }
  // No q at all.
  HttpResult none =
      Fetch("GET", sandbox_->BaseURL() + "/services/data/v51.0/query?soql=x", bearer(session_));
  // A parameter named soql instead of q counts as no query string at all.
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(json::parse(none.body)[0]["errorCode"], "MALFORMED_QUERY");

  // The shape with a value that is no id: refused as an org refuses a bad id filter.
  for (const char* id : {"", "a0W5E", "a0W5E000000Cmd1A", "a0W5E000000C d1", "a0W5E0000%27md1"}) {
    // The values are empty, too short, 16 characters long, holding a blank, or holding percent
    // signs that query() encodes again. Each keeps the one shape the service sends, yet each is
    // refused as a filter error, not as malformed.
    HttpResult answer = query("SELECT Id FROM Survey__c WHERE Id = '" + std::string(id) + "'");
    EXPECT_EQ(answer.status, 400) << id;
    EXPECT_EQ(json::parse(answer.body)[0]["errorCode"], "INVALID_QUERY_FILTER_OPERATOR") << id;
  }
}

TEST_F(SandboxQuery, FiltersWithAndEqualsNotEqualsInAndNotInAsAnOrgDoes) {
  // Texts are compared without regard to letter case, ids byte for byte; a null value is equal
  // to null only, and unequal to every text.
  sandbox_->Admin("PUT", "records/Survey__c/a0W5E00000Case1",
                  {{"Statut__c", "OUVERT"}, {"Type_de_survey__c", "REQUÊTE"}});
  // An empty object gives a record whose every field is null, which the null comparisons below
  // rely on.
  sandbox_->Admin("PUT", "records/Survey__c/a0W5E00000Null2", json::object());
  struct Case {
    std::string where;
    std::vector<std::string> ids;  // in the order of their keys
  } cases[] = {
      {"Id = 'a0W5E000000Cmd1' AND Statut__c = 'Ouvert'", {"a0W5E000000Cmd1"}},
      {"Id = 'a0W5E000000Cmd1' AND Statut__c = 'ouvert'", {"a0W5E000000Cmd1"}},
      {"Id = 'a0W5E000000Fer3' AND Statut__c = 'Ouvert'", {}},
      {"Id = 'a0W5E00000Case1' AND Type_de_survey__c = 'requête'", {"a0W5E00000Case1"}},
      {"Id = 'a0W5E00000Case1' AND Type_de_survey__c IN ('Commande', 'Requête')",
       {"a0W5E00000Case1"}},
      {"Id = 'a0W5E000000Inc4' AND Type_de_survey__c IN ('Commande', 'Requête')", {}},
      {"Type_de_survey__c NOT IN ('Commande', 'Requête')", {"a0W5E000000Inc4", "a0W5E00000Null2"}},
      {"Statut__c != 'Ouvert' AND Statut__c != null", {"a0W5E000000Fer3", "a0W5E000000Fer6UAC"}},
      {"Statut__c = null", {"a0W5E00000Null2"}},
      {"Id != 'a0W5E000000Cmd1' AND Type_de_survey__c = 'COMMANDE'", {"a0W5E000000Fer3"}},
      {"Id IN ('a0W5E000000Cmd1', 'a0W5E000000Req2UAC') AND Statut__c IN ('ouvert')",
       {"a0W5E000000Cmd1", "a0W5E000000Req2UAC"}},
      {"Id = 'a0w5e000000cmd1'", {}},
  };
  // The expected ids follow from the seed and the two records put above. For example, Case1's
  // OUVERT equals 'Ouvert' ignoring case, so the != case drops it, while Null2 would pass !=
  // 'Ouvert'; that is why the case adds != null. NOT IN keeps Null2 because null is unequal to
  // every text, and even the accented Ê of REQUÊTE matches ê.
  for (const Case& c : cases) {
    HttpResult answer = query("SELECT Id FROM Survey__c WHERE " + c.where);
    ASSERT_EQ(answer.status, 200) << c.where << ": " << answer.body;
    json body = json::parse(answer.body);
    std::vector<std::string> ids;
    for (const json& record : body["records"]) ids.push_back(record["Id"]);
    EXPECT_EQ(ids, c.ids) << c.where;
    // totalSize counts the matches, so it must equal the number of ids returned.
    EXPECT_EQ(body["totalSize"], c.ids.size()) << c.where;
  }
}

TEST_F(SandboxQuery, NeedsASessionAndAGet) {
  const std::string url =
      *salesforce::query::SurveyQueryURL(sandbox_->BaseURL(), "51.0", kOpenOrder);
  // No Authorization header is sent at all.
  HttpResult anonymous = Fetch("GET", url);
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(json::parse(anonymous.body)[0]["errorCode"], "INVALID_SESSION_ID");
  // Expiring the sessions ends the fixture's current one too. The login below is needed so the
  // POST gets 405 for its method, not 401.
  sandbox_->Admin("POST", "expire-sessions");
  EXPECT_EQ(Fetch("GET", url, bearer(session_)).status, 401);
  session_ = login(*sandbox_);
  HttpResult posted = Fetch("POST", url, bearer(session_), "{}");
  EXPECT_EQ(posted.status, 405);
  EXPECT_EQ(json::parse(posted.body)[0]["errorCode"], "METHOD_NOT_ALLOWED");
  // Both refused GETs are counted, so requests are tallied whether or not the session was
  // accepted. The POST lands under its own method's key.
  EXPECT_EQ(sandbox_->Counters()["requests"]["GET /services/data/query"], 2);
  EXPECT_EQ(sandbox_->Counters()["requests"]["POST /services/data/query"], 1);
}

}  // namespace
