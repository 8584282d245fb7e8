// Salesforce slower than the service's write time-out: the browser gets no page, yet the answers
// are saved and the channel told.

#include <gtest/gtest.h>

#include "faults/fixture.hpp"

namespace faultstest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

TEST(SlowSalesforce, PastTheWriteTimeOutTheWorkIsDoneWithoutAPage) {
  testsupport::Sandbox sandbox;
  Service service(ServiceEnv(sandbox.BaseURL(), sandbox.BaseURL()));
  ASSERT_TRUE(service.WaitStarted());
  // A post makes four Salesforce calls, 8.8 s in all, past the 8 s of the write time-out; each
  // call alone stays far below every bound of the outbound client. The page lost already, the
  // webhook's post then has its whole time.
  sandbox.Admin("POST", "latency", {{"ms", 2200}});
  const size_t mark = service.Mark();
  const auto start = Clock::now();
  testsupport::HttpResult answer =
      Post(kOpenRequest, "satisfaction=bad&notation=4&comment=Long", std::chrono::seconds(30));
  const auto waited = Clock::now() - start;

  // The customer: the connection closed without an answer, once the write time-out has run.
  EXPECT_EQ(answer.status, 0) << answer.status << " " << answer.body;
  EXPECT_GE(waited, std::chrono::milliseconds(7500));
  EXPECT_LT(waited, std::chrono::seconds(20));
  // Salesforce: the survey closed with the answers; the channel: told once.
  ASSERT_TRUE(Eventually([&] { return sandbox.Messages().size() == 1; }));
  const json stored = sandbox.Record("Survey__c", kOpenRequest);
  EXPECT_EQ(stored["Statut__c"], "Fermé");
  EXPECT_EQ(stored["Notation__c"], 4);
  EXPECT_EQ(stored["Satisfaction__c"], "Mauvaise je ne suis pas satisfait");
  EXPECT_EQ(stored["Commentaires_du_client__c"], "Long");
  EXPECT_NE(
      json::parse(sandbox.Messages()[0]["body"].get<std::string>())["text"].get<std::string>().find(
          "Long"),
      std::string::npos);
  // The log: a late answer is no failure of the service.
  const std::string log = service.LogSince(mark);
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_EQ(log.find("Erreur"), std::string::npos) << log;
  EXPECT_TRUE(service.Running());

  // Quick again, the same survey is found closed.
  sandbox.Admin("POST", "latency", {{"ms", 0}});
  EXPECT_EQ(PageOf(Post(kOpenRequest, "comment=Encore")), Page::Unavailable);
  EXPECT_EQ(sandbox.Messages().size(), 1u);
}

}  // namespace
}  // namespace faultstest
