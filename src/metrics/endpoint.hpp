#pragma once
// The answers of the metrics listener, as a function from a request's method and target to an
// answer, so that any HTTP server can carry them:
//   GET /metrics  200, the text exposition of every metric
//   GET /healthz  200 "ok\n" in every phase: the process answers, so it serves
//   GET /readyz   200 "ok\n" when ready; 503 "démarrage en cours\n" before the first login,
//                 503 "arrêt en cours\n" once the stop has begun
// HEAD is answered as GET, body included: the server writes the head alone, whose Content-Length
// is then the body's. Another method on these paths gets 405 with "Allow" "GET, HEAD"; any other
// path gets 404. The query string plays no part.

#include <string>
#include <string_view>

#include "metrics/metrics.hpp"
#include "metrics/readiness.hpp"

namespace metrics {

inline constexpr std::string_view kExpositionType = "text/plain; version=0.0.4; charset=utf-8";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

struct Answer {
  unsigned status = 200;
  std::string contentType;
  std::string allow;  // set on a 405 answer only
  std::string body;
};

Answer Respond(std::string_view method, std::string_view target, Phase phase,
               const Metrics& metrics);

}  // namespace metrics
