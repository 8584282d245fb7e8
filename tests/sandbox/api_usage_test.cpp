// The org's API allocation: every REST answer names the calls counted since the start or the
// reset and the allocation, and the admin API sets the count so that tests reach any usage.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calls.hpp"
#include "salesforce/query.hpp"
#include "support/sandbox.hpp"

namespace {

using nlohmann::json;
using testsupport::Fetch;
using testsupport::HttpResult;
using testsupport::Sandbox;
using namespace sandboxtest;

TEST(SandboxApiUsage, EveryRESTAnswerNamesTheCallsCountedAndTheAllocation) {
  Sandbox sandbox;
  const std::string session = login(sandbox);
  const std::string patchBody = R"({"Survey_repondu__c":true})";
  testsupport::Headers patchHeaders = bearer(session);
  patchHeaders.emplace_back("Content-Type", "application/json");
  struct Call {
    const char* method;
    std::string url;
    std::string body;
    int status;
  } calls[] = {
      {"GET", recordURL(sandbox, "Survey__c", kOpenOrder), "", 200},
      {"GET", *salesforce::query::SurveyQueryURL(sandbox.BaseURL(), "51.0", kOpenOrder), "", 200},
      {"PATCH", recordURL(sandbox, "Survey__c", kOpenOrder), patchBody, 204},
      {"GET", recordURL(sandbox, "Account", "0015E00000Perdu"), "", 404},
      {"PATCH", recordURL(sandbox, "Survey__c", kOpenOrder), R"({"Nom__c":1})", 400},
      {"GET", sandbox.BaseURL() + "/services/data/v51.0/query?q=SELECT+Nom__c", "", 400},
  };
  long used = 0;
  for (const Call& call : calls) {
    HttpResult answer =
        Fetch(call.method, call.url, call.body.empty() ? bearer(session) : patchHeaders, call.body);
    EXPECT_EQ(answer.status, call.status) << call.method << " " << call.url << ": " << answer.body;
    EXPECT_EQ(answer.Header("Sforce-Limit-Info"), "api-usage=" + std::to_string(++used) + "/15000")
        << call.method << " " << call.url;
  }
  // Neither the logins nor a call without a session count, nor carry the figures.
  const testsupport::HttpResult refused = Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder));
  EXPECT_EQ(refused.status, 401);
  EXPECT_FALSE(refused.Has("Sforce-Limit-Info"));
  login(sandbox);
  const HttpResult token =
      Fetch("POST", sandbox.BaseURL() + "/services/oauth2/token",
            {{"Content-Type", "application/x-www-form-urlencoded"}},
            std::string("grant_type=client_credentials&client_id=") + Sandbox::kClientID +
                "&client_secret=" + Sandbox::kClientSecret);
  EXPECT_EQ(token.status, 200);
  EXPECT_FALSE(token.Has("Sforce-Limit-Info"));
  EXPECT_FALSE(Fetch("POST", sandbox.BaseURL() + "/webhook", {}, "{}").Has("Sforce-Limit-Info"));
  EXPECT_EQ(sandbox.Admin("GET", "api-usage"), json({{"used", used}, {"limit", 15000}}));
}

TEST(SandboxApiUsage, TheAdminAPISetsTheCountAndTheAllocationUntilTheReset) {
  Sandbox sandbox({.extraArgs = {"--api-limit", "100000"}});
  const std::string session = login(sandbox);
  const auto usage = [&] {
    return Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session))
        .Header("Sforce-Limit-Info");
  };
  EXPECT_EQ(usage(), "api-usage=1/100000");
  EXPECT_EQ(sandbox.Admin("POST", "api-usage", {{"used", 89999}}),
            json({{"used", 89999}, {"limit", 100000}}));
  EXPECT_EQ(usage(), "api-usage=90000/100000");
  EXPECT_EQ(usage(), "api-usage=90001/100000");
  sandbox.Admin("POST", "api-usage", {{"used", 10}, {"limit", 250}});
  EXPECT_EQ(usage(), "api-usage=11/250");
  sandbox.Admin("POST", "api-usage", {{"limit", 5}});  // the count is kept, may pass the limit
  EXPECT_EQ(usage(), "api-usage=12/5");

  sandbox.Reset();
  EXPECT_EQ(usage(), "api-usage=1/100000");

  for (const json& bad : {json({{"used", -1}}), json({{"used", "5"}}), json({{"limit", 0}}),
                          json({{"used", 1.5}}), json({{"limit", 2'000'000'000}})}) {
    HttpResult answer = sandbox.AdminCall("POST", "api-usage", bad);
    EXPECT_EQ(answer.status, 400) << bad;
  }
  EXPECT_EQ(sandbox.Admin("GET", "api-usage"), json({{"used", 1}, {"limit", 100000}}));
}

}  // namespace
