#include "composite.hpp"

#include <boost/url/parse.hpp>

#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "query.hpp"
#include "rest.hpp"
#include "salesforce.hpp"
#include "store.hpp"

namespace sandbox {

namespace {

using nlohmann::json;

struct Subrequest {
  std::string method;
  std::string url;
  std::string referenceId;
  json body;  // null when none
};

struct SubResult {
  int status = 200;
  json body;  // null for an answer without a body
  std::string referenceId;
};

Response badRequest(const Request& request, std::string_view code, const std::string& message) {
  return JSONResponse(request, http::status::bad_request, ErrorList(code, message));
}

bool validReferenceId(std::string_view id) {
  if (id.empty() || !((id[0] >= 'A' && id[0] <= 'Z') || (id[0] >= 'a' && id[0] <= 'z')))
    return false;
  for (char c : id) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// The subrequests of the call's body; nothing, with `error` set, when the body is not a composite
// request an org would run.
std::optional<std::vector<Subrequest>> readSubrequests(const json& body, std::string& error) {
  auto list = body.find("compositeRequest");
  if (list == body.end() || !list->is_array() || list->empty()) {
    error = "compositeRequest: a non-empty array of subrequests is required";
    return std::nullopt;
  }
  if (list->size() > kMaxSubrequests) {
    error = "Composite requests can contain at most " + std::to_string(kMaxSubrequests) +
            " subrequests";
    return std::nullopt;
  }
  std::vector<Subrequest> subrequests;
  std::set<std::string> seen;
  std::size_t queries = 0;
  for (const json& entry : *list) {
    auto text = [&entry](const char* key) -> std::optional<std::string> {
      auto it = entry.is_object() ? entry.find(key) : entry.end();
      if (!entry.is_object() || it == entry.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    std::optional<std::string> method = text("method"), url = text("url"),
                               referenceId = text("referenceId");
    if (!method || !url || !referenceId) {
      error = "each subrequest needs a text method, url and referenceId";
      return std::nullopt;
    }
    if (!validReferenceId(*referenceId) || !seen.insert(*referenceId).second) {
      error = "invalid or repeated referenceId: " + *referenceId;
      return std::nullopt;
    }
    if (*method == "GET" && url->find("/query") != std::string::npos && ++queries > kMaxQueries) {
      error = "Composite requests can contain at most " + std::to_string(kMaxQueries) + " queries";
      return std::nullopt;
    }
    auto body = entry.find("body");
    subrequests.push_back({*method, *url, *referenceId, body == entry.end() ? json() : *body});
  }
  return subrequests;
}

// The value that "ref.records[0].Id" names among the earlier results; nothing when it has none.
std::optional<json> referenced(std::string_view path, const std::vector<SubResult>& results) {
  const std::size_t end = path.find_first_of(".[");
  const std::string_view name = path.substr(0, end);
  const json* at = nullptr;
  for (const SubResult& result : results)
    if (result.referenceId == name && result.status >= 200 && result.status <= 299)
      at = &result.body;
  if (at == nullptr) return std::nullopt;
  std::size_t i = end;
  while (i != std::string_view::npos && i < path.size()) {
    if (path[i] == '.') {
      const std::size_t next = path.find_first_of(".[", i + 1);
      const std::string key(
          path.substr(i + 1, next == std::string_view::npos ? next : next - i - 1));
      if (!at->is_object() || !at->contains(key)) return std::nullopt;
      at = &(*at)[key];
      i = next;
    } else {
      const std::size_t close = path.find(']', i);
      if (close == std::string_view::npos || !at->is_array()) return std::nullopt;
      std::size_t index = 0;
      const std::string_view digits = path.substr(i + 1, close - i - 1);
      if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
      for (char c : digits) index = index * 10 + static_cast<std::size_t>(c - '0');
      if (index >= at->size()) return std::nullopt;
      at = &(*at)[index];
      i = close + 1;
    }
  }
  if (at->is_null()) return std::nullopt;
  return *at;
}

// `text` with every "@{path}" replaced by the value it names (a text as it is, anything else as
// its JSON); nothing, with `missing` set to the first path without a value.
std::optional<std::string> substituted(std::string_view text, const std::vector<SubResult>& results,
                                       std::string& missing) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t start = text.find("@{", at);
    const std::size_t close = start == std::string_view::npos ? start : text.find('}', start);
    if (close == std::string_view::npos) {
      out += text.substr(at);
      return out;
    }
    out += text.substr(at, start - at);
    const std::string_view path = text.substr(start + 2, close - start - 2);
    std::optional<json> value = referenced(path, results);
    if (!value) {
      missing = std::string(path);
      return std::nullopt;
    }
    out += value->is_string() ? value->get<std::string>() : value->dump();
    at = close + 1;
  }
}

// The body with its references replaced, texts at every depth.
std::optional<json> substitutedBody(const json& body, const std::vector<SubResult>& results,
                                    std::string& missing) {
  if (body.is_string()) {
    std::optional<std::string> text = substituted(body.get<std::string>(), results, missing);
    if (!text) return std::nullopt;
    return json(*text);
  }
  if (!body.is_object() && !body.is_array()) return body;
  json out = body;
  for (auto it = out.begin(); it != out.end(); ++it) {
    std::optional<json> value = substitutedBody(*it, results, missing);
    if (!value) return std::nullopt;
    *it = std::move(*value);
  }
  return out;
}

SubResult errorResult(int status, std::string_view code, const std::string& message,
                      const std::string& referenceId) {
  return {status, ErrorList(code, message), referenceId};
}

// One subrequest, run as the call it stands for would be, without its own session check or count.
SubResult run(Org& org, const Request& outer, const std::string& apiVersion, const Subrequest& sub,
              const std::vector<SubResult>& results) {
  std::string missing;
  std::optional<std::string> url = substituted(sub.url, results, missing);
  std::optional<json> body = url ? substitutedBody(sub.body, results, missing) : std::nullopt;
  if (!url || !body) {
    const std::string name = missing.substr(0, missing.find_first_of(".["));
    return errorResult(400, "PROCESSING_HALTED",
                       "Invalid reference specified. No value for " + missing + " found in " +
                           name + ". Provided referenceId ('" + name +
                           "') must be a valid reference.",
                       sub.referenceId);
  }
  auto parsed = boost::urls::parse_uri_reference(*url);
  std::vector<std::string> segments;
  if (parsed)
    for (auto segment : parsed->segments()) segments.push_back(segment);
  const std::string prefix = "v" + apiVersion;
  if (!parsed || segments.size() < 4 || segments[0] != "services" || segments[1] != "data" ||
      segments[2] != prefix) {
    return errorResult(404, "NOT_FOUND", "The requested resource does not exist", sub.referenceId);
  }
  std::optional<Fault> fault = org.With([&](OrgData& data) {
    return TakeFault(data, sub.method, std::string(parsed->encoded_path()), parsed->query());
  });
  if (fault) {
    json faultBody = json::parse(fault->body, nullptr, false);
    return {fault->status, faultBody.is_discarded() ? json(fault->body) : faultBody,
            sub.referenceId};
  }
  if (sub.method != "GET" && sub.method != "PATCH") {
    return errorResult(405, "METHOD_NOT_ALLOWED",
                       "HTTP Method '" + sub.method + "' not allowed. Allowed are GET,PATCH",
                       sub.referenceId);
  }
  Request inner(http::string_to_verb(sub.method), *url, outer.version());
  if (!body->is_null()) inner.body() = body->dump();
  Response answer = [&] {
    if (segments[3] == "query" && segments.size() == 4)
      return QueryAnswer(org, inner, apiVersion, parsed->encoded_query());
    if (segments[3] == "sobjects")
      return RecordAnswer(org, inner, apiVersion, {segments.begin() + 4, segments.end()});
    return JSONResponse(inner, http::status::not_found,
                        ErrorList("NOT_FOUND", "The requested resource does not exist"));
  }();
  json answerBody = answer.body().empty() ? json() : json::parse(answer.body(), nullptr, false);
  if (answerBody.is_discarded()) answerBody = answer.body();
  return {static_cast<int>(answer.result_int()), std::move(answerBody), sub.referenceId};
}

Response answerComposite(Org& org, const Request& request, const std::string& apiVersion) {
  if (request.method() != http::verb::post) {
    return JSONResponse(
        request, http::status::method_not_allowed,
        ErrorList("METHOD_NOT_ALLOWED", "HTTP Method '" + std::string(request.method_string()) +
                                            "' not allowed. Allowed are POST"));
  }
  const json body = json::parse(request.body(), nullptr, false);
  if (!body.is_object())
    return badRequest(request, "JSON_PARSER_ERROR", "The request body is not a JSON object");
  std::string error;
  std::optional<std::vector<Subrequest>> subrequests = readSubrequests(body, error);
  if (!subrequests) return badRequest(request, "INVALID_INPUT", error);
  auto flag = body.find("allOrNone");
  const bool allOrNone = flag != body.end() && flag->is_boolean() && flag->get<bool>();

  // With allOrNone, a failure puts every record back as it was before the call.
  std::optional<RecordStore> before;
  if (allOrNone) before = org.With([](OrgData& data) { return data.records; });
  std::vector<SubResult> results;
  bool failed = false;
  for (const Subrequest& sub : *subrequests) {
    if (failed && allOrNone) break;
    results.push_back(run(org, request, apiVersion, sub, results));
    failed = failed || results.back().status < 200 || results.back().status > 299;
  }
  if (failed && allOrNone) {
    org.With([&](OrgData& data) { data.records = std::move(*before); });
    std::vector<SubResult> halted;
    for (const Subrequest& sub : *subrequests) {
      const bool culprit = halted.size() + 1 == results.size();
      halted.push_back(culprit ? results.back()
                               : errorResult(400, "PROCESSING_HALTED",
                                             "The transaction was rolled back since another "
                                             "operation in the same transaction failed.",
                                             sub.referenceId));
    }
    results = std::move(halted);
  }
  json answers = json::array();
  for (const SubResult& result : results) {
    answers.push_back({{"body", result.body},
                       {"httpHeaders", json::object()},
                       {"httpStatusCode", result.status},
                       {"referenceId", result.referenceId}});
  }
  return JSONResponse(request, http::status::ok, {{"compositeResponse", answers}});
}

}  // namespace

Response HandleComposite(Org& org, const Request& request, const std::string& apiVersion) {
  if (!ValidSession(org, request)) return SessionRefusal(request);
  Response answer = answerComposite(org, request, apiVersion);
  CountApiCall(org, answer);
  return answer;
}

}  // namespace sandbox
