// The service's way of logging in to Salesforce, chosen by SALESFORCE_AUTH: the SOAP login with
// the user's password and token, or the OAuth 2.0 client-credentials flow with the client's secret.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service_checks.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

using testsupport::Sandbox;

const std::string kSoapLine =
    std::string("[salesforce] User ") + Sandbox::kUser + " authenticated.\n";
const std::string kClientLine =
    std::string("[salesforce] Client ") + Sandbox::kClientID + " authenticated.\n";

// The environment of the client-credentials login: no user, password or token.
Env clientCredentialsEnv(const Sandbox& sandbox) {
  Env env = SandboxEnv(sandbox);
  env.erase("SALESFORCE_USER");
  env.erase("SALESFORCE_PWD");
  env.erase("SALESFORCE_SECURITY_TOKEN");
  env["SALESFORCE_AUTH"] = "client-credentials";
  env["SALESFORCE_CLIENT_SECRET"] = Sandbox::kClientSecret;
  return env;
}

class AuthTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = std::make_unique<Sandbox>(); }
  static void TearDownTestSuite() { sandbox_.reset(); }
  void SetUp() override { sandbox_->Reset(); }

  static int Calls(const char* pattern) {
    return sandbox_->Counters()["requests"].value(pattern, 0);
  }
  static int TokenCalls() { return Calls("POST /services/oauth2/token"); }
  static int SoapCalls() { return Calls("POST /services/Soap/u"); }

  // Starts the service and expects it to end at once with status 1; gives its error output.
  static std::string ExpectFatal(const Env& env) {
    WorkDir dir;
    auto service = StartService(dir, env);
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    const std::string err = service->Stderr();
    EXPECT_FALSE(has(err, "started and listen")) << err;
    EXPECT_FALSE(has(err, Sandbox::kClientSecret)) << err;
    return err;
  }

  static std::unique_ptr<Sandbox> sandbox_;
};
std::unique_ptr<Sandbox> AuthTest::sandbox_;

TEST_F(AuthTest, UnsetEmptyOrSoapIsTheSoapLoginAsBefore) {
  for (const char* value : {"<unset>", "", "soap"}) {
    SCOPED_TRACE(value);
    sandbox_->Reset();
    Env env = SandboxEnv(*sandbox_);
    if (std::string(value) != "<unset>") env["SALESFORCE_AUTH"] = value;
    // A secret is not needed by the SOAP login, nor used by it.
    if (std::string(value) == "soap") env["SALESFORCE_CLIENT_SECRET"] = "unused";
    WorkDir dir;
    auto service = StartService(dir, env);
    ASSERT_TRUE(WaitStarted(*service));
    EXPECT_TRUE(has(service->Stderr(), kSoapLine)) << service->Stderr();
    testsupport::HttpResult page = get("/a0W5E000000Req2UAC/bad");
    EXPECT_EQ(page.status, 200) << page.error << page.body;
    EXPECT_EQ(SoapCalls(), 1);
    EXPECT_EQ(TokenCalls(), 0);
    service->Stop();
  }
}

TEST_F(AuthTest, SoapStillRequiresTheUserPasswordAndToken) {
  Env env = SandboxEnv(*sandbox_);
  env["SALESFORCE_AUTH"] = "soap";
  env["SALESFORCE_CLIENT_SECRET"] = Sandbox::kClientSecret;
  env.erase("SALESFORCE_USER");
  EXPECT_TRUE(ExpectFatal(env).ends_with(missing("SALESFORCE_USER")));
}

TEST_F(AuthTest, ClientCredentialsLogsInWithoutUserPasswordOrToken) {
  WorkDir dir;
  auto service = StartService(dir, clientCredentialsEnv(*sandbox_));
  ASSERT_TRUE(WaitStarted(*service));
  EXPECT_TRUE(has(service->Stderr(), kClientLine)) << service->Stderr();
  EXPECT_EQ(TokenCalls(), 1);
  EXPECT_EQ(SoapCalls(), 0);

  testsupport::HttpResult page = get("/a0W5E000000Req2UAC/bad");
  EXPECT_EQ(page.status, 200) << page.error << page.body;
  EXPECT_EQ(sandbox_->Record("Survey__c", "a0W5E000000Req2UAC")["Satisfaction__c"],
            "Mauvaise je ne suis pas satisfait");

  // The org ends the session early: the next request logs in again through the same flow.
  sandbox_->Admin("POST", "expire-sessions");
  page = get("/a0W5E000000Cmd1/good");
  EXPECT_EQ(page.status, 200) << page.error << page.body;
  EXPECT_EQ(TokenCalls(), 2);
  EXPECT_EQ(SoapCalls(), 0);
  service->Stop();
  EXPECT_FALSE(has(service->Stderr(), Sandbox::kClientSecret)) << service->Stderr();
}

TEST_F(AuthTest, ClientCredentialsRequiresTheSecretRightAfterTheClientID) {
  Env env = clientCredentialsEnv(*sandbox_);
  env.erase("SALESFORCE_CLIENT_SECRET");
  std::string err = ExpectFatal(env);
  EXPECT_TRUE(err.ends_with(missing("SALESFORCE_CLIENT_SECRET"))) << err;

  env["SALESFORCE_CLIENT_SECRET"] = "";
  env.erase("SALESFORCE_CLIENT_ID");
  err = ExpectFatal(env);
  EXPECT_TRUE(err.ends_with(missing("SALESFORCE_CLIENT_ID"))) << err;
  EXPECT_FALSE(has(err, "SALESFORCE_CLIENT_SECRET")) << err;
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(AuthTest, AnyOtherValueEndsStartUpInFrench) {
  for (const char* value : {"oauth", "SOAP", "client_credentials"}) {
    SCOPED_TRACE(value);
    Env env = SandboxEnv(*sandbox_);
    env["SALESFORCE_AUTH"] = value;
    const std::string err = ExpectFatal(env);
    EXPECT_TRUE(
        err.ends_with("La variable d'environnement 'SALESFORCE_AUTH' n'accepte que 'soap', "
                      "'client-credentials' ou 'jwt-bearer', consultez le fichier "
                      "'env.example'\n"))
        << err;
  }
  EXPECT_EQ(TokenCalls() + SoapCalls(), 0);
}

TEST_F(AuthTest, AWrongSecretIsFatalNamingTheClientID) {
  Env env = clientCredentialsEnv(*sandbox_);
  env["SALESFORCE_CLIENT_SECRET"] = "wrong-secret";
  const std::string err = ExpectFatal(env);
  EXPECT_TRUE(
      err.ends_with(std::string("Erreur à l'authentification pour ") + Sandbox::kClientID + "\n"))
      << err;
  EXPECT_TRUE(has(err, "[salesforce] OAuth error: invalid_client Invalid client credentials\n"))
      << err;
  EXPECT_FALSE(has(err, "wrong-secret")) << err;
  EXPECT_EQ(sandbox_->Counters()["loginFailures"], 1);
  EXPECT_TRUE(Port3000Free());
}

}  // namespace
}  // namespace servicetest
