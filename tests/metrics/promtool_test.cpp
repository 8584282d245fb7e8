// Prometheus's own checker reads the exposition: syntax, and the naming rules of its linter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "metrics/metrics.hpp"

namespace {

constexpr const char* kPromtool = "/usr/bin/promtool";

struct Check {
  int status = -1;
  std::string output;
};

// Pipes the text into "promtool check metrics" and returns its exit status and what it wrote.
Check promtoolCheck(const std::string& exposition) {
  std::string outputPath =
      (std::filesystem::temp_directory_path() / "metrics-promtool-XXXXXX").string();
  int fd = ::mkstemp(outputPath.data());
  if (fd < 0) return {};
  ::close(fd);
  std::string command = std::string(kPromtool) + " check metrics >" + outputPath + " 2>&1";
  Check check;
  if (FILE* pipe = ::popen(command.c_str(), "w")) {
    std::fwrite(exposition.data(), 1, exposition.size(), pipe);
    check.status = ::pclose(pipe);
  }
  std::ifstream file(outputPath);
  std::ostringstream output;
  output << file.rdbuf();
  check.output = output.str();
  std::filesystem::remove(outputPath);
  return check;
}

TEST(MetricsPromtool, AcceptsTheExposition) {
  if (!std::filesystem::exists(kPromtool)) GTEST_SKIP() << "promtool is not installed";

  metrics::Metrics fresh("1.0.0");
  Check check = promtoolCheck(fresh.Exposition());
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "");

  metrics::Metrics used("1.0.0 (build \"x\")\\");  // a version that needs escaping
  used.RecordHttpRequest(metrics::Route::kSurvey, 200);
  used.RecordHttpRequest(metrics::Route::kPublic, 404);
  used.RecordHttpRequest(metrics::Route::kOther, 0);
  used.RecordLinkClick(metrics::LinkClickOutcome::kRecorded);
  used.RecordFormPost(metrics::FormPostOutcome::kClosed);
  used.RecordSalesforceRequest(metrics::SalesforceOperation::kLogin, 200,
                               std::chrono::milliseconds(120));
  used.RecordSalesforceRequest(metrics::SalesforceOperation::kUpdate, 0, std::chrono::seconds(40));
  used.SetSalesforceApiUsage(42, 15000);
  used.RecordTeamsMessage(metrics::TeamsOutcome::kRefused);
  used.RecordSessionRenewed();
  metrics::InFlight request(used);
  check = promtoolCheck(used.Exposition());
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "");
}

}  // namespace
