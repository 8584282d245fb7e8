#include "metrics/endpoint.hpp"

namespace metrics {
namespace {

Answer text(unsigned status, std::string body) {
  return {status, std::string(kTextType), "", std::move(body)};
}

Answer readiness(Phase phase) {
  switch (phase) {
    case Phase::kReady:
      return text(200, "ok\n");
    case Phase::kStarting:
      return text(503, "démarrage en cours\n");
    case Phase::kStopping:
      break;
  }
  return text(503, "arrêt en cours\n");
}

}  // namespace

Answer Respond(std::string_view method, std::string_view target, Phase phase,
               const Metrics& metrics) {
  std::string_view path = target.substr(0, target.find('?'));
  if (path != "/metrics" && path != "/healthz" && path != "/readyz")
    return text(404, "404 page not found\n");
  if (method != "GET" && method != "HEAD") {
    Answer answer = text(405, "405 method not allowed\n");
    answer.allow = "GET, HEAD";
    return answer;
  }
  if (path == "/healthz") return text(200, "ok\n");
  if (path == "/readyz") return readiness(phase);
  return {200, std::string(kExpositionType), "", metrics.Exposition()};
}

}  // namespace metrics
