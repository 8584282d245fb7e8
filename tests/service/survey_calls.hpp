#pragma once
// What the tests of the read modes share: a survey request sent to the service once it listens,
// and the Salesforce REST calls among the sandbox's counters.

#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {

// The service serves from its start line on: the first request may wait a little.
inline testsupport::HttpResult SendSurvey(const std::string& method, const std::string& target,
                                          const std::string& form = "") {
  const testsupport::Headers headers =
      form.empty() ? testsupport::Headers{}
                   : testsupport::Headers{{"Content-Type", "application/x-www-form-urlencoded"}};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  testsupport::HttpResult answer = testsupport::Fetch(method, kLocal + target, headers, form);
  while (answer.status == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = testsupport::Fetch(method, kLocal + target, headers, form);
  }
  return answer;
}

// The Salesforce REST calls among the sandbox's counters (logins and the webhook left out).
inline nlohmann::json RestCalls(const nlohmann::json& counters) {
  nlohmann::json calls = nlohmann::json::object();
  for (const auto& [pattern, n] : counters["requests"].items())
    if (pattern.find("/services/data/") != std::string::npos) calls[pattern] = n;
  return calls;
}

// The calls of `after` that `before` did not hold yet.
inline nlohmann::json CallsBetween(const nlohmann::json& before, const nlohmann::json& after) {
  nlohmann::json calls = RestCalls(after);
  const nlohmann::json earlier = RestCalls(before);
  for (auto it = calls.begin(); it != calls.end();) {
    const int n =
        it.value().get<int>() - (earlier.contains(it.key()) ? earlier[it.key()].get<int>() : 0);
    if (n == 0) {
      it = calls.erase(it);
    } else {
      it.value() = n;
      ++it;
    }
  }
  return calls;
}

}  // namespace servicetest
