// The shipped nginx site in front of the real service: its configuration passes nginx's own
// check, a survey link travels through it over TLS, and the service hears the client's address.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <thread>

#include "deploy/https_get.hpp"
#include "deploy/nginx_site.hpp"
#include "support/http_client.hpp"
#include "support/sandbox.hpp"
#include "support/service.hpp"

namespace deploytest {
namespace {

// Each test gets a fresh NginxRun, with its own directory, ports and certificates, not yet
// started; tests are skipped when the nginx binary is absent.
class NginxSiteTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kNginx))
      GTEST_SKIP() << "nginx is not installed (scripts/install-deps nginx)";
    nginx_ = std::make_unique<NginxRun>();
  }

  std::string Url(const std::string& target) const {
    return "https://127.0.0.1:" + std::to_string(nginx_->TlsPort()) + target;
  }

  std::unique_ptr<NginxRun> nginx_;
};

// Check runs nginx -t only; nothing is started, so this needs neither the service nor free ports
// being held.
TEST_F(NginxSiteTest, ShippedSiteAdaptsAndPassesTheCheck) {
  // Two servers, each on IPv4 and IPv6; one certificate and its key.
  EXPECT_EQ(nginx_->Site().listenLines, 2);
  EXPECT_EQ(nginx_->Site().droppedLines, 2);
  EXPECT_EQ(nginx_->Site().certificateLines, 2);
  std::string output;
  EXPECT_EQ(nginx_->Check(output), 0) << output;
  EXPECT_NE(output.find("test is successful"), std::string::npos) << output;
}

TEST_F(NginxSiteTest, SurveyLinkThroughTls) {
  // The real service is started against the sandbox before nginx, so that the proxied request has
  // somewhere to go.
  testsupport::Sandbox sandbox;
  servicetest::WorkDir dir;
  servicetest::Service service = servicetest::StartService(dir, servicetest::SandboxEnv(sandbox));
  ASSERT_TRUE(servicetest::WaitStarted(*service));
  std::string why;
  ASSERT_TRUE(nginx_->Start(why)) << why;

  // The response is trusted through the test CA file, so TLS verification passes against the test
  // certificate.
  HttpsResult page = HttpsGet(Url("/a0W5E000000Cmd1/good"), nginx_->Certificates().caFile);
  ASSERT_EQ(page.status, 200) << page.error << page.headers << nginx_->ErrorLog();
  EXPECT_NE(page.body.find("Votre avis nous intéresse"), std::string::npos) << page.body;
  // HTTP/2 is expected only when the local curl library can speak it.
  if (CurlHasHttp2()) {
    EXPECT_EQ(page.httpVersion, CURL_HTTP_VERSION_2_0);
  }
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  EXPECT_EQ(page.Header("Strict-Transport-Security"), "max-age=31536000");
  EXPECT_EQ(page.Header("Server"), "nginx");

  // The sandbox record proves the request reached the service through nginx, not just nginx
  // itself.
  nlohmann::json record = sandbox.Record("Survey__c", "a0W5E000000Cmd1");
  EXPECT_EQ(record["Survey_repondu__c"], true) << record;
  EXPECT_EQ(record["Satisfaction__c"], "Bonne je suis satisfait") << record;

  HttpsResult style = HttpsGet(Url("/public/style.css"), nginx_->Certificates().caFile);
  EXPECT_EQ(style.status, 200) << style.error;
  EXPECT_EQ(style.Header("Cache-Control"), "public, max-age=3600");
  EXPECT_FALSE(style.body.empty());
}

// No service runs here; the redirect is produced by nginx alone. The expected Location carries no
// port, so the test plain port is not repeated in the target.
TEST_F(NginxSiteTest, PlainHttpRedirectsToTls) {
  std::string why;
  ASSERT_TRUE(nginx_->Start(why)) << why;
  testsupport::HttpResult res = testsupport::Fetch(
      "GET", "http://127.0.0.1:" + std::to_string(nginx_->PlainPort()) + "/a0W5E000000Cmd1/bad");
  EXPECT_EQ(res.status, 301) << res.error;
  EXPECT_EQ(res.Header("Location"), "https://127.0.0.1/a0W5E000000Cmd1/bad");
}

// One request's head, read by a stand-in for the service on port 3000, which answers "ok".
class HeadCatcher {
 public:
  // SO_REUSEADDR lets the port be bound again while an earlier connection on it lingers. When bind
  // or listen fails, no thread starts and Listening reports false.
  HeadCatcher() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(fd_, 4) == 0;
    if (listening_) thread_ = std::thread([this] { serveOne(); });
  }
  // Joining first ensures the thread is done with fd_ before it is closed.
  ~HeadCatcher() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  bool Listening() const { return listening_; }
  // Once the request has been answered (or 10 s passed).
  std::string Head() {
    // Blocks until serveOne returns, which can take 10 s for the connection plus 10 s for each
    // read wait.
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  // Serves a single connection and reads only up to the blank line ending the head, never a body.
  // Any request gets the same two-byte answer. MSG_NOSIGNAL keeps a peer that already closed from
  // raising SIGPIPE.
  void serveOne() {
    pollfd waiting{fd_, POLLIN, 0};
    // A timeout or error returns without accepting, leaving head_ empty.
    if (poll(&waiting, 1, 10000) != 1) return;
    int peer = accept(fd_, nullptr, nullptr);
    if (peer < 0) return;
    char buffer[4096];
    // A read may bring bytes past the blank line; they stay in head_.
    while (head_.find("\r\n\r\n") == std::string::npos) {
      pollfd reading{peer, POLLIN, 0};
      if (poll(&reading, 1, 10000) != 1) break;
      ssize_t n = recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      head_.append(buffer, static_cast<size_t>(n));
    }
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(peer);
  }

  int fd_ = -1;
  bool listening_ = false;
  std::thread thread_;
  std::string head_;
};

// The catcher binds port 3000 before nginx starts, so nginx's proxied request lands on it; a 200
// means its "ok" came back through nginx.
TEST_F(NginxSiteTest, ForwardsTheClientsAddressAndScheme) {
  HeadCatcher service;
  ASSERT_TRUE(service.Listening()) << "port 3000 is taken by another program";
  std::string why;
  ASSERT_TRUE(nginx_->Start(why)) << why;

  // What a client claims about its address is replaced by the address nginx sees.
  HttpsResult res = HttpsGet(Url("/a0W5E000000Cmd1/good"), nginx_->Certificates().caFile,
                             {"X-Forwarded-For: 203.0.113.9", "X-Real-IP: 203.0.113.9"});
  EXPECT_EQ(res.status, 200) << res.error << nginx_->ErrorLog();
  // Each expected line goes through the same lower as the head, so both sides are compared in the
  // same form.
  const std::string head = lower(service.Head());
  // The leading "\r\n" ties each header to the start of a line, so it cannot match inside another
  // header's value.
  for (const char* line : {"get /a0W5E000000Cmd1/good http/1.1\r\n", "\r\nhost: 127.0.0.1\r\n",
                           "\r\nx-forwarded-for: 127.0.0.1\r\n", "\r\nx-real-ip: 127.0.0.1\r\n",
                           "\r\nx-forwarded-proto: https\r\n"})
    EXPECT_NE(head.find(lower(line)), std::string::npos) << line << " in\n" << head;
  // The claimed address must not appear anywhere in the head, not even appended to the forwarded
  // list.
  EXPECT_EQ(head.find("203.0.113.9"), std::string::npos) << head;
}

}  // namespace
}  // namespace deploytest
