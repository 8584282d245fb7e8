#include "salesforce/session.hpp"

#include <latch>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "asio/run.hpp"
#include "salesforce/sf_fixture.hpp"
#include "salesforce/survey.hpp"
#include "support/sandbox.hpp"

namespace {

using asiorun::RunToEnd;
using salesforce::ClientHandle;
using salesforce::RequestClient;
using salesforce::SalesforceSession;
using testsupport::Sandbox;
using namespace std::chrono_literals;

const char* const kVersion = "51.0";
const char* const kSurvey = "a0W5E000000Cmd1";

class SessionTest : public testing::Test {
 protected:
  SessionTest() {
    session_.Now = [this] { return now_.load(); };
  }

  void TearDown() override {
    const std::string text = log_.Text();
    EXPECT_EQ(text.find(Sandbox::kPassword), std::string::npos) << text;
    EXPECT_EQ(text.find(Sandbox::kToken), std::string::npos) << text;
    for (const ClientHandle& client : seen_)
      EXPECT_EQ(text.find(client->SessionID()), std::string::npos) << text;
  }

  boost::asio::awaitable<ClientHandle> login() {
    return session_.LoginRunner(sandbox_.BaseURL(), Sandbox::kClientID, kVersion, Sandbox::kUser,
                                Sandbox::kPassword, Sandbox::kToken);
  }

  ClientHandle Run() {
    ClientHandle client = RunToEnd(login());
    if (client) seen_.push_back(client);
    return client;
  }

  // A request that began with `client` reads the survey.
  bool Retrieve(const ClientHandle& client, const char* id = kSurvey) {
    RequestClient request(session_, client);
    return RunToEnd(request.RetrieveRecord("Survey__c", id)).has_value();
  }

  int Calls(const char* what) const {
    return sandbox_.Counters()["requests"].value(what, 0);
  }

  void Advance(SalesforceSession::Clock::duration d) { now_ = now_.load() + d; }
  int Logins() const { return sandbox_.Counters()["logins"].get<int>(); }
  int LoginCalls() const {
    nlohmann::json requests = sandbox_.Counters()["requests"];
    return requests.value("POST /services/Soap/u", 0);
  }
  // The next login answers 500, as an org that is down would.
  void FailNextLogin() const {
    sandbox_.Admin("POST", "fail",
                   {{"count", 1}, {"status", 500}, {"body", "down"}, {"path", "/services/Soap"}});
  }

  sftest::LogCapture log_;
  Sandbox sandbox_;
  // Any starting point: the first call logs in whatever the clock reads.
  std::atomic<SalesforceSession::Clock::time_point> now_{SalesforceSession::Clock::time_point{}};
  SalesforceSession session_;
  std::vector<ClientHandle> seen_;
};

TEST_F(SessionTest, TheFirstCallLogsInAndLaterOnesShareTheClient) {
  ClientHandle first = Run();
  ASSERT_TRUE(first);
  EXPECT_EQ(session_.Timestamp, now_.load());
  Advance(1h);
  EXPECT_EQ(Run(), first);
  EXPECT_EQ(Logins(), 1);
  EXPECT_TRUE(log_.Has("[salesforce] User demo@kandomire.example authenticated.\n"));
}

TEST_F(SessionTest, RenewsOnlyWhenStrictlyOlderThanFourHours) {
  ClientHandle first = Run();
  Advance(salesforce::UpdateSessionDelay);
  EXPECT_EQ(Run(), first);
  EXPECT_EQ(Logins(), 1);
  Advance(1ns);
  ClientHandle second = Run();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(session_.Timestamp, now_.load());
  EXPECT_EQ(Logins(), 2);
  // The old handle still works for whoever holds it.
  EXPECT_TRUE(Retrieve(first));
}

TEST_F(SessionTest, FiftyCallersDueForARenewalShareOneLogin) {
  ClientHandle first = Run();
  Advance(salesforce::UpdateSessionDelay + 1s);
  std::vector<ClientHandle> got(50);
  std::latch start(50);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      got[i] = RunToEnd(login());
    });
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(got[0]);
  EXPECT_NE(got[0], first);
  for (const ClientHandle& client : got) EXPECT_EQ(client, got[0]);
  EXPECT_EQ(Logins(), 2);
}

TEST_F(SessionTest, AFailedRenewalKeepsTheClientAndIsRetriedAfterAMinute) {
  ClientHandle first = Run();
  FailNextLogin();
  Advance(salesforce::UpdateSessionDelay + 1s);
  EXPECT_EQ(Run(), first);
  EXPECT_TRUE(log_.Has("[ERROR] Erreur à l'authentification pour demo@kandomire.example\n"))
      << log_.Text();
  EXPECT_EQ(LoginCalls(), 2);

  Advance(30s);
  EXPECT_EQ(Run(), first);
  Advance(salesforce::LoginRetryDelay - 30s);  // exactly a minute after the failed attempt
  EXPECT_EQ(Run(), first);
  EXPECT_EQ(LoginCalls(), 2);

  Advance(1ns);
  ClientHandle renewed = Run();
  EXPECT_NE(renewed, first);
  EXPECT_EQ(LoginCalls(), 3);
  EXPECT_EQ(Logins(), 2);
  // Back to the normal rhythm once a login succeeded.
  Advance(salesforce::LoginRetryDelay + 1s);
  EXPECT_EQ(Run(), renewed);
  EXPECT_EQ(LoginCalls(), 3);
}

TEST_F(SessionTest, AnExpiredSessionIsRenewedOnceForAllConcurrentRequests) {
  ClientHandle first = Run();
  ASSERT_TRUE(Retrieve(first));
  sandbox_.Admin("POST", "expire-sessions");

  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      if (Retrieve(first)) ++succeeded;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(succeeded, kThreads) << log_.Text();
  EXPECT_EQ(Logins(), 2);

  // The session now hands out the renewed client, whose updates renew an expired session too.
  ClientHandle current = Run();
  EXPECT_NE(current, first);
  EXPECT_EQ(Logins(), 2);
  salesforce::SalesforceRecord record = current->NewRecord("Survey__c");
  record.SetField("Id", kSurvey);
  record.SetField("Survey_repondu__c", true);
  sandbox_.Admin("POST", "expire-sessions");
  RequestClient request(session_, current);
  EXPECT_TRUE(RunToEnd(request.UpdateRecord(record)));
  EXPECT_EQ(Logins(), 3);
}

// Every call of a request after the renewal uses the new session: one refused call in all.
TEST_F(SessionTest, ARequestMeetsAtMostOneRefusedCall) {
  ClientHandle first = Run();
  sandbox_.Admin("POST", "reset");
  sandbox_.Admin("POST", "expire-sessions");
  RequestClient request(session_, first);
  std::string error;
  std::optional<salesforce::Survey> survey =
      RunToEnd(salesforce::GetSurvey(request, kSurvey, &error));
  ASSERT_TRUE(survey) << error;
  EXPECT_FALSE(survey->CustomerName.empty());
  ASSERT_TRUE(RunToEnd(survey->FirstUpdate(request)));
  EXPECT_EQ(Calls("GET /services/data/sobjects/Survey__c"), 2);
  EXPECT_EQ(Calls("GET /services/data/sobjects/Account"), 1);
  EXPECT_EQ(Calls("GET /services/data/sobjects/Contact"), 1);
  EXPECT_EQ(Calls("PATCH /services/data/sobjects/Survey__c"), 1);
  EXPECT_EQ(Logins(), 1);  // counted since the reset
  EXPECT_NE(&request.Current(), first.get());
}

// Requests waiting for a login in progress wait on their own thread's loop, holding no thread:
// two hundred requests on one thread meeting a stale session cause one login.
TEST_F(SessionTest, TwoHundredRequestsOnOneThreadShareOneRenewal) {
  ClientHandle first = Run();
  sandbox_.Admin("POST", "expire-sessions");
  boost::asio::io_context ioc(1);
  int succeeded = 0;
  int ended = 0;
  for (int i = 0; i < 200; ++i)
    boost::asio::co_spawn(
        ioc,
        [&]() -> boost::asio::awaitable<void> {
          RequestClient request(session_, first);
          if (co_await request.RetrieveRecord("Survey__c", kSurvey)) ++succeeded;
          // The idle connections would keep the context running for their 30 s.
          if (++ended == 200) ioc.stop();
        },
        boost::asio::detached);
  ioc.run();
  EXPECT_EQ(succeeded, 200) << log_.Text();
  EXPECT_EQ(Logins(), 2);
}

TEST_F(SessionTest, AFailedRenewalOnAnExpiredSessionIsRetriedAfterAMinute) {
  ClientHandle first = Run();
  sandbox_.Admin("POST", "expire-sessions");
  FailNextLogin();
  EXPECT_FALSE(Retrieve(first));
  EXPECT_TRUE(log_.Has("[ERROR] Erreur à l'authentification pour demo@kandomire.example\n"));
  EXPECT_TRUE(log_.Has("[salesforce] request failed, 401\n"));
  EXPECT_EQ(LoginCalls(), 2);

  EXPECT_FALSE(Retrieve(first));
  EXPECT_EQ(Run(), first);
  EXPECT_EQ(LoginCalls(), 2);

  Advance(salesforce::LoginRetryDelay + 1s);
  EXPECT_TRUE(Retrieve(first));
  EXPECT_EQ(LoginCalls(), 3);
  EXPECT_NE(Run(), first);
}

TEST_F(SessionTest, ARenewedClientIsOnlyUsedForTheRetryOfAnExpiredSession) {
  ClientHandle first = Run();
  // An unknown record is a plain failure: no login, no retry.
  EXPECT_FALSE(Retrieve(first, "a0W5E000000Nope"));
  EXPECT_EQ(LoginCalls(), 1);
  EXPECT_EQ(sandbox_.Counters()["requests"]["GET /services/data/sobjects/Survey__c"], 1);
}

using SessionDeathTest = testing::Test;

TEST_F(SessionDeathTest, AFirstLoginThatFailsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SalesforceSession session;
        RunToEnd(session.LoginRunner("http://nonexistent.invalid", "survey-demo", kVersion,
                                     "nobody@kandomire.example", "secret-password",
                                     "secret-token"));
      },
      testing::ExitedWithCode(1),
      "\\[salesforce\\] http request failed, .*\n.*Erreur à l'authentification pour "
      "nobody@kandomire.example\n$");
}

}  // namespace
