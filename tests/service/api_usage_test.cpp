// The watch of the org's API allocation: the service reads the usage Salesforce reports on every
// REST answer and tells the operator, once per rise, when it reaches 80 %, 90 % and 95 %.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

using nlohmann::json;
using testsupport::Sandbox;

constexpr int kLimit = 100000;

std::string usageLine(const char* level, int percent, int used) {
  return std::string(level) + " Salesforce : " + std::to_string(percent) +
         " % des appels d'API autorisés sur 24 heures sont utilisés (" + std::to_string(used) +
         " sur " + std::to_string(kLimit) + ")\n";
}

// How many lines of the log end with the message of `percent`, whatever its figures.
int linesOf(const std::string& log, int percent) {
  const std::string part = " Salesforce : " + std::to_string(percent) + " % des appels d'API";
  int n = 0;
  for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
  return n;
}

class ApiUsageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = std::make_unique<Sandbox>(); }
  static void TearDownTestSuite() { sandbox_.reset(); }
  void SetUp() override { sandbox_->Reset(); }

  // One link click whose two REST calls (the query, the update) end with the org reporting
  // `used` calls; the page must come.
  static void clickReaching(int used) {
    sandbox_->Admin("POST", "api-usage", {{"used", used - 2}, {"limit", kLimit}});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/a0W5E000000Cmd1/good");
    while (page.status == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      page = testsupport::Fetch("GET", kLocal + "/a0W5E000000Cmd1/good");
    }
    EXPECT_EQ(page.status, 200) << page.error << page.body;
    EXPECT_EQ(sandbox_->Admin("GET", "api-usage")["used"], used);
  }

  static std::unique_ptr<Sandbox> sandbox_;
};
std::unique_ptr<Sandbox> ApiUsageTest::sandbox_;

TEST_F(ApiUsageTest, EachThresholdIsLoggedOnceAndAgainOnlyAfterAFall) {
  WorkDir dir;
  Env env = SandboxEnv(*sandbox_);
  env["SALESFORCE_READ"] = "query";
  auto service = StartService(dir, env);
  ASSERT_TRUE(WaitStarted(*service));
  struct Step {
    int used;                       // the last figure the click's answers report
    int lines80, lines90, lines95;  // the lines of each threshold logged so far
  };
  // The query reports one call less than the update that follows it.
  const Step steps[] = {
      {79990, 0, 0, 0},  // below every threshold
      {80000, 1, 0, 0},  // 80 % reached, exactly, by the update
      {80500, 1, 0, 0},  // still above: nothing new
      {90000, 1, 1, 0},
      {95001, 1, 1, 1},  // 95 % reached by the query
      {99000, 1, 1, 1},
      {85000, 1, 1, 1},  // below 90 and 95 only: nothing is logged on the way down
      {90000, 1, 2, 1},  // 90 % again, not 80 %
      {95000, 1, 2, 2},
      {50000, 1, 2, 2},  // below all
      {80002, 2, 2, 2},
      {50000, 2, 2, 2},
      {97000, 2, 2, 3},  // one rise past all three: the highest alone
      {97500, 2, 2, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.used);
    clickReaching(step.used);
    // The line is written before the page is sent; our reading of the output may lag a little.
    const int lines = step.lines80 + step.lines90 + step.lines95;
    testsupport::Eventually(
        [&] {
          const std::string log = service->Stderr();
          return linesOf(log, 80) + linesOf(log, 90) + linesOf(log, 95) >= lines;
        },
        std::chrono::seconds(2));
    const std::string log = service->Stderr();
    EXPECT_EQ(linesOf(log, 80), step.lines80) << log;
    EXPECT_EQ(linesOf(log, 90), step.lines90) << log;
    EXPECT_EQ(linesOf(log, 95), step.lines95) << log;
  }
  const std::string log = service->Stderr();
  for (const std::string& line : {usageLine("[INFO]", 80, 80000), usageLine("[ERROR]", 90, 90000),
                                  usageLine("[ERROR]", 95, 95000), usageLine("[INFO]", 80, 80001),
                                  usageLine("[ERROR]", 95, 96999)})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;
  service->Stop();
}

}  // namespace
}  // namespace servicetest
