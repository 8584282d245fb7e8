// Signed survey links: with a key set, a link click, the page's first-answer post and a form post
// need the link's valid signature; any other gets the page of an unknown survey (404) and costs
// no Salesforce call, no write and no Teams message.

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture.hpp"
#include "links/sign_link.hpp"
#include "links/signature.hpp"
#include "metrics/samples.hpp"
#include "support/log_capture.hpp"

namespace apptest {
namespace {

const std::string kSignedSurvey = "a0X000000000301";
const std::string kKey = "the link key of the tests, thirty-two bytes or more";
const std::string kPrevious = "the key before it, also thirty-two bytes or more";

// A MAC that the library cannot compute.
std::optional<links::Digest> failingMac(std::string_view, std::string_view) {
  // Returning no digest makes every signature uncomputable; the tests pass this both to the link
  // settings and to SignLinkCommand.
  return std::nullopt;
}

// Runs each request through the handler against the sandbox org, with a link key set, so any
// request must carry that key's signature of the survey id.
class SignedLinkTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    // The key, no previous key, and the third field false, which refuses unsigned links instead of
    // letting them through as the rollout test does.
    serviceSettings.surveyLinks = {kKey, "", false};
    // The survey exists, so every refusal below is decided by the signature, not by a missing
    // record.
    PutSurvey(kSignedSurvey, nullptr);
  }
  void TearDown() override {
    // The tests change these shared settings, so they are put back to no key and no first answer
    // on view.
    serviceSettings.surveyLinks = {};
    serviceSettings.firstAnswerOnView = false;
  }

  // Every call the sandbox org was asked: logins and REST requests, the webhook's included.
  static int Calls() {
    nlohmann::json counters = sandbox_->Counters();
    int calls = counters["logins"].get<int>();
    // Each request pattern has its own count; summing them all lets one comparison catch any call
    // at all.
    for (const auto& [pattern, n] : counters["requests"].items()) calls += n.get<int>();
    return calls;
  }

  static double Metric(const std::string& series) {
    metrics_test::Samples samples = metrics_test::ParseSamples(surveyMetrics.Exposition());
    auto it = samples.find(series);
    // A series not yet exposed reads as 0, so a difference taken from it still counts from zero.
    return it == samples.end() ? 0 : it->second;
  }

  // Expects the page of an unknown survey and nothing asked of Salesforce or Teams.
  void ExpectRefused(const std::string& method, const std::string& target,
                     const std::string& body = "") {
    SCOPED_TRACE(method + " " + target + " " + body);
    // Snapshots of calls, the stored record and Teams messages, compared after the request to
    // prove it changed nothing.
    const int calls = Calls();
    const nlohmann::json stored = Record(kSignedSurvey);
    const std::size_t messages = sandbox_->Messages().size();
    // The form content type is sent only with a body, so GETs go without one.
    http::StringResponse res = Send(method, target, body, body.empty() ? "" : kForm);
    EXPECT_EQ(res.result_int(), 404);
    EXPECT_EQ(Field(res.body(), "found"), "false");
    EXPECT_EQ(Field(res.body(), "success"), "false");
    // A refusal must show neither the id nor a signature that could be reused.
    EXPECT_EQ(Field(res.body(), "id"), "");
    EXPECT_EQ(Field(res.body(), "link"), "");
    EXPECT_EQ(Calls(), calls);
    EXPECT_EQ(Record(kSignedSurvey), stored);
    EXPECT_EQ(sandbox_->Messages().size(), messages);
  }
};

TEST_F(SignedLinkTest, RequestsWithoutAValidSignatureAreRefusedBeforeSalesforce) {
  const std::string s = links::Sign(kKey, kSignedSurvey).value();
  const std::string wrong = links::Sign(kKey, "a0X000000000302").value();
  // In order: no query, an empty s, the signature minus its first character, 32 'z' characters,
  // another id's signature, a signature under a key no longer configured, a capitalised parameter
  // name and another parameter name.
  const std::string queries[] = {"",
                                 "?s=",
                                 "?s=" + s.substr(1),
                                 "?s=" + std::string(32, 'z'),
                                 "?s=" + wrong,
                                 "?s=" + links::Sign(kPrevious, kSignedSurvey).value(),
                                 "?S=" + s,
                                 "?x=" + s};
  for (const std::string& query : queries) {
    // Each query is tried on a click carrying an answer, on the bare page and on a form post.
    ExpectRefused("GET", "/" + kSignedSurvey + "/bad" + query);
    ExpectRefused("GET", "/" + kSignedSurvey + query);
    ExpectRefused("POST", "/" + kSignedSurvey + query, "comment=bonjour&satisfaction=bad");
  }
  // A signature in the body is not the link's.
  ExpectRefused("POST", "/" + kSignedSurvey, "s=" + s + "&comment=bonjour");
  // The page's first-answer post, with the first answer recorded by the page.
  serviceSettings.firstAnswerOnView = true;
  // Even with the first answer taken from the page, its post needs a valid signature.
  ExpectRefused("POST", "/" + kSignedSurvey + "/bad?s=" + wrong, "first-answer=1");
}

TEST_F(SignedLinkTest, ASignatureThatCannotBeComputedRefusesTheRequest) {
  const std::string s = links::Sign(kKey, kSignedSurvey).value();
  // The fourth field replaces the MAC, so even the correct signature, and 32 zero characters, must
  // be refused since nothing can be compared.
  serviceSettings.surveyLinks = {kKey, "", false, failingMac};
  for (const std::string& given : {s, std::string(32, '0')}) {
    ExpectRefused("GET", "/" + kSignedSurvey + "/bad?s=" + given);
    ExpectRefused("POST", "/" + kSignedSurvey + "?s=" + given, "comment=bonjour&satisfaction=bad");
  }
}

TEST_F(SignedLinkTest, SignLinkFailsWhenASignatureCannotBeComputed) {
  ::setenv("SURVEY_LINK_KEY", kKey.c_str(), 1);
  std::string first = kSignedSurvey, second = "a0X000000000302";
  // An argv-style array pointing into the two strings' buffers.
  char* const ids[] = {first.data(), second.data()};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = SignLinkCommand(ids, failingMac);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("SURVEY_LINK_KEY");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "");
  // Only the first id is reported, so the command stops at the first failure and exits with status
  // 2 without printing a link.
  EXPECT_EQ(err,
            "La signature de l'identifiant '" + kSignedSurvey + "' ne peut pas être calculée\n");
}

TEST_F(SignedLinkTest, RefusalsAreCountedByKindAndLoggedWithoutTheKey) {
  const std::string clicks = R"(survey_link_clicks_total{outcome="bad_signature"})";
  const std::string posts = R"(survey_form_posts_total{outcome="bad_signature"})";
  const double clicksBefore = Metric(clicks), postsBefore = Metric(posts);
  testsupport::LogCapture log;
  // The key is registered with the capture under its variable name; per the test's name, it must
  // not be logged.
  log.Watch("SURVEY_LINK_KEY", kKey);
  Send("GET", "/" + kSignedSurvey + "/good");
  Send("GET", "/" + kSignedSurvey + "?s=" + std::string(32, '0'));
  Send("POST", "/" + kSignedSurvey, "comment=x", kForm);
  serviceSettings.firstAnswerOnView = true;
  Send("POST", "/" + kSignedSurvey + "/good", "first-answer=1", kForm);
  // Worked count: the answer click, the all-zero signature and the first-answer post are clicks
  // (3); only the unsigned comment post is a form post (1).
  EXPECT_EQ(Metric(clicks) - clicksBefore, 3);
  EXPECT_EQ(Metric(posts) - postsBefore, 1);
  // The lines are throttled process-wide: whatever came before, each one has this form.
  const std::string text = log.Text();
  // Each occurrence is checked; when the last line has no newline, the length is huge and substr
  // stops at the end of the text.
  for (std::size_t at = text.find("[ERROR] Liens"); at != std::string::npos;
       at = text.find("[ERROR] Liens", at + 1)) {
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_TRUE(line.starts_with(
        "[ERROR] Liens de questionnaire refusés (signature absente ou invalide) : "))
        << line;
    EXPECT_TRUE(line.ends_with(" depuis la dernière ligne")) << line;
  }
}

TEST_F(SignedLinkTest, SignedLinkClickShowsTheSurveyAndKeepsItsSignature) {
  const std::string s = links::Sign(kKey, kSignedSurvey).value();
  std::string upper = s;
  // An upper-case copy: the check must accept the signature in either case, and the page still
  // hands back s itself.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& given : {s, upper}) {
    http::StringResponse res = Send("GET", "/" + kSignedSurvey + "/bad?s=" + given);
    ASSERT_EQ(res.result_int(), 200) << res.body();
    EXPECT_EQ(Field(res.body(), "found"), "true");
    EXPECT_EQ(Field(res.body(), "id"), kSignedSurvey);
    // The signature of the survey's own id, which the form posts to.
    EXPECT_EQ(Field(res.body(), "link"), s);
  }
  EXPECT_EQ(Record(kSignedSurvey)["Satisfaction__c"], "Mauvaise je ne suis pas satisfait");
  // Each of the two clicks writes the answer from the path once.
  EXPECT_EQ(Patches(), 2);
}

TEST_F(SignedLinkTest, SignedFormPostClosesTheSurvey) {
  const std::string s = links::Sign(kKey, kSignedSurvey).value();
  http::StringResponse res =
      Send("POST", "/" + kSignedSurvey + "?s=" + s, "comment=bonjour&satisfaction=bad", kForm);
  ASSERT_EQ(res.result_int(), 200) << res.body();
  EXPECT_EQ(Field(res.body(), "success"), "true");
  EXPECT_EQ(Field(res.body(), "link"), s);
  EXPECT_EQ(Record(kSignedSurvey)["Statut__c"], "Fermé");
  EXPECT_EQ(Record(kSignedSurvey)["Commentaires_du_client__c"], "bonjour");
  EXPECT_EQ(sandbox_->Messages().size(), 1u);
}

TEST_F(SignedLinkTest, SignedFirstAnswerPostIsRecorded) {
  serviceSettings.firstAnswerOnView = true;
  const std::string s = links::Sign(kKey, kSignedSurvey).value();
  http::StringResponse page = Send("GET", "/" + kSignedSurvey + "/bad?s=" + s);
  ASSERT_EQ(page.result_int(), 200);
  // With the first answer on view, showing the page writes nothing; only the post records it.
  EXPECT_EQ(Patches(), 0);
  http::StringResponse res =
      Send("POST", "/" + kSignedSurvey + "/bad?s=" + s, "first-answer=1", kForm);
  EXPECT_EQ(res.result_int(), 204) << res.body();
  EXPECT_EQ(Record(kSignedSurvey)["Satisfaction__c"], "Mauvaise je ne suis pas satisfait");
  // Recording the first answer leaves the survey open.
  EXPECT_EQ(Record(kSignedSurvey)["Statut__c"], "Ouvert");
}

TEST_F(SignedLinkTest, PreviousKeyIsAcceptedWhileTheKeyChanges) {
  // The second field is the previous key, accepted alongside the current one.
  serviceSettings.surveyLinks = {kKey, kPrevious, false};
  const std::string old = links::Sign(kPrevious, kSignedSurvey).value();
  http::StringResponse res = Send("GET", "/" + kSignedSurvey + "/good?s=" + old);
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "found"), "true");
  // The page's form is signed with the new key.
  EXPECT_EQ(Field(res.body(), "link"), links::Sign(kKey, kSignedSurvey).value());
  // A form post signed with the old key is also accepted and closes the survey.
  EXPECT_EQ(Send("POST", "/" + kSignedSurvey + "?s=" + old, "comment=ok", kForm).result_int(), 200);
  EXPECT_EQ(Record(kSignedSurvey)["Statut__c"], "Fermé");
  // Once the previous key is gone, its links are refused.
  sandbox_->Reset();
  PutSurvey(kSignedSurvey, nullptr);
  serviceSettings.surveyLinks = {kKey, "", false};
  ExpectRefused("GET", "/" + kSignedSurvey + "/good?s=" + old);
}

TEST_F(SignedLinkTest, RolloutLetsUnsignedLinksThroughButNotWrongOnes) {
  // Third field true: unsigned links are let through and counted, while wrong signatures are still
  // refused.
  serviceSettings.surveyLinks = {kKey, "", true};
  const std::string counter = "survey_unsigned_links_total";
  const double before = Metric(counter);
  testsupport::LogCapture log;
  http::StringResponse res = Send("GET", "/" + kSignedSurvey + "/bad");
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "found"), "true");
  // No signature is handed out for a link that had none.
  EXPECT_EQ(Field(res.body(), "link"), "");
  EXPECT_EQ(Patches(), 1);
  EXPECT_EQ(Metric(counter) - before, 1);
  ExpectRefused("GET", "/" + kSignedSurvey + "/good?s=" + std::string(32, 'a'));
  // An empty s counts as a wrong signature, not as a missing one, so the counter stays at 1.
  ExpectRefused("GET", "/" + kSignedSurvey + "/good?s=");
  EXPECT_EQ(Metric(counter) - before, 1);
  EXPECT_EQ(Send("POST", "/" + kSignedSurvey, "comment=ok", kForm).result_int(), 200);
  EXPECT_EQ(Record(kSignedSurvey)["Statut__c"], "Fermé");
  // The unsigned form post is let through and counted too, bringing the counter to 2.
  EXPECT_EQ(Metric(counter) - before, 2);
}

TEST_F(SignedLinkTest, WithoutAKeyLinksAreNotChecked) {
  serviceSettings.surveyLinks = {};
  // With no key, any s value is ignored and the page hands out no signature.
  http::StringResponse res = Send("GET", "/" + kSignedSurvey + "/good?s=whatever");
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "found"), "true");
  EXPECT_EQ(Field(res.body(), "link"), "");
}

}  // namespace
}  // namespace apptest
