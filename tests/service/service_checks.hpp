#pragma once
// What several tests of the service share: the sandbox's open surveys, a search in a page or a
// log, the line of a missing variable and the first GET once the service starts.

#include <chrono>
#include <string>
#include <thread>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {

// Open surveys of the sandbox's seed: an order's and a request's.
inline const std::string kOpenOrder = "a0W5E000000Cmd1";
inline const std::string kOpenRequest = "a0W5E000000Req2UAC";

inline bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The line of a missing variable, as the log ends with it.
inline std::string missing(const std::string& name) {
  return MissingVariable(name) + "\n";
}

// The service serves from its start line on: the first request may have to wait a little.
inline testsupport::HttpResult get(const std::string& target) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  testsupport::HttpResult answer = testsupport::Fetch("GET", kLocal + target);
  while (answer.status == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = testsupport::Fetch("GET", kLocal + target);
  }
  return answer;
}

}  // namespace servicetest
