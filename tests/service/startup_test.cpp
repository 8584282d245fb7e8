// Start-up of the real service: templates, ".env" against the environment, the required
// variables, the first login, the start line and the listener.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <regex>

#include "support/eventually.hpp"
#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

const std::string kLoginLine =
    std::string("[salesforce] User ") + testsupport::Sandbox::kUser + " authenticated.";

// The messages of the log lines, without their date and time.
std::vector<std::string> unstampedLines(const std::string& text) {
  // Matches the "YYYY/MM/DD HH:MM:SS " prefix and captures the rest of the line as the message.
  static const std::regex stamp(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*)$)");
  std::vector<std::string> lines;
  std::smatch m;
  // Splits on newlines. A final newline adds no empty entry, so "a\nb\n" gives two lines, while a
  // last line without a newline is still kept.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // Lines without a stamp are kept, marked, so that an unexpected line shows up in the
    // comparison.
    lines.push_back(std::regex_match(line, m, stamp) ? m[1].str() : "<no stamp> " + line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

class StartupTest : public SandboxSuite {};

TEST_F(StartupTest, NoTemplatesEndsWithStatusTwoBeforeDotEnv) {
  WorkDir dir(false);
  auto service = StartService(dir, SandboxEnv(*sandbox_));
  // Exits with status 2 for the missing templates. The absence of "No .env file to load" shows the
  // templates are checked before .env is read.
  EXPECT_EQ(service->WaitFor(kExitWait), 2);
  EXPECT_NE(service->Stderr().find("template: pattern matches no files: `templates/*.html`"),
            std::string::npos)
      << service->Stderr();
  EXPECT_EQ(service->Stderr().find("No .env file to load"), std::string::npos);
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(StartupTest, FirstMissingRequiredVariableEndsWithItsMessage) {
  // The order in which the service checks the required variables. Each case expects the first one
  // that is missing or empty in that order: with the user and the token unset, the user is
  // reported.
  const std::vector<std::string> order = {"TEAMS_URL_NOTIF", "SALESFORCE_CLIENT_ID",
                                          "SALESFORCE_USER", "SALESFORCE_PWD",
                                          "SALESFORCE_SECURITY_TOKEN"};
  struct Case {
    std::vector<std::string> unset;
    std::string empty;
    std::string reported;
  };
  const Case cases[] = {
      {order, "", "TEAMS_URL_NOTIF"},
      {{"SALESFORCE_USER", "SALESFORCE_SECURITY_TOKEN"}, "", "SALESFORCE_USER"},
      {{}, "SALESFORCE_PWD", "SALESFORCE_PWD"},
      {{"SALESFORCE_SECURITY_TOKEN"}, "", "SALESFORCE_SECURITY_TOKEN"},
      {{"SALESFORCE_CLIENT_ID"}, "", "SALESFORCE_CLIENT_ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    WorkDir dir;
    Env env = SandboxEnv(*sandbox_);
    for (const std::string& name : c.unset) env.erase(name);
    // An empty value counts as missing.
    if (!c.empty.empty()) env[c.empty] = "";
    auto service = StartService(dir, env);
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    // The whole log is just these two lines: nothing runs after the first missing variable.
    EXPECT_EQ(unstampedLines(service->Stderr()),
              (std::vector<std::string>{"No .env file to load", MissingVariable(c.reported)}));
  }
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(StartupTest, DotEnvCompletesTheEnvironmentWhichAlwaysWins) {
  Env env = SandboxEnv(*sandbox_);
  WorkDir dir;
  // The file gives what the environment lacks; the environment's empty APP_NAME still wins.
  std::string file = "# configuration\nexport TEAMS_URL_NOTIF=" + env["TEAMS_URL_NOTIF"] +
                     "\nSALESFORCE_PWD: '" + env["SALESFORCE_PWD"] + "'\nAPP_NAME=Autre nom\n";
  dir.Write(".env", file);
  env.erase("TEAMS_URL_NOTIF");
  env.erase("SALESFORCE_PWD");
  env["APP_NAME"] = "";
  auto service = StartService(dir, env);
  ASSERT_TRUE(WaitStarted(*service));
  // The file is found, so there is no "No .env file to load" line. The empty APP_NAME from the
  // environment wins, so the default name shows.
  EXPECT_EQ(unstampedLines(service->Stderr()),
            (std::vector<std::string>{
                kLoginLine, "[INFO] Kandomire | Survey started and listen on port 3000 ..."}));
  service->Stop();
}

TEST_F(StartupTest, BadDotEnvAppliesNothing) {
  Env env = SandboxEnv(*sandbox_);
  WorkDir dir;
  // One line without a separator makes the whole file count as absent. The TEAMS_URL_NOTIF it
  // holds is not applied either.
  dir.Write(".env", "TEAMS_URL_NOTIF=" + env["TEAMS_URL_NOTIF"] + "\nune ligne sans séparateur\n");
  env.erase("TEAMS_URL_NOTIF");
  auto service = StartService(dir, env);
  EXPECT_EQ(service->WaitFor(kExitWait), 1);
  EXPECT_EQ(unstampedLines(service->Stderr()),
            (std::vector<std::string>{"No .env file to load", MissingVariable("TEAMS_URL_NOTIF")}));
}

TEST_F(StartupTest, EmptyVariableInTheEnvironmentBeatsTheFile) {
  Env env = SandboxEnv(*sandbox_);
  WorkDir dir;
  // The file loads, so no "No .env file" line appears, yet the environment's empty value still
  // wins and counts as missing.
  dir.Write(".env", "TEAMS_URL_NOTIF=" + env["TEAMS_URL_NOTIF"] + "\n");
  env["TEAMS_URL_NOTIF"] = "";
  auto service = StartService(dir, env);
  EXPECT_EQ(service->WaitFor(kExitWait), 1);
  EXPECT_EQ(unstampedLines(service->Stderr()),
            (std::vector<std::string>{MissingVariable("TEAMS_URL_NOTIF")}));
}

TEST_F(StartupTest, StartLineNamesTheApplication) {
  for (const std::string name : {"", "Mon enquête"}) {
    Env env = SandboxEnv(*sandbox_);
    env["APP_NAME"] = name;
    WorkDir dir;
    auto service = StartService(dir, env);
    ASSERT_TRUE(WaitStarted(*service));
    // An empty APP_NAME gives the default name.
    const std::string shown = name.empty() ? "Kandomire | Survey" : name;
    EXPECT_EQ(
        unstampedLines(service->Stderr()),
        (std::vector<std::string>{"No .env file to load", kLoginLine,
                                  "[INFO] " + shown + " started and listen on port 3000 ..."}));
    service->Stop();
  }
}

TEST_F(StartupTest, WrongCredentialsEndTheProcessBeforeTheStartLine) {
  Env env = SandboxEnv(*sandbox_);
  env["SALESFORCE_USER"] = "inconnu@kandomire.example";
  WorkDir dir;
  auto service = StartService(dir, env);
  EXPECT_EQ(service->WaitFor(kExitWait), 1);
  const std::string err = service->Stderr();
  EXPECT_NE(err.find("Erreur à l'authentification pour inconnu@kandomire.example\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("started and listen"), std::string::npos);
  // Neither the password nor the token appears in the log of the failed login.
  EXPECT_EQ(err.find(testsupport::Sandbox::kPassword), std::string::npos);
  EXPECT_EQ(err.find(testsupport::Sandbox::kToken), std::string::npos);
  // The port is free again once the process has ended.
  EXPECT_TRUE(Port3000Free());
}

TEST_F(StartupTest, UnreachableSalesforceEndsTheProcess) {
  Env env = SandboxEnv(*sandbox_);
  // Port 1 on the local host: the first login cannot reach Salesforce.
  env["SALESFORCE_URL"] = "http://127.0.0.1:1";
  WorkDir dir;
  auto service = StartService(dir, env);
  EXPECT_EQ(service->WaitFor(kExitWait), 1);
  EXPECT_EQ(service->Stderr().find("started and listen"), std::string::npos);
}

TEST_F(StartupTest, PortTakenEndsTheStartBeforeTheLoginTheStartLineAndReadiness) {
  ASSERT_TRUE(Port3000Free()) << "port 3000 is taken by another program: the service tests need it";
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::address_v4::any(), 3000});
  WorkDir dir;
  Env env = SandboxEnv(*sandbox_);
  const std::string readyz = "http://127.0.0.1:" + std::to_string(FreePort()) + "/readyz";
  env["METRICS_ADDRESS"] = readyz.substr(7, readyz.find("/readyz") - 7);
  // The port check is skipped, since this test holds port 3000 on purpose.
  auto service = StartService(dir, env, false);
  // Readiness is asked for as long as the process runs: it never says ready.
  std::optional<int> status;
  // Polls readiness about every ten milliseconds until the process exits or kExitWait runs out. No
  // answer may ever be 200.
  for (const auto deadline = std::chrono::steady_clock::now() + kExitWait;
       !status && std::chrono::steady_clock::now() < deadline;
       status = service->WaitFor(std::chrono::milliseconds(10)))
    EXPECT_NE(testsupport::Fetch("GET", readyz).status, 200);
  EXPECT_EQ(status, 1);
  // The failed bind is the last line: no login and no start line follow it.
  EXPECT_EQ(unstampedLines(service->Stderr()),
            (std::vector<std::string>{"No .env file to load",
                                      "listen tcp 0.0.0.0:3000: Address already in use"}));
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(StartupTest, NoRequestIsServedBeforeTheFirstLogin) {
  // The sandbox holds the login: the port is bound meanwhile, and a request waits for it.
  sandbox_->Admin("POST", "latency", {{"ms", 1500}});
  WorkDir dir;
  auto service = StartService(dir, SandboxEnv(*sandbox_));
  ASSERT_TRUE(testsupport::Eventually([] { return !Port3000Free(); })) << service->Stderr();
  // This request is sent while the login is pending and must wait for it, not fail.
  testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/public/style.css");
  EXPECT_EQ(page.status, 200) << page.error;
  // The answer came after the start line, which follows the login.
  EXPECT_NE(service->Stderr().find("started and listen on port 3000 ..."), std::string::npos)
      << service->Stderr();
  // Sets the sandbox's latency back to zero for the tests that follow.
  sandbox_->Admin("POST", "latency", {{"ms", 0}});
}

TEST_F(StartupTest, AStopAskedDuringTheFirstLoginIsAnOrderlyOne) {
  // The port is bound while the sandbox holds the login: the stop is asked then, before the
  // start line, and the service ends as an orderly stop ends, with status 0.
  sandbox_->Admin("POST", "latency", {{"ms", 1500}});
  WorkDir dir;
  auto service = StartService(dir, SandboxEnv(*sandbox_));
  ASSERT_TRUE(testsupport::Eventually([] { return !Port3000Free(); })) << service->Stderr();
  // Stopped while the login is still pending. The process must end with status 0 within the
  // minute, and log its stop line.
  EXPECT_EQ(service->Stop(std::chrono::seconds(60)), 0) << service->Stderr();
  EXPECT_NE(service->Stderr().find("[INFO] Kandomire | Survey arrêté"), std::string::npos)
      << service->Stderr();
  sandbox_->Admin("POST", "latency", {{"ms", 0}});
}

}  // namespace
}  // namespace servicetest
