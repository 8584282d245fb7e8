#pragma once
// The service's Prometheus metrics: one registry with every family, created once in main and
// passed by reference to whatever records. Every recording call is cheap and safe from any number
// of threads at once (the series are atomic, and the series of a label set is found without a
// lock once it exists).

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "metrics/labels.hpp"

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace metrics {

class Metrics {
 public:
  // `version` is the value of survey_build_info's label ("unknown" when empty).
  explicit Metrics(std::string_view version);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One request answered on the service's port, with the status it was answered with. A status
  // outside 100 to 599 counts under the code "unknown".
  void RecordHttpRequest(Route route, unsigned status);
  void RecordLinkClick(LinkClickOutcome outcome);
  void RecordFormPost(FormPostOutcome outcome);
  // A survey request let through without a link signature (SURVEY_LINK_UNSIGNED=accept).
  void RecordUnsignedLink();
  // One Salesforce call: `status` is the HTTP status of its answer, 0 when none arrived
  // (SalesforceResultOf gives the result); `elapsed` runs from the start of the call to its end.
  void RecordSalesforceRequest(SalesforceOperation operation, long status,
                               std::chrono::duration<double> elapsed);
  // The org's API figures from the last "Sforce-Limit-Info" answer header ("api-usage=used/limit").
  // The two series appear with the first call.
  void SetSalesforceApiUsage(std::int64_t used, std::int64_t limit);
  void RecordTeamsMessage(TeamsOutcome outcome);
  // A login of the Salesforce session after the first one.
  void RecordSessionRenewed();
  // The Teams outbox (TEAMS_OUTBOX_DIR): the messages waiting for the webhook's 2xx and the age
  // of the oldest (0 when none waits); one more attempt of a message after its first; one
  // message given up for good (moved to failed/).
  void SetTeamsOutbox(std::size_t waiting, double oldestAgeSeconds);
  void RecordTeamsRetry();
  void RecordTeamsGivenUp();
  // A request on the service's port begins / ends; InFlight pairs them.
  void RequestStarted();
  void RequestFinished();

  // Every family in the Prometheus text exposition format (version 0.0.4).
  std::string Exposition() const;

 private:
  static constexpr std::size_t kRoutes = 3;
  static constexpr std::size_t kCodes = 501;   // 100 to 599, and "unknown"
  static constexpr std::size_t kOutcomes = 6;  // the most values of an outcome
  static constexpr std::size_t kOperations = 5;
  static constexpr std::size_t kResults = 4;

  std::unique_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>* httpRequests_;
  prometheus::Family<prometheus::Gauge>* apiRequests_;
  // The series of a (route, code) pair, made on its first request.
  std::array<std::atomic<prometheus::Counter*>, kRoutes * kCodes> httpSeries_{};
  std::array<prometheus::Counter*, kOutcomes> linkClicks_{};
  std::array<prometheus::Counter*, kOutcomes> formPosts_{};
  std::array<prometheus::Counter*, kOperations * kResults> salesforceRequests_{};
  std::array<prometheus::Histogram*, kOperations> salesforceDurations_{};
  std::array<prometheus::Counter*, kOutcomes> teamsMessages_{};
  prometheus::Counter* sessionsRenewed_;
  prometheus::Counter* unsignedLinks_;
  prometheus::Gauge* outboxWaiting_;
  prometheus::Gauge* outboxOldestAge_;
  prometheus::Counter* teamsRetries_;
  prometheus::Counter* teamsGivenUp_;
  prometheus::Gauge* inFlight_;
};

// Counts one request in flight on the service's port, whatever its route, for as long as it lives
// (the survey requests alone are bounded, by http::AdmissionLimit).
class InFlight {
 public:
  explicit InFlight(Metrics& metrics) : metrics_(&metrics) { metrics.RequestStarted(); }
  ~InFlight() {
    if (metrics_ != nullptr) metrics_->RequestFinished();
  }
  InFlight(InFlight&& other) noexcept : metrics_(other.metrics_) { other.metrics_ = nullptr; }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  InFlight& operator=(InFlight&&) = delete;

 private:
  Metrics* metrics_;
};

}  // namespace metrics
