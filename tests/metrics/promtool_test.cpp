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
#include "support/promtool.hpp"

namespace {

using testsupport::kPromtool;

TEST(MetricsPromtool, AcceptsTheExposition) {
  if (!std::filesystem::exists(kPromtool)) GTEST_SKIP() << "promtool is not installed";

  metrics::Metrics fresh("1.0.0");
  testsupport::PromtoolCheck check = testsupport::CheckWithPromtool(fresh.Exposition());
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
  check = testsupport::CheckWithPromtool(used.Exposition());
  EXPECT_EQ(check.status, 0) << check.output;
  EXPECT_EQ(check.output, "");
}

}  // namespace
