#include "metrics/metrics.hpp"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <iterator>

namespace metrics {
namespace {

constexpr LinkClickOutcome kAllLinkClicks[] = {
    LinkClickOutcome::kRecorded, LinkClickOutcome::kNotOpen,      LinkClickOutcome::kUnreadable,
    LinkClickOutcome::kRefused,  LinkClickOutcome::kBadSignature, LinkClickOutcome::kLocalFailure};
constexpr FormPostOutcome kAllFormPosts[] = {
    FormPostOutcome::kClosed,       FormPostOutcome::kNotOpen,      FormPostOutcome::kUnreadable,
    FormPostOutcome::kUpdateFailed, FormPostOutcome::kBadSignature, FormPostOutcome::kLocalFailure};
constexpr SalesforceOperation kAllOperations[] = {
    SalesforceOperation::kLogin, SalesforceOperation::kRetrieve, SalesforceOperation::kQuery,
    SalesforceOperation::kUpdate, SalesforceOperation::kComposite};
constexpr SalesforceResult kAllResults[] = {SalesforceResult::k2xx, SalesforceResult::k4xx,
                                            SalesforceResult::k5xx, SalesforceResult::kError};
constexpr TeamsOutcome kAllTeamsOutcomes[] = {TeamsOutcome::kSent, TeamsOutcome::kRefused,
                                              TeamsOutcome::kFailed, TeamsOutcome::kNotRendered};

constexpr unsigned kFirstStatus = 100;
constexpr unsigned kLastStatus = 599;

// From 5 ms, a quick retrieve on a near server, to 30 s, the longest a connection set-up waits.
// Made when asked for: a Metrics object may be built during static initialisation, before a
// global of this file would be.
prometheus::Histogram::BucketBoundaries durationBuckets() {
  return {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 20, 30};
}

template <typename Enum>
std::size_t indexOf(Enum value) {
  return static_cast<std::size_t>(value);
}

std::string text(std::string_view label) {
  return std::string(label);
}

prometheus::Family<prometheus::Counter>& counterFamily(prometheus::Registry& registry,
                                                       const std::string& name,
                                                       const std::string& help) {
  return prometheus::BuildCounter().Name(name).Help(help).Register(registry);
}

prometheus::Family<prometheus::Gauge>& gaugeFamily(prometheus::Registry& registry,
                                                   const std::string& name,
                                                   const std::string& help) {
  return prometheus::BuildGauge().Name(name).Help(help).Register(registry);
}

}  // namespace

Metrics::Metrics(std::string_view version) : registry_(std::make_unique<prometheus::Registry>()) {
  static_assert(std::size(kAllLinkClicks) <= kOutcomes && std::size(kAllFormPosts) <= kOutcomes &&
                std::size(kAllTeamsOutcomes) <= kOutcomes);
  prometheus::Registry& registry = *registry_;
  httpRequests_ =
      &counterFamily(registry, "survey_http_requests_total",
                     "Requests answered on the service's port, by route and status code.");

  auto& linkClicks =
      counterFamily(registry, "survey_link_clicks_total", "Survey link clicks, by outcome.");
  for (LinkClickOutcome outcome : kAllLinkClicks)
    linkClicks_[indexOf(outcome)] = &linkClicks.Add({{"outcome", text(LabelOf(outcome))}});

  auto& formPosts =
      counterFamily(registry, "survey_form_posts_total", "Survey form posts, by outcome.");
  for (FormPostOutcome outcome : kAllFormPosts)
    formPosts_[indexOf(outcome)] = &formPosts.Add({{"outcome", text(LabelOf(outcome))}});

  auto& requests = counterFamily(registry, "survey_salesforce_requests_total",
                                 "Salesforce API requests, by operation and result.");
  auto& durations = prometheus::BuildHistogram()
                        .Name("survey_salesforce_request_duration_seconds")
                        .Help("Duration of Salesforce API requests, by operation.")
                        .Register(registry);
  const prometheus::Histogram::BucketBoundaries buckets = durationBuckets();
  for (SalesforceOperation operation : kAllOperations) {
    for (SalesforceResult result : kAllResults)
      salesforceRequests_[indexOf(operation) * kResults + indexOf(result)] = &requests.Add(
          {{"operation", text(LabelOf(operation))}, {"result", text(LabelOf(result))}});
    salesforceDurations_[indexOf(operation)] =
        &durations.Add({{"operation", text(LabelOf(operation))}}, buckets);
  }

  apiRequests_ = &gaugeFamily(registry, "survey_salesforce_api_requests",
                              "The org's Salesforce API requests: used and limit, from the "
                              "Sforce-Limit-Info header of the last answer.");

  auto& teams = counterFamily(registry, "survey_teams_messages_total",
                              "Teams messages of completed surveys, by outcome.");
  for (TeamsOutcome outcome : kAllTeamsOutcomes)
    teamsMessages_[indexOf(outcome)] = &teams.Add({{"outcome", text(LabelOf(outcome))}});

  outboxWaiting_ =
      &gaugeFamily(registry, "survey_teams_outbox_messages",
                   "Teams messages in the outbox, waiting for the webhook to take them.")
           .Add({});
  outboxOldestAge_ =
      &gaugeFamily(registry, "survey_teams_outbox_oldest_age_seconds",
                   "Age of the oldest Teams message in the outbox; 0 when none waits.")
           .Add({});
  teamsRetries_ = &counterFamily(registry, "survey_teams_retries_total",
                                 "Attempts of outbox Teams messages after their first.")
                       .Add({});
  teamsGivenUp_ = &counterFamily(registry, "survey_teams_failed_total",
                                 "Outbox Teams messages given up for good (moved to failed/).")
                       .Add({});

  inFlight_ = &gaugeFamily(registry, "survey_requests_in_flight",
                           "Requests being handled on the service's port.")
                   .Add({});
  sessionsRenewed_ = &counterFamily(registry, "survey_sessions_renewed_total",
                                    "Salesforce logins after the first one.")
                          .Add({});
  unsignedLinks_ =
      &counterFamily(registry, "survey_unsigned_links_total",
                     "Survey requests let through without a link signature (rollout mode).")
           .Add({});
  gaugeFamily(registry, "survey_build_info", "The service's version, in its label; always 1.")
      .Add({{"version", version.empty() ? std::string("unknown") : std::string(version)}})
      .Set(1);
}

Metrics::~Metrics() = default;

void Metrics::RecordHttpRequest(Route route, unsigned status) {
  std::size_t code =
      status >= kFirstStatus && status <= kLastStatus ? status - kFirstStatus + 1 : 0;
  std::atomic<prometheus::Counter*>& slot = httpSeries_[indexOf(route) * kCodes + code];
  prometheus::Counter* series = slot.load(std::memory_order_acquire);
  if (series == nullptr) {
    // Two threads may get here at once: the family gives both the same series.
    series = &httpRequests_->Add({{"route", text(LabelOf(route))},
                                  {"code", code == 0 ? "unknown" : std::to_string(status)}});
    slot.store(series, std::memory_order_release);
  }
  series->Increment();
}

void Metrics::RecordLinkClick(LinkClickOutcome outcome) {
  linkClicks_[indexOf(outcome)]->Increment();
}

void Metrics::RecordFormPost(FormPostOutcome outcome) {
  formPosts_[indexOf(outcome)]->Increment();
}

void Metrics::RecordSalesforceRequest(SalesforceOperation operation, long status,
                                      std::chrono::duration<double> elapsed) {
  SalesforceResult result = SalesforceResultOf(status);
  salesforceRequests_[indexOf(operation) * kResults + indexOf(result)]->Increment();
  double seconds = elapsed.count();
  salesforceDurations_[indexOf(operation)]->Observe(seconds > 0 ? seconds : 0);
}

void Metrics::SetSalesforceApiUsage(std::int64_t used, std::int64_t limit) {
  // Once made, the family hands back the same two series.
  apiRequests_->Add({{"kind", "used"}}).Set(static_cast<double>(used));
  apiRequests_->Add({{"kind", "limit"}}).Set(static_cast<double>(limit));
}

void Metrics::RecordTeamsMessage(TeamsOutcome outcome) {
  teamsMessages_[indexOf(outcome)]->Increment();
}

void Metrics::RecordSessionRenewed() {
  sessionsRenewed_->Increment();
}

void Metrics::RecordUnsignedLink() {
  unsignedLinks_->Increment();
}

void Metrics::SetTeamsOutbox(std::size_t waiting, double oldestAgeSeconds) {
  outboxWaiting_->Set(static_cast<double>(waiting));
  outboxOldestAge_->Set(oldestAgeSeconds);
}

void Metrics::RecordTeamsRetry() {
  teamsRetries_->Increment();
}

void Metrics::RecordTeamsGivenUp() {
  teamsGivenUp_->Increment();
}

void Metrics::RequestStarted() {
  inFlight_->Increment();
}

void Metrics::RequestFinished() {
  inFlight_->Decrement();
}

std::string Metrics::Exposition() const {
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace metrics
