// More clicks than the service takes at once, too few file descriptors, every local address: the
// service refuses what it cannot take at once, keeps accepting, and recovers by itself.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "faults/fixture.hpp"

namespace faultstest {
namespace {

using nlohmann::json;
using servicetest::SandboxEnv;
using servicetest::StartService;
using servicetest::WaitStarted;
using testsupport::Fetch;
using testsupport::HttpResult;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Reads the sandbox's count of survey reads, 0 before the first one; the limit test uses it to
// tell whether a request reached Salesforce at all.
int surveyReads(const testsupport::Sandbox& sandbox) {
  return sandbox.Counters()["requests"].value("GET /services/data/sobjects/Survey__c", 0);
}

// Counts the entries of /proc/<pid>/fd, Linux only; an error opening or walking the directory ends
// the loop and returns the count so far, so an unreadable directory gives 0.
std::size_t openDescriptors(pid_t pid) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++count;
  return count;
}

TEST(Overload, PastTheLimitASurveyRequestIsRefusedAtOnceWithoutASalesforceCall) {
  testsupport::Sandbox sandbox;
  servicetest::WorkDir dir;
  servicetest::Env env = SandboxEnv(sandbox);
  // Three places only, so three held clicks fill the limit.
  env["SURVEY_MAX_IN_FLIGHT"] = "3";
  servicetest::Service service = StartService(dir, env);
  ASSERT_TRUE(WaitStarted(*service));
  // At 1500 ms per Salesforce call, the three clicks stay in flight well past the 1 s bound
  // checked on each refused request.
  sandbox.Admin("POST", "latency", {{"ms", 1500}});

  // Three slow clicks hold the three places.
  std::vector<std::future<HttpResult>> held;
  for (int i = 0; i < 3; ++i)
    held.push_back(std::async(std::launch::async, [] { return Click(kOpenOrder, "good"); }));
  // Waiting for three reads makes sure every place is taken before the extra requests are sent;
  // otherwise one of them could still find a free place and not be refused.
  ASSERT_TRUE(Eventually([&] { return surveyReads(sandbox) == 3; }));

  for (const char* method : {"GET", "POST"}) {
    const auto start = Clock::now();
    HttpResult refused = Fetch(method, kLocal + "/" + kOpenRequest + "/bad", {}, {}, 5s);
    // Under 1 s while Salesforce takes 1.5 s shows that the refusal does not wait for a place to
    // free up.
    EXPECT_LT(Clock::now() - start, 1s) << method;
    EXPECT_EQ(refused.status, 503) << method;
    EXPECT_EQ(refused.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(refused.Header("Retry-After"), "5");
    EXPECT_EQ(refused.body,
              "Service momentanément indisponible, veuillez réessayer dans un instant.\n");
  }
  // Still 3: neither refused request read the survey.
  EXPECT_EQ(surveyReads(sandbox), 3);
  // Files and refusals are never limited.
  EXPECT_EQ(Fetch("GET", kLocal + "/public/style.css").status, 200);
  EXPECT_EQ(Fetch("GET", kLocal + "/favicon.ico").status, 404);

  // get() waits for each held click; all three end on the form, so requests already admitted are
  // unaffected by the refusals.
  for (auto& click : held) EXPECT_EQ(PageOf(click.get()), Page::Form);
  // The places are free again.
  sandbox.Admin("POST", "latency", {{"ms", 0}});
  // With no latency, the very request refused above now gets the form and writes its answer, which
  // shows the places were released.
  EXPECT_EQ(PageOf(Click(kOpenRequest, "bad")), Page::Form);
  EXPECT_EQ(sandbox.Record("Survey__c", kOpenRequest)["Satisfaction__c"],
            "Mauvaise je ne suis pas satisfait");
}

TEST(Overload, AnInvalidLimitEndsTheStart) {
  // Zero, a negative number, a word, trailing characters and a leading space are each rejected,
  // each with a fresh sandbox, work dir and service.
  for (const char* value : {"0", "-1", "abc", "12x", " 5"}) {
    testsupport::Sandbox sandbox;
    servicetest::WorkDir dir;
    servicetest::Env env = SandboxEnv(sandbox);
    env["SURVEY_MAX_IN_FLIGHT"] = value;
    servicetest::Service service = StartService(dir, env);
    // WaitFor returns the exit status; 1 means the start was ended.
    EXPECT_EQ(service->WaitFor(servicetest::kExitWait), 1) << value;
    EXPECT_NE(service->Stderr().find("'SURVEY_MAX_IN_FLIGHT'"), std::string::npos)
        << service->Stderr();
  }
}

// With every descriptor taken, the service cannot accept; once some are freed it serves again by
// itself.
TEST(Overload, OutOfDescriptorsTheServiceAcceptsAgainOnceTheyAreFreed) {
  testsupport::Sandbox sandbox;
  servicetest::WorkDir dir;
  // Soft and hard open-file limits both at 64, so raising the soft limit to the hard one gains
  // nothing and the 100 connections below exceed it.
  servicetest::Service service = StartService(dir, SandboxEnv(sandbox), true, {64, 64});
  ASSERT_TRUE(WaitStarted(*service));
  // Served once before the exhaustion, so a later failure comes from the held descriptors and not
  // from the start.
  ASSERT_EQ(Fetch("GET", kLocal + "/public/style.css").status, 200);

  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> held;
  const boost::asio::ip::tcp::endpoint local(boost::asio::ip::make_address("127.0.0.1"), 3000);
  for (int i = 0; i < 100; ++i) {
    held.emplace_back(ioc);
    boost::system::error_code ec;
    // Connect errors stay in ec and are ignored: only the pressure on the service's descriptors
    // matters here.
    held.back().connect(local, ec);
  }
  // The accept error in the log proves the exhaustion was actually reached.
  EXPECT_TRUE(service->WaitForStderr("Erreur d'acceptation de connexion", 10s))
      << service->Stderr();
  for (auto& socket : held) socket.close();

  // Each try is bounded to 2 s, so a connection that is never accepted cannot stall Eventually.
  EXPECT_TRUE(Eventually(
      [] { return Fetch("GET", kLocal + "/public/style.css", {}, {}, 2s).status == 200; }));
  EXPECT_EQ(PageOf(Click(kOpenOrder, "good")), Page::Form);
  // nullopt from a zero wait means the process has not exited.
  EXPECT_TRUE(service->WaitFor(0ms) == std::nullopt) << "the service still runs";
}

TEST(Overload, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne) {
  testsupport::Sandbox sandbox;
  servicetest::WorkDir dir;
  // Soft limit 256, hard 4096: the service is expected to raise the soft limit to 4096.
  servicetest::Service service = StartService(dir, SandboxEnv(sandbox), true, {256, 4096});
  ASSERT_TRUE(WaitStarted(*service));
  std::ifstream limits("/proc/" + std::to_string(service->Pid()) + "/limits");
  std::string text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
  // Matches the "Max open files" row of /proc/<pid>/limits with 4096 as both soft and hard value.
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(Max open files +4096 +4096 )"))) << text;
}

// Outbound connections left from a burst are closed after their idle time, with no request to
// close them. With two I/O threads, both met by the start and the first click before the idle
// count: each thread opens its reactor's descriptors with its first connection, and keeps them.
TEST(Overload, DescriptorsComeBackToTheirIdleCountAfterABurst) {
  testsupport::Sandbox sandbox;
  servicetest::WorkDir dir;
  servicetest::Env env = SandboxEnv(sandbox);
  env["SURVEY_IO_THREADS"] = "2";
  servicetest::Service service = StartService(dir, env);
  ASSERT_TRUE(WaitStarted(*service));
  ASSERT_EQ(PageOf(Click(kOpenOrder, "good")), Page::Form);
  // Counted only after the first click, so descriptors every I/O thread opens and keeps are part
  // of the idle count.
  const std::size_t idle = openDescriptors(service->Pid());

  // 300 ms per call keeps many of the 100 clicks in flight together, forcing many outbound
  // connections at once.
  sandbox.Admin("POST", "latency", {{"ms", 300}});
  std::vector<std::future<HttpResult>> burst;
  for (int i = 0; i < 100; ++i)
    burst.push_back(std::async(std::launch::async, [] { return Click(kOpenOrder, "good"); }));
  for (auto& click : burst) EXPECT_EQ(click.get().status, 200);

  // Two descriptors of slack over the idle count; up to 70 s for the idle time-outs to close the
  // burst's connections.
  EXPECT_TRUE(Eventually([&] { return openDescriptors(service->Pid()) <= idle + 2; }, 70s))
      << openDescriptors(service->Pid()) << " descriptors open, " << idle << " when idle";
}

// Opens an IPv6 acceptor and binds it to ::1 on port 0, any free port; any error on either step
// means no usable IPv6 loopback.
bool hasIPv6Loopback() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor probe(ioc);
  boost::system::error_code ec;
  probe.open(boost::asio::ip::tcp::v6(), ec);
  if (!ec) probe.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

TEST(Overload, TheServiceAnswersOnIPv4AndIPv6) {
  // Skipped rather than failed on hosts without IPv6.
  if (!hasIPv6Loopback()) GTEST_SKIP() << "this host has no IPv6 loopback";
  testsupport::Sandbox sandbox;
  servicetest::WorkDir dir;
  servicetest::Service service = StartService(dir, SandboxEnv(sandbox));
  ASSERT_TRUE(WaitStarted(*service));
  // Same port on both address families; each must serve a survey page and a file.
  for (const std::string base : {"http://127.0.0.1:3000", "http://[::1]:3000"}) {
    EXPECT_EQ(PageOf(Fetch("GET", base + "/" + kOpenOrder + "/good")), Page::Form) << base;
    EXPECT_EQ(Fetch("GET", base + "/public/style.css").status, 200) << base;
  }
}

}  // namespace
}  // namespace faultstest
