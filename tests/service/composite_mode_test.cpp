// SALESFORCE_READ=composite: every survey request is one composite call, and the customer,
// Salesforce, Teams and the operator's log see what the records mode gives them.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/service.hpp"
#include "survey_calls.hpp"

namespace servicetest {
namespace {

using nlohmann::json;
using testsupport::HttpResult;
using testsupport::Sandbox;

const char* const kComposite = "POST /services/data/composite";
const std::string kForm =
    "satisfaction=bad&recommand=on&comment=Un+peu+tard&notation=7"
    "&delais-livraison=Neutre&qualite-echanges=Tr%C3%A8s+satisfait";

// One step of a case: a request and what followed it.
struct Step {
  HttpResult page;
  json calls;   // the REST calls it made
  json record;  // the survey as stored after it
};

// What one case gave in one mode.
struct ModeRun {
  std::vector<Step> steps;
  json messages;                 // the Teams messages' bodies
  std::vector<std::string> log;  // the service's log lines without their date and time
};

std::vector<std::string> logLines(const std::string& err) {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line.size() > 20 && line[4] == '/' ? line.substr(20) : line);
  return lines;
}

std::vector<std::string> withoutClientLines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const std::string& line : lines)
    if (!line.starts_with("[salesforce]")) kept.push_back(line);
  return kept;
}

struct Request {
  std::string method, target, form;
};

class CompositeModeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = std::make_unique<Sandbox>(); }
  static void TearDownTestSuite() { sandbox_.reset(); }

  // Runs the requests in one mode from the seed, after `prepare` has set the org up.
  static ModeRun run(const std::string& mode, const std::string& firstAnswer, const std::string& id,
                     const std::function<void(const Sandbox&)>& prepare,
                     const std::vector<Request>& requests) {
    sandbox_->Reset();
    if (prepare) prepare(*sandbox_);
    Env env = SandboxEnv(*sandbox_);
    env["SALESFORCE_READ"] = mode;
    env["FIRST_ANSWER"] = firstAnswer;
    WorkDir dir;
    auto service = StartService(dir, env);
    ModeRun result;
    if (!WaitStarted(*service)) return result;
    for (const Request& request : requests) {
      const json before = sandbox_->Counters();
      Step step;
      step.page = SendSurvey(request.method, request.target, request.form);
      step.calls = CallsBetween(before, sandbox_->Counters());
      step.record = sandbox_->Record("Survey__c", id);
      result.steps.push_back(std::move(step));
    }
    for (const json& message : sandbox_->Messages()) result.messages.push_back(message["body"]);
    service->Stop();
    result.log = logLines(service->Stderr());
    return result;
  }

  static std::unique_ptr<Sandbox> sandbox_;
};
std::unique_ptr<Sandbox> CompositeModeTest::sandbox_;

void failNext(const Sandbox& sandbox, const std::string& method, const std::string& path,
              int status, const std::string& body, int count) {
  sandbox.Admin(
      "POST", "fail",
      {{"count", count}, {"status", status}, {"body", body}, {"path", path}, {"method", method}});
}

TEST_F(CompositeModeTest, EveryModeGivesTheOutcomeOfTheRecordsMode) {
  const std::string validation =
      R"([{"errorCode":"FIELD_CUSTOM_VALIDATION_EXCEPTION","message":"Réponse refusée"}])";
  struct Case {
    std::string name;
    std::string id;
    std::string firstAnswer;  // FIRST_ANSWER
    std::function<void(const Sandbox&)> prepare;
    std::string form = kForm;
  };
  const Case cases[] = {
      {"open order", "a0W5E000000Cmd1", "on-click", nullptr},
      {"open request, 18-character id", "a0W5E000000Req2UAC", "on-click", nullptr},
      {"closed order", "a0W5E000000Fer3", "on-click", nullptr},
      {"closed request", "a0W5E000000Fer6UAC", "on-click", nullptr},
      {"unknown type", "a0W5E000000Inc4", "on-click", nullptr},
      {"no account", "a0W5E000000Ssc5", "on-click", nullptr},
      {"missing", "a0W5E000000Nope", "on-click", nullptr},
      {"unreadable", "a0W5E000000Cmd1", "on-click",
       [](const Sandbox& s) {
         failNext(s, "", "/services/data/", 503,
                  R"([{"errorCode":"SERVER_UNAVAILABLE","message":"Indisponible"}])", 1);
       }},
      {"refused", "a0W5E000000Cmd1", "on-click",
       [&validation](const Sandbox& s) {
         failNext(s, "PATCH", "/services/data/v51.0/sobjects/Survey__c", 400, validation, 2);
       }},
      {"score not finite", "a0W5E000000Req2UAC", "on-click", nullptr, "comment=x&notation=1e400"},
      {"no field, request", "a0W5E000000Req2UAC", "on-click", nullptr, ""},
      {"open order, on view", "a0W5E000000Cmd1", "on-view", nullptr},
      {"closed order, on view", "a0W5E000000Fer3", "on-view", nullptr},
      {"missing, on view", "a0W5E000000Nope", "on-view", nullptr},
      {"refused, on view", "a0W5E000000Req2UAC", "on-view",
       [&validation](const Sandbox& s) {
         failNext(s, "PATCH", "/services/data/v51.0/sobjects/Survey__c", 400, validation, 2);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Request> requests = {{"GET", "/" + c.id + "/bad", ""}};
    if (c.firstAnswer == "on-view")
      requests.push_back({"POST", "/" + c.id + "/bad", "first-answer=1"});
    requests.push_back({"POST", "/" + c.id, c.form});

    const ModeRun records = run("records", c.firstAnswer, c.id, c.prepare, requests);
    const ModeRun query = run("query", c.firstAnswer, c.id, c.prepare, requests);
    const ModeRun composite = run("composite", c.firstAnswer, c.id, c.prepare, requests);
    ASSERT_EQ(records.steps.size(), requests.size());
    ASSERT_EQ(query.steps.size(), requests.size());
    ASSERT_EQ(composite.steps.size(), requests.size());

    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].method + " " + requests[i].form);
      const Step& expected = records.steps[i];
      EXPECT_NE(expected.page.status, 0) << expected.page.error;
      for (const ModeRun* other : {&query, &composite}) {
        EXPECT_EQ(other->steps[i].page.status, expected.page.status);
        EXPECT_EQ(other->steps[i].page.body, expected.page.body);
        EXPECT_EQ(other->steps[i].record, expected.record);
      }
      // One call per request, and nothing else.
      EXPECT_EQ(composite.steps[i].calls, (json{{kComposite, 1}})) << composite.steps[i].calls;
    }
    EXPECT_EQ(query.messages, records.messages);
    EXPECT_EQ(composite.messages, records.messages);
    // The service's own lines are those of the records mode; the client's lines are those of the
    // query mode, which reads the survey by the same query.
    EXPECT_EQ(withoutClientLines(composite.log), withoutClientLines(records.log));
    EXPECT_EQ(withoutClientLines(query.log), withoutClientLines(records.log));
    EXPECT_EQ(composite.log, query.log);
  }
}

// A fault of one subrequest: the request ends as the records mode ends it when its own call
// fails the same way (the record as it was, the page, the message, the service's log lines), and
// the customer's next try, the fault gone, as the records mode's.
TEST_F(CompositeModeTest, OneFailedSubrequestEndsAsTheRecordsModeAndTheRetryToo) {
  struct Fault {
    std::string method, path, query;
    int status;
    std::string body;
  };
  struct Case {
    std::string name;
    Fault composite;  // the subrequest that fails
    Fault records;    // the records mode's call that fails the same way
  };
  const std::string queryPath = "/services/data/v51.0/query";
  const std::string surveyPath = "/services/data/v51.0/sobjects/Survey__c";
  const std::string noColumn =
      R"([{"errorCode":"INVALID_FIELD","message":"No such column 'Name' on entity 'Account'"}])";
  const std::string unknown =
      R"([{"errorCode":"UNKNOWN_EXCEPTION","message":"An unexpected error occurred"}])";
  const std::string validation =
      R"([{"errorCode":"FIELD_CUSTOM_VALIDATION_EXCEPTION","message":"Réponse refusée"}])";
  const Case cases[] = {
      {"read 400 INVALID_FIELD",
       {"GET", queryPath, "Compte__r.Name", 400, noColumn},
       {"GET", surveyPath, "", 400, noColumn}},
      {"read 500",
       {"GET", queryPath, "Compte__r.Name", 500, unknown},
       {"GET", surveyPath, "", 500, unknown}},
      {"open check 500",
       {"GET", queryPath, "Statut__c = 'Ouvert'", 500, unknown},
       {"PATCH", surveyPath, "", 500, unknown}},
      {"update 400",
       {"PATCH", surveyPath, "", 400, validation},
       {"PATCH", surveyPath, "", 400, validation}},
  };
  const std::string id = "a0W5E000000Cmd1";
  const auto inject = [](const Fault& fault) {
    return [fault](const Sandbox& s) {
      s.Admin("POST", "fail",
              {{"count", 1},
               {"status", fault.status},
               {"body", fault.body},
               {"path", fault.path},
               {"method", fault.method},
               {"query", fault.query}});
    };
  };
  const std::vector<Request> clicks = {{"GET", "/" + id + "/bad", ""},
                                       {"GET", "/" + id + "/bad", ""}};
  const std::vector<Request> posts = {{"POST", "/" + id, kForm}, {"POST", "/" + id, kForm}};
  for (const Case& c : cases) {
    for (const std::vector<Request>* requests : {&clicks, &posts}) {
      SCOPED_TRACE(c.name + ", " + requests->front().method);
      const ModeRun records = run("records", "on-click", id, inject(c.records), *requests);
      const ModeRun composite = run("composite", "on-click", id, inject(c.composite), *requests);
      ASSERT_EQ(records.steps.size(), requests->size());
      ASSERT_EQ(composite.steps.size(), requests->size());
      for (std::size_t i = 0; i < requests->size(); ++i) {
        SCOPED_TRACE(i == 0 ? "the failed request" : "the retry");
        EXPECT_NE(records.steps[i].page.status, 0) << records.steps[i].page.error;
        EXPECT_EQ(composite.steps[i].page.status, records.steps[i].page.status);
        EXPECT_EQ(composite.steps[i].page.body, records.steps[i].page.body);
        EXPECT_EQ(composite.steps[i].record, records.steps[i].record);
        EXPECT_EQ(composite.steps[i].calls, (json{{kComposite, 1}})) << composite.steps[i].calls;
      }
      // The failed request wrote nothing.
      EXPECT_EQ(composite.steps[0].record["Survey_repondu__c"], false);
      EXPECT_EQ(composite.steps[0].record["Statut__c"], "Ouvert");
      EXPECT_EQ(composite.messages, records.messages);
      EXPECT_EQ(withoutClientLines(composite.log), withoutClientLines(records.log));
    }
  }
}

// Salesforce compares texts without regard to letter case: in this mode its open check decides,
// so a status or a type written in another letter case takes answers, and the customer, the
// record and the channel see what the records mode gives the same survey written as it should be.
TEST_F(CompositeModeTest, AStatusOrTypeInAnotherLetterCaseTakesAnswers) {
  struct Case {
    std::string name;
    json changes;    // as stored
    json canonical;  // the same survey, as the records mode takes answers on it
    std::string firstAnswer;
    bool post;  // the form is posted too
  };
  const Case cases[] = {
      {"status in lower case, click",
       {{"Statut__c", "ouvert"}},
       {{"Statut__c", "Ouvert"}},
       "on-click",
       false},
      {"type in lower case, click and post",
       {{"Type_de_survey__c", "commande"}},
       {{"Type_de_survey__c", "Commande"}},
       "on-click",
       true},
      {"type in capitals, click and post",
       {{"Type_de_survey__c", "COMMANDE"}},
       {{"Type_de_survey__c", "Commande"}},
       "on-click",
       true},
      {"request type in lower case, click and post",
       {{"Type_de_survey__c", "requête"}},
       {{"Type_de_survey__c", "Requête"}},
       "on-click",
       true},
      {"status in capitals, on view",
       {{"Statut__c", "OUVERT"}},
       {{"Statut__c", "Ouvert"}},
       "on-view",
       true},
  };
  const std::string id = "a0W5E000000Cmd1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto prepare = [&](const json& changes) {
      return [&id, changes](const Sandbox& s) {
        json survey = s.Record("Survey__c", id);
        survey["Satisfaction__c"] = "Bonne je suis satisfait";
        for (const auto& [field, value] : changes.items()) survey[field] = value;
        s.Admin("PUT", "records/Survey__c/" + id, survey);
      };
    };
    std::vector<Request> requests = {{"GET", "/" + id + "/bad", ""}};
    if (c.firstAnswer == "on-view")
      requests.push_back({"POST", "/" + id + "/bad", "first-answer=1"});
    if (c.post) requests.push_back({"POST", "/" + id, kForm});
    const ModeRun records = run("records", c.firstAnswer, id, prepare(c.canonical), requests);
    const ModeRun composite = run("composite", c.firstAnswer, id, prepare(c.changes), requests);
    ASSERT_EQ(records.steps.size(), requests.size());
    ASSERT_EQ(composite.steps.size(), requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      SCOPED_TRACE(requests[i].method + " " + requests[i].target + " " + requests[i].form);
      EXPECT_EQ(composite.steps[i].page.status, records.steps[i].page.status);
      EXPECT_EQ(composite.steps[i].page.body, records.steps[i].page.body);
      // The fields the answers did not write keep the letter case they were stored with.
      json expected = records.steps[i].record;
      for (const auto& [field, value] : c.canonical.items())
        if (expected[field] == value) expected[field] = c.changes[field];
      EXPECT_EQ(composite.steps[i].record, expected);
      EXPECT_EQ(composite.steps[i].calls, (json{{kComposite, 1}})) << composite.steps[i].calls;
    }
    EXPECT_EQ(composite.messages, records.messages);
    EXPECT_EQ(withoutClientLines(composite.log), withoutClientLines(records.log));
  }
}

TEST_F(CompositeModeTest, AnExpiredSessionIsRenewedOnceAndTheCallSentAgain) {
  sandbox_->Reset();
  Env env = SandboxEnv(*sandbox_);
  env["SALESFORCE_READ"] = "composite";
  WorkDir dir;
  auto service = StartService(dir, env);
  ASSERT_TRUE(WaitStarted(*service));
  sandbox_->Admin("POST", "expire-sessions");
  const json before = sandbox_->Counters();
  const HttpResult page = SendSurvey("GET", "/a0W5E000000Cmd1/good");
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find("Boulangerie Dupont"), std::string::npos) << page.body;
  EXPECT_EQ(CallsBetween(before, sandbox_->Counters()), (json{{kComposite, 2}}));
  EXPECT_EQ(sandbox_->Counters()["logins"].get<int>() - before["logins"].get<int>(), 1);
  EXPECT_EQ(sandbox_->Record("Survey__c", "a0W5E000000Cmd1")["Survey_repondu__c"], true);
  EXPECT_TRUE(service->WaitForStderr("session expired, retrying with the renewed session",
                                     std::chrono::seconds(5)));
  service->Stop();
}

TEST_F(CompositeModeTest, AnIdThatIsNoSalesforceIdMakesNoCall) {
  sandbox_->Reset();
  Env env = SandboxEnv(*sandbox_);
  env["SALESFORCE_READ"] = "composite";
  WorkDir dir;
  auto service = StartService(dir, env);
  ASSERT_TRUE(WaitStarted(*service));
  for (const char* target : {"/a0W5E000000Cmd'/good", "/a0W5E000000C%27d1", "/a0W5E000000Cmd1X"}) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(std::string(method) + " " + target);
      const json before = sandbox_->Counters();
      const HttpResult page = SendSurvey(method, target, "comment=x");
      EXPECT_EQ(page.status, 200) << page.error;
      EXPECT_EQ(CallsBetween(before, sandbox_->Counters()), json::object());
    }
  }
  service->Stop();
}

}  // namespace
}  // namespace servicetest
