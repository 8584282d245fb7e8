// Salesforce out of reach when the service starts: it must not start half-way.

#include <gtest/gtest.h>

#include "faults/fixture.hpp"

namespace faultstest {
namespace {

using nlohmann::json;

TEST(StartupFaults, NoStartWithoutAFirstLogin) {
  struct Case {
    const char* what;
    json fault;  // on the sandbox's login, or null: the sandbox is down
    std::vector<std::string> logged;
  };
  const std::string fatal =
      std::string("Erreur à l'authentification pour ") + testsupport::Sandbox::kUser;
  const Case cases[] = {
      {"Salesforce unreachable", nullptr, {"[salesforce] http request failed,", fatal}},
      {"login answering 503",
       {{"count", 1}, {"status", 503}, {"body", "Service Unavailable"}},
       {"[salesforce] request failed, 503", "Failed resp.body:  Service Unavailable", fatal}},
      {"login answering 500 with an error list",
       {{"count", 1},
        {"status", 500},
        {"body", R"([{"message":"Maintenance","errorCode":"SERVER_UNAVAILABLE"}])"}},
       {"[salesforce] request failed, 500",
        "Error. http code: 500 Error Message:  Maintenance Error Code: SERVER_UNAVAILABLE", fatal}},
  };
  testsupport::Sandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox.Reset();
    std::string sfURL = sandbox.BaseURL();
    if (c.fault.is_null()) {
      sfURL = "http://127.0.0.1:" + std::to_string(ClosedPort());
    } else {
      sandbox.Admin("POST", "fail", c.fault);
    }
    Service service(ServiceEnv(sfURL, sandbox.BaseURL()));
    std::optional<int> status = service.Process().WaitFor(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value()) << "the service is still running:\n" << service.Log();
    EXPECT_EQ(*status, 1);
    const std::string log = service.Log();
    EXPECT_EQ(log.find("started and listen on port"), std::string::npos) << log;
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line), std::string::npos) << log;
    // Nothing logged in, so nothing was read or written, and the org never saw the secret path.
    const json counters = sandbox.Counters();
    EXPECT_EQ(counters["logins"], 0);
    EXPECT_FALSE(counters["requests"].contains("GET /services/data/sobjects/Survey__c"));
    EXPECT_EQ(sandbox.Record("Survey__c", kOpenOrder)["Survey_repondu__c"], false);
  }
}

}  // namespace
}  // namespace faultstest
