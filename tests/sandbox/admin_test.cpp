#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "calls.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using testsupport::Fetch;
using testsupport::HttpResult;
using testsupport::Sandbox;
using namespace sandboxtest;
using Clock = std::chrono::steady_clock;

TEST(SandboxAdmin, CountsCallsByPatternAndConnectionsThatCarriedThem) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session));
  Fetch("GET", recordURL(sandbox, "Survey__c", kOpenRequest), bearer(session));
  Fetch("GET", recordURL(sandbox, "Account", "0015E00000AbCd1"), bearer(session));
  Fetch("PATCH", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session), "{}");
  Fetch("POST", sandbox.BaseURL() + "/webhook/teams", {}, "{}");
  Fetch("GET", sandbox.BaseURL() + "/nowhere");
  json counters = sandbox.Counters();
  EXPECT_EQ(counters["logins"], 1);
  EXPECT_EQ(counters["connections"], 7);  // one per call above; the admin calls do not count
  EXPECT_EQ(counters["requests"], json({{"POST /services/Soap/u", 1},
                                        {"GET /services/data/sobjects/Survey__c", 2},
                                        {"GET /services/data/sobjects/Account", 1},
                                        {"PATCH /services/data/sobjects/Survey__c", 1},
                                        {"POST /webhook", 1},
                                        {"GET /unknown", 1}}));
  sandbox.Reset();
  EXPECT_EQ(sandbox.Counters(), json::parse(R"({"logins":0,"loginFailures":0,"connections":0,)"
                                            R"("requests":{}})"));
}

TEST(SandboxAdmin, KeepsConnectionsAliveAndCountsThemOnce) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  sandbox.Reset();
  const std::string get = "GET /services/data/v51.0/sobjects/Survey__c/" + std::string(kOpenOrder) +
                          " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + session + "\r\n";
  const std::string raw = get + "\r\n" + get + "\r\n" + get + "Connection: close\r\n\r\n";
  const std::string answers = testsupport::SendRaw("127.0.0.1", sandbox.Port(), raw);
  size_t count = 0;
  for (size_t at = answers.find("HTTP/1.1 200 OK"); at != std::string::npos;
       at = answers.find("HTTP/1.1 200 OK", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << answers;
  EXPECT_EQ(sandbox.Counters()["connections"], 1);
  EXPECT_EQ(sandbox.Counters()["requests"]["GET /services/data/sobjects/Survey__c"], 3);
}

TEST(SandboxAdmin, RefusesMalformedRequests) {
  Sandbox sandbox;
  struct Case {
    std::string bytes;
    const char* statusLine;
  } cases[] = {
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: nope\r\n\r\n", "HTTP/1.1 400"},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'a') + "\r\n\r\n",
       "HTTP/1.1 431"},
      {"POST /webhook HTTP/1.1\r\nHost: x\r\nContent-Length: 999999999\r\n\r\n", "HTTP/1.1 413"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(
        testsupport::SendRaw("127.0.0.1", sandbox.Port(), c.bytes).starts_with(c.statusLine))
        << c.statusLine;
  }
  // The sandbox goes on.
  EXPECT_EQ(sandbox.Counters()["logins"], 0);
}

TEST(SandboxAdmin, FailAnswersTheNextMatchingCallsOnly) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  const std::string body = R"([{"message":"Server down","errorCode":"SERVER_UNAVAILABLE"}])";
  EXPECT_EQ(
      sandbox.Admin("POST", "fail",
                    {{"count", 2}, {"status", 503}, {"body", body}, {"path", "/services/data"}}),
      json({{"ok", true}}));
  // A call outside the prefix is not affected and does not use the fault up.
  EXPECT_EQ(Fetch("POST", sandbox.BaseURL() + "/webhook/x", {}, "{}").status, 200);
  for (int i = 0; i < 2; ++i) {
    HttpResult failed = Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session));
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.body, body);
    EXPECT_EQ(failed.Header("Content-Type"), "application/json;charset=UTF-8");
  }
  EXPECT_EQ(Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session)).status, 200);

  // Without a path, the login fails too; a text body is sent as text.
  sandbox.Admin("POST", "fail", {{"status", 500}, {"body", "boom"}});
  HttpResult failedLogin = postLogin(sandbox, "<anything/>");
  EXPECT_EQ(failedLogin.status, 500);
  EXPECT_EQ(failedLogin.body, "boom");
  EXPECT_EQ(failedLogin.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(login(sandbox).empty(), false);

  // With a method, only calls of that method use the fault up.
  sandbox.Admin("POST", "fail", {{"status", 500}, {"method", "PATCH"}});
  EXPECT_EQ(Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session)).status, 200);
  EXPECT_EQ(
      Fetch("PATCH", recordURL(sandbox, "Survey__c", kOpenOrder),
            {{"Authorization", "Bearer " + session}, {"Content-Type", "application/json"}}, "{}")
          .status,
      500);

  const json refused[] = {
      {{"count", 0}}, {{"status", 42}}, {{"body", 3}}, {{"path", true}}, {{"method", 1}}};
  for (const json& bad : refused) {
    EXPECT_EQ(sandbox.AdminCall("POST", "fail", bad).status, 400) << bad;
  }
}

TEST(SandboxAdmin, LatencyDelaysCallsWithoutHoldingAThread) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  sandbox.Admin("POST", "latency", {{"ms", 1500}});
  // More slow calls at once than the sandbox has threads: if waiting held a thread, the admin
  // call below would queue behind them.
  std::atomic<int> finished = 0;
  std::vector<std::future<int>> slow;
  const auto start = Clock::now();
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::async(std::launch::async, [&] {
      int status =
          Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session)).status;
      ++finished;
      return status;
    }));
  }
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (sandbox.Counters()["requests"]["GET /services/data/sobjects/Survey__c"] != 6 &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(finished, 0) << "the admin API answered only after the slow calls";
  for (auto& call : slow) EXPECT_EQ(call.get(), 200);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1500));
  sandbox.Admin("POST", "latency", {{"ms", 0}});
  EXPECT_EQ(sandbox.AdminCall("POST", "latency", {{"ms", -1}}).status, 400);
}

TEST(SandboxAdmin, CallsAlreadyWaitingFollowALatencyChange) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  sandbox.Admin("POST", "latency", {{"ms", 60'000}});
  auto held = std::async(std::launch::async, [&] {
    return Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session)).status;
  });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (sandbox.Counters()["requests"]["GET /services/data/sobjects/Survey__c"] != 1 &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The org answers again: the call it holds is answered too, not 60 s after it came.
  sandbox.Admin("POST", "latency", {{"ms", 0}});
  ASSERT_EQ(held.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(held.get(), 200);
}

TEST(SandboxAdmin, RandomFaultsHitTheirShareOfCallsAndReplayFromTheirSeed) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  // Which of 100 reads fail, after a random fault seeded with `seed`.
  auto pattern = [&](std::uint64_t seed) {
    sandbox.Reset();
    EXPECT_EQ(sandbox.Admin(
                  "POST", "fail",
                  {{"rate", 0.25}, {"status", 503}, {"path", "/services/data"}, {"seed", seed}}),
              json({{"ok", true}, {"seed", seed}}));
    // Outside the path nothing fails, and no draw is spent.
    EXPECT_EQ(Fetch("POST", sandbox.BaseURL() + "/webhook/x", {}, "{}").status, 200);
    std::vector<bool> failed;
    for (int i = 0; i < 100; ++i) {
      const int status =
          Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session)).status;
      EXPECT_TRUE(status == 200 || status == 503) << status;
      failed.push_back(status == 503);
    }
    return failed;
  };
  const std::vector<bool> first = pattern(42);
  const long hits = std::count(first.begin(), first.end(), true);
  EXPECT_GT(hits, 8);  // a quarter of 100, far from both ends
  EXPECT_LT(hits, 42);
  EXPECT_EQ(pattern(42), first);
  EXPECT_NE(pattern(43), first);

  // A random fault lasts until the reset, and a rate of 1 spares nothing.
  sandbox.Reset();
  json answer = sandbox.Admin("POST", "fail", {{"rate", 1}, {"status", 500}, {"method", "PATCH"}});
  EXPECT_TRUE(answer["seed"].is_number_unsigned()) << answer;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(
        Fetch("PATCH", recordURL(sandbox, "Survey__c", kOpenOrder),
              {{"Authorization", "Bearer " + session}, {"Content-Type", "application/json"}}, "{}")
            .status,
        500);
  }
  sandbox.Reset();
  EXPECT_EQ(
      Fetch("PATCH", recordURL(sandbox, "Survey__c", kOpenOrder),
            {{"Authorization", "Bearer " + session}, {"Content-Type", "application/json"}}, "{}")
          .status,
      204);

  const json refused[] = {
      {{"rate", 0}},  {{"rate", 1.5}}, {{"rate", "half"}},           {{"rate", -0.1}},
      {{"seed", -1}}, {{"seed", "x"}}, {{"rate", 0.5}, {"count", 2}}};
  for (const json& bad : refused) {
    EXPECT_EQ(sandbox.AdminCall("POST", "fail", bad).status, 400) << bad;
  }
}

TEST(SandboxAdmin, JitterAddsARandomWaitToTheLatency) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  EXPECT_EQ(sandbox.Admin("POST", "latency", {{"ms", 20}, {"jitterMs", 200}, {"seed", 7}}),
            json({{"ok", true}, {"seed", 7}}));
  std::vector<Clock::duration> took;
  for (int i = 0; i < 10; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session)).status,
              200);
    took.push_back(Clock::now() - start);
  }
  for (Clock::duration d : took) EXPECT_GE(d, std::chrono::milliseconds(20));
  // Ten draws from 0..200 ms that all stay under 30 ms: about one chance in a hundred million.
  EXPECT_GT(*std::max_element(took.begin(), took.end()), std::chrono::milliseconds(50));
  for (const json& bad : {json{{"jitterMs", -1}}, json{{"jitterMs", 700'000}},
                          json{{"jitterMs", 1.5}}, json{{"seed", true}}}) {
    EXPECT_EQ(sandbox.AdminCall("POST", "latency", bad).status, 400) << bad;
  }
}

TEST(SandboxAdmin, GeneratesOpenSurveysWithPredictableIds) {
  Sandbox sandbox({.extraArgs = {"--generate", "4"}});
  for (int n = 1; n <= 4; ++n) {
    const std::string id = "a0X00000000000" + std::to_string(n);
    json survey = sandbox.Record("Survey__c", id);
    ASSERT_FALSE(survey.is_null()) << id;
    EXPECT_EQ(survey["Statut__c"], "Ouvert");
    EXPECT_EQ(survey["Type_de_survey__c"], n % 2 == 1 ? "Commande" : "Requête");
    EXPECT_FALSE(sandbox.Record("Account", survey["Compte__c"].get<std::string>()).is_null());
    EXPECT_FALSE(sandbox.Record("Contact", survey["Contact__c"].get<std::string>()).is_null());
  }
  EXPECT_TRUE(sandbox.Record("Survey__c", "a0X000000000005").is_null());
  EXPECT_FALSE(sandbox.Record("Survey__c", kOpenOrder).is_null());  // the seed is there too
}

TEST(SandboxAdmin, ReadsTheGenerateOptionOfItsSeedAndRefusesABadSeed) {
  testsupport::TempDir dir("sandbox-seed");
  const std::string seed = dir.Write(
      "seed.json", R"({"Account":[{"Id":"001000000000001","Name":"Seule"}],"generate":3})");
  Sandbox sandbox({.seed = seed});
  EXPECT_FALSE(sandbox.Record("Survey__c", "a0X000000000003").is_null());
  EXPECT_TRUE(sandbox.Record("Survey__c", kOpenOrder).is_null());
  EXPECT_EQ(sandbox.Record("Account", "001000000000001")["Name"], "Seule");

  for (const char* bad : {"[]", R"({"Survey__c":[{"Name":"no id"}]})", R"({"Lead":[]})", "{"}) {
    const std::string file = dir.Write("bad.json", bad);
    EXPECT_THROW(Sandbox({.seed = file}), std::runtime_error) << bad;
  }
}

}  // namespace
