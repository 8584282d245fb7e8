#include "http/router.hpp"

#include <stdexcept>

#include "http/path.hpp"

namespace http {
namespace {

// The request parser lets no control byte or blank into a target, so a query from the wire goes
// back byte for byte. A request built inside the process could hold them: those few bytes are
// escaped, so that nothing in a query can end the header or split it.
std::string headerSafeQuery(std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(query.size());
  for (char ch : query) {
    const auto c = static_cast<unsigned char>(ch);
    if (c > 0x20 && c != 0x7F) {
      out += ch;
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// The Location is the decoded, cleaned path, encoded again, then the query as it was received.
// The path starts with exactly one "/" followed by something other than "/" or "\\" (escaped), so
// no browser can read it as a scheme-relative URL pointing to another host; whatever the query
// holds comes after the "?", where it cannot name a host.
StringResponse redirect(std::string_view cleanPath, std::string_view query,
                        const Request& request) {
  StringResponse res{beast_http::status::moved_permanently, request.version()};
  std::string location = EncodePath(cleanPath);
  if (!query.empty()) location += '?' + headerSafeQuery(query);
  res.set(beast_http::field::location, location);
  return res;
}

}  // namespace

void Router::AddPrefix(std::string prefix, Handler handler) {
  routes_.push_back(Route{true, std::move(prefix), {}, std::move(handler)});
}

void Router::AddPattern(std::string pattern, Handler handler, BodyUse body) {
  std::optional<Pattern> parsed = ParsePattern(pattern);
  if (!parsed) throw std::invalid_argument("bad route pattern: " + pattern);
  routes_.push_back(Route{false, std::move(pattern), std::move(*parsed), std::move(handler), body});
}

const Router::Route* Router::find(std::string_view target, RouteVars& vars) const {
  std::optional<std::string> path = PercentDecode(SplitTarget(target).path);
  if (!path || CleanPath(*path) != *path) return nullptr;
  for (const Route& route : routes_) {
    vars = RouteVars();
    if (route.prefix) {
      if (!path->starts_with(route.text)) continue;
      vars.Set("*", path->substr(route.text.size()));
    } else if (!MatchPattern(route.pattern, *path, vars)) {
      continue;
    }
    return &route;
  }
  return nullptr;
}

std::string Router::RouteOf(std::string_view target) const {
  RouteVars vars;
  const Route* route = find(target, vars);
  return route == nullptr ? std::string() : route->text;
}

bool Router::TakesBody(const Request& head) const {
  RouteVars vars;
  const Route* route = find(head.target(), vars);
  return route != nullptr && route->body == BodyUse::kPost &&
         head.method() == beast_http::verb::post;
}

boost::asio::awaitable<Response> Router::Dispatch(const Request& request,
                                                 std::string* matched) const {
  TargetParts target = SplitTarget(request.target());
  std::optional<std::string> path = PercentDecode(target.path);
  if (!path) co_return PlainAnswer(beast_http::status::bad_request, "400 Bad Request\n", request);

  std::string clean = CleanPath(*path);
  if (clean != *path) co_return redirect(clean, target.query, request);

  RouteVars vars;
  const Route* route = find(request.target(), vars);
  if (route == nullptr) co_return NotFound(request);
  if (matched != nullptr) *matched = route->text;
  co_return co_await route->handler(request, vars);
}

StringResponse NotFound(const Request& request) {
  return PlainAnswer(beast_http::status::not_found, "404 page not found\n", request);
}

}  // namespace http
