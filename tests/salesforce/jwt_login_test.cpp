// The JWT bearer assertion as the org takes it: signed at a given moment and posted to the
// sandbox's token endpoint, so that clocks the service never has (an assertion already expired,
// one that expires too far ahead) can be tried.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "salesforce/jwt.hpp"
#include "salesforce/jwt_keys.hpp"
#include "support/http_client.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using testsupport::Sandbox;
namespace jwt = salesforce::jwt;
using namespace std::chrono_literals;

class JwtLoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    org_ = new jwttest::JwtOrg("jwt-login");
    keys_ = &org_->keys;
    sandbox_ = &org_->sandbox;
  }
  static void TearDownTestSuite() { delete org_; }
  void SetUp() override { sandbox_->Reset(); }

  // The token endpoint's answer to an assertion signed as if the clock read `now`.
  static testsupport::HttpResult postSignedAt(std::chrono::system_clock::time_point now) {
    std::string reason;
    std::optional<jwt::PrivateKey> key = jwt::LoadPrivateKey(keys_->key, &reason);
    if (!key) throw std::runtime_error(reason);
    const std::optional<std::string> assertion = jwt::Assertion(
        *key, {Sandbox::kClientID, Sandbox::kUser, "https://login.salesforce.com"}, now);
    if (!assertion) throw std::runtime_error("the assertion could not be signed");
    return testsupport::Fetch("POST", sandbox_->BaseURL() + "/services/oauth2/token",
                              {{"Content-Type", "application/x-www-form-urlencoded"}},
                              jwt::TokenRequestBody(*assertion));
  }

  static jwttest::JwtOrg* org_;
  static jwttest::JwtKeys* keys_;
  static Sandbox* sandbox_;
};
jwttest::JwtOrg* JwtLoginTest::org_ = nullptr;
jwttest::JwtKeys* JwtLoginTest::keys_ = nullptr;
Sandbox* JwtLoginTest::sandbox_ = nullptr;

TEST_F(JwtLoginTest, TheOrgTakesOnlyAnAssertionThatHasNotExpired) {
  struct Case {
    const char* name;
    std::chrono::seconds shift;  // of the signing clock from the real one
    std::string refusal;         // the error_description; empty: accepted
  };
  // An assertion expires kAssertionLifetime after it is made; the org takes at most 5 minutes.
  const Case cases[] = {
      {"signed now", 0s, ""},
      {"signed a minute ago", -60s, ""},
      {"expired a minute ago", -jwt::kAssertionLifetime - 60s, "expired authorization code"},
      {"expired an hour ago", -3600s, "expired authorization code"},
      {"made by a clock 3 minutes fast", 180s, "expiration too far in the future"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_->Reset();
    const testsupport::HttpResult answer = postSignedAt(std::chrono::system_clock::now() + c.shift);
    ASSERT_NE(answer.status, 0) << answer.error;
    const json body = json::parse(answer.body, nullptr, false);
    if (c.refusal.empty()) {
      EXPECT_EQ(answer.status, 200) << answer.body;
      EXPECT_TRUE(body.contains("access_token")) << answer.body;
      EXPECT_EQ(body.value("instance_url", ""), sandbox_->BaseURL());
      EXPECT_EQ(sandbox_->Counters()["logins"], 1);
    } else {
      EXPECT_EQ(answer.status, 400) << answer.body;
      EXPECT_EQ(body.value("error", ""), "invalid_grant") << answer.body;
      EXPECT_EQ(body.value("error_description", ""), c.refusal) << answer.body;
      EXPECT_EQ(sandbox_->Counters()["loginFailures"], 1);
      EXPECT_EQ(sandbox_->Counters()["logins"], 0);
    }
  }
}

}  // namespace
