#pragma once
// The request router: cleans the path (301 to the clean form, the query kept as it came), then
// tries the routes in the order they were added; the first match wins, whatever the method; no
// match gives the standard 404.

#include <string>
#include <vector>

#include "http/message.hpp"
#include "http/pattern.hpp"

namespace http {

// Which requests of a route carry a body that its handler reads. Any other request's body is
// left unread: the server answers it from its head, then closes the connection.
enum class BodyUse { kNone, kPost };

class Router {
 public:
  // Matches every path that begins with the prefix. The handler gets one variable, "*": the rest
  // of the (cleaned, decoded) path after the prefix.
  void AddPrefix(std::string prefix, Handler handler);
  // Matches the whole path. A variable, "{name}", stands for one or more characters other than
  // "/"; every other character stands for itself: "/{id}/{choice}", "/{id}", "/".
  // Throws std::invalid_argument for a pattern with an unbalanced brace or an empty name: the
  // route table is fixed at start, so this is a programming error.
  void AddPattern(std::string pattern, Handler handler, BodyUse body = BodyUse::kNone);
  // Cleaning, 301, matching, 404, all on the percent-decoded path (a path with a malformed escape
  // gets 400). Never throws on its own; a handler's exception goes through. `matched`, when
  // given, receives the prefix or pattern of the route that served the request ("" for none).
  boost::asio::awaitable<Response> Dispatch(const Request& request,
                                            std::string* matched = nullptr) const;
  // The prefix or pattern of the route that serves a request for `target`, as Dispatch gives it
  // ("" for none: a redirect, a malformed path, no match).
  std::string RouteOf(std::string_view target) const;
  // Whether the route that serves the request, known from its head, reads its body.
  bool TakesBody(const Request& head) const;

 private:
  struct Route {
    bool prefix = false;
    std::string text;  // the prefix, or the pattern as written
    Pattern pattern;
    Handler handler;
    BodyUse body = BodyUse::kNone;
  };
  // The route for `target`, its variables in `vars`; null when the path is malformed, not clean,
  // or matched by no route.
  const Route* find(std::string_view target, RouteVars& vars) const;
  std::vector<Route> routes_;
};

// The standard answer for a path that no route serves: 404, text/plain, "404 page not found\n".
StringResponse NotFound(const Request& request);

}  // namespace http
