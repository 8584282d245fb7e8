#include "admin.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "schema.hpp"

namespace sandbox {

namespace {

using json = nlohmann::json;

Response ok(const Request& request) {
  return JSONResponse(request, http::status::ok, {{"ok", true}});
}

Response failure(const Request& request, http::status status, std::string_view error) {
  return JSONResponse(request, status, {{"error", error}});
}

// Reads member `name` of `body` into `out` when present. False when it has the wrong type or
// lies outside [min, max].
bool readNumber(const json& body, const char* name, long min, long max, long& out) {
  if (!body.contains(name)) return true;
  const json& value = body[name];
  if (!value.is_number_integer()) return false;
  long n = value.get<long>();
  if (n < min || n > max) return false;
  out = n;
  return true;
}

// A probability in (0, 1].
bool readRate(const json& body, double& out) {
  if (!body.contains("rate")) return true;
  const json& value = body["rate"];
  if (!value.is_number()) return false;
  const double rate = value.get<double>();
  if (!(rate > 0 && rate <= 1)) return false;
  out = rate;
  return true;
}

bool readSeed(const json& body, std::optional<std::uint64_t>& out) {
  if (!body.contains("seed")) return true;
  const json& value = body["seed"];
  if (!value.is_number_unsigned()) return false;
  out = value.get<std::uint64_t>();
  return true;
}

// Reseeds the draws when the body names a seed; gives the seed the next draws come from.
std::uint64_t applySeed(OrgData& data, const std::optional<std::uint64_t>& seed) {
  if (seed) Reseed(data, *seed);
  return data.seed;
}

bool readText(const json& body, const char* name, std::string& out) {
  if (!body.contains(name)) return true;
  if (!body[name].is_string()) return false;
  out = body[name].get<std::string>();
  return true;
}

bool safeHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

json countersJSON(const Counters& counters) {
  json requests = json::object();
  for (const auto& [pattern, n] : counters.requests) requests[pattern] = n;
  return {{"logins", counters.logins},
          {"loginFailures", counters.loginFailures},
          {"connections", counters.connections},
          {"requests", requests}};
}

json messagesJSON(const std::vector<WebhookMessage>& messages) {
  json list = json::array();
  for (const WebhookMessage& m : messages) {
    list.push_back({{"method", m.method},
                    {"target", m.target},
                    {"headers", m.headers},
                    {"body", m.body},
                    {"kind", m.kind}});
  }
  return list;
}

Response fail(Org& org, const Request& request, const json& body) {
  Fault fault{1, 0, 500, "", "", "", "", "", false};
  long status = fault.status;
  std::optional<std::uint64_t> seed;
  if (!readNumber(body, "count", 1, 1'000'000'000, fault.count) || !readRate(body, fault.rate) ||
      (body.contains("count") && body.contains("rate")) ||
      !readNumber(body, "status", 100, 599, status) || !readText(body, "body", fault.body) ||
      !readText(body, "path", fault.path) || !readText(body, "method", fault.method) ||
      !readText(body, "query", fault.query) || !readSeed(body, seed) ||
      !readText(body, "retryAfter", fault.retryAfter) || !safeHeaderValue(fault.retryAfter) ||
      (body.contains("unreachable") && !body["unreachable"].is_boolean())) {
    return failure(request, http::status::bad_request,
                   "expected {\"count\":N>=1 or \"rate\":0<r<=1,\"status\":100..599,"
                   "\"body\":text,\"path\":text,\"method\":text,\"query\":text,\"seed\":N>=0,"
                   "\"retryAfter\":text,\"unreachable\":bool}");
  }
  fault.status = static_cast<int>(status);
  fault.unreachable = body.value("unreachable", false);
  const bool random = fault.rate > 0;
  const std::uint64_t drawsFrom = org.With([&](OrgData& data) {
    data.faults.push_back(std::move(fault));
    return applySeed(data, seed);
  });
  if (!random && !seed) return ok(request);
  return JSONResponse(request, http::status::ok, {{"ok", true}, {"seed", drawsFrom}});
}

Response latency(Org& org, const Request& request, const json& body) {
  long ms = 0, jitterMs = 0;
  std::optional<std::uint64_t> seed;
  if (!readNumber(body, "ms", 0, 600'000, ms) ||
      !readNumber(body, "jitterMs", 0, 600'000, jitterMs) || !readSeed(body, seed)) {
    return failure(request, http::status::bad_request,
                   "expected {\"ms\":0..600000,\"jitterMs\":0..600000,\"seed\":N>=0}");
  }
  const std::uint64_t drawsFrom = org.With([&](OrgData& data) {
    data.latencyMs = ms;
    data.jitterMs = jitterMs;
    return applySeed(data, seed);
  });
  if (jitterMs == 0 && !seed) return ok(request);
  return JSONResponse(request, http::status::ok, {{"ok", true}, {"seed", drawsFrom}});
}

Response behaviour(Org& org, const Request& request, const json& body) {
  WebhookBehaviour b;
  long status = b.status, redirect = 0;
  if (!readNumber(body, "status", 100, 599, status) || !readText(body, "body", b.body) ||
      !readNumber(body, "delayMs", 0, 600'000, b.delayMs) ||
      !readNumber(body, "redirect", 0, 399, redirect) || !readText(body, "location", b.location) ||
      !readNumber(body, "redirectCount", -1, 1'000'000, b.redirectCount) ||
      !safeHeaderValue(b.location)) {
    return failure(request, http::status::bad_request, "bad webhook behaviour");
  }
  if (redirect != 0 && redirect != 301 && redirect != 302 && redirect != 303 && redirect != 307 &&
      redirect != 308) {
    return failure(request, http::status::bad_request, "redirect: 301, 302, 303, 307 or 308");
  }
  b.status = static_cast<int>(status);
  b.redirect = static_cast<int>(redirect);
  org.With([&](OrgData& data) {
    data.webhook = b;
    data.redirectsServed = 0;
  });
  return ok(request);
}

// GET: the REST calls counted and the allocation. POST {"used":N,"limit":M}, either optional:
// the count goes on from N (the next call reports N + 1), the allocation becomes M.
Response apiUsage(Org& org, const Request& request, const json& body) {
  if (request.method() == http::verb::post) {
    long used = -1, limit = -1;  // -1: not given
    if (!readNumber(body, "used", 0, 1'000'000'000'000, used) ||
        !readNumber(body, "limit", 1, 1'000'000'000, limit)) {
      return failure(request, http::status::bad_request,
                     "expected {\"used\":N>=0,\"limit\":1..1000000000}");
    }
    org.With([&](OrgData& data) {
      if (used >= 0) data.apiUsed = used;
      if (limit >= 0) data.apiLimit = limit;
    });
  } else if (request.method() != http::verb::get) {
    return failure(request, http::status::method_not_allowed, "GET or POST");
  }
  return JSONResponse(request, http::status::ok, org.With([](OrgData& data) {
    return json{{"used", data.apiUsed}, {"limit", data.apiLimit}};
  }));
}

Response records(Org& org, const Request& request, const std::vector<std::string>& segments,
                 const json& body) {
  if (segments.size() != 3 || FindObject(segments[1]) == nullptr || segments[2].empty()) {
    return failure(request, http::status::not_found, "no such object");
  }
  const std::string& type = segments[1];
  const std::string& id = segments[2];
  if (request.method() == http::verb::get) {
    std::optional<json> record =
        org.With([&](OrgData& data) { return data.records.Get(type, id); });
    if (!record) return failure(request, http::status::not_found, "no such record");
    return JSONResponse(request, http::status::ok, *record);
  }
  if (request.method() == http::verb::put) {
    if (!body.is_object()) return failure(request, http::status::bad_request, "expected an object");
    org.With([&](OrgData& data) { data.records.Put(type, id, body); });
    return ok(request);
  }
  return failure(request, http::status::method_not_allowed, "GET or PUT");
}

}  // namespace

Response HandleAdmin(Org& org, const Request& request, const std::vector<std::string>& segments) {
  json body = json::object();
  if (!request.body().empty()) {
    body = json::parse(request.body(), nullptr, false);
    if (body.is_discarded()) return failure(request, http::status::bad_request, "invalid JSON");
  }
  const http::verb method = request.method();
  const std::string what = segments.empty() ? "" : segments[0];
  const bool get = method == http::verb::get, post = method == http::verb::post;
  if (!body.is_object() && what != "records") {
    return failure(request, http::status::bad_request, "expected a JSON object");
  }
  if (what == "records") return records(org, request, segments, body);
  if (segments.size() == 1 && get && what == "counters") {
    return JSONResponse(request, http::status::ok,
                        org.With([](OrgData& data) { return countersJSON(data.counters); }));
  }
  if (segments.size() == 1 && post && what == "reset") {
    std::string error;
    if (!org.Reset(error)) return failure(request, http::status::internal_server_error, error);
    return ok(request);
  }
  if (segments.size() == 1 && post && what == "fail") return fail(org, request, body);
  if (segments.size() == 1 && method == http::verb::delete_ && what == "fail") {
    org.With([](OrgData& data) { data.faults.clear(); });
    return ok(request);
  }
  if (segments.size() == 1 && what == "api-usage") return apiUsage(org, request, body);
  if (segments.size() == 1 && post && what == "latency") return latency(org, request, body);
  if (segments.size() == 1 && post && what == "expire-sessions") {
    org.With([](OrgData& data) { data.sessions.clear(); });
    return ok(request);
  }
  if (segments.size() == 1 && post && what == "keep-open") {
    if (body.contains("on") && !body["on"].is_boolean()) {
      return failure(request, http::status::bad_request, "expected {\"on\":true|false}");
    }
    const bool on = body.value("on", true);
    org.With([&](OrgData& data) { data.keepOpen = on; });
    return ok(request);
  }
  if (segments.size() == 2 && what == "webhook" && get && segments[1] == "messages") {
    return JSONResponse(request, http::status::ok,
                        org.With([](OrgData& data) { return messagesJSON(data.messages); }));
  }
  if (segments.size() == 2 && what == "webhook" && post && segments[1] == "behaviour") {
    return behaviour(org, request, body);
  }
  return failure(request, http::status::not_found, "no such admin call");
}

}  // namespace sandbox
