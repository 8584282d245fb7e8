#pragma once
// The metrics listener's answers as the project's HTTP server takes them. Header only: it needs
// survey_http (Beast), which the metrics library does not link; include it where the listener is
// built.

#include <utility>

#include "http/message.hpp"
#include "metrics/endpoint.hpp"

namespace metrics {

inline http::StringResponse ToStringResponse(Answer answer, unsigned version) {
  http::StringResponse res{static_cast<http::beast_http::status>(answer.status), version};
  res.set(http::beast_http::field::content_type, answer.contentType);
  res.set("X-Content-Type-Options", "nosniff");
  res.set(http::beast_http::field::cache_control, "no-store");
  if (!answer.allow.empty()) res.set(http::beast_http::field::allow, answer.allow);
  res.body() = std::move(answer.body);
  return res;
}

// The handler of the metrics listener's server.
inline http::StringResponse Handle(const http::Request& request, const Readiness& readiness,
                                   const Metrics& metrics) {
  return ToStringResponse(
      Respond(request.method_string(), request.target(), readiness.Current(), metrics),
      request.version());
}

}  // namespace metrics
