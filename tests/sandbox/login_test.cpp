#include <gtest/gtest.h>

#include "calls.hpp"
#include "support/sandbox.hpp"

namespace {

using testsupport::Sandbox;
using namespace sandboxtest;

TEST(SandboxLogin, AcceptsItsCredentialsWithARealLookingAnswer) {
  Sandbox sandbox;
  testsupport::HttpResult answer = postLogin(
      sandbox, loginEnvelope(Sandbox::kUser, std::string(Sandbox::kPassword) + Sandbox::kToken,
                             Sandbox::kClientID));
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.Header("Content-Type"), "text/xml;charset=UTF-8");
  EXPECT_NE(answer.body.find("<loginResponse><result>"), std::string::npos);
  EXPECT_EQ(element(answer.body, "serverUrl"),
            sandbox.BaseURL() + "/services/Soap/u/51.0/00D000000000001");
  EXPECT_EQ(element(answer.body, "passwordExpired"), "false");
  EXPECT_EQ(element(answer.body, "userName"), Sandbox::kUser);

  const std::string session = element(answer.body, "sessionId");
  EXPECT_TRUE(session.starts_with("00D000000000001!")) << session;
  EXPECT_GE(session.size(), 16u + 64u);
  // Each login gets a session id of its own.
  EXPECT_NE(login(sandbox), session);
  EXPECT_EQ(sandbox.Counters()["logins"], 2);
  EXPECT_EQ(sandbox.Counters()["loginFailures"], 0);
}

TEST(SandboxLogin, RefusesAnythingButTheExactCredentials) {
  Sandbox sandbox;
  const std::string good = std::string(Sandbox::kPassword) + Sandbox::kToken;
  struct Case {
    const char* what;
    std::string user, password, client;
  } cases[] = {
      {"wrong user", "other@kandomire.example", good, Sandbox::kClientID},
      {"user in another case", "DEMO@kandomire.example", good, Sandbox::kClientID},
      {"password without token", Sandbox::kUser, Sandbox::kPassword, Sandbox::kClientID},
      {"token before password", Sandbox::kUser, std::string(Sandbox::kToken) + Sandbox::kPassword,
       Sandbox::kClientID},
      {"wrong client id", Sandbox::kUser, good, "another-app"},
      {"empty client id", Sandbox::kUser, good, ""},
  };
  for (const Case& c : cases) {
    testsupport::HttpResult answer =
        postLogin(sandbox, loginEnvelope(c.user, c.password, c.client));
    EXPECT_EQ(answer.status, 500) << c.what;
    EXPECT_EQ(element(answer.body, "faultcode"), "sf:INVALID_LOGIN") << c.what;
    EXPECT_EQ(element(answer.body, "faultstring"),
              "INVALID_LOGIN: Invalid username, password, security token; or user locked out.")
        << c.what;
    EXPECT_EQ(element(answer.body, "sessionId"), "") << c.what;
  }
  EXPECT_EQ(sandbox.Counters()["loginFailures"], std::size(cases));
  EXPECT_EQ(sandbox.Counters()["logins"], 0);
}

TEST(SandboxLogin, DecodesEscapedMarkupInUserNameAndPassword) {
  const std::string user = "a<b&c\"d'e]]>f@kandomire.example";
  const std::string password = "p&amp;<x>]]>\"'";
  Sandbox sandbox({.extraArgs = {"--user", user, "--password", password}});
  testsupport::HttpResult answer =
      postLogin(sandbox, loginEnvelope(user, password + Sandbox::kToken, Sandbox::kClientID));
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The user name comes back escaped inside the answer.
  EXPECT_EQ(element(answer.body, "userName"), xmlEscape(user));

  // Character references and CDATA sections mean the same text.
  std::string envelope = loginEnvelope("USER", "PASSWORD", Sandbox::kClientID);
  envelope.replace(envelope.find("USER"), 4,
                   "a&#60;b&#x26;c&quot;d&apos;e<![CDATA[]]]]><![CDATA[>f@kandomire.example]]>");
  envelope.replace(envelope.find("PASSWORD"), 8, xmlEscape(password) + Sandbox::kToken);
  EXPECT_EQ(postLogin(sandbox, envelope).status, 200);
}

TEST(SandboxLogin, MalformedEnvelopesAreRefused) {
  Sandbox sandbox;
  const std::string good = loginEnvelope(
      Sandbox::kUser, std::string(Sandbox::kPassword) + Sandbox::kToken, Sandbox::kClientID);
  auto without = [&](const std::string& element) {
    std::string e = good;
    size_t start = e.find("<n1:" + element + ">");
    size_t end = e.find("</n1:" + element + ">") + element.size() + 6;
    return e.erase(start, end - start);
  };
  const std::string cases[] = {
      "",
      "not xml at all",
      without("password"),
      without("username"),
      good.substr(0, good.size() / 2),  // cut short
      "<!DOCTYPE x [<!ENTITY u \"demo@kandomire.example\">]>" +
          loginEnvelope("&u;", std::string(Sandbox::kPassword) + Sandbox::kToken,
                        Sandbox::kClientID),
      loginEnvelope(Sandbox::kUser, std::string(Sandbox::kPassword) + "&bogus;",
                    Sandbox::kClientID),
  };
  for (const std::string& envelope : cases) {
    testsupport::HttpResult answer = postLogin(sandbox, envelope);
    EXPECT_EQ(answer.status, 500) << envelope;
    EXPECT_NE(answer.body.find("<soapenv:Fault>"), std::string::npos) << envelope;
  }
  EXPECT_EQ(sandbox.Counters()["logins"], 0);
}

}  // namespace
