/*
 * Builds the URL and JSON body of a Composite REST call and reads its answer into one result per
 * subrequest. The caller then looks results up by reference id with Find.
 */
#include "salesforce/composite.hpp"

#include "json/json.hpp"

namespace salesforce::composite {

std::string URL(std::string_view instanceURL, std::string_view apiVersion) {
  std::string url(instanceURL);
  url += "/services/data/v";
  url += apiVersion;
  url += "/composite";
  return url;
}

std::optional<std::string> RequestBody(const std::vector<Subrequest>& subrequests) {
  nlohmann::json list = nlohmann::json::array();
  for (const Subrequest& sub : subrequests) {
    nlohmann::json entry = {
        {"method", sub.method}, {"url", sub.url}, {"referenceId", sub.referenceId}};
    // Subrequests without a body, such as a GET, send no "body" key at all.
    if (sub.body) entry["body"] = *sub.body;
    list.push_back(std::move(entry));
  }
  std::string body;
  // allOrNone false lets each subrequest succeed or fail on its own; Write fails only on
  // non-finite numbers.
  if (!json::Write({{"allOrNone", false}, {"compositeRequest", std::move(list)}}, body))
    return std::nullopt;
  return body;
}

std::optional<std::vector<Result>> ReadAnswer(std::string_view body) {
  nlohmann::json answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return std::nullopt;
  auto list = answer.find("compositeResponse");
  if (list == answer.end() || !list->is_array()) return std::nullopt;
  std::vector<Result> results;
  for (nlohmann::json& entry : *list) {
    // One malformed entry rejects the whole answer rather than giving a partial list.
    if (!entry.is_object()) return std::nullopt;
    auto id = entry.find("referenceId");
    auto status = entry.find("httpStatusCode");
    if (id == entry.end() || !id->is_string() || status == entry.end() ||
        !status->is_number_integer())
      return std::nullopt;
    Result result{id->get<std::string>(), status->get<long>(), nullptr};
    // The body is moved out of the parsed document; when absent it stays null.
    if (auto it = entry.find("body"); it != entry.end()) result.body = std::move(*it);
    results.push_back(std::move(result));
  }
  return results;
}

const Result* Find(const std::vector<Result>& results, std::string_view referenceId) {
  // Linear search returning the first match; the pointer stays valid only while the vector is
  // unchanged.
  for (const Result& result : results)
    if (result.referenceId == referenceId) return &result;
  return nullptr;
}

}  // namespace salesforce::composite
