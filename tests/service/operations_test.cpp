// The real service as an operator runs it: the metrics and health listener on METRICS_ADDRESS,
// the orderly stop on SIGTERM and SIGINT, and the settings of both.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "service_checks.hpp"
#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/promtool.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testsupport::CheckWithPromtool;
using testsupport::kPromtool;
using testsupport::PromtoolCheck;
const std::string kThanks = "Merci pour vos réponses !";
// The line of an orderly stop. The tests expect it after SIGTERM, SIGINT and the shutdown
// time-out, and never after a second signal.
const std::string kStoppedLine = "[INFO] Kandomire | Survey arrêté";

// Whether this machine has IPv6 loopback to listen on.
bool HasIPv6Loopback() {
  // Port 0 lets the system pick any free port. An error at open or at bind gives false, and the
  // acceptor closes when it leaves scope.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) acceptor.bind({boost::asio::ip::make_address("::1"), 0}, ec);
  return !ec;
}

// One sample of the Prometheus text exposition: its name, its labels and its value.
struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The samples of an exposition; comment lines are left out. Label values are read with the
// format's escapes (\\, \" and \n).
std::vector<Sample> ParseExposition(const std::string& text) {
  // Each non-comment line reads as name, optional {labels}, then value. For `a{b="x\"y",c="z"} 3`,
  // the name is a, the labels are b=x"y and c=z, and the value is 3.
  std::vector<Sample> samples;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    Sample sample;
    // The name ends at the first '{' or space. With neither, at is npos and the whole line becomes
    // the name.
    std::size_t at = line.find_first_of("{ ");
    sample.name = line.substr(0, at);
    if (at != std::string::npos && line[at] == '{') {
      ++at;
      while (at < line.size() && line[at] != '}') {
        std::size_t equals = line.find('=', at);
        std::string name = line.substr(at, equals - at);
        std::string value;
        // This assumes the opening quote comes right after '='.
        at = equals + 2;  // past ="
        for (; at < line.size() && line[at] != '"'; ++at) {
          if (line[at] == '\\' && at + 1 < line.size()) {
            ++at;
            value += line[at] == 'n' ? '\n' : line[at];
          } else {
            value += line[at];
          }
        }
        sample.labels[name] = value;
        ++at;  // past the closing quote
        if (at < line.size() && line[at] == ',') ++at;
      }
      ++at;  // past }
    }
    // stod skips the leading space and stops at the next one, so a trailing timestamp after the
    // value is ignored.
    sample.value = std::stod(line.substr(at));
    samples.push_back(std::move(sample));
  }
  return samples;
}

// The value of the one series of that name whose labels include `labels`; 0 when there is none,
// as a counter that has not moved yet may be left out.
double Value(const std::vector<Sample>& samples, const std::string& name,
             const std::map<std::string, std::string>& labels = {}) {
  // Returns the first series of that name that carries every pair of labels; the series may have
  // other labels too. With no labels given, the first series of the name matches.
  for (const Sample& sample : samples) {
    if (sample.name != name) continue;
    bool matches = true;
    for (const auto& [label, value] : labels) {
      auto found = sample.labels.find(label);
      matches = matches && found != sample.labels.end() && found->second == value;
    }
    if (matches) return sample.value;
  }
  return 0;
}

// The TCP ports that the process listens on, found from its own sockets: the inodes of its
// descriptors matched against the listening entries of /proc/<pid>/net/tcp and tcp6.
std::set<unsigned> ListeningPorts(pid_t pid) {
  // A descriptor of a socket links to "socket:[12345]". substr(8, 14 - 9) keeps "12345", the inode
  // that the net tables list. If the fd directory cannot be read, ec leaves the loop empty and no
  // port is found.
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::set<std::string> inodes;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(proc / "fd", ec)) {
    std::error_code linkError;
    std::string target = fs::read_symlink(entry.path(), linkError).string();
    if (!linkError && target.rfind("socket:[", 0) == 0)
      inodes.insert(target.substr(8, target.size() - 9));
  }
  // The state column of /proc/net/tcp is hexadecimal, and the kernel writes 0A for a listening
  // socket.
  constexpr const char* kListen = "0A";
  std::set<unsigned> ports;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream file(proc / "net" / table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
          timeout >> inode;
      // Sockets of other processes appear in the same tables; only inodes among this process's
      // descriptors count.
      if (state != kListen || !inodes.count(inode)) continue;
      // The local field is address:port in hex. For "0100007F:0BB8", the port is 0x0BB8 = 3000.
      ports.insert(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
  }
  return ports;
}

// Status 0 means no HTTP answer came back; the error text tells a closed port apart from a
// time-out.
bool Refused(const testsupport::HttpResult& result) {
  return result.status == 0 && result.error.find("refused") != std::string::npos;
}

// The 30 s limit leaves room for a post held at the sandbox to finish once released.
testsupport::HttpResult PostForm(const std::string& id, const std::string& form) {
  return testsupport::Fetch("POST", kLocal + "/" + id,
                            {{"Content-Type", "application/x-www-form-urlencoded"}}, form, 30s);
}

const std::string kSatisfiedForm =
    "satisfaction=good&recommand=on&comment=Parfait&delais-livraison=Neutre";

// The sandbox holds every call until released: a request stays in progress for as long as a test
// needs, whatever the machine's load, and ends promptly once released.
constexpr int kHeld = 600'000;

// Fixture whose tests drive the service through its metrics listener. Hold sets the sandbox
// latency to kHeld, and Release sets it to 0 so held calls end at once.
class OperationsTest : public SandboxSuite {
 protected:
  // The service with its metrics listener on a free loopback port, started and logged in.
  static void Hold() { sandbox_->Admin("POST", "latency", {{"ms", kHeld}}); }
  static void Release() { sandbox_->Admin("POST", "latency", {{"ms", 0}}); }

  Service StartWithMetrics(Env env = {}) {
    metricsURL_ = "http://127.0.0.1:" + std::to_string(FreePort());
    Env full = SandboxEnv(*sandbox_);
    full["METRICS_ADDRESS"] = metricsURL_.substr(7);
    for (auto& [name, value] : env) full[name] = value;
    Service service = StartService(dir_, full);
    EXPECT_TRUE(WaitStarted(*service));
    return service;
  }

  // Probes go to the metrics listener, not to port 3000.
  testsupport::HttpResult Probe(const std::string& path) const {
    return testsupport::Fetch("GET", metricsURL_ + path);
  }
  std::vector<Sample> Scrape() const {
    testsupport::HttpResult res = Probe("/metrics");
    EXPECT_EQ(res.status, 200) << res.error;
    return ParseExposition(res.body);
  }
  // Waits until the service has `count` survey requests in progress.
  bool InFlight(double count) const {
    // Scrapes until the gauge equals count. Tests call it before a signal so that the held request
    // is surely inside the service.
    return testsupport::Eventually(
        [&] { return Value(Scrape(), "survey_requests_in_flight") == count; });
  }

  WorkDir dir_;
  std::string metricsURL_;
};

TEST_F(OperationsTest, ClickAndPostMoveTheirCounters) {
  Service service = StartWithMetrics();
  testsupport::HttpResult exposition = Probe("/metrics");
  ASSERT_EQ(exposition.status, 200) << exposition.error;
  EXPECT_EQ(exposition.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  // The start already logged in once. Every check below is a difference from this scrape, so the
  // start's login shows as 0 moved.
  const std::vector<Sample> before = ParseExposition(exposition.body);
  EXPECT_EQ(Value(before, "survey_salesforce_requests_total",
                  {{"operation", "login"}, {"result", "2xx"}}),
            1);

  // One link click, one form post and one static file.
  ASSERT_EQ(testsupport::Fetch("GET", kLocal + "/" + kOpenRequest + "/bad").status, 200);
  ASSERT_EQ(PostForm(kOpenOrder, kSatisfiedForm).status, 200);
  ASSERT_EQ(testsupport::Fetch("GET", kLocal + "/public/style.css").status, 200);

  const std::vector<Sample> after = Scrape();
  auto moved = [&](const std::string& name, const std::map<std::string, std::string>& labels) {
    return Value(after, name, labels) - Value(before, name, labels);
  };
  struct Case {
    std::string name;
    std::map<std::string, std::string> labels;
    double moved;
  };
  // The click reads the survey, its account and its contact and records the first answer; the
  // post reads the same three and records the whole answer.
  const Case cases[] = {
      {"survey_http_requests_total", {{"route", "survey"}, {"code", "200"}}, 2},
      {"survey_http_requests_total", {{"route", "public"}, {"code", "200"}}, 1},
      {"survey_link_clicks_total", {{"outcome", "recorded"}}, 1},
      {"survey_link_clicks_total", {{"outcome", "refused"}}, 0},
      {"survey_form_posts_total", {{"outcome", "closed"}}, 1},
      {"survey_form_posts_total", {{"outcome", "update_failed"}}, 0},
      {"survey_salesforce_requests_total", {{"operation", "retrieve"}, {"result", "2xx"}}, 6},
      {"survey_salesforce_requests_total", {{"operation", "update"}, {"result", "2xx"}}, 2},
      {"survey_salesforce_requests_total", {{"operation", "update"}, {"result", "5xx"}}, 0},
      {"survey_salesforce_requests_total", {{"operation", "login"}, {"result", "2xx"}}, 0},
      {"survey_salesforce_request_duration_seconds_count", {{"operation", "update"}}, 2},
      {"survey_teams_messages_total", {{"outcome", "sent"}}, 1},
      {"survey_teams_messages_total", {{"outcome", "refused"}}, 0},
  };
  // The series name with its labels, such as "survey_link_clicks_total outcome=recorded", names
  // the failing case.
  for (const Case& c : cases) {
    std::string series = c.name;
    for (const auto& [label, value] : c.labels) series += " " + label + "=" + value;
    SCOPED_TRACE(series);
    EXPECT_EQ(moved(c.name, c.labels), c.moved);
  }
  EXPECT_EQ(Value(after, "survey_requests_in_flight"), 0);
  EXPECT_GT(Value(after, "survey_salesforce_api_requests", {{"kind", "limit"}}), 0);
  // Every bucket of the duration histogram, from 5 ms to 30 s, then +Inf.
  std::vector<std::string> bounds;
  // Collected in exposition order, so the comparison below also checks the bounds are in order.
  for (const Sample& sample : after)
    if (sample.name == "survey_salesforce_request_duration_seconds_bucket" &&
        sample.labels.at("operation") == "update")
      bounds.push_back(sample.labels.at("le"));
  EXPECT_EQ(bounds, (std::vector<std::string>{"0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                                              "0.5", "1", "2.5", "5", "10", "20", "30", "+Inf"}));
  // Buckets are cumulative: the le=30 bucket counts both updates.
  EXPECT_EQ(Value(after, "survey_salesforce_request_duration_seconds_bucket",
                  {{"operation", "update"}, {"le", "30"}}),
            2);
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder)["Statut__c"], "Fermé");
  EXPECT_EQ(sandbox_->Messages().size(), 1u);

  // Promtool comes last, so a skip on a machine without it keeps every check above.
  if (!fs::exists(kPromtool)) GTEST_SKIP() << "promtool is not installed";
  testsupport::HttpResult live = Probe("/metrics");
  PromtoolCheck check = CheckWithPromtool(live.body);
  EXPECT_EQ(check.status, 0) << check.output << "\n" << live.body;
  EXPECT_EQ(check.output, "") << live.body;
}

// What the server refuses before any route is counted under its status; an answer that never
// reached the client is not counted at all.
TEST_F(OperationsTest, RefusalsAreCountedAndLostAnswersAreNot) {
  Service service = StartWithMetrics({{"SALESFORCE_READ", "query"}});
  const std::vector<Sample> before = Scrape();
  auto moved = [&](const std::vector<Sample>& after, const std::string& route,
                   const std::string& code) {
    const std::map<std::string, std::string> labels = {{"route", route}, {"code", code}};
    return Value(after, "survey_http_requests_total", labels) -
           Value(before, "survey_http_requests_total", labels);
  };
  // Five requests the server refuses before routing, all counted under route "other". The garbage
  // line and the Host with a space give 400 twice. The huge Content-Length gives 413, the 70 KiB
  // header 431, and the unknown transfer coding 501.
  const std::string refused[] = {
      "GARBAGE\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
      "POST /" + kOpenOrder + " HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
  };
  for (const std::string& request : refused)
    EXPECT_NE(testsupport::SendRaw("127.0.0.1", 3000, request, 10s), "") << request.substr(0, 40);
  // Counting can lag the answer, so the test waits for one refusal to appear before reading all
  // the others.
  EXPECT_TRUE(testsupport::Eventually([&] { return moved(Scrape(), "other", "501") == 1; }));
  const std::vector<Sample> counted = Scrape();
  EXPECT_EQ(moved(counted, "other", "400"), 2);
  EXPECT_EQ(moved(counted, "other", "413"), 1);
  EXPECT_EQ(moved(counted, "other", "431"), 1);

  // A click held past the write time-out: the connection closes, the page is dropped.
  Hold();
  // Held at the sandbox past the write time-out, the click gets no page, so status is 0.
  testsupport::HttpResult lost =
      testsupport::Fetch("GET", kLocal + "/" + kOpenRequest + "/bad", {}, {}, 30s);
  EXPECT_EQ(lost.status, 0) << lost.body;
  Release();
  // After the release, the held click finishes in the service. Waiting for zero in flight ensures
  // its counters are final.
  ASSERT_TRUE(InFlight(0));
  const std::vector<Sample> after = Scrape();
  // The click was still recorded in Salesforce, but the dropped page adds nothing to survey 200.
  EXPECT_EQ(Value(after, "survey_link_clicks_total", {{"outcome", "recorded"}}) -
                Value(before, "survey_link_clicks_total", {{"outcome", "recorded"}}),
            1);
  EXPECT_EQ(moved(after, "survey", "200"), 0);
}

TEST_F(OperationsTest, HealthAndReadinessBeforeDuringAndAfterAStop) {
  Service service = StartWithMetrics({{"SALESFORCE_READ", "query"}});
  for (const std::string path : {"/healthz", "/readyz"}) {
    SCOPED_TRACE(path);
    testsupport::HttpResult res = Probe(path);
    EXPECT_EQ(res.status, 200) << res.error;
    EXPECT_EQ(res.body, "ok\n");
  }

  // A held link click keeps the process alive through its stop.
  Hold();
  // The held click keeps one request in flight through the SIGTERM.
  auto click = std::async(std::launch::async, [] {
    return testsupport::Fetch("GET", kLocal + "/" + kOpenRequest + "/bad", {}, {}, 30s);
  });
  ASSERT_TRUE(InFlight(1));
  service->Kill(SIGTERM);
  // After SIGTERM, readiness turns 503 while liveness stays 200, and the process keeps running for
  // the held click.
  EXPECT_TRUE(testsupport::Eventually([&] { return Probe("/readyz").status == 503; }));
  // If the click had ended first, the 503 would not prove that readiness drops while work remains.
  EXPECT_EQ(click.wait_for(0s), std::future_status::timeout)
      << "the click ended before the probe saw the stop";
  EXPECT_EQ(Probe("/healthz").status, 200);
  EXPECT_FALSE(service->WaitFor(0ms).has_value());

  Release();
  // Once released, the click completes, the process exits 0 and both probes find the listener
  // closed.
  EXPECT_EQ(click.get().status, 200);
  EXPECT_EQ(service->WaitFor(kExitWait), 0) << service->Stderr();
  for (const std::string path : {"/healthz", "/readyz"}) {
    SCOPED_TRACE(path);
    testsupport::HttpResult res = Probe(path);
    EXPECT_TRUE(Refused(res)) << res.status << " " << res.error;
  }
}

TEST_F(OperationsTest, PostInFlightAtSigtermGetsItsPageUpdateAndMessage) {
  // The post is held at the sandbox until the stop has been seen.
  Service service = StartWithMetrics({{"SALESFORCE_READ", "query"}});
  Hold();
  // Posted while the sandbox holds, so the post is in flight when the signal arrives.
  auto post = std::async(std::launch::async, [] { return PostForm(kOpenOrder, kSatisfiedForm); });
  ASSERT_TRUE(InFlight(1));
  service->Kill(SIGTERM);

  // The listener is closed at once, while the post still runs.
  EXPECT_TRUE(testsupport::Eventually(
      [] { return Refused(testsupport::Fetch("GET", kLocal + "/public/style.css")); }));
  EXPECT_EQ(post.wait_for(0s), std::future_status::timeout)
      << "the post ended before the listener was seen closed";

  // Released, the post gets its thanks page, its Salesforce update and its single message before
  // the exit 0.
  Release();
  testsupport::HttpResult page = post.get();
  EXPECT_EQ(page.status, 200) << page.error;
  EXPECT_NE(page.body.find(kThanks), std::string::npos) << page.body;
  EXPECT_EQ(sandbox_->Record("Survey__c", kOpenOrder)["Statut__c"], "Fermé");
  nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0]["body"].get<std::string>().find("Parfait"), std::string::npos);

  EXPECT_EQ(service->WaitFor(kExitWait), 0) << service->Stderr();
  EXPECT_NE(service->Stderr().find(kStoppedLine + "\n"), std::string::npos) << service->Stderr();
}

TEST_F(OperationsTest, SigintStopsInOrderToo) {
  Service service = StartWithMetrics();
  // SIGINT is handled like SIGTERM: exit 0 and the stopped line.
  service->Kill(SIGINT);
  EXPECT_EQ(service->WaitFor(kExitWait), 0) << service->Stderr();
  EXPECT_NE(service->Stderr().find(kStoppedLine + "\n"), std::string::npos) << service->Stderr();
}

TEST_F(OperationsTest, SecondSignalEndsTheProcessAtOnce) {
  for (int second : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(second);
    sandbox_->Reset();
    Service service = StartWithMetrics({{"SALESFORCE_READ", "query"}});
    // Each sandbox call takes 2 s and a post makes several, so no answer can come within the 3 s
    // wait below.
    sandbox_->Admin("POST", "latency", {{"ms", 2000}});
    auto post = std::async(std::launch::async, [] { return PostForm(kOpenOrder, kSatisfiedForm); });
    ASSERT_TRUE(InFlight(1));
    service->Kill(SIGTERM);
    ASSERT_TRUE(testsupport::Eventually([&] { return Probe("/readyz").status == 503; }));
    // The second signal comes once readiness shows 503, so the orderly stop has surely begun.
    service->Kill(second);
    // It ends well before the post could have had its answer, and not as an orderly stop.
    std::optional<int> status = service->WaitFor(3s);
    ASSERT_TRUE(status.has_value()) << service->Stderr();
    // A non-zero status with no stopped line, and a post with no answer, show the process was cut
    // off, not drained.
    EXPECT_NE(*status, 0);
    testsupport::HttpResult page = post.get();
    EXPECT_EQ(page.status, 0) << page.body;
    EXPECT_EQ(service->Stderr().find(kStoppedLine), std::string::npos) << service->Stderr();
  }
}

TEST_F(OperationsTest, ShutdownTimeoutCutsOffWhatRunsPastIt) {
  // A one-second SHUTDOWN_TIMEOUT with two held requests: both are cut off and the count 2 appears
  // in the error line.
  Service service = StartWithMetrics({{"SALESFORCE_READ", "query"}, {"SHUTDOWN_TIMEOUT", "1"}});
  Hold();
  auto post = std::async(std::launch::async, [] { return PostForm(kOpenOrder, kSatisfiedForm); });
  auto click = std::async(std::launch::async, [] {
    return testsupport::Fetch("GET", kLocal + "/" + kOpenRequest + "/bad", {}, {}, 30s);
  });
  ASSERT_TRUE(InFlight(2));
  service->Kill(SIGTERM);
  std::optional<int> status = service->WaitFor(kExitWait);
  // The stop says that it cut work off, and how much.
  EXPECT_EQ(status, 1) << service->Stderr();
  EXPECT_EQ(post.get().status, 0);
  EXPECT_EQ(click.get().status, 0);
  const std::string err = service->Stderr();
  EXPECT_NE(
      err.find(
          "[ERROR] Arrêt au bout du délai SHUTDOWN_TIMEOUT : 2 requêtes en cours interrompues\n"),
      std::string::npos)
      << err;
  EXPECT_NE(err.find(kStoppedLine + "\n"), std::string::npos) << err;
}

TEST_F(OperationsTest, OnlyPort3000ListensWithoutMetricsAddress) {
  const unsigned metricsPort = FreePort();
  struct Case {
    std::optional<std::string> metricsAddress;
    std::set<unsigned> ports;
  };
  // An empty METRICS_ADDRESS is treated as unset. The bracketed IPv6 case is skipped where ::1
  // cannot be bound.
  const Case cases[] = {
      {std::nullopt, {3000}},
      {"", {3000}},
      {"127.0.0.1:" + std::to_string(metricsPort), {3000, metricsPort}},
      {"[::1]:" + std::to_string(metricsPort), {3000, metricsPort}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metricsAddress.value_or("unset"));
    if (c.metricsAddress && c.metricsAddress->rfind('[', 0) == 0 && !HasIPv6Loopback()) continue;
    Env env = SandboxEnv(*sandbox_);
    if (c.metricsAddress) env["METRICS_ADDRESS"] = *c.metricsAddress;
    Service service = StartService(dir_, env);
    ASSERT_TRUE(WaitStarted(*service));
    // Ports are read from the process's own sockets, so listeners of other processes cannot make
    // the set wrong.
    EXPECT_EQ(ListeningPorts(service->Pid()), c.ports);
    EXPECT_EQ(service->Stop(), 0);
  }
}

TEST_F(OperationsTest, InvalidSettingsEndTheStartNamingTheVariable) {
  struct Case {
    std::string variable, value;
  };
  // Each value must end the start with status 1 and a message naming the variable. METRICS_ADDRESS
  // also gets its own "n'est pas valide" message. The overflowing timeout is refused like the
  // other bad numbers.
  const Case cases[] = {
      {"METRICS_ADDRESS", "9464"},
      {"METRICS_ADDRESS", "127.0.0.1"},
      {"METRICS_ADDRESS", "127.0.0.1:"},
      {"METRICS_ADDRESS", ":9464"},
      {"METRICS_ADDRESS", "127.0.0.1:0"},
      {"METRICS_ADDRESS", "127.0.0.1:65536"},
      {"METRICS_ADDRESS", "127.0.0.1:94a4"},
      {"METRICS_ADDRESS", "::1:9464"},
      {"METRICS_ADDRESS", "[::1:9464"},
      {"METRICS_ADDRESS", "[127.0.0.1]:9464"},
      {"METRICS_ADDRESS", "metrics.example:9464"},
      {"METRICS_ADDRESS", " 127.0.0.1:9464"},
      {"METRICS_ADDRESS", "127.0.0.1:9464/metrics"},
      {"SHUTDOWN_TIMEOUT", "-1"},
      {"SHUTDOWN_TIMEOUT", "1.5"},
      {"SHUTDOWN_TIMEOUT", "20s"},
      {"SHUTDOWN_TIMEOUT", " 20"},
      {"SHUTDOWN_TIMEOUT", "vingt"},
      {"SHUTDOWN_TIMEOUT", "99999999999999999999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable + "=" + c.value);
    Env env = SandboxEnv(*sandbox_);
    env[c.variable] = c.value;
    Service service = StartService(dir_, env);
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    const std::string err = service->Stderr();
    EXPECT_NE(err.find("La variable d'environnement '" + c.variable + "' n"), std::string::npos)
        << err;
    if (c.variable == "METRICS_ADDRESS") {
      EXPECT_NE(err.find("La variable d'environnement 'METRICS_ADDRESS' n'est pas valide : "),
                std::string::npos)
          << err;
    }
    EXPECT_EQ(err.find("started and listen"), std::string::npos) << err;
  }
  // No case got as far as the Salesforce login.
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

}  // namespace
}  // namespace servicetest
