#pragma once
// The org's API allocation as Salesforce reports it on every REST answer
// ("Sforce-Limit-Info: api-usage=USED/LIMIT"), and the watch that warns the operator when the
// calls of the rolling 24 hours near it.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace salesforce {

struct ApiUsage {
  std::int64_t Used = 0;   // calls made in the last 24 hours
  std::int64_t Limit = 0;  // calls allowed in 24 hours, never 0
};

// The "api-usage=N/M" item of a Sforce-Limit-Info value, among other comma-separated items such
// as "per-app-api-usage=17/250(appName=x)"; blanks around items are skipped. Absent when there
// is no such item, or N or M is not a decimal number up to 10^15, or M is 0.
std::optional<ApiUsage> ParseLimitInfo(std::string_view header);

// Logs one line when the usage first reaches 80 %, 90 % and 95 % of the allocation:
//   "[INFO] Salesforce : 80 % des appels d'API autorisés sur 24 heures sont utilisés (80000 sur
//   100000)"
//   "[ERROR] Salesforce : 90 % ..." and "[ERROR] Salesforce : 95 % ...", with the reading's
//   figures.
// A threshold is logged again only after a reading below it. A reading that crosses several
// thresholds at once logs the highest alone; a reading outside ParseLimitInfo's range is ignored.
// Safe to call from any number of threads.
class ApiUsageWatcher {
 public:
  void Observe(const ApiUsage& reading);
  // The last reading, for the metrics; absent before the first.
  std::optional<ApiUsage> Last() const;

 private:
  mutable std::mutex mutex_;
  std::optional<ApiUsage> last_;
  bool reached_[3] = {false, false, false};  // per threshold, lowest first
};

}  // namespace salesforce
