#include "metrics/metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "metrics/samples.hpp"

namespace {

using metrics::FormPostOutcome;
using metrics::LinkClickOutcome;
using metrics::Metrics;
using metrics::Route;
using metrics::SalesforceOperation;
using metrics::TeamsOutcome;
using metrics_test::ParseSamples;
using metrics_test::Samples;

// How each series moved between two readings; a series that appeared counts from 0.
Samples Moves(const Samples& before, const Samples& after) {
  Samples moves;
  for (const auto& [series, value] : after) {
    auto old = before.find(series);
    double delta = value - (old == before.end() ? 0 : old->second);
    if (delta != 0) moves[series] = delta;
  }
  return moves;
}

struct RecordingCase {
  std::string what;
  std::function<void(Metrics&)> record;
  Samples moves;
};

TEST(Metrics, EachRecordingMovesItsSeriesAndNoOther) {
  const std::vector<RecordingCase> cases = {
      {"survey 200",
       [](Metrics& m) { m.RecordHttpRequest(Route::kSurvey, 200); },
       {{R"(survey_http_requests_total{code="200",route="survey"})", 1}}},
      {"public 304",
       [](Metrics& m) { m.RecordHttpRequest(Route::kPublic, 304); },
       {{R"(survey_http_requests_total{code="304",route="public"})", 1}}},
      {"other 404 twice",
       [](Metrics& m) {
         m.RecordHttpRequest(Route::kOther, 404);
         m.RecordHttpRequest(Route::kOther, 404);
       },
       {{R"(survey_http_requests_total{code="404",route="other"})", 2}}},
      {"statuses out of range",
       [](Metrics& m) {
         m.RecordHttpRequest(Route::kSurvey, 99);
         m.RecordHttpRequest(Route::kSurvey, 600);
         m.RecordHttpRequest(Route::kSurvey, 100);
         m.RecordHttpRequest(Route::kSurvey, 599);
       },
       {{R"(survey_http_requests_total{code="unknown",route="survey"})", 2},
        {R"(survey_http_requests_total{code="100",route="survey"})", 1},
        {R"(survey_http_requests_total{code="599",route="survey"})", 1}}},
      {"click recorded",
       [](Metrics& m) { m.RecordLinkClick(LinkClickOutcome::kRecorded); },
       {{R"(survey_link_clicks_total{outcome="recorded"})", 1}}},
      {"click not open",
       [](Metrics& m) { m.RecordLinkClick(LinkClickOutcome::kNotOpen); },
       {{R"(survey_link_clicks_total{outcome="not_open"})", 1}}},
      {"click unreadable",
       [](Metrics& m) { m.RecordLinkClick(LinkClickOutcome::kUnreadable); },
       {{R"(survey_link_clicks_total{outcome="unreadable"})", 1}}},
      {"click refused",
       [](Metrics& m) { m.RecordLinkClick(LinkClickOutcome::kRefused); },
       {{R"(survey_link_clicks_total{outcome="refused"})", 1}}},
      {"click with a bad signature",
       [](Metrics& m) { m.RecordLinkClick(LinkClickOutcome::kBadSignature); },
       {{R"(survey_link_clicks_total{outcome="bad_signature"})", 1}}},
      {"click ended by a local failure",
       [](Metrics& m) { m.RecordLinkClick(LinkClickOutcome::kLocalFailure); },
       {{R"(survey_link_clicks_total{outcome="local_failure"})", 1}}},
      {"post closed",
       [](Metrics& m) { m.RecordFormPost(FormPostOutcome::kClosed); },
       {{R"(survey_form_posts_total{outcome="closed"})", 1}}},
      {"post not open",
       [](Metrics& m) { m.RecordFormPost(FormPostOutcome::kNotOpen); },
       {{R"(survey_form_posts_total{outcome="not_open"})", 1}}},
      {"post unreadable",
       [](Metrics& m) { m.RecordFormPost(FormPostOutcome::kUnreadable); },
       {{R"(survey_form_posts_total{outcome="unreadable"})", 1}}},
      {"post update failed",
       [](Metrics& m) { m.RecordFormPost(FormPostOutcome::kUpdateFailed); },
       {{R"(survey_form_posts_total{outcome="update_failed"})", 1}}},
      {"post with a bad signature",
       [](Metrics& m) { m.RecordFormPost(FormPostOutcome::kBadSignature); },
       {{R"(survey_form_posts_total{outcome="bad_signature"})", 1}}},
      {"post ended by a local failure",
       [](Metrics& m) { m.RecordFormPost(FormPostOutcome::kLocalFailure); },
       {{R"(survey_form_posts_total{outcome="local_failure"})", 1}}},
      {"unsigned link let through",
       [](Metrics& m) { m.RecordUnsignedLink(); },
       {{"survey_unsigned_links_total", 1}}},
      {"teams sent",
       [](Metrics& m) { m.RecordTeamsMessage(TeamsOutcome::kSent); },
       {{R"(survey_teams_messages_total{outcome="sent"})", 1}}},
      {"teams refused",
       [](Metrics& m) { m.RecordTeamsMessage(TeamsOutcome::kRefused); },
       {{R"(survey_teams_messages_total{outcome="refused"})", 1}}},
      {"teams failed",
       [](Metrics& m) { m.RecordTeamsMessage(TeamsOutcome::kFailed); },
       {{R"(survey_teams_messages_total{outcome="failed"})", 1}}},
      {"teams not rendered",
       [](Metrics& m) { m.RecordTeamsMessage(TeamsOutcome::kNotRendered); },
       {{R"(survey_teams_messages_total{outcome="not_rendered"})", 1}}},
      {"session renewed",
       [](Metrics& m) { m.RecordSessionRenewed(); },
       {{"survey_sessions_renewed_total", 1}}},
      {"two requests begun, one ended",
       [](Metrics& m) {
         m.RequestStarted();
         m.RequestStarted();
         m.RequestFinished();
       },
       {{"survey_requests_in_flight", 1}}},
      {"API usage, the last figures win",
       [](Metrics& m) {
         m.SetSalesforceApiUsage(1, 2);
         m.SetSalesforceApiUsage(25, 15000);
       },
       {{R"(survey_salesforce_api_requests{kind="used"})", 25},
        {R"(survey_salesforce_api_requests{kind="limit"})", 15000}}},
  };
  for (const RecordingCase& c : cases) {
    Metrics m("1.0.0");
    Samples before = ParseSamples(m.Exposition());
    c.record(m);
    Samples after = ParseSamples(m.Exposition());
    EXPECT_EQ(Moves(before, after), c.moves) << c.what;
    for (const auto& [series, value] : before) EXPECT_TRUE(after.count(series)) << series;
  }
}

struct SalesforceCase {
  SalesforceOperation operation;
  long status;
  std::chrono::duration<double> elapsed;
  std::string series;  // the counter that moves
};

TEST(Metrics, SalesforceRequestCountsItsResultAndObservesItsDuration) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const std::vector<SalesforceCase> cases = {
      {SalesforceOperation::kLogin, 200, milliseconds(4),
       R"(survey_salesforce_requests_total{operation="login",result="2xx"})"},
      {SalesforceOperation::kRetrieve, 404, milliseconds(30),
       R"(survey_salesforce_requests_total{operation="retrieve",result="4xx"})"},
      {SalesforceOperation::kQuery, 503, seconds(2),
       R"(survey_salesforce_requests_total{operation="query",result="5xx"})"},
      {SalesforceOperation::kUpdate, 0, seconds(45),
       R"(survey_salesforce_requests_total{operation="update",result="error"})"},
      {SalesforceOperation::kUpdate, 302, std::chrono::duration<double>(0.05),
       R"(survey_salesforce_requests_total{operation="update",result="error"})"},
      {SalesforceOperation::kRetrieve, 204, milliseconds(-3),  // a clock stepped back: 0
       R"(survey_salesforce_requests_total{operation="retrieve",result="2xx"})"},
  };
  const std::vector<std::pair<std::string, double>> buckets = {
      {"0.005", 0.005}, {"0.01", 0.01}, {"0.025", 0.025}, {"0.05", 0.05}, {"0.1", 0.1},
      {"0.25", 0.25},   {"0.5", 0.5},   {"1", 1},         {"2.5", 2.5},   {"5", 5},
      {"10", 10},       {"20", 20},     {"30", 30},       {"+Inf", 1e300}};
  for (const SalesforceCase& c : cases) {
    Metrics m("1.0.0");
    Samples before = ParseSamples(m.Exposition());
    m.RecordSalesforceRequest(c.operation, c.status, c.elapsed);
    Samples moves = Moves(before, ParseSamples(m.Exposition()));

    std::string operation = c.series.substr(c.series.find("operation=\""));
    operation = operation.substr(0, operation.find(','));  // operation="..."
    const std::string histogram = "survey_salesforce_request_duration_seconds";
    double seconds = std::max(c.elapsed.count(), 0.0);
    Samples expected = {{c.series, 1}, {histogram + "_count{" + operation + "}", 1}};
    if (seconds > 0) expected[histogram + "_sum{" + operation + "}"] = seconds;
    for (const auto& [le, bound] : buckets)
      if (seconds <= bound)
        expected[histogram + "_bucket{" + operation + ",le=\"" + le + "\"}"] = 1;

    ASSERT_EQ(moves.size(), expected.size()) << c.series;
    for (const auto& [series, delta] : expected)
      EXPECT_NEAR(moves[series], delta, 1e-9) << c.series << ": " << series;
  }
}

// name{a="x",b="y"} → {a: x, b: y}
std::map<std::string, std::string> LabelsOf(const std::string& series) {
  std::map<std::string, std::string> labels;
  std::size_t at = series.find('{');
  while (at != std::string::npos && at + 1 < series.size() && series[at + 1] != '}') {
    std::size_t equals = series.find("=\"", at);
    std::size_t close = series.find('"', equals + 2);
    labels[series.substr(at + 1, equals - at - 1)] = series.substr(equals + 2, close - equals - 2);
    at = series[close + 1] == ',' ? close + 1 : std::string::npos;
  }
  return labels;
}

TEST(Metrics, LabelValuesStayInTheirSets) {
  Metrics m("1.0.0");
  for (Route route : {Route::kSurvey, Route::kPublic, Route::kOther})
    for (unsigned status = 0; status <= 1000; ++status) m.RecordHttpRequest(route, status);
  m.SetSalesforceApiUsage(3, 100);
  for (long status = -1; status <= 1000; ++status)
    m.RecordSalesforceRequest(SalesforceOperation::kQuery, status, std::chrono::seconds(1));

  std::set<std::string> codes = {"unknown"};
  for (unsigned status = 100; status <= 599; ++status) codes.insert(std::to_string(status));
  const std::set<std::string> operations = {"login", "retrieve", "query", "update", "composite"};
  const std::set<std::string> buckets = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5",
                                         "1",     "2.5",  "5",     "10",   "20",  "30",   "+Inf"};
  const std::set<std::string> none;
  // Every label of every family, with the values it may take.
  const std::map<std::string, std::map<std::string, std::set<std::string>>> families = {
      {"survey_http_requests_total", {{"route", {"survey", "public", "other"}}, {"code", codes}}},
      {"survey_link_clicks_total",
       {{"outcome",
         {"recorded", "not_open", "unreadable", "refused", "bad_signature", "local_failure"}}}},
      {"survey_form_posts_total",
       {{"outcome",
         {"closed", "not_open", "unreadable", "update_failed", "bad_signature", "local_failure"}}}},
      {"survey_salesforce_requests_total",
       {{"operation", operations}, {"result", {"2xx", "4xx", "5xx", "error"}}}},
      {"survey_salesforce_request_duration_seconds_bucket",
       {{"operation", operations}, {"le", buckets}}},
      {"survey_salesforce_request_duration_seconds_sum", {{"operation", operations}}},
      {"survey_salesforce_request_duration_seconds_count", {{"operation", operations}}},
      {"survey_salesforce_api_requests", {{"kind", {"used", "limit"}}}},
      {"survey_teams_messages_total", {{"outcome", {"sent", "refused", "failed", "not_rendered"}}}},
      {"survey_requests_in_flight", {}},
      {"survey_sessions_renewed_total", {}},
      {"survey_unsigned_links_total", {}},
      {"survey_teams_outbox_messages", {}},
      {"survey_teams_outbox_oldest_age_seconds", {}},
      {"survey_teams_retries_total", {}},
      {"survey_teams_failed_total", {}},
      {"survey_build_info", {{"version", {"1.0.0"}}}},
  };
  std::set<std::string> seen;
  for (const auto& [series, value] : ParseSamples(m.Exposition())) {
    std::string name = metrics_test::NameOf(series);
    seen.insert(name);
    auto family = families.find(name);
    ASSERT_NE(family, families.end()) << series;
    std::map<std::string, std::string> labels = LabelsOf(series);
    EXPECT_EQ(labels.size(), family->second.size()) << series;
    for (const auto& [label, text] : labels) {
      auto allowed = family->second.find(label);
      ASSERT_NE(allowed, family->second.end()) << series;
      EXPECT_TRUE(allowed->second.count(text)) << series;
    }
  }
  for (const auto& [name, labels] : families) EXPECT_TRUE(seen.count(name)) << name;
  // Every code of the range has its own series on each route.
  EXPECT_EQ(metrics_test::OfName(ParseSamples(m.Exposition()), "survey_http_requests_total").size(),
            3 * codes.size());
}

TEST(Metrics, RecordingFromManyThreadsAtOnceLosesNothing) {
  Metrics m("1.0.0");
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&m] {
      for (int i = 0; i < kEach; ++i) {
        metrics::InFlight request(m);
        m.RecordHttpRequest(Route::kSurvey, 200 + i % 2);  // both series made under the race
        m.RecordLinkClick(LinkClickOutcome::kRecorded);
        m.RecordSalesforceRequest(SalesforceOperation::kUpdate, 200, std::chrono::milliseconds(7));
      }
    });
  for (std::thread& thread : threads) thread.join();

  Samples samples = ParseSamples(m.Exposition());
  const double half = kThreads * kEach / 2;
  EXPECT_EQ(samples[R"(survey_http_requests_total{code="200",route="survey"})"], half);
  EXPECT_EQ(samples[R"(survey_http_requests_total{code="201",route="survey"})"], half);
  EXPECT_EQ(samples[R"(survey_link_clicks_total{outcome="recorded"})"], kThreads * kEach);
  EXPECT_EQ(samples[R"(survey_salesforce_request_duration_seconds_count{operation="update"})"],
            kThreads * kEach);
  EXPECT_EQ(samples["survey_requests_in_flight"], 0);
}

TEST(Metrics, InFlightCountsARequestForItsWholeLife) {
  Metrics m("1.0.0");
  auto inFlight = [&m] { return ParseSamples(m.Exposition())["survey_requests_in_flight"]; };
  {
    metrics::InFlight first(m);
    EXPECT_EQ(inFlight(), 1);
    {
      metrics::InFlight moved(std::move(first));  // into a coroutine frame, say
      EXPECT_EQ(inFlight(), 1);
    }
    EXPECT_EQ(inFlight(), 0);
  }
  EXPECT_EQ(inFlight(), 0);
}

TEST(Metrics, BuildInfoCarriesTheVersion) {
  EXPECT_EQ(ParseSamples(Metrics("2.4.1").Exposition())[R"(survey_build_info{version="2.4.1"})"],
            1);
  EXPECT_EQ(ParseSamples(Metrics("").Exposition())[R"(survey_build_info{version="unknown"})"], 1);
}

}  // namespace
