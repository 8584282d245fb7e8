// The sandbox's Composite resource: subrequests run in order, references to earlier results in
// URLs and bodies, the 400 of a reference without a value, allOrNone, the limits of 25
// subrequests and 5 queries, and one API call for the whole series.

#include <gtest/gtest.h>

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

json queryOf(const std::string& referenceId, const std::string& soql) {
  return {{"method", "GET"},
          {"url", salesforce::query::QueryURL("", "51.0", soql)},
          {"referenceId", referenceId}};
}

json patchOf(const std::string& referenceId, const std::string& id, const json& body) {
  return {{"method", "PATCH"},
          {"url", "/services/data/v51.0/sobjects/Survey__c/" + id},
          {"referenceId", referenceId},
          {"body", body}};
}

const std::string kOpenCheck =
    "SELECT Id, Name FROM Survey__c WHERE Id = '{}' AND Statut__c = 'Ouvert'";

std::string openCheck(const std::string& id) {
  std::string soql = kOpenCheck;
  return soql.replace(soql.find("{}"), 2, id);
}

class SandboxComposite : public LoggedInOrg {
 protected:
  HttpResult post(const json& body, const std::string& method = "POST") const {
    testsupport::Headers headers = bearer(session_);
    headers.push_back({"Content-Type", "application/json"});
    return Fetch(method, sandbox_->BaseURL() + "/services/data/v51.0/composite", headers,
                 body.dump());
  }
  // The subrequests' results of a 200 answer.
  static json results(const HttpResult& answer) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    json body = json::parse(answer.body, nullptr, false);
    return body.is_object() ? body["compositeResponse"] : json();
  }
};

TEST_F(SandboxComposite, AReferenceCarriesAQueryResultIntoTheUrlAndTheBodyOfAWrite) {
  const json call = {{"allOrNone", false},
                     {"compositeRequest",
                      {queryOf("open", openCheck(kOpenOrder)),
                       patchOf("write", "@{open.records[0].Id}",
                               {{"Survey_repondu__c", true},
                                {"Commentaires_du_client__c", "@{open.records[0].Name}"}})}}};
  const json before = sandbox_->Admin("GET", "api-usage");
  HttpResult answer = post(call);
  json list = results(answer);
  ASSERT_EQ(list.size(), 2u) << answer.body;
  EXPECT_EQ(list[0]["referenceId"], "open");
  EXPECT_EQ(list[0]["httpStatusCode"], 200);
  EXPECT_EQ(list[0]["body"]["totalSize"], 1);
  EXPECT_EQ(list[1], (json{{"body", nullptr},
                           {"httpHeaders", json::object()},
                           {"httpStatusCode", 204},
                           {"referenceId", "write"}}));
  const json record = sandbox_->Record("Survey__c", kOpenOrder);
  EXPECT_EQ(record["Survey_repondu__c"], true);
  EXPECT_EQ(record["Commentaires_du_client__c"], "SUR-000001");
  // The whole series is one call toward the allocation, and says so.
  EXPECT_EQ(sandbox_->Admin("GET", "api-usage")["used"], before["used"].get<int>() + 1);
  EXPECT_EQ(answer.Header("Sforce-Limit-Info"),
            "api-usage=" + std::to_string(before["used"].get<int>() + 1) + "/15000");
  EXPECT_EQ(sandbox_->Counters()["requests"]["POST /services/data/composite"], 1);
}

TEST_F(SandboxComposite, AReferenceWithoutAValueFailsItsSubrequestAloneWithoutAllOrNone) {
  const json closed = sandbox_->Record("Survey__c", "a0W5E000000Fer3");
  const json call = {
      {"allOrNone", false},
      {"compositeRequest",
       {queryOf("open", openCheck("a0W5E000000Fer3")),
        patchOf("write", "@{open.records[0].Id}", {{"Statut__c", "Ouvert"}}),
        patchOf("body", kOpenOrder, {{"Commentaires_du_client__c", "@{open.records[0].Name}"}}),
        patchOf("other", kOpenOrder, {{"Survey_repondu__c", true}})}}};
  json list = results(post(call));
  ASSERT_EQ(list.size(), 4u);
  for (int i : {1, 2}) {
    EXPECT_EQ(list[i]["httpStatusCode"], 400) << list[i];
    EXPECT_EQ(list[i]["body"][0]["errorCode"], "PROCESSING_HALTED") << list[i];
    EXPECT_TRUE(list[i]["body"][0]["message"].get<std::string>().starts_with(
        "Invalid reference specified. No value for open.records[0]."))
        << list[i];
  }
  EXPECT_EQ(list[3]["httpStatusCode"], 204);
  EXPECT_EQ(sandbox_->Record("Survey__c", "a0W5E000000Fer3"), closed);
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder)["Survey_repondu__c"], true);
  EXPECT_TRUE(sandbox_->Record("Survey__c", kOpenOrder)["Commentaires_du_client__c"].is_null());
}

TEST_F(SandboxComposite, AllOrNoneUndoesEveryWriteWhenOneFails) {
  const json before = sandbox_->Record("Survey__c", kOpenOrder);
  const json call = {{"allOrNone", true},
                     {"compositeRequest",
                      {patchOf("first", kOpenOrder, {{"Survey_repondu__c", true}}),
                       patchOf("second", kOpenOrder, {{"Statut__c", "Peut-être"}}),
                       patchOf("third", kOpenOrder, {{"Commentaires_du_client__c", "x"}})}}};
  json list = results(post(call));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["httpStatusCode"], 400);
  EXPECT_EQ(list[0]["body"][0]["errorCode"], "PROCESSING_HALTED");
  EXPECT_EQ(list[1]["httpStatusCode"], 400);
  EXPECT_EQ(list[1]["body"][0]["errorCode"], "INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST");
  EXPECT_EQ(list[2]["httpStatusCode"], 400);
  EXPECT_EQ(list[2]["body"][0]["errorCode"], "PROCESSING_HALTED");
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder), before);
}

TEST_F(SandboxComposite, AFaultOnASubrequestsPathAnswersThatSubrequest) {
  sandbox_->Admin(
      "POST", "fail",
      {{"count", 1},
       {"status", 400},
       {"body", R"([{"errorCode":"FIELD_CUSTOM_VALIDATION_EXCEPTION","message":"non"}])"},
       {"path", "/services/data/v51.0/sobjects/Survey__c"},
       {"method", "PATCH"}});
  const json call = {{"compositeRequest",
                      {queryOf("read", openCheck(kOpenOrder)),
                       patchOf("write", kOpenOrder, {{"Survey_repondu__c", true}}),
                       patchOf("again", kOpenOrder, {{"Survey_repondu__c", true}})}}};
  json list = results(post(call));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["httpStatusCode"], 200);
  EXPECT_EQ(list[1]["httpStatusCode"], 400);
  EXPECT_EQ(list[1]["body"][0]["errorCode"], "FIELD_CUSTOM_VALIDATION_EXCEPTION");
  EXPECT_EQ(list[2]["httpStatusCode"], 204);
}

// A fault that names a query's text answers that query alone; what names the failed subrequest's
// result is not run: 400 PROCESSING_HALTED, nothing written, as an org answers it.
TEST_F(SandboxComposite, ASubrequestThatNamesAFailedOneIsHaltedAndWritesNothing) {
  const std::string unknown = R"([{"errorCode":"UNKNOWN_EXCEPTION","message":"non"}])";
  const json before = sandbox_->Record("Survey__c", kOpenOrder);
  const json checkOfRead = {{"method", "GET"},
                            {"url", salesforce::query::OpenSurveyQueryURL(
                                        "", "51.0", "@{read.records[0].Id}", "= 'Commande'")},
                            {"referenceId", "check"}};
  const json call = {{"allOrNone", false},
                     {"compositeRequest",
                      {queryOf("read", openCheck(kOpenOrder)), checkOfRead,
                       patchOf("write", "@{check.records[0].Id}", {{"Survey_repondu__c", true}})}}};
  struct Case {
    std::string name;
    std::string query;   // the text of the query the fault names
    std::size_t failed;  // the subrequest that gets the fault
  };
  const Case cases[] = {{"the read fails", "Name FROM", 0},
                        {"the check fails", "Survey_repondu__c FROM", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_->Admin("POST", "fail",
                    {{"count", 1},
                     {"status", 500},
                     {"body", unknown},
                     {"path", "/services/data/v51.0/query"},
                     {"query", c.query}});
    json list = results(post(call));
    ASSERT_EQ(list.size(), 3u);
    for (std::size_t i = 0; i < c.failed; ++i) EXPECT_EQ(list[i]["httpStatusCode"], 200) << i;
    EXPECT_EQ(list[c.failed]["httpStatusCode"], 500);
    EXPECT_EQ(list[c.failed]["body"], json::parse(unknown));
    for (std::size_t i = c.failed + 1; i < list.size(); ++i) {
      EXPECT_EQ(list[i]["httpStatusCode"], 400) << list[i];
      EXPECT_EQ(list[i]["body"][0]["errorCode"], "PROCESSING_HALTED") << list[i];
    }
    EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder), before);
  }
  // Without a fault, the check takes the read's id and the write is made.
  json list = results(post(call));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1]["body"]["totalSize"], 1) << list[1];
  EXPECT_EQ(list[2]["httpStatusCode"], 204) << list[2];
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder)["Survey_repondu__c"], true);
}

TEST_F(SandboxComposite, RefusesMoreThanTwentyFiveSubrequestsOrFiveQueries) {
  const auto queries = [](int n, int patches) {
    json list = json::array();
    for (int i = 0; i < n; ++i)
      list.push_back(queryOf("q" + std::to_string(i), openCheck(kOpenOrder)));
    for (int i = 0; i < patches; ++i)
      list.push_back(patchOf("p" + std::to_string(i), kOpenOrder, {{"Survey_repondu__c", true}}));
    return json{{"allOrNone", false}, {"compositeRequest", list}};
  };
  const json usage = sandbox_->Admin("GET", "api-usage");
  EXPECT_EQ(results(post(queries(5, 20))).size(), 25u);
  for (const json& call : {queries(6, 0), queries(5, 21), queries(0, 26)}) {
    HttpResult answer = post(call);
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(json::parse(answer.body)[0]["errorCode"], "INVALID_INPUT") << answer.body;
  }
  // A refused call counts as a call, as every REST call does.
  EXPECT_EQ(sandbox_->Admin("GET", "api-usage")["used"], usage["used"].get<int>() + 4);
}

TEST_F(SandboxComposite, RefusesWhatIsNoCompositeRequest) {
  for (const std::string& body :
       {std::string("[]"), std::string("nope"), json{{"compositeRequest", json::array()}}.dump(),
        json{{"compositeRequest", {{{"method", "GET"}, {"url", "/x"}}}}}.dump(),
        json{{"compositeRequest",
              {queryOf("same", openCheck(kOpenOrder)), queryOf("same", openCheck(kOpenOrder))}}}
            .dump(),
        json{{"compositeRequest", {queryOf("bad-id", openCheck(kOpenOrder))}}}.dump()}) {
    testsupport::Headers headers = bearer(session_);
    HttpResult answer =
        Fetch("POST", sandbox_->BaseURL() + "/services/data/v51.0/composite", headers, body);
    EXPECT_EQ(answer.status, 400) << body << ": " << answer.body;
  }
  EXPECT_EQ(post(json::object(), "GET").status, 405);
  sandbox_->Admin("POST", "expire-sessions");
  HttpResult refused = post({{"compositeRequest", {queryOf("q", openCheck(kOpenOrder))}}});
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(json::parse(refused.body)[0]["errorCode"], "INVALID_SESSION_ID");
}

}  // namespace
