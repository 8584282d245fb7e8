// The JWT bearer login of the service (SALESFORCE_AUTH=jwt-bearer): the private key read at start,
// the assertion signed for every login, and a log that never shows the key, the assertion or the
// token.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "salesforce/jwt_keys.hpp"
#include "service_checks.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"
#include "support/temp_dir.hpp"

namespace servicetest {
namespace {

using testsupport::Sandbox;

const std::string kUserLine =
    std::string("[salesforce] User ") + Sandbox::kUser + " authenticated.\n";
const std::string kAuthFailed =
    std::string("Erreur à l'authentification pour ") + Sandbox::kUser + "\n";
// The lines of a key's text long enough to tell it: the base64 of a PEM key runs 64 characters a
// line, its last line may be a few only.
constexpr std::size_t kKeyLinePart = 16;
// base64url of the assertion's header {"alg":"RS256"}: how every assertion begins.
const std::string kAssertionHeader = "eyJhbGciOiJSUzI1NiJ9";

std::string unusable(const std::string& path, const std::string& reason) {
  return "La variable d'environnement 'SALESFORCE_JWT_KEY_FILE' ne désigne pas une clé "
         "utilisable (" +
         path + ") : " + reason + "\n";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class JwtServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    org_ = new jwttest::JwtOrg("jwt-service");
    keys_ = &org_->keys;
    sandbox_ = &org_->sandbox;
  }
  static void TearDownTestSuite() { delete org_; }
  void SetUp() override { sandbox_->Reset(); }

  // The environment of the JWT bearer login: no password or token.
  static Env jwtEnv(const Sandbox& sandbox, const std::string& keyFile) {
    Env env = SandboxEnv(sandbox);
    env.erase("SALESFORCE_PWD");
    env.erase("SALESFORCE_SECURITY_TOKEN");
    env["SALESFORCE_AUTH"] = "jwt-bearer";
    env["SALESFORCE_JWT_KEY_FILE"] = keyFile;
    return env;
  }

  // The service, whose log is checked at its end for every line of every key's text and for
  // the assertion, beside the secrets of its environment.
  Service start(const Env& env) const {
    Service service = StartService(workDir_, env);
    std::vector<testsupport::Secret>& secrets = service.get_deleter().secrets;
    secrets.push_back({"the JWT assertion", kAssertionHeader});
    for (const std::string& file : {keys_->key, keys_->rsaKey, keys_->otherKey, keys_->shortKey,
                                    keys_->ecKey, keys_->encryptedKey}) {
      std::istringstream lines(readFile(file));
      for (std::string line; std::getline(lines, line);)
        if (line.size() >= kKeyLinePart && !line.starts_with("-----"))
          secrets.push_back({"the key of " + file, line});
    }
    return service;
  }

  // Starts the service and expects it to end at once with status 1; gives its error output.
  std::string expectFatal(const Env& env) const {
    auto service = start(env);
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    const std::string err = service->Stderr();
    EXPECT_FALSE(has(err, "started and listen")) << err;
    return err;
  }

  static int tokenCalls() {
    return sandbox_->Counters()["requests"].value("POST /services/oauth2/token", 0);
  }

  WorkDir workDir_;
  static jwttest::JwtOrg* org_;
  static jwttest::JwtKeys* keys_;
  static Sandbox* sandbox_;
};
jwttest::JwtOrg* JwtServiceTest::org_ = nullptr;
jwttest::JwtKeys* JwtServiceTest::keys_ = nullptr;
Sandbox* JwtServiceTest::sandbox_ = nullptr;

TEST_F(JwtServiceTest, LogsInWithTheKeyAndRenewsOnAnExpiredSession) {
  // The same key as PKCS#8 and as PKCS#1.
  for (const std::string& key : {keys_->key, keys_->rsaKey}) {
    SCOPED_TRACE(key);
    sandbox_->Reset();
    auto service = start(jwtEnv(*sandbox_, key));
    ASSERT_TRUE(WaitStarted(*service));
    EXPECT_TRUE(has(service->Stderr(), kUserLine)) << service->Stderr();
    EXPECT_EQ(tokenCalls(), 1);
    EXPECT_EQ(sandbox_->Counters()["requests"].value("POST /services/Soap/u", 0), 0);

    testsupport::HttpResult page = get("/a0W5E000000Req2UAC/bad");
    EXPECT_EQ(page.status, 200) << page.error << page.body;
    EXPECT_EQ(sandbox_->Record("Survey__c", "a0W5E000000Req2UAC")["Satisfaction__c"],
              "Mauvaise je ne suis pas satisfait");

    // The org ends the session early: the next click logs in once more, with a new assertion.
    sandbox_->Admin("POST", "expire-sessions");
    page = get("/a0W5E000000Cmd1/good");
    EXPECT_EQ(page.status, 200) << page.error << page.body;
    EXPECT_EQ(sandbox_->Record("Survey__c", "a0W5E000000Cmd1")["Satisfaction__c"],
              "Bonne je suis satisfait");
    EXPECT_EQ(tokenCalls(), 2);
    EXPECT_EQ(sandbox_->Counters()["logins"], 2);
    EXPECT_EQ(sandbox_->Counters()["loginFailures"], 0);
    service->Stop();
  }
}

TEST_F(JwtServiceTest, TheAudienceIsTheConfiguredOne) {
  const std::string audience = "https://kandomire.my.salesforce.com";
  Sandbox org({.extraArgs = {"--jwt-cert", keys_->cert, "--jwt-audience", audience}});
  struct Case {
    const Sandbox* org;
    std::string audience;  // empty: unset
    bool accepted;
  };
  const Case cases[] = {
      {&org, audience, true},
      {&org, "", false},            // the default, https://login.salesforce.com
      {sandbox_, audience, false},  // an org that expects the default
      {sandbox_, "https://test.salesforce.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audience + (c.org == sandbox_ ? " (default org)" : " (My Domain org)"));
    c.org->Reset();
    Env env = jwtEnv(*c.org, keys_->key);
    if (!c.audience.empty()) env["SALESFORCE_JWT_AUDIENCE"] = c.audience;
    if (c.accepted) {
      auto service = start(env);
      ASSERT_TRUE(WaitStarted(*service));
      EXPECT_EQ(get("/a0W5E000000Cmd1/good").status, 200);
      service->Stop();
    } else {
      const std::string err = expectFatal(env);
      EXPECT_TRUE(has(err, "[salesforce] OAuth error: invalid_grant audience is invalid\n")) << err;
      EXPECT_TRUE(err.ends_with(kAuthFailed)) << err;
      EXPECT_EQ(c.org->Counters()["loginFailures"], 1);
    }
  }
}

TEST_F(JwtServiceTest, AKeyTheOrgDoesNotKnowIsFatalNamingTheUser) {
  const std::string err = expectFatal(jwtEnv(*sandbox_, keys_->otherKey));
  EXPECT_TRUE(has(err, "[salesforce] OAuth error: invalid_grant invalid assertion\n")) << err;
  EXPECT_TRUE(err.ends_with(kAuthFailed)) << err;
  EXPECT_EQ(sandbox_->Counters()["loginFailures"], 1);
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
  EXPECT_TRUE(Port3000Free());
}

TEST_F(JwtServiceTest, AUserTheOrgDoesNotKnowIsFatalNamingIt) {
  Env env = jwtEnv(*sandbox_, keys_->key);
  env["SALESFORCE_USER"] = "nobody@kandomire.example";
  const std::string err = expectFatal(env);
  EXPECT_TRUE(has(err,
                  "[salesforce] OAuth error: invalid_grant user hasn't approved this "
                  "consumer\n"))
      << err;
  EXPECT_TRUE(err.ends_with("Erreur à l'authentification pour nobody@kandomire.example\n")) << err;
}

TEST_F(JwtServiceTest, EveryUnusableKeySettingEndsTheStartBeforeAnyLogin) {
  const std::string notAKey = org_->dir.Path() + "/not-a-key.txt";
  org_->dir.Write("not-a-key.txt", "not a key\n");
  const std::string nowhere = org_->dir.Path() + "/no-such-key.pem";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // absent: unset
    std::string line;                 // how the error output ends
  };
  const Case cases[] = {
      {"unset", std::nullopt, missing("SALESFORCE_JWT_KEY_FILE")},
      {"empty", "", missing("SALESFORCE_JWT_KEY_FILE")},
      {"missing file", nowhere, unusable(nowhere, "le fichier n'existe pas")},
      {"a directory", org_->dir.Path(), ""},
      {"not a key", notAKey,
       unusable(notAKey, "le fichier ne contient pas de clé privée PEM sans phrase de passe")},
      {"a certificate", keys_->cert,
       unusable(keys_->cert, "le fichier ne contient pas de clé privée PEM sans phrase de passe")},
      {"a public key", keys_->publicKey,
       unusable(keys_->publicKey,
                "le fichier ne contient pas de clé privée PEM sans phrase de passe")},
      {"an encrypted key", keys_->encryptedKey,
       unusable(keys_->encryptedKey,
                "le fichier ne contient pas de clé privée PEM sans phrase de passe")},
      {"1024 bits", keys_->shortKey,
       unusable(keys_->shortKey, "la clé RSA n'a que 1024 bits, il en faut au moins 2048")},
      {"EC", keys_->ecKey, unusable(keys_->ecKey, "la clé n'est pas une clé RSA")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env = jwtEnv(*sandbox_, "");
    if (c.file)
      env["SALESFORCE_JWT_KEY_FILE"] = *c.file;
    else
      env.erase("SALESFORCE_JWT_KEY_FILE");
    const std::string err = expectFatal(env);
    if (c.line.empty()) {
      EXPECT_TRUE(has(err, "'SALESFORCE_JWT_KEY_FILE' ne désigne pas une clé utilisable (" +
                               org_->dir.Path() + ") : "))
          << err;
    } else {
      EXPECT_TRUE(err.ends_with(c.line)) << err;
    }
  }
  // The user comes first, as in the password login.
  Env env = jwtEnv(*sandbox_, keys_->key);
  env.erase("SALESFORCE_USER");
  EXPECT_TRUE(expectFatal(env).ends_with(missing("SALESFORCE_USER")));
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
  EXPECT_EQ(sandbox_->Counters()["loginFailures"], 0);
}

TEST_F(JwtServiceTest, TheLogHoldsNeitherTheKeyNorTheAssertionNorTheToken) {
  // Two logins, the second on an expired session.
  auto service = start(jwtEnv(*sandbox_, keys_->key));
  ASSERT_TRUE(WaitStarted(*service));
  EXPECT_EQ(get("/a0W5E000000Cmd1/good").status, 200);
  sandbox_->Admin("POST", "expire-sessions");
  EXPECT_EQ(get("/a0W5E000000Cmd1/good").status, 200);
  service->Stop();
  // The end of the service checks every line for the keys and for anything shaped like the
  // tokens the org issues; these two are the assertion's first part and the tokens' own prefix.
  EXPECT_FALSE(has(service->Stderr(), kAssertionHeader)) << service->Stderr();
  EXPECT_FALSE(has(service->Stderr(), "00D000000000001!")) << service->Stderr();
}

}  // namespace
}  // namespace servicetest
