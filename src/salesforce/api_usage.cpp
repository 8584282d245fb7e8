#include "salesforce/api_usage.hpp"

#include "lib/text.hpp"
#include "log/log.hpp"

namespace salesforce {

namespace {

struct Threshold {
  int percent;
  const char* level;
};

// Lowest first. 80 % is a notice that there is still time to act; 90 % and 95 % call for it.
constexpr Threshold kThresholds[] = {{80, "[INFO]"}, {90, "[ERROR]"}, {95, "[ERROR]"}};

// Far beyond any org's allocation, and small enough that a hundred times it fits in 64 bits.
constexpr std::int64_t kLargestFigure = 1'000'000'000'000'000;

std::optional<std::int64_t> decimal(std::string_view text) {
  const std::optional<std::uint64_t> value = lib::WholeNumber(text);
  if (!value || *value > kLargestFigure) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

bool reaches(const ApiUsage& usage, int percent) {
  return usage.Used * 100 >= usage.Limit * percent;
}

}  // namespace

std::optional<ApiUsage> ParseLimitInfo(std::string_view header) {
  constexpr std::string_view kName = "api-usage=";
  while (!header.empty()) {
    const std::size_t comma = header.find(',');
    const std::string_view item = lib::Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    if (!item.starts_with(kName)) continue;
    const std::string_view figures = item.substr(kName.size());
    const std::size_t slash = figures.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::optional<std::int64_t> used = decimal(figures.substr(0, slash));
    std::optional<std::int64_t> limit = decimal(figures.substr(slash + 1));
    if (!used || !limit || *limit == 0) return std::nullopt;
    return ApiUsage{*used, *limit};
  }
  return std::nullopt;
}

void ApiUsageWatcher::Observe(const ApiUsage& reading) {
  if (reading.Limit <= 0 || reading.Limit > kLargestFigure || reading.Used < 0 ||
      reading.Used > kLargestFigure) {
    return;
  }
  std::lock_guard lock(mutex_);
  last_ = reading;
  const Threshold* newest = nullptr;
  for (std::size_t i = 0; i < std::size(kThresholds); ++i) {
    const bool above = reaches(reading, kThresholds[i].percent);
    if (above && !reached_[i]) newest = &kThresholds[i];
    reached_[i] = above;
  }
  // Under the lock, so that the lines come in the order of the readings that caused them.
  if (newest != nullptr) {
    logger::Printf(
        "{} Salesforce : {} % des appels d'API autorisés sur 24 heures sont utilisés ({} sur {})",
        newest->level, newest->percent, reading.Used, reading.Limit);
  }
}

std::optional<ApiUsage> ApiUsageWatcher::Last() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace salesforce
