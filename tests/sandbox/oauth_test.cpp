// The sandbox's OAuth 2.0 token endpoint: the client-credentials grant, its refusals, and the
// sessions it issues.

#include <gtest/gtest.h>

#include "calls.hpp"
#include "support/sandbox.hpp"

namespace {

using testsupport::Sandbox;
using namespace sandboxtest;

testsupport::HttpResult postToken(const Sandbox& sandbox, const std::string& form) {
  return testsupport::Fetch("POST", sandbox.BaseURL() + "/services/oauth2/token",
                            {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
}

std::string goodForm() {
  return std::string("grant_type=client_credentials&client_id=") + Sandbox::kClientID +
         "&client_secret=" + Sandbox::kClientSecret;
}

nlohmann::json bodyOf(const testsupport::HttpResult& answer) {
  return nlohmann::json::parse(answer.body, nullptr, false);
}

TEST(SandboxToken, IssuesASessionThatTheRESTCallsAcceptUntilExpired) {
  Sandbox sandbox;
  testsupport::HttpResult answer = postToken(sandbox, goodForm());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "application/json;charset=UTF-8");
  nlohmann::json token = bodyOf(answer);
  ASSERT_TRUE(token.is_object()) << answer.body;
  const std::string session = token.value("access_token", "");
  EXPECT_TRUE(session.starts_with("00D000000000001!")) << session;
  EXPECT_EQ(token["instance_url"], sandbox.BaseURL());
  EXPECT_EQ(token["token_type"], "Bearer");
  EXPECT_TRUE(
      token["id"].get<std::string>().starts_with(sandbox.BaseURL() + "/id/00D000000000001/"));
  const std::string issued = token.value("issued_at", "");
  EXPECT_FALSE(issued.empty());
  EXPECT_EQ(issued.find_first_not_of("0123456789"), std::string::npos) << issued;
  EXPECT_FALSE(token.value("signature", "").empty());
  EXPECT_EQ(sandbox.Counters()["logins"], 1);
  EXPECT_EQ(sandbox.Counters()["requests"]["POST /services/oauth2/token"], 1);

  EXPECT_NE(bodyOf(postToken(sandbox, goodForm()))["access_token"], session);
  EXPECT_EQ(testsupport::Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session))
                .status,
            200);
  sandbox.Admin("POST", "expire-sessions");
  EXPECT_EQ(testsupport::Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session))
                .status,
            401);
}

TEST(SandboxToken, DecodesTheFormInAnyOrder) {
  Sandbox sandbox({.extraArgs = {"--client-id", "mon appli", "--client-secret", "s&c=r+t é"}});
  const std::string form =
      "client_secret=s%26c%3Dr%2Bt+%C3%A9&client_id=mon%20appli&grant_type=client_credentials";
  testsupport::HttpResult answer = postToken(sandbox, form);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(postToken(sandbox, goodForm()).status, 400);
}

TEST(SandboxToken, RefusesAsAnOrgDoes) {
  Sandbox sandbox;
  const std::string id = std::string("&client_id=") + Sandbox::kClientID;
  const std::string secret = std::string("&client_secret=") + Sandbox::kClientSecret;
  struct Case {
    const char* what;
    std::string form;
    const char* error;
  } cases[] = {
      {"wrong secret", "grant_type=client_credentials" + id + "&client_secret=wrong",
       "invalid_client"},
      {"no secret", "grant_type=client_credentials" + id, "invalid_client"},
      {"wrong client id", "grant_type=client_credentials&client_id=other" + secret,
       "invalid_client"},
      {"secret in another case",
       "grant_type=client_credentials" + id + "&client_secret=DEMO-SECRET", "invalid_client"},
      {"password grant", "grant_type=password" + id + secret, "unsupported_grant_type"},
      {"no grant", id.substr(1) + secret, "unsupported_grant_type"},
      {"not a form", "{\"grant_type\":\"client_credentials\"}", "unsupported_grant_type"},
  };
  for (const Case& c : cases) {
    testsupport::HttpResult answer = postToken(sandbox, c.form);
    EXPECT_EQ(answer.status, 400) << c.what;
    nlohmann::json body = bodyOf(answer);
    EXPECT_EQ(body["error"], c.error) << c.what << ": " << answer.body;
    EXPECT_EQ(body["error_description"], std::string(c.error) == "invalid_client"
                                             ? "Invalid client credentials"
                                             : "grant type not supported")
        << c.what;
    EXPECT_FALSE(body.contains("access_token")) << c.what;
  }
  EXPECT_EQ(sandbox.Counters()["logins"], 0);
  EXPECT_EQ(sandbox.Counters()["loginFailures"], std::size(cases));
  // Only POST reaches the endpoint.
  EXPECT_EQ(testsupport::Fetch("GET", sandbox.BaseURL() + "/services/oauth2/token").status, 404);
}

}  // namespace
