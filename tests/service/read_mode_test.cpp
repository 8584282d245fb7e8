// How the service reads a survey, chosen by SALESFORCE_READ: the three record retrieves, or one
// REST query with the account's and the contact's names as relationship fields. Both must give
// the customer the same page and Salesforce the same update.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "service_checks.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"
#include "survey_calls.hpp"

namespace servicetest {
namespace {

using nlohmann::json;
using testsupport::Sandbox;

// Keys of the per-pattern call counts that restCalls returns: one REST query, and one update of a
// Survey__c record. In query mode this pair is the whole cost of a click or of a post.
const char* const kQueryCalls = "GET /services/data/query";
const char* const kSurveyUpdates = "PATCH /services/data/sobjects/Survey__c";

// Forwards to SendSurvey. The empty default form is for the GET of a link; only the post passes a
// body.
testsupport::HttpResult send(const std::string& method, const std::string& target,
                             const std::string& form = "") {
  return SendSurvey(method, target, form);
}

json restCalls(const json& counters) {
  return RestCalls(counters);
}

// Adds up the counts of an object that maps each pattern to a count. An empty object gives 0, and
// {query: 1, update: 1} gives 2.
int total(const json& calls) {
  int sum = 0;
  for (const auto& [pattern, n] : calls.items()) sum += n.get<int>();
  return sum;
}

// What one survey's click and post gave in one mode.
struct ReadModeRun {
  // The service's answers to the GET of the link and to the POST of the form.
  testsupport::HttpResult clickPage, postPage;
  // clickCalls counts every REST call since the reset, the service's start included. postCalls
  // keeps only the post's calls, found by subtraction in clickAndPost.
  json clickCalls, postCalls;
  json afterClick, afterPost;  // the stored survey
  json messages;               // the Teams messages
};

// One Sandbox serves the whole suite. It is reset before each test and again before each run, so
// every run starts from the same seed with its counters at zero.
class ReadModeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = std::make_unique<Sandbox>(); }
  static void TearDownTestSuite() { sandbox_.reset(); }
  void SetUp() override { sandbox_->Reset(); }

  // The sandbox's environment with SALESFORCE_READ set to the given string as it stands, so badly
  // spelled modes can be passed as well.
  static Env modeEnv(const std::string& mode) {
    Env env = SandboxEnv(*sandbox_);
    env["SALESFORCE_READ"] = mode;
    return env;
  }

  // A survey of no account and no contact, beside the seed's.
  static void addSurveyWithoutNames(const std::string& id) {
    // Copies the seed's order survey so that every other field matches a real one. It then clears
    // the account and the contact and stores the copy under the new id through the sandbox's admin
    // call.
    json survey = sandbox_->Record("Survey__c", "a0W5E000000Cmd1");
    survey["Id"] = id;
    survey["Compte__c"] = nullptr;
    survey["Contact__c"] = nullptr;
    sandbox_->Admin("PUT", "records/Survey__c/" + id, survey);
  }

  // Clicks the survey's link, then posts its form, starting from the seed.
  static ReadModeRun clickAndPost(const std::string& mode, const std::string& id) {
    // Without this reset the second mode would find the survey the first mode closed, and counts
    // that already include the first run. The survey without names is added after the reset, on
    // every run.
    sandbox_->Reset();
    if (id == kNoNames) addSurveyWithoutNames(id);
    WorkDir dir;
    auto service = StartService(dir, modeEnv(mode));
    ReadModeRun run;
    // If the start line never comes, WaitStarted has already recorded the failure, and the empty
    // run makes the caller's comparisons fail as well.
    if (!WaitStarted(*service)) return run;
    run.clickPage = send("GET", "/" + id + "/good");
    run.clickCalls = restCalls(sandbox_->Counters());
    run.afterClick = sandbox_->Record("Survey__c", id);
    // Snapshot of the counters taken before the post. Subtracting it below leaves postCalls with
    // the post's calls alone.
    const json before = sandbox_->Counters();
    // A form-encoded body, with '+' for a space and percent-escapes for the accented bytes. Both
    // modes post the same answers, so the stored surveys can be compared field by field.
    run.postPage = send("POST", "/" + id,
                        "satisfaction=bad&recommand=on&comment=Un+peu+tard&notation=7"
                        "&delais-livraison=Neutre&qualite-echanges=Tr%C3%A8s+satisfait");
    json after = restCalls(sandbox_->Counters());
    const json callsBefore = restCalls(before);
    // Subtracts pattern by pattern: a query count of 1 after the click and 2 after the post leaves
    // 1. A pattern seen only during the post keeps its whole count.
    for (const auto& [pattern, n] : callsBefore.items())
      after[pattern] = after[pattern].get<int>() - n.get<int>();
    run.postCalls = after;
    run.afterPost = sandbox_->Record("Survey__c", id);
    // Every Teams message the sandbox received since the reset. The test expects exactly one per
    // run.
    run.messages = sandbox_->Messages();
    // The service is stopped before returning, so that the next run's service can listen on port
    // 3000.
    service->Stop();
    return run;
  }

  // An id the seed does not hold. clickAndPost creates it, with neither an account nor a contact.
  static constexpr const char* kNoNames = "a0W5E00000NoNm7";
  static std::unique_ptr<Sandbox> sandbox_;
};
std::unique_ptr<Sandbox> ReadModeTest::sandbox_;

TEST_F(ReadModeTest, QueryModeCostsTwoCallsAndGivesWhatRecordsModeGives) {
  struct Case {
    std::string id;
    bool names;  // the account and the contact exist
  };
  // Covers both an order and a request. The request's id is given in its 18-character form. The
  // last two cases have names missing, on the account side only or on both sides.
  const Case cases[] = {
      {"a0W5E000000Cmd1", true},     // an order
      {"a0W5E000000Req2UAC", true},  // a request, by its 18-character id
      {"a0W5E000000Ssc5", false},    // no account
      {kNoNames, false},             // neither account nor contact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Each call resets the sandbox first, so which mode runs first does not change the results.
    const ReadModeRun records = clickAndPost("records", c.id);
    const ReadModeRun query = clickAndPost("query", c.id);

    EXPECT_EQ(query.clickPage.status, 200) << query.clickPage.error << query.clickPage.body;
    EXPECT_EQ(query.postPage.status, 200) << query.postPage.error << query.postPage.body;
    // An exact match: a login or any extra retrieve during the click would add a key or raise a
    // count and fail the test.
    EXPECT_EQ(query.clickCalls, (json{{kQueryCalls, 1}, {kSurveyUpdates, 1}}));
    EXPECT_EQ(query.postCalls, (json{{kQueryCalls, 1}, {kSurveyUpdates, 1}}));
    // The records mode's four calls, the three retrieves and the update, are checked only when
    // both names exist. The cases without names are left out of that count.
    if (c.names) {
      EXPECT_EQ(total(records.clickCalls), 4) << records.clickCalls;
      EXPECT_EQ(total(records.postCalls), 4) << records.postCalls;
    }

    // The customer and Salesforce cannot tell the modes apart.
    EXPECT_EQ(query.clickPage.status, records.clickPage.status);
    EXPECT_EQ(query.clickPage.body, records.clickPage.body);
    EXPECT_EQ(query.postPage.status, records.postPage.status);
    EXPECT_EQ(query.postPage.body, records.postPage.body);
    EXPECT_EQ(query.afterClick, records.afterClick);
    EXPECT_EQ(query.afterPost, records.afterPost);
    // The post closes the survey, in both modes alike, as the comparison just above requires.
    EXPECT_EQ(query.afterPost["Statut__c"], "Fermé");
    ASSERT_EQ(query.messages.size(), 1u);
    ASSERT_EQ(records.messages.size(), 1u);
    EXPECT_EQ(query.messages[0]["body"], records.messages[0]["body"]);

    // The Teams message's body is itself JSON text. Its "text" field holds the HTML sent to Teams.
    const std::string text = json::parse(query.messages[0]["body"].get<std::string>())["text"];
    // Without an account, the page drops the Client entry. The message keeps the label with an
    // empty value before its line break.
    if (c.names) {
      EXPECT_TRUE(has(query.clickPage.body, "<dt>Client</dt>")) << query.clickPage.body;
    } else {
      EXPECT_FALSE(has(query.clickPage.body, "<dt>Client</dt>")) << query.clickPage.body;
      EXPECT_TRUE(has(text, "<b>Client :</b> <br>")) << text;
    }
    // Only the case with neither name checks the contact, since the case without an account is not
    // marked as lacking a contact.
    if (c.id == kNoNames) {
      EXPECT_FALSE(has(query.clickPage.body, "<dt>Contact</dt>")) << query.clickPage.body;
      EXPECT_TRUE(has(text, "<b>Contact :</b> <br>")) << text;
    }
  }
}

// One service in query mode serves every case. The sandbox is reset per case, so each case's
// counters start at zero.
TEST_F(ReadModeTest, AnIdThatIsNoSalesforceIdMakesNoCallInQueryMode) {
  struct Case {
    std::string target;  // as sent
    std::string id;      // as the log shows it
  };
  // The log shows the path after one percent-decoding: %20 becomes a space, %27 a quote, and %2527
  // becomes %27. The cases hold a quote, a space, a decoded quote, or a sixteenth character.
  const Case cases[] = {
      {"/a0W5E000000Cmd'/good", "a0W5E000000Cmd'"},
      {"/a0W'+OR+'1'='1'--/good", "a0W'+OR+'1'='1'--"},
      {"/a0W5E000%20000Cmd1/good", "a0W5E000 000Cmd1"},
      {"/a0W5E000000Cmd1%20/good", "a0W5E000000Cmd1 "},
      {"/a0W5E000000C%27d1/good", "a0W5E000000C'd1"},
      {"/a0W5E00000%2527d1/good", "a0W5E00000%27d1"},
      {"/a0W5E000000Cmd1X/good", "a0W5E000000Cmd1X"},
  };
  WorkDir dir;
  auto service = StartService(dir, modeEnv("query"));
  ASSERT_TRUE(WaitStarted(*service));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    sandbox_->Reset();
    const testsupport::HttpResult page = send("GET", c.target);
    // Status 0 means no answer arrived. Checking it apart reports the transport error, not just a
    // wrong status.
    EXPECT_NE(page.status, 0) << page.error;
    EXPECT_EQ(page.status, 200) << page.error;
    EXPECT_NE(page.body.find("<title>Questionnaire indisponible"), std::string::npos) << page.body;
    // The log line may come after the answer, so it is awaited for up to five seconds, and the id
    // must appear exactly as decoded.
    EXPECT_TRUE(service->WaitForStderr(
        "[ERROR] Salesforce returned no object with survey id " + c.id + "\n",
        std::chrono::seconds(5)))
        << service->Stderr();
    // An empty object: the id is refused before any query is sent, and no pattern was counted.
    EXPECT_EQ(restCalls(sandbox_->Counters()), json::object());
  }
  // A well-formed id still reaches the org.
  sandbox_->Reset();
  // The control case: a well-formed id costs the usual query and update. This shows that the empty
  // counts above come from the refused ids, not from a service that calls nothing.
  EXPECT_EQ(send("GET", "/a0W5E000000Cmd1/good").status, 200);
  EXPECT_EQ(restCalls(sandbox_->Counters()), (json{{kQueryCalls, 1}, {kSurveyUpdates, 1}}));
  service->Stop();
}

TEST_F(ReadModeTest, UnsetOrEmptyIsTheRecordsMode) {
  // "<unset>" is only a marker here. For it the variable is left out of the environment, while ""
  // sets it empty.
  for (const char* value : {"<unset>", ""}) {
    SCOPED_TRACE(value);
    sandbox_->Reset();
    Env env = SandboxEnv(*sandbox_);
    if (std::string(value) != "<unset>") env["SALESFORCE_READ"] = value;
    WorkDir dir;
    auto service = StartService(dir, env);
    ASSERT_TRUE(WaitStarted(*service));
    EXPECT_EQ(send("GET", "/a0W5E000000Cmd1/good").status, 200);
    const json calls = restCalls(sandbox_->Counters());
    // Records mode shows no query, and four calls for a survey whose account and contact exist.
    EXPECT_FALSE(calls.contains(kQueryCalls)) << calls;
    EXPECT_EQ(total(calls), 4) << calls;
    service->Stop();
  }
}

TEST_F(ReadModeTest, AnyOtherValueEndsTheStartInFrench) {
  // Each value differs from an accepted one by case, by a trailing space or by its word. All of
  // them must end the start.
  for (const char* value : {"Query", "soql", "record", "query ", "Composite", "composite "}) {
    SCOPED_TRACE(value);
    WorkDir dir;
    auto service = StartService(dir, modeEnv(value));
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    const std::string err = service->Stderr();
    // The French line must be the last thing in the log: the value is rejected and the process
    // ends with status 1.
    EXPECT_TRUE(
        err.ends_with("La variable d'environnement 'SALESFORCE_READ' n'accepte que 'records', "
                      "'query' ou 'composite', consultez le fichier 'env.example'\n"))
        << err;
    EXPECT_FALSE(has(err, "started and listen")) << err;
  }
  // No value reached the login: the mode is checked before the first login.
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

}  // namespace
}  // namespace servicetest
