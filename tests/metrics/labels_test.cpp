#include "metrics/labels.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using metrics::SalesforceResult;
using metrics::TeamsOutcome;

TEST(MetricsLabels, SalesforceResultIsTheClassOfTheStatus) {
  struct Case {
    long status;
    SalesforceResult result;
  };
  const std::vector<Case> cases = {
      {0, SalesforceResult::kError},    {-1, SalesforceResult::kError},
      {100, SalesforceResult::kError},  {200, SalesforceResult::k2xx},
      {204, SalesforceResult::k2xx},    {299, SalesforceResult::k2xx},
      {302, SalesforceResult::kError},  {400, SalesforceResult::k4xx},
      {401, SalesforceResult::k4xx},    {499, SalesforceResult::k4xx},
      {500, SalesforceResult::k5xx},    {503, SalesforceResult::k5xx},
      {599, SalesforceResult::k5xx},    {600, SalesforceResult::kError},
      {2000, SalesforceResult::kError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(metrics::LabelOf(metrics::SalesforceResultOf(c.status)), metrics::LabelOf(c.result))
        << c.status;
}

TEST(MetricsLabels, TeamsMessageIsSentOnlyOn2xx) {
  struct Case {
    long status;
    TeamsOutcome outcome;
  };
  const std::vector<Case> cases = {
      {0, TeamsOutcome::kFailed},    {-1, TeamsOutcome::kFailed},   {200, TeamsOutcome::kSent},
      {202, TeamsOutcome::kSent},    {101, TeamsOutcome::kRefused}, {301, TeamsOutcome::kRefused},
      {400, TeamsOutcome::kRefused}, {429, TeamsOutcome::kRefused}, {502, TeamsOutcome::kRefused},
  };
  for (const Case& c : cases)
    EXPECT_EQ(metrics::LabelOf(metrics::TeamsOutcomeOf(c.status)), metrics::LabelOf(c.outcome))
        << c.status;
}

}  // namespace
