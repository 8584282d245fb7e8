#pragma once
// Reading back the text exposition: every sample by its series as written, name and labels
// ("survey_link_clicks_total{outcome=\"recorded\"}"), with its value.

#include <map>
#include <sstream>
#include <string>

namespace metrics_test {

using Samples = std::map<std::string, double>;

inline Samples ParseSamples(const std::string& exposition) {
  Samples samples;
  std::istringstream lines(exposition);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::size_t blank = line.rfind(' ');
    samples[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
  }
  return samples;
}

// The name of a series: what comes before its labels.
inline std::string NameOf(const std::string& series) {
  return series.substr(0, series.find('{'));
}

// The series whose name is `name`, with their values.
inline Samples OfName(const Samples& samples, const std::string& name) {
  Samples found;
  for (const auto& [series, value] : samples)
    if (NameOf(series) == name) found.emplace(series, value);
  return found;
}

}  // namespace metrics_test
