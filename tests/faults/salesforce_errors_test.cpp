// Salesforce answering 500 or 503 to the reads and the updates of a link click or a form post.

#include <gtest/gtest.h>

#include "faults/fixture.hpp"

namespace faultstest {
namespace {

using nlohmann::json;

// One sandbox and one service shared by every test of the suite, started once; SetUp resets only
// the sandbox between tests.
class SalesforceErrors : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox_ = std::make_unique<testsupport::Sandbox>();
    service_ = std::make_unique<Service>(ServiceEnv(sandbox_->BaseURL(), sandbox_->BaseURL()));
    service_->WaitStarted();
  }
  // The service is stopped before the sandbox it talks to.
  static void TearDownTestSuite() {
    service_.reset();
    sandbox_.reset();
  }
  // Clears the faults and data a previous test left in the sandbox.
  void SetUp() override { sandbox_->Reset(); }

  static std::unique_ptr<testsupport::Sandbox> sandbox_;
  static std::unique_ptr<Service> service_;
};
// Out-of-class definitions of the static members declared in the fixture.
std::unique_ptr<testsupport::Sandbox> SalesforceErrors::sandbox_;
std::unique_ptr<Service> SalesforceErrors::service_;

// A Salesforce-style error list; its message and code reappear in the expected log line of the
// first case.
const std::string kUnavailable = R"([{"message":"Try later","errorCode":"SERVER_UNAVAILABLE"}])";
// Limits the read faults to the survey object; the PATCH cases give no path.
const std::string kSurveyPath = "/services/data/v51.0/sobjects/Survey__c";

TEST_F(SalesforceErrors, ReadsAndUpdatesThatFail) {
  enum class Step { Click, Post };
  struct Case {
    const char* what;
    Step step;
    json fault;
    int status;  // what the customer gets
    Page page;
    std::vector<std::string> logged;
    bool answered;    // Survey_repondu__c afterwards
    size_t messages;  // webhook messages
  };
  const std::string unread =
      std::string("[ERROR] Salesforce returned no object with survey id ") + kOpenOrder;
  // Each case pairs one sandbox fault with what the customer, the log, the record and the webhook
  // must show afterwards.
  const Case cases[] = {
      {"survey read 503 on a click",
       Step::Click,
       {{"status", 503}, {"body", kUnavailable}, {"path", kSurveyPath}, {"method", "GET"}},
       200,
       Page::Unavailable,
       {"[salesforce] request failed, 503",
        "Error. http code: 503 Error Message:  Try later Error Code: SERVER_UNAVAILABLE", unread},
       false,
       0},
      {"survey read 500 on a post",
       Step::Post,
       {{"status", 500}, {"body", "oops"}, {"path", kSurveyPath}, {"method", "GET"}},
       200,
       Page::Unavailable,
       {"[salesforce] request failed, 500", "Failed resp.body:  oops", unread},
       false,
       0},
      {"first answer refused with 503",
       Step::Click,
       {{"status", 503}, {"body", kUnavailable}, {"method", "PATCH"}},
       500,
       Page::NotAPage,
       {"[salesforce] request failed, 503"},
       false,
       0},
      {"full update refused with 500",
       Step::Post,
       {{"status", 500}, {"body", kUnavailable}, {"method", "PATCH"}},
       200,
       Page::NotSaved,
       {"[salesforce] request failed, 500"},
       false,
       1},
      {"full update refused with 503",
       Step::Post,
       {{"status", 503}, {"body", ""}, {"method", "PATCH"}},
       200,
       Page::NotSaved,
       {"[salesforce] request failed, 503"},
       false,
       1},
      // The account's name is only shown: without it the survey goes on, nameless.
      {"account read 503 on a post",
       Step::Post,
       {{"status", 503}, {"path", "/services/data/v51.0/sobjects/Account"}},
       200,
       Page::Saved,
       {"[salesforce] request failed, 503"},
       true,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset per case: the fixture's SetUp runs once for this single test, so without it the
    // previous case's fault would still apply.
    sandbox_->Reset();
    // Taken after the reset, so cases that must write nothing compare against the untouched
    // record.
    const json before = sandbox_->Record("Survey__c", kOpenOrder);
    sandbox_->Admin("POST", "fail", c.fault);
    const size_t mark = service_->Mark();
    // A click answers "bad" only; a post sends a full form whose "Trop lent" comment is what a
    // NotSaved page must give back.
    testsupport::HttpResult answer = c.step == Step::Click
                                         ? Click(kOpenOrder, "bad")
                                         : Post(kOpenOrder,
                                                "satisfaction=bad&comment=Trop+lent"
                                                "&delais-livraison=Pas+du+tout+satisfait");
    // What the customer sees.
    EXPECT_EQ(answer.status, c.status) << answer.error;
    EXPECT_EQ(PageOf(answer), c.page);
    // A 500 answer carries only a newline as its body.
    if (c.status == 500) {
      EXPECT_EQ(answer.body, "\n");
    }
    if (c.page == Page::NotSaved) {
      // The answers come back in the form, to be sent again.
      EXPECT_NE(answer.body.find("Trop lent"), std::string::npos);
    }
    // What is logged: the log is read from the service's pipe, which may lag behind the answer.
    for (const std::string& line : c.logged)
      EXPECT_TRUE(service_->WaitLogged(mark, line)) << service_->LogSince(mark);
    const std::string log = service_->LogSince(mark);
    // The session token never appears in the log, whatever the failure.
    EXPECT_EQ(log.find("Bearer"), std::string::npos) << log;
    // What Salesforce holds.
    const json after = sandbox_->Record("Survey__c", kOpenOrder);
    // Only the account read case writes the answers; every other case must leave the record
    // exactly as it was.
    EXPECT_EQ(after["Survey_repondu__c"], c.answered);
    if (c.answered) {
      EXPECT_EQ(after["Statut__c"], "Fermé");
      EXPECT_EQ(after["Commentaires_du_client__c"], "Trop lent");
    } else {
      EXPECT_EQ(after, before);
    }
    // Both refused full updates still expect one webhook message, as does the account read case.
    EXPECT_EQ(sandbox_->Messages().size(), c.messages);
    // Each fault leaves the process running.
    EXPECT_TRUE(service_->Running());
  }
  // Once Salesforce answers again, the same survey goes through.
  sandbox_->Reset();
  // With no fault left, a click shows the form and the post saves and closes the survey.
  EXPECT_EQ(PageOf(Click(kOpenOrder, "bad")), Page::Form);
  EXPECT_EQ(PageOf(Post(kOpenOrder, "comment=Enfin")), Page::Saved);
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder)["Statut__c"], "Fermé");
}

}  // namespace
}  // namespace faultstest
