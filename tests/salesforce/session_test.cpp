#include "salesforce/session.hpp"

#include <latch>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

#include <gtest/gtest.h>

#include "asio/run.hpp"
#include "outbound/async_support.hpp"
#include "outbound/fake_server.hpp"
#include "salesforce/sf_fixture.hpp"
#include "salesforce/survey.hpp"
#include "support/eventually.hpp"
#include "support/io_thread.hpp"
#include "support/sandbox.hpp"

namespace {

using asiorun::RunToEnd;
using salesforce::ClientHandle;
using salesforce::RequestClient;
using salesforce::SalesforceSession;
using testsupport::Sandbox;
using namespace std::chrono_literals;

using sftest::kSurvey;
using sftest::kVersion;
const char* const kLoginError = "[ERROR] Erreur à l'authentification pour demo@kandomire.example\n";
const std::string kInvalidLogin =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:sf=\"urn:fault.partner.soap.sforce.com\"><soapenv:Body><soapenv:Fault>"
    "<faultcode>sf:INVALID_LOGIN</faultcode><faultstring>INVALID_LOGIN: Invalid username, "
    "password, security token; or user locked out.</faultstring></soapenv:Fault></soapenv:Body>"
    "</soapenv:Envelope>";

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

  // A request's call on the I/O thread: a renewal it starts goes on there in the background.
  ClientHandle Run() {
    ClientHandle client = io_.Run(login());
    if (client) {
      std::lock_guard lock(seenMutex_);
      seen_.push_back(client);
    }
    return client;
  }

  // Waits for the background renewal to replace `old`; the new client.
  ClientHandle Renewed(const ClientHandle& old) {
    EXPECT_TRUE(testsupport::Eventually([&] { return session_.Current() != old; }));
    return Run();
  }

  // A request that began with `client` reads the survey.
  bool Retrieve(const ClientHandle& client, const char* id = kSurvey) {
    RequestClient request(session_, client);
    return RunToEnd(request.RetrieveRecord("Survey__c", id)).has_value();
  }

  int Calls(const char* what) const { return sandbox_.Counters()["requests"].value(what, 0); }

  void Advance(SalesforceSession::Clock::duration d) { now_ = now_.load() + d; }
  int Logins() const { return sandbox_.Counters()["logins"].get<int>(); }
  int LoginCalls() const {
    nlohmann::json requests = sandbox_.Counters()["requests"];
    return requests.value("POST /services/Soap/u", 0);
  }
  // The next `count` logins answer `status` with `body`.
  void FailLogins(int count, int status, const std::string& body) const {
    sandbox_.Admin(
        "POST", "fail",
        {{"count", count}, {"status", status}, {"body", body}, {"path", "/services/Soap"}});
  }
  // The next login is refused as with a wrong password.
  void RefuseNextLogin() const { FailLogins(1, 500, kInvalidLogin); }

  sftest::LogCapture log_;
  Sandbox sandbox_;
  // Any starting point: the first call logs in whatever the clock reads.
  std::atomic<SalesforceSession::Clock::time_point> now_{SalesforceSession::Clock::time_point{}};
  SalesforceSession session_;
  std::mutex seenMutex_;
  std::vector<ClientHandle> seen_;
  testsupport::IOThread io_;  // stopped before the session goes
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
  // The renewal runs in the background: the request that found the session old keeps it.
  EXPECT_EQ(Run(), first);
  ClientHandle second = Renewed(first);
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
      got[i] = Run();
    });
  for (std::thread& thread : threads) thread.join();
  const ClientHandle second = Renewed(first);
  EXPECT_NE(second, first);
  // Each caller kept the current session, or had the new one once the renewal had ended.
  for (const ClientHandle& client : got) EXPECT_TRUE(client == first || client == second);
  EXPECT_EQ(Logins(), 2);
}

TEST_F(SessionTest, ARefusedRenewalKeepsTheClientAndIsRetriedAfterAMinute) {
  ClientHandle first = Run();
  RefuseNextLogin();
  Advance(salesforce::UpdateSessionDelay + 1s);
  EXPECT_EQ(Run(), first);
  EXPECT_TRUE(log_.WaitFor(kLoginError)) << log_.Text();
  EXPECT_EQ(LoginCalls(), 2);

  Advance(30s);
  EXPECT_EQ(Run(), first);
  Advance(salesforce::LoginRetryDelay - 30s);  // exactly a minute after the failed attempt
  EXPECT_EQ(Run(), first);
  EXPECT_EQ(LoginCalls(), 2);

  Advance(1ns);
  EXPECT_EQ(Run(), first);
  ClientHandle renewed = Renewed(first);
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

TEST_F(SessionTest, ARefusedRenewalOnAnExpiredSessionIsRetriedAfterAMinute) {
  ClientHandle first = Run();
  sandbox_.Admin("POST", "expire-sessions");
  RefuseNextLogin();
  EXPECT_FALSE(Retrieve(first));
  EXPECT_TRUE(log_.Has(kLoginError));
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

// A renewal that failed for a passing reason is tried again after a back-off shared by every
// request: 1 s, doubled at each failure in a row, at most a minute; a success starts it over.
struct PassingFailure {
  const char* name;
  int status;
  const char* body;
};

class SessionBackOffTest : public SessionTest,
                           public testing::WithParamInterface<PassingFailure> {};

TEST_P(SessionBackOffTest, APassingFailureIsRetriedAfterABackOffDoublingToAMinute) {
  ClientHandle first = Run();
  sandbox_.Admin("POST", "expire-sessions");
  FailLogins(8, GetParam().status, GetParam().body);
  EXPECT_FALSE(Retrieve(first));
  EXPECT_EQ(LoginCalls(), 2);
  for (std::chrono::seconds delay : {1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}) {
    SCOPED_TRACE(delay.count());
    const int calls = LoginCalls();
    Advance(delay);  // not yet strictly past the back-off
    EXPECT_FALSE(Retrieve(first));
    EXPECT_EQ(LoginCalls(), calls);
    Advance(1ns);
    const bool read = Retrieve(first);
    EXPECT_EQ(LoginCalls(), calls + 1);
    EXPECT_EQ(read, delay == 60s && calls == 9) << log_.Text();
  }
  EXPECT_EQ(log_.Count(kLoginError), 8);

  // A success starts the back-off over: the next passing failure costs a second.
  ClientHandle renewed = Run();
  EXPECT_NE(renewed, first);
  sandbox_.Admin("POST", "expire-sessions");
  FailLogins(1, GetParam().status, GetParam().body);
  EXPECT_FALSE(Retrieve(renewed));
  Advance(1s + 1ns);
  EXPECT_TRUE(Retrieve(renewed));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SessionBackOffTest,
    testing::Values(PassingFailure{"Unavailable", 503, "down"},
                    PassingFailure{"ServerError", 500, "<html>an error page</html>"},
                    PassingFailure{"MalformedAnswer", 200, "<x>not a login answer</x>"},
                    PassingFailure{"WrongShape", 200, "{\"sessionId\": 42}"}),
    [](const testing::TestParamInfo<PassingFailure>& info) { return info.param.name; });

// A login that throws (here its observer, as the metrics could) still ends: every waiter is
// woken, the failure counts as a passing one, and the next request past the back-off logs in.
TEST_F(SessionTest, ALoginThatThrowsWakesEveryWaiterAndTheNextRequestTriesAgain) {
  std::atomic<bool> throwing{false};
  session_.Observer = [&throwing](const salesforce::CallReport& report) {
    if (report.operation == salesforce::Operation::kLogin && throwing)
      throw std::runtime_error("observer broke\nhere");
  };
  ClientHandle first = Run();
  throwing = true;
  sandbox_.Admin("POST", "expire-sessions");
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::atomic<int> ended{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      EXPECT_FALSE(Retrieve(first));
      ++ended;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(ended, kThreads);
  EXPECT_TRUE(log_.Has("[salesforce] login failed: observer broke\\nhere\n")) << log_.Text();
  EXPECT_TRUE(log_.Has(kLoginError));

  throwing = false;
  Advance(1s + 1ns);
  EXPECT_TRUE(Retrieve(first)) << log_.Text();
  EXPECT_NE(Run(), first);
}

// A request that stops waiting for a login (its time is spent, or its coroutine is dropped with
// its context) is forgotten: the login's end wakes only those still there. Under
// AddressSanitizer, a wake-up of a waiter gone would be a use after free. The org here answers
// the renewal only once the test lets it.
TEST(SessionWaiterTest, AWaiterThatLeavesBeforeTheLoginEndsIsForgotten) {
  sftest::LogCapture log;
  std::atomic<int> logins{0};
  std::atomic<bool> loginsHeld{false};
  std::atomic<int> retrieves{0};
  std::string base;
  outboundtest::FakeServer org([&](const outboundtest::RawRequest& request) {
    if (request.requestLine.starts_with("POST /services/Soap/u/")) {
      const int login = ++logins;
      for (int i = 0; i < 3000 && login > 1 && loginsHeld; ++i) std::this_thread::sleep_for(10ms);
      return outboundtest::HttpAnswer(
          200,
          "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
          "<soapenv:Body><loginResponse><result><serverUrl>" +
              base + "/services/Soap/u/51.0</serverUrl><sessionId>S" + std::to_string(login) +
              "</sessionId></result></loginResponse></soapenv:Body></soapenv:Envelope>");
    }
    ++retrieves;
    if (request.head.find("Bearer S1\r\n") != std::string::npos)
      return outboundtest::HttpAnswer(
          401, R"([{"message":"Session expired or invalid","errorCode":"INVALID_SESSION_ID"}])");
    return outboundtest::HttpAnswer(200, R"({"Id":"a0W5E000000Cmd1"})");
  });
  base = org.URL();
  SalesforceSession session;
  testsupport::IOThread io;  // where the renewal runs, started by the first request
  const ClientHandle first =
      io.Run(session.LoginRunner(base, "survey-demo", kVersion, "u", "p", "t"));
  ASSERT_TRUE(first);
  loginsHeld = true;

  // The request that starts the renewal leaves after 300 ms; the login goes on without it.
  RequestClient hurried(session, first, SalesforceSession::Clock::now() + 300ms);
  EXPECT_FALSE(io.Run(hurried.RetrieveRecord("Survey__c", kSurvey)));
  EXPECT_EQ(logins, 2);

  // A second waiter is dropped with its context while the login is still held.
  {
    boost::asio::io_context context(1);
    bool ended = false;
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          RequestClient request(session, first);
          co_await request.RetrieveRecord("Survey__c", kSurvey);
          ended = true;
        },
        boost::asio::detached);
    ASSERT_TRUE(outboundtest::RunUntil(context, [&] { return retrieves == 2; }));
    context.run_for(200ms);
    EXPECT_FALSE(ended);
  }

  // The login ends with nobody left to wake; a later request has the new session.
  loginsHeld = false;
  EXPECT_TRUE(testsupport::Eventually([&] { return session.Current() != first; }));
  RequestClient later(session, first);
  EXPECT_TRUE(io.Run(later.RetrieveRecord("Survey__c", kSurvey))) << log.Text();
  EXPECT_EQ(logins, 2);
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
