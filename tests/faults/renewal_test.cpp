// The Salesforce session lost while the service runs: expired mid-traffic, renewals refused, the
// org unreachable for a while.

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "asio/run.hpp"
#include "faults/fixture.hpp"
#include "salesforce/session.hpp"
#include "salesforce/survey.hpp"
#include "support/log_capture.hpp"

namespace faultstest {
namespace {

using nlohmann::json;
using testsupport::Sandbox;

std::string generatedID(int n) {
  std::string digits = std::to_string(n);
  return "a0X" + std::string(12 - digits.size(), '0') + digits;
}

long loginCalls(const Sandbox& sandbox) {
  return sandbox.Counters()["requests"].value("POST /services/Soap/u", 0L);
}

const std::string kRenewed = "[salesforce] session expired, retrying with the renewed session";
const std::string kRenewalRefused =
    std::string("[ERROR] Erreur à l'authentification pour ") + Sandbox::kUser;

TEST(RenewalFaults, SessionExpiredMidTrafficIsRenewedOnceForEveryone) {
  Sandbox sandbox({.extraArgs = {"--generate", "8"}});
  Service service(ServiceEnv(sandbox.BaseURL(), sandbox.BaseURL()));
  ASSERT_TRUE(service.WaitStarted());
  ASSERT_EQ(PageOf(Click(generatedID(1), "")), Page::Form);
  const size_t mark = service.Mark();
  sandbox.Admin("POST", "expire-sessions");
  std::vector<std::future<testsupport::HttpResult>> clicks;
  for (int n = 1; n <= 8; ++n) {
    clicks.push_back(std::async(std::launch::async, [n] { return Click(generatedID(n), "bad"); }));
  }
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(generatedID(n));
    // The customer notices nothing.
    EXPECT_EQ(PageOf(clicks[n - 1].get()), Page::Form);
    EXPECT_EQ(sandbox.Record("Survey__c", generatedID(n))["Satisfaction__c"],
              "Mauvaise je ne suis pas satisfait");
  }
  // One new login serves every request that met the expired session.
  EXPECT_EQ(sandbox.Counters()["logins"], 2);
  const std::string log = service.LogSince(mark);
  EXPECT_NE(log.find(kRenewed), std::string::npos) << log;
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  // The post that follows runs on the new session.
  EXPECT_EQ(PageOf(Post(generatedID(2), "notation=9&comment=OK")), Page::Saved);
  EXPECT_EQ(sandbox.Record("Survey__c", generatedID(2))["Notation__c"], 9);
  EXPECT_EQ(sandbox.Messages().size(), 1u);
}

TEST(RenewalFaults, RefusedRenewalKeepsTheServiceUp) {
  struct Case {
    const char* what;
    json fault;
    std::string logged;
    bool refused;  // the credentials refused: a minute before the next try, else a back-off
  };
  const Case cases[] = {
      {"login refused",
       {{"status", 500},
        {"body",
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soapenv:Body><soapenv:Fault><faultcode>sf:INVALID_LOGIN</faultcode>"
         "<faultstring>INVALID_LOGIN: Invalid username</faultstring></soapenv:Fault>"
         "</soapenv:Body></soapenv:Envelope>"}},
       "[salesforce] request failed, 500",
       true},
      {"login unavailable",
       {{"status", 503},
        {"count", 1000},
        {"body", R"([{"message":"Down","errorCode":"SERVER_UNAVAILABLE"}])"}},
       "[salesforce] request failed, 503",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox sandbox;
    // Each case needs a service whose last login succeeded: a failed one is not retried at once.
    Service service(ServiceEnv(sandbox.BaseURL(), sandbox.BaseURL()));
    ASSERT_TRUE(service.WaitStarted());
    const json before = sandbox.Record("Survey__c", kOpenOrder);
    sandbox.Admin("POST", "expire-sessions");
    json fault = c.fault;
    fault["path"] = "/services/Soap";
    sandbox.Admin("POST", "fail", fault);
    const size_t mark = service.Mark();

    // The customer gets the page that tells the survey cannot be reached; no 5xx, no lost link.
    testsupport::HttpResult click = Click(kOpenOrder, "bad");
    EXPECT_EQ(click.status, 200);
    EXPECT_EQ(PageOf(click), Page::Unavailable);
    const std::string log = service.LogSince(mark);
    for (const std::string& line : std::vector<std::string>{
             c.logged, kRenewalRefused, "[salesforce] request failed, 401",
             "[ERROR] Salesforce returned no object with survey id " + std::string(kOpenOrder)}) {
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Bearer"), std::string::npos) << log;
    // A post meanwhile is not taken: nothing written, nothing announced.
    EXPECT_EQ(PageOf(Post(kOpenOrder, "comment=Perdu")), Page::Unavailable);
    EXPECT_EQ(sandbox.Record("Survey__c", kOpenOrder), before);
    EXPECT_EQ(sandbox.Messages().size(), 0u);
    // A refused renewal is not tried again within the minute; one that failed for a passing
    // reason is tried again after its back-off. The process stays up.
    if (c.refused) {
      EXPECT_EQ(loginCalls(sandbox), 2);
    }
    EXPECT_GE(loginCalls(sandbox), 2);
    EXPECT_TRUE(service.Running()) << service.Log();
  }
}

TEST(RenewalFaults, OrgUnreachableThenBack) {
  auto sandbox = std::make_unique<Sandbox>();
  const unsigned short port = sandbox->Port();
  const std::string url = sandbox->BaseURL();
  Service service(ServiceEnv(url, url));
  ASSERT_TRUE(service.WaitStarted());
  const testsupport::HttpResult first = Click(kOpenOrder, "");
  ASSERT_EQ(PageOf(first), Page::Form) << first.status << " " << first.error << "\n"
                                       << first.body << "\n"
                                       << service.Log();

  sandbox.reset();
  size_t mark = service.Mark();
  testsupport::HttpResult click = Click(kOpenOrder, "bad");
  EXPECT_EQ(click.status, 200);
  EXPECT_EQ(PageOf(click), Page::Unavailable);
  EXPECT_EQ(PageOf(Post(kOpenOrder, "comment=Perdu")), Page::Unavailable);
  std::string log = service.LogSince(mark);
  EXPECT_NE(log.find("[salesforce] http request failed,"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] Salesforce returned no object with survey id"), std::string::npos)
      << log;
  EXPECT_TRUE(service.Running()) << service.Log();

  // The org comes back on the same address, knowing nothing of the old session: the service logs
  // in again by itself at the first request.
  sandbox =
      std::make_unique<Sandbox>(Sandbox::Options{.extraArgs = {"--port", std::to_string(port)}});
  ASSERT_EQ(sandbox->BaseURL(), url);
  mark = service.Mark();
  EXPECT_EQ(PageOf(Click(kOpenOrder, "bad")), Page::Form);
  log = service.LogSince(mark);
  EXPECT_NE(log.find(kRenewed), std::string::npos) << log;
  EXPECT_NE(log.find(std::string("User ") + Sandbox::kUser + " authenticated."), std::string::npos)
      << log;
  EXPECT_EQ(sandbox->Counters()["logins"], 1);
  EXPECT_EQ(PageOf(Post(kOpenOrder, "comment=Revenu")), Page::Saved);
  const json stored = sandbox->Record("Survey__c", kOpenOrder);
  EXPECT_EQ(stored["Statut__c"], "Fermé");
  EXPECT_EQ(stored["Commentaires_du_client__c"], "Revenu");
  EXPECT_EQ(sandbox->Messages().size(), 1u);
}

// A refused renewal is tried again once LoginRetryDelay has passed: the session the service uses,
// on a clock the test moves.
TEST(RenewalFaults, RefusedRenewalRecoversAfterTheRetryDelay) {
  testsupport::LogCapture capture;
  Sandbox sandbox;
  salesforce::SalesforceSession session;
  salesforce::SalesforceSession::Clock::time_point now{};
  session.Now = [&now] { return now; };
  auto client = [&] {
    return asiorun::RunToEnd(session.LoginRunner(sandbox.BaseURL(), Sandbox::kClientID, "51.0",
                                                 Sandbox::kUser, Sandbox::kPassword,
                                                 Sandbox::kToken));
  };
  auto read = [&](const salesforce::ClientHandle& handle) {
    std::string error;
    salesforce::RequestClient request(session, handle);
    return asiorun::RunToEnd(salesforce::GetSurvey(request, kOpenOrder, &error)).has_value();
  };
  const salesforce::ClientHandle first = client();
  ASSERT_TRUE(first);
  sandbox.Admin("POST", "expire-sessions");
  // The credentials refused, as with a wrong password: a minute before the next try.
  sandbox.Admin("POST", "fail",
                {{"count", 3},
                 {"status", 500},
                 {"body",
                  "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                  "<soapenv:Body><soapenv:Fault><faultcode>sf:INVALID_LOGIN</faultcode>"
                  "<faultstring>INVALID_LOGIN: Invalid username</faultstring></soapenv:Fault>"
                  "</soapenv:Body></soapenv:Envelope>"},
                 {"path", "/services/Soap"}});

  now += std::chrono::seconds(1);
  EXPECT_FALSE(read(client()));
  EXPECT_TRUE(capture.Has(kRenewalRefused));
  EXPECT_EQ(loginCalls(sandbox), 2);
  now += salesforce::LoginRetryDelay;  // not yet strictly past the delay
  EXPECT_FALSE(read(client()));
  EXPECT_EQ(loginCalls(sandbox), 2);

  sandbox.Reset();  // the org accepts logins again (and forgets the calls so far)
  now += std::chrono::seconds(1);
  // The refused session is renewed for the request that meets it.
  EXPECT_TRUE(read(first));
  const salesforce::ClientHandle renewed = client();
  EXPECT_NE(renewed, first);
  EXPECT_TRUE(read(renewed));
  EXPECT_EQ(sandbox.Counters()["logins"], 1);
  // A request that still holds the old handle is served through the new session too.
  EXPECT_TRUE(read(first));
  EXPECT_EQ(sandbox.Counters()["logins"], 1);
}

}  // namespace
}  // namespace faultstest
