// The survey URLs: the answers refused before anything is read, and the link click.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "support/log_capture.hpp"

namespace apptest {
namespace {

using beast_http = http::beast_http::field;

// The id of the survey these tests store with PutSurvey before requesting it; at 15 bytes it is
// the shortest id length AcceptedIDLengthsCountBytes shows being let through.
constexpr const char* kOpen = "a0X000000000101";  // 15 characters

// A path with no id gets the same plain-text 404 whatever the method, so this answer comes before
// any check of the method.
TEST_F(HandlerTest, RootHasNoSurveyID) {
  // POST and PUT are included so the test shows that even a method that would be refused later
  // still gets this answer.
  for (const char* method : {"GET", "POST", "PUT"}) {
    http::StringResponse res = Send(method, "/");
    EXPECT_EQ(res.result_int(), 404) << method;
    EXPECT_EQ(res.body(), "surveyID not found\n");
    EXPECT_EQ(res[beast_http::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  }
}

// Ids outside 15 to 18 bytes, and methods other than GET or POST, are refused with a 404 that
// points back to "/". The method check is case-sensitive, so "get" is refused. Only GET and HEAD
// get the HTML type, and only GET gets the anchor body. A good id does not save a bad method (PUT,
// DELETE), and a good choice does not save a bad id (19 bytes followed by "/bad").
TEST_F(HandlerTest, RefusalAnswerByMethodAndIDLength) {
  struct Case {
    std::string method, target;
    // htmlType says whether a text/html Content-Type is expected at all; body says whether the
    // anchor page is expected rather than an empty body.
    bool htmlType, body;
  };
  const Case cases[] = {
      {"GET", "/favicon.ico", true, true},
      {"GET", "/" + std::string(14, 'a'), true, true},
      {"GET", "/" + std::string(19, 'a') + "/bad", true, true},
      {"POST", "/" + std::string(14, 'a'), false, false},
      {"HEAD", std::string("/") + kOpen, true, false},
      {"PUT", std::string("/") + kOpen, false, false},
      {"DELETE", std::string("/") + kOpen + "/good", false, false},
      {"get", std::string("/") + kOpen, false, false},
  };
  for (const Case& c : cases) {
    http::StringResponse res = Send(c.method, c.target);
    SCOPED_TRACE(c.method + " " + c.target);
    EXPECT_EQ(res.result_int(), 404);
    EXPECT_EQ(res[beast_http::location], "/");
    // count is used because operator[] returns an empty value for a missing field, so it cannot
    // tell an absent header from an empty one.
    EXPECT_EQ(res.count(beast_http::content_type), c.htmlType ? 1u : 0u);
    if (c.htmlType) {
      EXPECT_EQ(res[beast_http::content_type], "text/html; charset=utf-8");
    }
    EXPECT_EQ(res.body(), c.body ? "<a href=\"/\">Not Found</a>.\n\n" : "");
  }
  // Zero writes show that refusal happens before any record is read or changed.
  EXPECT_EQ(Patches(), 0);
}

TEST_F(HandlerTest, AcceptedIDLengthsCountBytes) {
  // Five three-byte characters make 15 bytes; 16 to 18 pass too. Unknown ids are read and logged.
  for (std::string id :
       {std::string("€€€€€"), std::string(16, 'b'), std::string(17, 'c'), std::string(18, 'd')}) {
    // A fresh capture for each id, so Finish holds only that request's lines.
    testsupport::LogCapture log;
    http::StringResponse res = Send("GET", "/" + id);
    EXPECT_EQ(res.result_int(), 200) << id;
    // None of these ids is stored, so the answer is still 200 but the lookup failure is logged
    // with the id exactly as it was sent.
    EXPECT_NE(log.Finish().find("[ERROR] Salesforce returned no object with survey id " + id),
              std::string::npos)
        << log.Finish();
  }
}

// Only the exact lowercase "/bad" records dissatisfaction; "/BAD", "/Bad" and a bare id all count
// as satisfied.
TEST_F(HandlerTest, LinkClickRecordsTheFirstAnswer) {
  struct Case {
    std::string choice;
    bool satisfied;
  };
  const Case cases[] = {
      {"/bad", false}, {"/good", true}, {"/BAD", true}, {"/Bad", true}, {"", true}};
  for (const Case& c : cases) {
    // The survey is stored again before each case, so each click is the first answer to an open
    // survey.
    PutSurvey(kOpen, {});
    http::StringResponse res = Send("GET", std::string("/") + kOpen + c.choice);
    SCOPED_TRACE(c.choice);
    ASSERT_EQ(res.result_int(), 200);
    EXPECT_EQ(res.count(beast_http::content_type), 0u);  // the server sniffs the page
    const std::string& page = res.body();
    EXPECT_EQ(Field(page, "found"), "true");
    EXPECT_EQ(Field(page, "success"), "false");
    EXPECT_EQ(Field(page, "satisfy"), c.satisfied ? "true" : "false");
    EXPECT_EQ(Field(page, "app"), appName);
    EXPECT_EQ(Field(page, "stars"), "[10 9 8 7 6 5 4 3 2 1]");
    EXPECT_EQ(Field(page, "liste"), "5");
    EXPECT_EQ(Field(page, "customer"), "Boulangerie Martin");
    EXPECT_EQ(Field(page, "contact"), "Julie Martin");
    EXPECT_EQ(Field(page, "parent"), "500000000000001/Livraison en retard/Paul");

    // The record read back shows what the click wrote: the satisfaction text and the answered
    // flag, with the status left open.
    nlohmann::json stored = Record(kOpen);
    EXPECT_EQ(stored["Satisfaction__c"],
              c.satisfied ? "Bonne je suis satisfait" : "Mauvaise je ne suis pas satisfait");
    EXPECT_EQ(stored["Survey_repondu__c"], true);
    EXPECT_EQ(stored["Statut__c"], "Ouvert");
  }
}

// A second click on a survey that is still open is not refused: both PATCHes reach the store, and
// the later choice overwrites the first.
TEST_F(HandlerTest, SecondClickWritesAgainAndTheLaterWins) {
  PutSurvey(kOpen, {});
  EXPECT_EQ(Field(Send("GET", std::string("/") + kOpen + "/bad").body(), "found"), "true");
  EXPECT_EQ(Field(Send("GET", std::string("/") + kOpen + "/good").body(), "found"), "true");
  EXPECT_EQ(Record(kOpen)["Satisfaction__c"], "Bonne je suis satisfait");
  EXPECT_EQ(Patches(), 2);
}

// A record whose status is not open is rendered from its stored fields, with found and open both
// false. The "/good" choice is ignored, so satisfy stays at its stored false value, and nothing is
// written.
TEST_F(HandlerTest, ClosedSurveyIsShownAsStoredAndNothingIsWritten) {
  PutSurvey(kOpen, {{"Statut__c", "Fermé"},
                    {"Satisfaction__c", "Mauvaise je ne suis pas satisfait"},
                    {"Commentaires_du_client__c", "Déjà répondu"},
                    {"Notation__c", 4}});
  http::StringResponse res = Send("GET", std::string("/") + kOpen + "/good");
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "found"), "false");
  EXPECT_EQ(Field(res.body(), "id"), kOpen);
  EXPECT_EQ(Field(res.body(), "open"), "false");
  EXPECT_EQ(Field(res.body(), "satisfy"), "false");
  EXPECT_EQ(Field(res.body(), "comment"), "Déjà répondu");
  EXPECT_EQ(Field(res.body(), "notation"), "4");
  EXPECT_EQ(Patches(), 0);
}

// An unknown Type_de_survey__c leaves the survey unreadable. The page renders with an empty id and
// found false, the type is named in the error log, and no write is made.
TEST_F(HandlerTest, UnreadableSurveyIsLoggedAndTheEmptyPageShown) {
  PutSurvey(kOpen, {{"Type_de_survey__c", "commande"}});
  testsupport::LogCapture log;
  http::StringResponse res = Send("GET", std::string("/") + kOpen + "/good");
  EXPECT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "id"), "");
  EXPECT_EQ(Field(res.body(), "found"), "false");
  EXPECT_NE(log.Finish().find("[ERROR] Unknown 'Type_de_survey___c' for commande\n"),
            std::string::npos)
      << log.Finish();
  EXPECT_EQ(Patches(), 0);
}

// The store answers the PATCH with 500; the handler gives a plain-text 500 whose body is only a
// newline. Patches counts the one failed attempt.
TEST_F(HandlerTest, RefusedFirstAnswerIsAnEmpty500) {
  PutSurvey(kOpen, {});
  // Through the admin endpoint, the sandbox is set to answer PATCH requests with status 500 and a
  // body of "[]".
  sandbox_->Admin("POST", "fail", {{"status", 500}, {"method", "PATCH"}, {"body", "[]"}});
  http::StringResponse res = Send("GET", std::string("/") + kOpen + "/good");
  EXPECT_EQ(res.result_int(), 500);
  EXPECT_EQ(res.body(), "\n");
  EXPECT_EQ(res[beast_http::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(Patches(), 1);
}

// The template set is replaced by one without "base". Both GET and POST on an open survey then
// fail with a plain-text 500 whose body carries the engine's error naming that template.
TEST_F(HandlerTest, MissingPageTemplateIsA500WithTheEngineError) {
  std::string error;
  // tpl is the fixture's template set; this source parses without error, so the failure comes only
  // when "base" is looked up.
  tpl = tmpl::Set::Parse({{"other.html", R"({{define "other"}}x{{end}})"}}, error);
  ASSERT_TRUE(tpl) << error;
  PutSurvey(kOpen, {});
  for (const char* method : {"GET", "POST"}) {
    http::StringResponse res = Send(method, std::string("/") + kOpen);
    EXPECT_EQ(res.result_int(), 500) << method;
    EXPECT_NE(res.body().find("base"), std::string::npos) << res.body();
    EXPECT_EQ(res[beast_http::content_type], "text/plain; charset=utf-8");
  }
}

// With a null account the click still counts as an answer; the customer and contact names both
// render empty.
TEST_F(HandlerTest, SurveyWithoutAccountIsStillAnswerable) {
  PutSurvey(kOpen, {{"Compte__c", nullptr}, {"Contact__c", "003999999999999"}});
  http::StringResponse res = Send("GET", std::string("/") + kOpen + "/good");
  ASSERT_EQ(res.result_int(), 200);
  EXPECT_EQ(Field(res.body(), "found"), "true");
  EXPECT_EQ(Field(res.body(), "customer"), "");
  EXPECT_EQ(Field(res.body(), "contact"), "");
}

}  // namespace
}  // namespace apptest
