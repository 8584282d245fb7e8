#pragma once
// The Composite resource of the REST API: several subrequests in one call, which the org counts
// as one call toward its allocation. A later subrequest names an earlier result through a
// reference, "@{refId.records[0].Id}" in its URL or body; when the reference has no value (the
// query found no record), that subrequest fails with a 400 and writes nothing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace salesforce::composite {

struct Subrequest {
  std::string method;       // "GET", "PATCH"
  std::string url;          // "/services/data/v51.0/...", references allowed
  std::string referenceId;  // letters, digits and "_"
  std::optional<nlohmann::json> body;
};

// The answer to one subrequest.
struct Result {
  std::string referenceId;
  long status = 0;
  nlohmann::json body;  // null when the subrequest answered without a body
};

// "{instanceURL}/services/data/v{apiVersion}/composite".
std::string URL(std::string_view instanceURL, std::string_view apiVersion);

// The call's body: {"allOrNone":false,"compositeRequest":[...]} in the service's compact JSON.
// Absent when a body holds a number that is not finite.
std::optional<std::string> RequestBody(const std::vector<Subrequest>& subrequests);

// The results of an answer: absent unless `body` is a JSON object whose "compositeResponse" is an
// array of objects, each with a text "referenceId" and a number "httpStatusCode".
std::optional<std::vector<Result>> ReadAnswer(std::string_view body);

// The result of the subrequest `referenceId`; null when the answer has none.
const Result* Find(const std::vector<Result>& results, std::string_view referenceId);

}  // namespace salesforce::composite
