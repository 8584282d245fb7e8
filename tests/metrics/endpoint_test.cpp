#include "metrics/endpoint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "metrics/beast_answer.hpp"

namespace {

using metrics::Phase;

struct EndpointCase {
  std::string method;
  std::string target;
  Phase phase;
  unsigned status;
  std::string body;  // "*": the exposition
  std::string allow = "";
};

TEST(MetricsEndpoint, EachPathMethodAndPhase) {
  const std::vector<EndpointCase> cases = {
      {"GET", "/metrics", Phase::kReady, 200, "*"},
      {"GET", "/metrics", Phase::kStarting, 200, "*"},
      {"GET", "/metrics", Phase::kStopping, 200, "*"},
      {"HEAD", "/metrics", Phase::kReady, 200, "*"},
      {"GET", "/metrics?name[]=survey_build_info", Phase::kReady, 200, "*"},
      {"GET", "/healthz", Phase::kStarting, 200, "ok\n"},
      {"GET", "/healthz", Phase::kReady, 200, "ok\n"},
      {"GET", "/healthz", Phase::kStopping, 200, "ok\n"},
      {"HEAD", "/healthz", Phase::kReady, 200, "ok\n"},
      {"GET", "/readyz", Phase::kStarting, 503, "démarrage en cours\n"},
      {"GET", "/readyz", Phase::kReady, 200, "ok\n"},
      {"GET", "/readyz", Phase::kStopping, 503, "arrêt en cours\n"},
      {"HEAD", "/readyz", Phase::kStopping, 503, "arrêt en cours\n"},
      {"GET", "/readyz?probe=1", Phase::kReady, 200, "ok\n"},
      {"POST", "/metrics", Phase::kReady, 405, "405 method not allowed\n", "GET, HEAD"},
      {"DELETE", "/readyz", Phase::kReady, 405, "405 method not allowed\n", "GET, HEAD"},
      {"get", "/healthz", Phase::kReady, 405, "405 method not allowed\n", "GET, HEAD"},
      {"GET", "/", Phase::kReady, 404, "404 page not found\n"},
      {"GET", "/metrics/", Phase::kReady, 404, "404 page not found\n"},
      {"GET", "/Metrics", Phase::kReady, 404, "404 page not found\n"},
      {"GET", "/healthz/x", Phase::kReady, 404, "404 page not found\n"},
      {"GET", "http://host/metrics", Phase::kReady, 404, "404 page not found\n"},
      {"POST", "/elsewhere", Phase::kReady, 404, "404 page not found\n"},
      {"GET", "", Phase::kReady, 404, "404 page not found\n"},
  };
  metrics::Metrics m("1.0.0");
  for (const EndpointCase& c : cases) {
    metrics::Answer answer = metrics::Respond(c.method, c.target, c.phase, m);
    std::string where = c.method + " " + c.target;
    EXPECT_EQ(answer.status, c.status) << where;
    EXPECT_EQ(answer.allow, c.allow) << where;
    if (c.body == "*") {
      EXPECT_EQ(answer.contentType, "text/plain; version=0.0.4; charset=utf-8") << where;
      EXPECT_EQ(answer.body, m.Exposition()) << where;
    } else {
      EXPECT_EQ(answer.contentType, "text/plain; charset=utf-8") << where;
      EXPECT_EQ(answer.body, c.body) << where;
    }
  }
}

TEST(MetricsEndpoint, ReadyOnceThenStoppingForGood) {
  metrics::Readiness readiness;
  EXPECT_EQ(readiness.Current(), Phase::kStarting);
  readiness.MarkReady();
  EXPECT_EQ(readiness.Current(), Phase::kReady);
  readiness.MarkStopping();
  readiness.MarkReady();
  EXPECT_EQ(readiness.Current(), Phase::kStopping);

  metrics::Readiness stoppedEarly;  // a signal before the first login ended
  stoppedEarly.MarkStopping();
  stoppedEarly.MarkReady();
  EXPECT_EQ(stoppedEarly.Current(), Phase::kStopping);
}

TEST(MetricsEndpoint, TheAnswerAsABeastResponse) {
  metrics::Metrics m("1.0.0");
  metrics::Readiness readiness;
  readiness.MarkReady();
  m.RecordSessionRenewed();

  http::Request get{http::beast_http::verb::get, "/metrics", 11};
  http::StringResponse res = metrics::Handle(get, readiness, m);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.version(), 11u);
  EXPECT_EQ(res[http::beast_http::field::content_type], "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
  EXPECT_EQ(res[http::beast_http::field::cache_control], "no-store");
  EXPECT_EQ(res.count(http::beast_http::field::allow), 0u);
  EXPECT_NE(res.body().find("survey_sessions_renewed_total 1\n"), std::string::npos);

  http::Request post{http::beast_http::verb::post, "/readyz", 10};
  res = metrics::Handle(post, readiness, m);
  EXPECT_EQ(res.result_int(), 405u);
  EXPECT_EQ(res.version(), 10u);
  EXPECT_EQ(res[http::beast_http::field::allow], "GET, HEAD");

  readiness.MarkStopping();
  http::Request ready{http::beast_http::verb::get, "/readyz", 11};
  res = metrics::Handle(ready, readiness, m);
  EXPECT_EQ(res.result_int(), 503u);
  EXPECT_EQ(res[http::beast_http::field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ(res.body(), "arrêt en cours\n");
}

}  // namespace
