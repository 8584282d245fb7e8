#include "routes.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "admin.hpp"
#include "composite.hpp"
#include "oauth.hpp"
#include "query.hpp"
#include "salesforce.hpp"
#include "store.hpp"
#include "webhook.hpp"

namespace sandbox {

namespace {

namespace net = boost::asio;

enum class Route { Login, Token, Record, Query, Composite, Webhook, Unknown };

struct Target {
  std::string path;                   // as sent, percent-encoded
  std::vector<std::string> segments;  // decoded
  std::string query;                  // as sent, percent-encoded
  std::string decodedQuery;
};

std::optional<Target> parseTarget(std::string_view raw) {
  // A client that takes the sandbox for a proxy sends the absolute form.
  auto parsed = boost::urls::parse_uri_reference(raw);
  if (!parsed) return std::nullopt;
  Target target{std::string(parsed->encoded_path()),
                {},
                std::string(parsed->encoded_query()),
                parsed->query()};
  for (auto segment : parsed->segments()) target.segments.push_back(segment);
  return target;
}

struct Classified {
  Route route = Route::Unknown;
  std::string pattern;  // the counters' name for it
  std::string apiVersion;
};

Classified classify(std::string_view method, const std::vector<std::string>& s) {
  const std::string m(method);
  if (s.size() == 4 && s[0] == "services" && s[1] == "Soap" && s[2] == "u") {
    return {Route::Login, m + " /services/Soap/u", s[3]};
  }
  if (s.size() == 3 && s[0] == "services" && s[1] == "oauth2" && s[2] == "token") {
    return {Route::Token, m + " /services/oauth2/token", ""};
  }
  if (s.size() >= 4 && s[0] == "services" && s[1] == "data" && s[2].starts_with("v") &&
      s[3] == "sobjects") {
    std::string pattern = m + " /services/data/sobjects";
    if (s.size() > 4) pattern += "/" + s[4];
    return {Route::Record, pattern, s[2].substr(1)};
  }
  if (s.size() == 4 && s[0] == "services" && s[1] == "data" && s[2].starts_with("v") &&
      s[3] == "query") {
    return {Route::Query, m + " /services/data/query", s[2].substr(1)};
  }
  if (s.size() == 4 && s[0] == "services" && s[1] == "data" && s[2].starts_with("v") &&
      s[3] == "composite") {
    return {Route::Composite, m + " /services/data/composite", s[2].substr(1)};
  }
  if (!s.empty() && s[0] == "webhook") return {Route::Webhook, m + " /webhook", ""};
  return {Route::Unknown, m + " /unknown", ""};
}

// Counts the call and its connection; gives its jitter (drawn as it arrives) and the fault it
// gets.
std::pair<long, std::optional<Fault>> account(Org& org, const std::string& pattern,
                                              std::string_view method, const std::string& path,
                                              const std::string& query,
                                              ConnectionState& connection) {
  return org.With([&](OrgData& data) {
    ++data.counters.requests[pattern];
    if (connection.countedIn != data.generation) {
      connection.countedIn = data.generation;
      ++data.counters.connections;
    }
    std::optional<Fault> fault = TakeFault(data, method, path, query);
    long jitter = 0;
    if (data.jitterMs > 0)
      jitter = std::uniform_int_distribution<long>(0, data.jitterMs)(data.random);
    return std::make_pair(jitter, fault);
  });
}

net::awaitable<void> wait(std::chrono::milliseconds delay) {
  if (delay.count() <= 0) co_return;
  net::steady_timer timer(co_await net::this_coro::executor, delay);
  co_await timer.async_wait(net::use_awaitable);
}

// Waits until the org's latency, plus the call's jitter, has passed since the call arrived. The
// latency is read again at least every 250 ms, so that calls already waiting follow a change: an
// org that hung and answers again (latency back to 0) answers the calls it holds too.
net::awaitable<void> waitLatency(Org& org, std::chrono::steady_clock::time_point arrived,
                                 long jitterMs) {
  constexpr auto kSlice = std::chrono::milliseconds(250);
  std::optional<net::steady_timer> timer;
  for (;;) {
    const long latencyMs = org.With([](OrgData& data) { return data.latencyMs; });
    const auto due = arrived + std::chrono::milliseconds(latencyMs + jitterMs);
    const auto now = std::chrono::steady_clock::now();
    if (due <= now) co_return;
    if (!timer) timer.emplace(co_await net::this_coro::executor);
    timer->expires_after(std::min<std::chrono::steady_clock::duration>(due - now, kSlice));
    co_await timer->async_wait(net::use_awaitable);
  }
}

Response faultResponse(const Request& request, const Fault& fault) {
  const bool isJSON = !nlohmann::json::parse(fault.body, nullptr, false).is_discarded();
  Response response = MakeResponse(request, static_cast<http::status>(fault.status),
                                   isJSON ? kJSON : "text/plain; charset=utf-8", fault.body);
  if (!fault.retryAfter.empty()) response.set(http::field::retry_after, fault.retryAfter);
  return response;
}

Response notFound(const Request& request) {
  return JSONResponse(request, http::status::not_found,
                      ErrorList("NOT_FOUND", "The requested resource does not exist"));
}

}  // namespace

net::awaitable<Response> Dispatch(Org& org, const Request& request, ConnectionState& connection) {
  std::optional<Target> target = parseTarget(request.target());
  if (!target) {
    co_return MakeResponse(request, http::status::bad_request, "text/plain; charset=utf-8",
                           "bad request target\n");
  }
  std::vector<std::string>& segments = target->segments;
  if (!segments.empty() && segments[0] == "__admin") {
    segments.erase(segments.begin());
    co_return HandleAdmin(org, request, segments);
  }
  Classified call = classify(request.method_string(), segments);
  const auto arrived = std::chrono::steady_clock::now();
  auto [jitterMs, fault] = account(org, call.pattern, request.method_string(), target->path,
                                   target->decodedQuery, connection);
  co_await waitLatency(org, arrived, jitterMs);
  if (fault && fault->unreachable) connection.drop = true;
  if (fault) co_return faultResponse(request, *fault);
  switch (call.route) {
    case Route::Login:
      if (request.method() != http::verb::post) break;
      co_return HandleLogin(org, request, call.apiVersion);
    case Route::Token:
      if (request.method() != http::verb::post) break;
      co_return HandleToken(org, request);
    case Route::Record:
      co_return HandleRecord(org, request, call.apiVersion, {segments.begin() + 4, segments.end()});
    case Route::Query:
      co_return HandleQuery(org, request, call.apiVersion, target->query);
    case Route::Composite:
      co_return HandleComposite(org, request, call.apiVersion);
    case Route::Webhook: {
      WebhookAnswer answer = HandleWebhook(org, request);
      co_await wait(answer.delay);
      co_return std::move(answer.response);
    }
    case Route::Unknown:
      break;
  }
  co_return notFound(request);
}

}  // namespace sandbox
