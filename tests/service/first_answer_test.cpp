// FIRST_ANSWER: who records the first answer of a survey link. "on-click" (the default) records it
// on the link's GET; "on-view" only shows the page, which posts "first-answer=1" once a person is
// there, so that a mail gateway that fetches the link records nothing.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "service_checks.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

// Drives the service in each FIRST_ANSWER mode against the sandbox. Each request is judged three
// ways: by its HTTP answer, by the PATCH count and the stored Survey__c record, and by the
// sandbox's channel messages. Each test first calls start() for its own service and only then
// sends requests. The on-view tests depend on two contrasts: a closed survey must stay untouched,
// and a body holding only the first-answer field must be treated differently from a full form
// body.
const std::string kClosedOrder = "a0W5E000000Fer3";
const std::string kNotSatisfied = "Mauvaise je ne suis pas satisfait";
const std::string kSatisfied = "Bonne je suis satisfait";
// The on-view cases expect this tag exactly when the page has its form. The on-click page and the
// thank-you page must not carry it.
const std::string kScriptTag = R"(<script src="/public/first-answer.js" defer></script>)";
// Compared as a substring of stderr when FIRST_ANSWER holds anything other than the two accepted
// values.
const std::string kBadValue =
    "La variable d'environnement 'FIRST_ANSWER' n'accepte que 'on-click' ou 'on-view', consultez "
    "le fichier 'env.example'";

// Sent with every post() so that the body reads as urlencoded form fields.
const testsupport::Headers kFormType = {{"Content-Type", "application/x-www-form-urlencoded"}};

class FirstAnswerTest : public SandboxSuite {
 protected:
  // The service with FIRST_ANSWER set to `mode`, or unset; started and listening.
  Service start(const std::optional<std::string>& mode) {
    Env env = SandboxEnv(*sandbox_);
    // An empty optional leaves FIRST_ANSWER out of the environment altogether, which is not the
    // same as setting it to the empty string; OnClickOrUnsetRecordsTheLinkAtOnce covers both.
    if (mode) env["FIRST_ANSWER"] = *mode;
    Service service = StartService(dir_, env);
    // EXPECT rather than ASSERT: a failed start marks the test failed but still returns the
    // service, so the later checks also run and report.
    EXPECT_TRUE(WaitStarted(*service));
    return service;
  }

  static long patches() {
    // Counts PATCH requests on the Survey__c sobject path, or 0 when none was seen. The count is
    // cumulative over requests, so the first-answer post test compares it with a running total.
    return sandbox_->Counters()["requests"].value("PATCH /services/data/sobjects/Survey__c", 0L);
  }
  static nlohmann::json stored(const std::string& id) { return sandbox_->Record("Survey__c", id); }

  static testsupport::HttpResult post(const std::string& target, const std::string& body) {
    return testsupport::Fetch("POST", kLocal + target, kFormType, body);
  }

  WorkDir dir_;
};

TEST_F(FirstAnswerTest, OnViewLinkOnlyShowsThePage) {
  auto service = start("on-view");
  struct Case {
    std::string id, choice;  // no choice: the link /{id}
    bool open;               // the page comes with its form and the script
    std::string picked;      // the satisfaction radio shown checked on an open survey
  };
  const Case cases[] = {
      {kOpenOrder, "/bad", true, "bad"},
      {kOpenOrder, "/good", true, "good"},
      {kOpenRequest, "", true, "good"},
      {kClosedOrder, "/bad", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + c.choice);
    // Taken before the GET, so the check after it shows the view left the whole record unchanged,
    // not only its satisfaction.
    const nlohmann::json before = stored(c.id);
    testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/" + c.id + c.choice);
    ASSERT_EQ(page.status, 200) << page.error << page.body;
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(has(page.body, "<form"), c.open) << page.body;
    EXPECT_EQ(has(page.body, kScriptTag), c.open) << page.body;
    if (c.open) {
      EXPECT_TRUE(has(page.body, R"(name="satisfaction" value=")" + c.picked + R"(" checked)"))
          << page.body;
    }
    // Zero after every case, closed survey included: an on-view GET writes nothing whatever choice
    // the link carries.
    EXPECT_EQ(patches(), 0);
    EXPECT_EQ(stored(c.id), before);
  }
  EXPECT_TRUE(sandbox_->Messages().empty());
}

TEST_F(FirstAnswerTest, OnViewFirstAnswerPostRecordsTheLinksChoice) {
  auto service = start("on-view");
  struct Case {
    std::string id, target, satisfaction;
  };
  const Case cases[] = {
      {kOpenOrder, "/" + kOpenOrder + "/bad", kNotSatisfied},
      {kOpenRequest, "/" + kOpenRequest, kSatisfied},
  };
  // Each case's post adds exactly one PATCH, so after the second case patches() must be 2.
  long written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    // A lone first-answer field records the link's choice (/bad gives kNotSatisfied, no suffix
    // gives kSatisfied) without closing the survey, hence 204 and Statut__c still Ouvert.
    testsupport::HttpResult res = post(c.target, "first-answer=1");
    EXPECT_EQ(res.status, 204) << res.error << res.body;
    EXPECT_EQ(res.body, "");
    EXPECT_EQ(patches(), ++written);
    const nlohmann::json record = stored(c.id);
    EXPECT_EQ(record["Satisfaction__c"], c.satisfaction);
    EXPECT_EQ(record["Statut__c"], "Ouvert");
  }
  // The page shows it still open, and nothing went to the channel.
  testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/" + kOpenOrder + "/bad");
  EXPECT_TRUE(has(page.body, "<form")) << page.body;
  EXPECT_TRUE(sandbox_->Messages().empty());
}

TEST_F(FirstAnswerTest, OnViewFirstAnswerPostOnAClosedSurveyWritesNothing) {
  auto service = start("on-view");
  // A closed survey also answers 204, so the status cannot show it was ignored; the unchanged
  // snapshot and zero PATCHes do.
  const nlohmann::json before = stored(kClosedOrder);
  testsupport::HttpResult res = post("/" + kClosedOrder + "/bad", "first-answer=1");
  EXPECT_EQ(res.status, 204) << res.error << res.body;
  EXPECT_EQ(res.body, "");
  EXPECT_EQ(patches(), 0);
  EXPECT_EQ(stored(kClosedOrder), before);
  EXPECT_TRUE(sandbox_->Messages().empty());
}

TEST_F(FirstAnswerTest, OnViewFormPostClosesTheSurveyAndTellsTheChannel) {
  auto service = start("on-view");
  // A body with more than the first-answer field is the form.
  for (const std::string body : {"satisfaction=bad&recommand=on&comment=Parfait",
                                 "first-answer=1&satisfaction=bad&comment=Parfait"}) {
    SCOPED_TRACE(body);
    // Reset before each body so the single-message check counts only this post. The link says good
    // while the body says bad, and the record ends with kNotSatisfied, so the body's satisfaction
    // wins.
    sandbox_->Reset();
    testsupport::HttpResult page = post("/" + kOpenOrder + "/good", body);
    ASSERT_EQ(page.status, 200) << page.error << page.body;
    EXPECT_TRUE(has(page.body, "Merci pour vos réponses")) << page.body;
    EXPECT_FALSE(has(page.body, kScriptTag)) << page.body;
    const nlohmann::json record = stored(kOpenOrder);
    EXPECT_EQ(record["Statut__c"], "Fermé");
    EXPECT_EQ(record["Satisfaction__c"], kNotSatisfied);
    EXPECT_EQ(record["Commentaires_du_client__c"], "Parfait");
    const nlohmann::json messages = sandbox_->Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(has(messages[0]["body"].get<std::string>(), "Parfait"));
  }
}

TEST_F(FirstAnswerTest, OnClickOrUnsetRecordsTheLinkAtOnce) {
  // Unset, empty and on-click must behave alike; each mode gets a reset sandbox and a fresh
  // service, stopped before the next mode starts.
  for (const std::optional<std::string>& mode :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("on-click")}) {
    SCOPED_TRACE(mode.value_or("<unset>"));
    sandbox_->Reset();
    auto service = start(mode);
    testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/" + kOpenOrder + "/bad");
    ASSERT_EQ(page.status, 200) << page.error << page.body;
    EXPECT_TRUE(has(page.body, "<form")) << page.body;
    EXPECT_FALSE(has(page.body, kScriptTag)) << page.body;
    // Exactly one PATCH from the GET alone: in this mode fetching the link records its choice.
    EXPECT_EQ(patches(), 1);
    EXPECT_EQ(stored(kOpenOrder)["Satisfaction__c"], kNotSatisfied);
    // Here "first-answer=1" is no more than a form without answers: it closes the survey.
    testsupport::HttpResult form = post("/" + kOpenOrder + "/bad", "first-answer=1");
    EXPECT_EQ(form.status, 200) << form.error << form.body;
    EXPECT_EQ(stored(kOpenOrder)["Statut__c"], "Fermé");
    EXPECT_EQ(sandbox_->Messages().size(), 1u);
    service->Stop();
  }
}

TEST_F(FirstAnswerTest, AnyOtherValueEndsStartUpInFrench) {
  for (const std::string value : {"on-View", "onview", "on-view ", "on_click", "both"}) {
    SCOPED_TRACE(value);
    Env env = SandboxEnv(*sandbox_);
    env["FIRST_ANSWER"] = value;
    auto service = StartService(dir_, env);
    // Exit status 1 for variants of case, trailing space, separator and unknown words, so only the
    // exact spellings are accepted.
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    EXPECT_TRUE(service->WaitForStderr(kBadValue, std::chrono::seconds(5))) << service->Stderr();
  }
  // No login at all: the value is rejected before the service reaches the sandbox.
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

}  // namespace
}  // namespace servicetest
