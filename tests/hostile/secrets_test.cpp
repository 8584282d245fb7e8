// The log check itself, and the service's log under credentials that need XML escaping: they
// log in (no injection into the login envelope), and neither they nor their escaped forms, the
// session ids or the webhook's path and query ever reach the log.

#include <gtest/gtest.h>

#include "hostile/service.hpp"
#include "salesforce/soap.hpp"
#include "support/http_client.hpp"
#include "support/secrets.hpp"

namespace hostiletest {
namespace {

TEST(Secrets, ServiceSecretsComeFromTheEnvironment) {
  std::vector<testsupport::Secret> secrets = testsupport::ServiceSecrets({
      {"SALESFORCE_PWD", "pw"},
      {"SALESFORCE_SECURITY_TOKEN", ""},
      {"SALESFORCE_USER", "not-a-secret"},
      {"TEAMS_URL_NOTIF", "https://hooks.example:8443/webhookb2/abc/IncomingWebhook/def?sig=xyz#f"},
  });
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& s : secrets) got.emplace_back(s.name, s.value);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"SALESFORCE_PWD", "pw"},
      {"the path of TEAMS_URL_NOTIF", "/webhookb2/abc/IncomingWebhook/def"},
      {"the query of TEAMS_URL_NOTIF", "sig=xyz"},
  };
  EXPECT_EQ(got, want);
}

TEST(Secrets, FindLeaksNamesEachLineAndSecret) {
  const std::vector<testsupport::Secret> secrets = {{"password", "s3cr&t"}, {"token", "tok-42"}};
  const std::string session = "00D000000000001!" + std::string(64, 'a');
  const std::string log =
      "2026/01/01 10:00:00 [salesforce] User u authenticated.\n"
      "2026/01/01 10:00:01 pw=s3cr&ttok-42\n"
      "2026/01/01 10:00:02 Bearer " +
      session +
      "\n"
      "2026/01/01 10:00:03 short 00D000000000001!abc and Bonjour !\n"
      "last line without a line feed: tok-42";
  std::vector<testsupport::Leak> leaks = testsupport::FindLeaks(log, secrets);
  std::vector<std::pair<std::string, std::size_t>> got;
  for (const auto& l : leaks) got.emplace_back(l.secret, l.line);
  const std::vector<std::pair<std::string, std::size_t>> want = {
      {"password", 2}, {"token", 2}, {"session id", 3}, {"token", 5}};
  EXPECT_EQ(got, want);
  EXPECT_TRUE(testsupport::FindLeaks("nothing here\n", {{"empty", ""}}).empty());
  EXPECT_TRUE(testsupport::LooksLikeSessionID(session));
  EXPECT_FALSE(testsupport::LooksLikeSessionID("00D000000000001!short"));
}

// Credentials with every character that means something in XML.
Credentials xmlCredentials() {
  Credentials c;
  c.user = "o'brien&<co>\"]]>@kandomire.example";
  c.password = "p<a&s]]>s\"w'o</urn:password>rd";
  c.token = "t&k]]><x/>'\"";
  c.clientID = "survey<&>\"']]>";
  return c;
}

class XmlLoginTest : public HostileTest {
 protected:
  static void SetUpTestSuite() { StartAll(xmlCredentials()); }
};

TEST_F(XmlLoginTest, CredentialsNeedingEscapesLogInAndServe) {
  testsupport::HttpResult res =
      testsupport::Fetch("GET", "http://127.0.0.1:3000/a0W5E000000Req2UAC/bad");
  ASSERT_EQ(res.status, 200) << res.error << res.body;
  EXPECT_NE(res.body.find("<form"), std::string::npos);
  EXPECT_EQ(sandbox_->Record("Survey__c", "a0W5E000000Req2UAC")["Satisfaction__c"],
            "Mauvaise je ne suis pas satisfait");
  // The user name is logged (it is no secret); the password and token not even escaped.
  const Credentials c = xmlCredentials();
  EXPECT_NE(service_->Stderr().find(c.user), std::string::npos) << service_->Stderr();
  testsupport::ExpectNoSecrets(
      service_->Stderr() + service_->Stdout(),
      {{"the escaped password", salesforce::soap::EscapeXML(c.password)},
       {"the escaped token", salesforce::soap::EscapeXML(c.token)},
       {"the escaped password and token", salesforce::soap::EscapeXML(c.password + c.token)}},
      "the service's output");
}

// A session the org no longer accepts is renewed by a new login; neither the old nor the new id
// reaches the log (the fixture checks it after the test).
TEST_F(XmlLoginTest, RenewedSessionLeavesNoIDInTheLog) {
  sandbox_->Admin("POST", "expire-sessions");
  testsupport::HttpResult res = testsupport::Fetch("GET", "http://127.0.0.1:3000/a0W5E000000Fer3");
  ASSERT_EQ(res.status, 200) << res.error << res.body;
  EXPECT_GE(sandbox_->Counters()["logins"].get<int>(), 1);
}

// The ids this sandbox issues have the shape the check looks for, so every one of them, not
// only those a test happens to know, is caught in a log.
TEST_F(XmlLoginTest, TheSessionIDsTheOrgIssuesAreCaught) {
  const Credentials c = xmlCredentials();
  testsupport::HttpResult res =
      testsupport::Fetch("POST", sandbox_->BaseURL() + "/services/Soap/u/51.0",
                         {{"Content-Type", "text/xml; charset=utf-8"}, {"SOAPAction", "login"}},
                         salesforce::soap::LoginEnvelope(c.clientID, c.user, c.password + c.token));
  ASSERT_EQ(res.status, 200) << res.body;
  std::optional<salesforce::soap::LoginAnswer> answer = salesforce::soap::ReadLoginAnswer(res.body);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(testsupport::LooksLikeSessionID(answer->sessionID)) << answer->sessionID;
  EXPECT_EQ(testsupport::FindLeaks("Authorization: Bearer " + answer->sessionID, {}).size(), 1u);
}

}  // namespace
}  // namespace hostiletest
