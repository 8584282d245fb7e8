// The OAuth 2.0 client-credentials login: the form sent to the token endpoint, the reading of its
// answers, and the session that logs in and renews through it.

#include <latch>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "outbound/fake_server.hpp"
#include "salesforce/client.hpp"
#include "salesforce/oauth.hpp"
#include "salesforce/session.hpp"
#include "salesforce/sf_fixture.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/sandbox.hpp"

namespace {

using salesforce::AuthFlow;
using salesforce::AuthSettings;
using salesforce::ClientHandle;
using salesforce::SalesforceClient;
using salesforce::SalesforceSession;
using testsupport::Sandbox;
using namespace std::chrono_literals;

using sftest::kSurvey;
using sftest::kVersion;

// ---- The form and the answers -----------------------------------------------------------------

TEST(OAuthFormTest, EncodesEveryByteButTheUnreservedOnes) {
  EXPECT_EQ(salesforce::oauth::FormEncode({{"a b", "x&y=z+%/?#é~-._"}, {"", ""}, {"k", "v"}}),
            "a%20b=x%26y%3Dz%2B%25%2F%3F%23%C3%A9~-._&=&k=v");
  EXPECT_EQ(salesforce::oauth::TokenRequestBody("survey-demo", "s3cr&t"),
            "grant_type=client_credentials&client_id=survey-demo&client_secret=s3cr%26t");
}

TEST(OAuthAnswerTest, OnlyAnObjectWithBothTextsIsAToken) {
  std::optional<salesforce::oauth::TokenAnswer> good = salesforce::oauth::ReadTokenAnswer(
      R"({"access_token":"00D!tok","instance_url":"https://org.example","token_type":"Bearer"})");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->accessToken, "00D!tok");
  EXPECT_EQ(good->instanceURL, "https://org.example");

  const char* const bad[] = {
      "",
      "not json",
      "[]",
      R"({"access_token":"t"})",
      R"({"instance_url":"https://org.example"})",
      R"({"access_token":"","instance_url":"https://org.example"})",
      R"({"access_token":"t","instance_url":""})",
      R"({"access_token":42,"instance_url":"https://org.example"})",
      R"({"access_token":"t","instance_url":["https://org.example"]})",
  };
  for (const char* body : bad) EXPECT_FALSE(salesforce::oauth::ReadTokenAnswer(body)) << body;

  std::optional<salesforce::oauth::TokenError> error = salesforce::oauth::ReadTokenError(
      R"({"error":"invalid_client","error_description":"Invalid client credentials"})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error, "invalid_client");
  EXPECT_EQ(error->description, "Invalid client credentials");
  EXPECT_FALSE(salesforce::oauth::ReadTokenError(R"({"error_description":"x"})"));
  EXPECT_FALSE(salesforce::oauth::ReadTokenError("<html>down</html>"));
}

// ---- Against a fake token endpoint ------------------------------------------------------------

class FakeTokenTest : public testing::Test {
 protected:
  void TearDown() override {
    const std::string text = log_.Text();
    for (const char* secret : {kSecret, "s%26cr%3Dt", kToken})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }

  static constexpr const char* kSecret = "s&cr=t";
  static constexpr const char* kToken = "00DFAKE!oauth-token";
  sftest::LogCapture log_;
};

TEST_F(FakeTokenTest, PostsTheFormToTheTokenEndpointOfTheBaseURL) {
  outboundtest::FakeServer server([](const outboundtest::RawRequest&) {
    return outboundtest::HttpAnswer(
        200, std::string(R"({"access_token":")") + kToken +
                 R"(","instance_url":"https://org.example:8443/some/path?q=1"})");
  });
  sftest::SyncClient client(server.URL() + "/", "survey demo", kVersion);
  ASSERT_TRUE(client.ClientCredentialsLogin(kSecret));
  EXPECT_EQ(client.SessionID(), kToken);
  EXPECT_EQ(client.InstanceURL(), "https://org.example:8443");

  std::vector<outboundtest::RawRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "POST /services/oauth2/token HTTP/1.1");
  EXPECT_NE(requests[0].head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
            std::string::npos)
      << requests[0].head;
  EXPECT_EQ(requests[0].body,
            "grant_type=client_credentials&client_id=survey%20demo&client_secret=s%26cr%3Dt");
  EXPECT_TRUE(log_.Has("[salesforce] Client survey demo authenticated.\n")) << log_.Text();
}

TEST_F(FakeTokenTest, AnswersThatAreNotATokenFailTheLogin) {
  struct Case {
    int status;
    std::string body;
    std::string logged;  // a line part the failure must log
  };
  const std::string token = std::string(R"("access_token":")") + kToken + "\"";
  const Case cases[] = {
      {200, "not json", "token answer without an access token or a usable instance URL"},
      {200, "{" + token + "}", "token answer without"},
      {200, "{" + token + R"(,"instance_url":"ftp://org.example"})", "token answer without"},
      {200, "{" + token + R"(,"instance_url":"org.example"})", "token answer without"},
      {200, R"({"access_token":"","instance_url":"https://org.example"})", "token answer without"},
      // A refused answer is shown, unless it holds a token or the secret.
      {201, "{" + token + R"(,"instance_url":"https://org.example"})", "request failed, 201\n"},
      {400, R"({"error":"invalid_grant","error_description":"no client credentials user enabled"})",
       "[salesforce] OAuth error: invalid_grant no client credentials user enabled\n"},
      {503, "<html>maintenance</html>", "[salesforce] Failed resp.body:  <html>maintenance"},
      {500, "echo grant_type=client_credentials&client_id=c&client_secret=s%26cr%3Dt",
       "[salesforce] request failed, 500\n"},
      {502, std::string("bad gateway for ") + kSecret, "[salesforce] request failed, 502\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    outboundtest::FakeServer server([&c](const outboundtest::RawRequest&) {
      return outboundtest::HttpAnswer(c.status, c.body);
    });
    sftest::SyncClient client(server.URL(), "c", kVersion);
    EXPECT_FALSE(client.ClientCredentialsLogin(kSecret));
    EXPECT_EQ(client.SessionID(), "");
    EXPECT_EQ(client.InstanceURL(), "");
    EXPECT_TRUE(log_.Has(c.logged)) << log_.Text();
  }
  EXPECT_FALSE(log_.Has("authenticated."));
}

// ---- Against the sandbox org ------------------------------------------------------------------

class ClientCredentialsTest : public testing::Test {
 protected:
  ClientCredentialsTest() {
    session_.Now = [this] { return now_.load(); };
  }

  void TearDown() override {
    const std::string text = log_.Text();
    EXPECT_EQ(text.find(Sandbox::kClientSecret), std::string::npos) << text;
    for (const std::string& token : tokens_) EXPECT_EQ(text.find(token), std::string::npos) << text;
  }

  // A request's call on the I/O thread, where a renewal it starts goes on in the background.
  ClientHandle Run() {
    ClientHandle client = io_.Run(session_.LoginRunner(
        sandbox_.BaseURL(), Sandbox::kClientID, kVersion, "", "", "",
        AuthSettings{AuthFlow::ClientCredentials, Sandbox::kClientSecret, nullptr, ""}));
    std::lock_guard lock(tokensMutex_);
    if (client) tokens_.push_back(client->SessionID());
    return client;
  }

  void Advance(SalesforceSession::Clock::duration d) { now_ = now_.load() + d; }
  // A request that began with `client` reads the survey.
  bool Retrieve(const ClientHandle& client) {
    salesforce::RequestClient request(session_, client);
    return asiorun::RunToEnd(request.RetrieveRecord("Survey__c", kSurvey)).has_value();
  }
  int Calls(const char* pattern) const { return sandbox_.Counters()["requests"].value(pattern, 0); }
  int TokenCalls() const { return Calls("POST /services/oauth2/token"); }

  sftest::LogCapture log_;
  Sandbox sandbox_;
  std::atomic<SalesforceSession::Clock::time_point> now_{SalesforceSession::Clock::time_point{}};
  SalesforceSession session_;
  std::mutex tokensMutex_;  // Run() is called from several threads at once
  std::vector<std::string> tokens_;
  testsupport::IOThread io_;  // stopped before the session goes
};

TEST_F(ClientCredentialsTest, LogsInAndServesTheRESTCalls) {
  for (const std::string& base : {sandbox_.BaseURL(), sandbox_.BaseURL() + "/"}) {
    sftest::SyncClient client(base, Sandbox::kClientID, kVersion);
    ASSERT_TRUE(client.ClientCredentialsLogin(Sandbox::kClientSecret));
    tokens_.push_back(client.SessionID());
    EXPECT_EQ(client.InstanceURL(), sandbox_.BaseURL());
    std::optional<salesforce::SalesforceRecord> survey =
        client.RetrieveRecord("Survey__c", kSurvey);
    ASSERT_TRUE(survey);
    EXPECT_EQ(survey->TextField("Type_de_survey__c"), "Commande");
  }
  EXPECT_NE(tokens_[0], tokens_[1]);
  EXPECT_EQ(sandbox_.Counters()["logins"], 2);
  EXPECT_EQ(Calls("POST /services/Soap/u"), 0);
  EXPECT_EQ(log_.Count("[salesforce] Client survey-demo authenticated.\n"), 2);
}

TEST_F(ClientCredentialsTest, AWrongSecretOrClientIDIsRefusedAsInvalidClient) {
  struct Case {
    const char *clientID, *secret;
  };
  const Case cases[] = {
      {Sandbox::kClientID, "wrong-secret"},
      {Sandbox::kClientID, ""},
      {"someone-else", Sandbox::kClientSecret},
  };
  for (const Case& c : cases) {
    sftest::SyncClient client(sandbox_.BaseURL(), c.clientID, kVersion);
    EXPECT_FALSE(client.ClientCredentialsLogin(c.secret)) << c.clientID << " " << c.secret;
    EXPECT_EQ(client.SessionID(), "");
  }
  EXPECT_EQ(sandbox_.Counters()["logins"], 0);
  EXPECT_EQ(sandbox_.Counters()["loginFailures"], 3);
  EXPECT_EQ(log_.Count("[salesforce] request failed, 400\n"), 3);
  EXPECT_EQ(log_.Count("[salesforce] OAuth error: invalid_client Invalid client credentials\n"), 3)
      << log_.Text();
  EXPECT_FALSE(log_.Has("wrong-secret"));
}

TEST_F(ClientCredentialsTest, TheSessionRenewsThroughTheSameFlowAfterFourHours) {
  ClientHandle first = Run();
  ASSERT_TRUE(first);
  Advance(salesforce::UpdateSessionDelay);
  EXPECT_EQ(Run(), first);
  Advance(1ns);
  EXPECT_EQ(Run(), first);  // renewed in the background
  ASSERT_TRUE(testsupport::Eventually([&] { return session_.Current() != first; }));
  ClientHandle second = Run();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(Retrieve(second));
  EXPECT_EQ(TokenCalls(), 2) << log_.Text();
  EXPECT_EQ(Calls("POST /services/Soap/u"), 0);
  EXPECT_EQ(log_.Count("[salesforce] Client survey-demo authenticated.\n"), 2);
}

TEST_F(ClientCredentialsTest, AnExpiredSessionIsRenewedThroughTheSameFlow) {
  ClientHandle first = Run();
  ASSERT_TRUE(first);
  sandbox_.Admin("POST", "expire-sessions");
  EXPECT_TRUE(Retrieve(first)) << log_.Text();
  ClientHandle current = Run();
  EXPECT_NE(current, first);
  tokens_.push_back(current->SessionID());

  // The renewed client renews its own expired session too, on an update.
  salesforce::SalesforceRecord record = current->NewRecord("Survey__c");
  record.SetField("Id", kSurvey);
  record.SetField("Survey_repondu__c", true);
  sandbox_.Admin("POST", "expire-sessions");
  salesforce::RequestClient request(session_, current);
  EXPECT_TRUE(asiorun::RunToEnd(request.UpdateRecord(record)));
  tokens_.push_back(Run()->SessionID());
  EXPECT_EQ(TokenCalls(), 3);
  EXPECT_EQ(Calls("POST /services/Soap/u"), 0);
}

TEST_F(ClientCredentialsTest, AFailedRenewalIsLoggedWithTheClientID) {
  ClientHandle first = Run();
  sandbox_.Admin("POST", "fail",
                 {{"count", 1},
                  {"status", 400},
                  {"body", R"({"error":"invalid_client","error_description":"x"})"},
                  {"path", "/services/oauth2"}});
  Advance(salesforce::UpdateSessionDelay + 1s);
  EXPECT_EQ(Run(), first);
  EXPECT_TRUE(log_.WaitFor("[ERROR] Erreur à l'authentification pour survey-demo\n"))
      << log_.Text();
  // The client itself was refused: no new login within the minute.
  Advance(salesforce::LoginRetryDelay);
  EXPECT_EQ(Run(), first);
  EXPECT_EQ(TokenCalls(), 2);
}

TEST_F(ClientCredentialsTest, ManyCallersAtTheFirstLoginShareOneLogin) {
  constexpr int kThreads = 32;
  std::vector<ClientHandle> got(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = Run();
    });
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(got[0]);
  for (const ClientHandle& client : got) EXPECT_EQ(client, got[0]);
  EXPECT_EQ(TokenCalls(), 1);
}

using ClientCredentialsDeathTest = testing::Test;

TEST_F(ClientCredentialsDeathTest, AFirstLoginThatFailsEndsTheProcessNamingTheClient) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        outboundtest::FakeServer server([](const outboundtest::RawRequest&) {
          return outboundtest::HttpAnswer(
              400,
              R"({"error":"invalid_client","error_description":"Invalid client credentials"})");
        });
        SalesforceSession session;
        asiorun::RunToEnd(session.LoginRunner(
            server.URL(), "survey-demo", kVersion, "nobody@kandomire.example", "", "",
            AuthSettings{AuthFlow::ClientCredentials, "top-secret", nullptr, ""}));
      },
      testing::ExitedWithCode(1),
      "\\[salesforce\\] OAuth error: invalid_client Invalid client credentials\n"
      ".*Erreur à l'authentification pour survey-demo\n");
}

}  // namespace
