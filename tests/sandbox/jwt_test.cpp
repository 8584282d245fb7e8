// The sandbox's JWT bearer grant: an assertion signed with the key of the certificate it was
// given, checked claim by claim as an org checks it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calls.hpp"
#include "salesforce/jwt.hpp"
#include "salesforce/jwt_keys.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace {

using nlohmann::json;
using testsupport::Fetch;
using testsupport::HttpResult;
using testsupport::Sandbox;
using namespace sandboxtest;
using namespace std::chrono_literals;
namespace jwt = salesforce::jwt;

const char* const kLoginAudience = "https://login.salesforce.com";

class SandboxJwt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testsupport::TempDir("jwt");
    keys_ = new jwttest::JwtKeys(jwttest::MakeJwtKeys(dir_->Path()));
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete dir_;
  }

  static jwt::PrivateKey key(const std::string& path) {
    std::string reason;
    std::optional<jwt::PrivateKey> loaded = jwt::LoadPrivateKey(path, &reason);
    if (!loaded) throw std::runtime_error(path + ": " + reason);
    return std::move(*loaded);
  }
  // The service's own assertion, made at `now` (it expires 180 s later).
  static std::string assertion(const std::string& keyFile, const jwt::Claims& claims,
                               std::chrono::system_clock::time_point now) {
    return *jwt::Assertion(key(keyFile), claims, now);
  }
  static jwt::Claims goodClaims(std::string audience = kLoginAudience) {
    return {Sandbox::kClientID, Sandbox::kUser, std::move(audience)};
  }
  static HttpResult postToken(const Sandbox& sandbox, const std::string& form) {
    return Fetch("POST", sandbox.BaseURL() + "/services/oauth2/token",
                 {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
  }
  static HttpResult postAssertion(const Sandbox& sandbox, const std::string& assertion) {
    return postToken(sandbox, jwt::TokenRequestBody(assertion));
  }

  static testsupport::TempDir* dir_;
  static jwttest::JwtKeys* keys_;
};

testsupport::TempDir* SandboxJwt::dir_ = nullptr;
jwttest::JwtKeys* SandboxJwt::keys_ = nullptr;

TEST_F(SandboxJwt, IssuesASessionForAnAssertionSignedWithTheCertificatesKey) {
  Sandbox sandbox({.extraArgs = {"--jwt-cert", keys_->cert}});
  const auto now = std::chrono::system_clock::now();
  for (const std::string& keyFile : {keys_->key, keys_->rsaKey}) {
    HttpResult answer = postAssertion(sandbox, assertion(keyFile, goodClaims(), now));
    ASSERT_EQ(answer.status, 200) << answer.body;
    json token = json::parse(answer.body);
    const std::string session = token.value("access_token", "");
    EXPECT_TRUE(session.starts_with("00D000000000001!")) << session;
    EXPECT_EQ(token["instance_url"], sandbox.BaseURL());
    EXPECT_EQ(token["token_type"], "Bearer");
    EXPECT_EQ(Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session)).status,
              200);
  }
  // An assertion made 100 s from now: its exp is 280 s ahead, within the 5 minutes allowed.
  EXPECT_EQ(postAssertion(sandbox, assertion(keys_->key, goodClaims(), now + 100s)).status, 200);
  EXPECT_EQ(sandbox.Counters()["logins"], 3);
  EXPECT_EQ(sandbox.Counters()["loginFailures"], 0);
  EXPECT_EQ(sandbox.Counters()["requests"]["POST /services/oauth2/token"], 3);
}

TEST_F(SandboxJwt, RefusesAnAssertionAsAnOrgDoes) {
  Sandbox sandbox({.extraArgs = {"--jwt-cert", keys_->cert}});
  const auto now = std::chrono::system_clock::now();
  const std::string good = assertion(keys_->key, goodClaims(), now);
  const std::string header = good.substr(0, good.find('.'));
  const std::string signature = good.substr(good.rfind('.') + 1);
  const std::string otherClaims =
      assertion(keys_->key, {Sandbox::kClientID, "admin@kandomire.example", kLoginAudience}, now);
  const std::string otherPayload = otherClaims.substr(
      otherClaims.find('.') + 1, otherClaims.rfind('.') - otherClaims.find('.') - 1);
  struct Case {
    const char* what;
    std::string assertion;
    const char* description;
  } cases[] = {
      {"signed with another key", assertion(keys_->otherKey, goodClaims(), now),
       "invalid assertion"},
      {"claims changed after signing", header + "." + otherPayload + "." + signature,
       "invalid assertion"},
      {"another algorithm", jwt::Base64url(R"({"alg":"HS256"})") + good.substr(header.size()),
       "invalid assertion"},
      {"no signature", good.substr(0, good.rfind('.')) + ".", "invalid assertion"},
      {"two parts", good.substr(0, good.rfind('.')), "invalid assertion"},
      {"four parts", good + ".x", "invalid assertion"},
      {"padded base64", good + "==", "invalid assertion"},
      {"standard base64", header + "+/" + good.substr(header.size()), "invalid assertion"},
      {"not JSON", jwt::Base64url("alg") + good.substr(header.size()), "invalid assertion"},
      {"empty", "", "invalid assertion"},
      {"another issuer",
       assertion(keys_->key, {"other-client", Sandbox::kUser, kLoginAudience}, now),
       "client identifier invalid"},
      {"test audience", assertion(keys_->key, goodClaims("https://test.salesforce.com"), now),
       "audience is invalid"},
      {"the sandbox's URL as audience", assertion(keys_->key, goodClaims(sandbox.BaseURL()), now),
       "audience is invalid"},
      {"expired", assertion(keys_->key, goodClaims(), now - 181s), "expired authorization code"},
      {"expired long ago", assertion(keys_->key, goodClaims(), now - 24h),
       "expired authorization code"},
      {"more than 5 minutes ahead", assertion(keys_->key, goodClaims(), now + 130s),
       "expiration too far in the future"},
      {"another user", otherClaims, "user hasn't approved this consumer"},
  };
  for (const Case& c : cases) {
    HttpResult answer = postAssertion(sandbox, c.assertion);
    EXPECT_EQ(answer.status, 400) << c.what << ": " << answer.body;
    json body = json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body, json({{"error", "invalid_grant"}, {"error_description", c.description}}))
        << c.what;
  }
  // A form without an assertion, or with the grant misspelt.
  HttpResult missing =
      postToken(sandbox, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer");
  EXPECT_EQ(json::parse(missing.body)["error"], "invalid_grant");
  HttpResult misspelt = postToken(
      sandbox, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt&assertion=" + good);
  EXPECT_EQ(json::parse(misspelt.body)["error"], "unsupported_grant_type");

  EXPECT_EQ(sandbox.Counters()["logins"], 0);
  EXPECT_EQ(sandbox.Counters()["loginFailures"], std::size(cases) + 2);
}

TEST_F(SandboxJwt, TheAudienceAndTheUserAreTheSandboxsOptions) {
  Sandbox sandbox({.extraArgs = {"--jwt-cert", keys_->otherCert, "--jwt-audience",
                                 "https://test.salesforce.com", "--user",
                                 "integration@acme.example", "--client-id", "3MVG9.acme"}});
  const auto now = std::chrono::system_clock::now();
  const jwt::Claims claims{"3MVG9.acme", "integration@acme.example", "https://test.salesforce.com"};
  EXPECT_EQ(postAssertion(sandbox, assertion(keys_->otherKey, claims, now)).status, 200);
  // The key of the other certificate no longer fits; the production audience is refused.
  EXPECT_EQ(
      json::parse(
          postAssertion(sandbox, assertion(keys_->key, claims, now)).body)["error_description"],
      "invalid assertion");
  jwt::Claims production = claims;
  production.Audience = kLoginAudience;
  EXPECT_EQ(json::parse(postAssertion(sandbox, assertion(keys_->otherKey, production, now))
                            .body)["error_description"],
            "audience is invalid");
}

TEST_F(SandboxJwt, WithoutACertificateTheGrantIsRefused) {
  Sandbox sandbox;
  HttpResult answer =
      postAssertion(sandbox, assertion(keys_->key, goodClaims(), std::chrono::system_clock::now()));
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(json::parse(answer.body),
            json({{"error", "invalid_grant"}, {"error_description", "invalid assertion"}}));
  EXPECT_EQ(sandbox.Counters()["loginFailures"], 1);
}

TEST_F(SandboxJwt, ACertificateThatCannotBeUsedStopsTheStart) {
  const std::string ecCert = dir_->File("ec-cert.pem");
  jwttest::Openssl(dir_->Path(), {"req", "-x509", "-new", "-key", keys_->ecKey, "-out", ecCert,
                                  "-days", "2", "-subj", "/CN=ec"});
  struct Case {
    std::string file;
    const char* error;
  } cases[] = {
      {dir_->File("missing.pem"), "cannot read the JWT certificate"},
      {keys_->key, "no PEM certificate in"},
      {keys_->publicKey, "no PEM certificate in"},
      {ecCert, "has no RSA key"},
  };
  for (const Case& c : cases) {
    testsupport::Process sandbox(
        {SANDBOX_BIN, {"--port", "0", "--jwt-cert", c.file}, {}, false, ""});
    EXPECT_EQ(sandbox.WaitFor(30s), 1) << c.file;
    EXPECT_NE(sandbox.Stderr().find(c.error), std::string::npos) << sandbox.Stderr();
    EXPECT_EQ(sandbox.Stdout().find("listening"), std::string::npos) << sandbox.Stdout();
  }
}

}  // namespace
