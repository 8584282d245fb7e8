#include "http/router.hpp"

namespace http {

void Router::AddPrefix(std::string prefix, Handler handler) {
  routes_.push_back(Route{true, std::move(prefix), {}, std::move(handler)});
}
void Router::AddPattern(std::string pattern, Handler handler) {
  routes_.push_back(Route{false, std::move(pattern), {}, std::move(handler)});
}
Response Router::Dispatch(const Request& request) const {
  return NotFound(request);
}

StringResponse NotFound(const Request& request) {
  StringResponse res{beast_http::status::not_found, request.version()};
  res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = "404 page not found\n";
  return res;
}

}  // namespace http
