// The real service over HTTP: the route table, static files and the survey URLs.

#include <gtest/gtest.h>

#include "support/service.hpp"
#include "support/http_client.hpp"

namespace servicetest {
namespace {

// Runs one service against one sandbox for the whole suite and checks the route table, static
// files and the survey GET and form POST. SetUpTestSuite builds the sandbox, then the work
// directory, then the service, and TearDownTestSuite drops them in the reverse order. SetUp resets
// the sandbox before each test, so records and messages from one test do not reach the next. Get
// sends a bodyless request with any method to the local service.
class ServiceHttpTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sandbox_ = std::make_unique<testsupport::Sandbox>();
    dir_ = std::make_unique<WorkDir>();
    service_ = StartService(*dir_, SandboxEnv(*sandbox_));
    // The result is unchecked: if the service fails to start, that shows up as failed requests in
    // each test.
    WaitStarted(*service_);
  }
  static void TearDownTestSuite() {
    // Service first, so it stops while its work directory and sandbox still exist.
    service_.reset();
    dir_.reset();
    sandbox_.reset();
  }
  void SetUp() override { sandbox_->Reset(); }

  static testsupport::HttpResult Get(const std::string& target, const std::string& method = "GET") {
    return testsupport::Fetch(method, kLocal + target);
  }

  static std::unique_ptr<testsupport::Sandbox> sandbox_;
  static std::unique_ptr<WorkDir> dir_;
  static Service service_;
};
std::unique_ptr<testsupport::Sandbox> ServiceHttpTest::sandbox_;
std::unique_ptr<WorkDir> ServiceHttpTest::dir_;
Service ServiceHttpTest::service_;

TEST_F(ServiceHttpTest, RouteTable) {
  struct Case {
    std::string method, target;
    int status;
    std::string location, body;
  };
  // An empty location expects no Location value. Some 404 rows still carry Location /. The 301
  // rows show doubled slashes, . and .. being cleaned while the query string ?k=v is kept.
  const Case cases[] = {
      {"GET", "/", 404, "", "surveyID not found\n"},
      {"GET", "/favicon.ico", 404, "/", "<a href=\"/\">Not Found</a>.\n\n"},
      {"GET", "/public", 404, "/", "<a href=\"/\">Not Found</a>.\n\n"},
      {"GET", "/a/b/c", 404, "", "404 page not found\n"},
      {"GET", "/a0W5E000000Fer3/", 404, "", "404 page not found\n"},
      {"GET", "//a0W5E000000Fer3", 301, "/a0W5E000000Fer3", ""},
      {"GET", "/x/./a0W5E000000Fer3/../a0W5E000000Fer3?k=v", 301, "/x/a0W5E000000Fer3?k=v", ""},
      {"PUT", "/a0W5E000000Fer3", 404, "/", ""},
      {"DELETE", "/a0W5E000000Fer3/bad", 404, "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    testsupport::HttpResult res = Get(c.target, c.method);
    EXPECT_EQ(res.status, c.status) << res.error;
    EXPECT_EQ(res.Header("Location"), c.location);
    EXPECT_EQ(res.body, c.body);
  }
}

TEST_F(ServiceHttpTest, StaticFilesComeFromPublic) {
  testsupport::HttpResult css = Get("/public/style.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_EQ(css.Header("Content-Type"), "text/css; charset=utf-8");
  EXPECT_FALSE(css.body.empty());
  EXPECT_EQ(Get("/public/missing.css").status, 404);
  // Encoded dots are cleaned like plain ones: the answer leaves public/ only as a redirect.
  testsupport::HttpResult up = Get("/public/%2e%2e/templates/base.html");
  EXPECT_EQ(up.status, 301);
  EXPECT_EQ(up.Header("Location"), "/templates/base.html");
}

TEST_F(ServiceHttpTest, LinkClickShowsThePageAsHtml) {
  testsupport::HttpResult page = Get("/a0W5E000000Req2UAC/bad");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<form"), std::string::npos);
  EXPECT_NE(page.body.find("action=\"/a0W5E000000Req2UAC\""), std::string::npos);
  // The link's choice is already on the record after the GET alone, before any form post.
  EXPECT_EQ(sandbox_->Record("Survey__c", "a0W5E000000Req2UAC")["Satisfaction__c"],
            "Mauvaise je ne suis pas satisfait");
}

TEST_F(ServiceHttpTest, FormPostClosesTheSurveyAndTellsTheChannel) {
  testsupport::HttpResult page = testsupport::Fetch(
      "POST", kLocal + "/a0W5E000000Cmd1", {{"Content-Type", "application/x-www-form-urlencoded"}},
      "satisfaction=good&recommand=on&comment=Parfait&delais-livraison=Neutre");
  ASSERT_EQ(page.status, 200) << page.body;
  // The survey is closed, and delais-livraison and comment land in their own fields.
  nlohmann::json stored = sandbox_->Record("Survey__c", "a0W5E000000Cmd1");
  EXPECT_EQ(stored["Statut__c"], "Fermé");
  EXPECT_EQ(stored["Delais_de_livraison_commande__c"], "Neutre");
  EXPECT_EQ(stored["Commentaires_du_client__c"], "Parfait");
  // Exactly one channel message for the post, and it carries the comment.
  ASSERT_EQ(sandbox_->Messages().size(), 1u);
  EXPECT_NE(sandbox_->Messages()[0]["body"].get<std::string>().find("Parfait"), std::string::npos);
}

}  // namespace
}  // namespace servicetest
