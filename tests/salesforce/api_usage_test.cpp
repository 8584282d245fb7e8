// The org's API usage: the reading of Sforce-Limit-Info and the lines logged as the usage nears
// the allocation.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "salesforce/api_usage.hpp"
#include "support/log_capture.hpp"

namespace {

using salesforce::ApiUsage;
using salesforce::ApiUsageWatcher;
using salesforce::ParseLimitInfo;

// The messages of the lines logged, without their date and time.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = log.substr(start, end - start);
    out.push_back(line.size() > 20 ? line.substr(20) : line);  // "YYYY/MM/DD HH:MM:SS "
  }
  return out;
}

std::string line(const char* level, int percent, long used, long limit) {
  return std::string(level) + " Salesforce : " + std::to_string(percent) +
         " % des appels d'API autorisés sur 24 heures sont utilisés (" + std::to_string(used) +
         " sur " + std::to_string(limit) + ")";
}

TEST(LimitInfoTest, ReadsTheApiUsageItem) {
  struct Case {
    const char* header;
    std::optional<ApiUsage> usage;
  } cases[] = {
      {"api-usage=25/15000", ApiUsage{25, 15000}},
      {"api-usage=25/15000, per-app-api-usage=17/250(appName=sample-app)", ApiUsage{25, 15000}},
      {"per-app-api-usage=17/250(appName=sample-app),api-usage=90000/100000",
       ApiUsage{90000, 100000}},
      {"  api-usage=0/5  ", ApiUsage{0, 5}},
      {"api-usage=100200/100000", ApiUsage{100200, 100000}},
      {"api-usage=1000000000000000/1000000000000000",
       ApiUsage{1'000'000'000'000'000, 1'000'000'000'000'000}},
      {"", std::nullopt},
      {"per-app-api-usage=17/250(appName=sample-app)", std::nullopt},
      {"API-USAGE=25/15000", std::nullopt},
      {"api-usage = 25/15000", std::nullopt},
      {"api-usage=25", std::nullopt},
      {"api-usage=/15000", std::nullopt},
      {"api-usage=25/", std::nullopt},
      {"api-usage=25/0", std::nullopt},
      {"api-usage=-1/15000", std::nullopt},
      {"api-usage=+1/15000", std::nullopt},
      {"api-usage=1.5/15000", std::nullopt},
      {"api-usage=25/15000x", std::nullopt},
      {"api-usage=25 /15000", std::nullopt},
      {"api-usage=1000000000000001/1000000000000001", std::nullopt},
      {"api-usage=99999999999999999999/15000", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<ApiUsage> usage = ParseLimitInfo(c.header);
    ASSERT_EQ(usage.has_value(), c.usage.has_value()) << c.header;
    if (usage) {
      EXPECT_EQ(usage->Used, c.usage->Used) << c.header;
      EXPECT_EQ(usage->Limit, c.usage->Limit) << c.header;
    }
  }
}

TEST(ApiUsageWatcherTest, LogsEachThresholdOnceUntilUsageFallsBelowIt) {
  struct Step {
    long used, limit;
    std::vector<std::string> logged;
  } steps[] = {
      {0, 100000, {}},
      {79999, 100000, {}},
      {80000, 100000, {line("[INFO]", 80, 80000, 100000)}},
      {85000, 100000, {}},
      {80000, 100000, {}},
      {89999, 100000, {}},
      {90000, 100000, {line("[ERROR]", 90, 90000, 100000)}},
      {94999, 100000, {}},
      {95000, 100000, {line("[ERROR]", 95, 95000, 100000)}},
      {99000, 100000, {}},
      {100500, 100000, {}},
      {94000, 100000, {}},  // below 95 %: that line is armed again
      {95500, 100000, {line("[ERROR]", 95, 95500, 100000)}},
      {50000, 100000, {}},                                    // below them all
      {97000, 100000, {line("[ERROR]", 95, 97000, 100000)}},  // a leap: the highest line alone
      {89999, 100000, {}},
      {90001, 100000, {line("[ERROR]", 90, 90001, 100000)}},
      {12000, 15000, {}},  // a new allocation: 80 % of it, already reached
      {11999, 15000, {}},
      {12000, 15000, {line("[INFO]", 80, 12000, 15000)}},
      {14250, 15000, {line("[ERROR]", 95, 14250, 15000)}},
  };
  testsupport::LogCapture log;
  ApiUsageWatcher watcher;
  EXPECT_FALSE(watcher.Last());
  std::size_t seen = 0;
  for (const Step& step : steps) {
    watcher.Observe({step.used, step.limit});
    const std::vector<std::string> all = messages(log.Text());
    const std::vector<std::string> logged(all.begin() + static_cast<long>(seen), all.end());
    EXPECT_EQ(logged, step.logged) << step.used << "/" << step.limit;
    seen = all.size();
    ASSERT_TRUE(watcher.Last());
    EXPECT_EQ(watcher.Last()->Used, step.used);
    EXPECT_EQ(watcher.Last()->Limit, step.limit);
  }
  // A reading that cannot be a usage is ignored.
  watcher.Observe({5, 0});
  watcher.Observe({-1, 100});
  EXPECT_EQ(watcher.Last()->Used, 14250);
  EXPECT_EQ(messages(log.Text()).size(), seen);
}

TEST(ApiUsageWatcherTest, ConcurrentReadingsLogAThresholdOnce) {
  testsupport::LogCapture log;
  ApiUsageWatcher watcher;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (long i = 0; i < 500; ++i) {
        watcher.Observe({81000 + t * 1000 + i, 100000});
        EXPECT_EQ(watcher.Last()->Limit, 100000);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<std::string> logged = messages(log.Text());
  ASSERT_EQ(logged.size(), 1u) << log.Text();
  EXPECT_TRUE(logged[0].starts_with("[INFO] Salesforce : 80 % des appels d'API")) << logged[0];
}

}  // namespace
