// The client against the sandbox org's webhook sink, over HTTP and HTTPS.

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "outbound/client.hpp"
#include "outbound/fake_server.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/tls.hpp"

namespace {

using outboundtest::MakeRequest;
using testsupport::Sandbox;

class WebhookTest : public testing::Test {
 protected:
  outbound::Result Post(const std::string& path, const std::string& body = "{\"text\":\"hi\"}") {
    return outbound::Send(MakeRequest("POST", sandbox_.BaseURL() + path,
                                      {{"Content-Type", "application/json; charset=utf-8"}}, body));
  }
  void Behave(const nlohmann::json& behaviour) {
    sandbox_.Admin("POST", "webhook/behaviour", behaviour);
  }
  int Count(const std::string& pattern) const {
    return sandbox_.Counters()["requests"].value(pattern, 0);
  }

  Sandbox sandbox_;
};

TEST_F(WebhookTest, ConsecutiveCallsShareOneConnection) {
  for (int i = 0; i < 3; ++i) {
    outbound::Result result = Post("/webhook/a");
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.response->body, "1");
  }
  EXPECT_EQ(sandbox_.Messages().size(), 3u);
  EXPECT_EQ(sandbox_.Counters()["connections"], 1);
}

TEST_F(WebhookTest, RedirectsKeepOrDropThePost) {
  for (int status : {301, 302, 303, 307, 308}) {
    sandbox_.Reset();
    Behave({{"redirect", status}, {"location", "/webhook/other"}});
    outbound::Result result = Post("/webhook/first", "{\"n\":1}");
    ASSERT_TRUE(result.response) << status << ": " << result.error;
    EXPECT_EQ(result.response->status, 200) << status;
    nlohmann::json messages = sandbox_.Messages();
    ASSERT_EQ(messages.size(), 2u) << status;
    EXPECT_EQ(messages[0]["method"], "POST");
    const nlohmann::json& last = messages[1];
    EXPECT_EQ(last["target"], "/webhook/other") << status;
    const bool kept = status >= 307;
    EXPECT_EQ(last["method"], kept ? "POST" : "GET") << status;
    EXPECT_EQ(last["body"], kept ? "{\"n\":1}" : "") << status;
  }
}

TEST_F(WebhookTest, ARedirectLoopFailsAfterTenAnswers) {
  Behave({{"redirect", 307}, {"location", "/webhook/loop"}, {"redirectCount", -1}});
  outbound::Result result = Post("/webhook/loop");
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, "stopped after 10 redirects");
  EXPECT_EQ(Count("POST /webhook"), 10);
}

TEST_F(WebhookTest, A302WithoutLocationFails) {
  Behave({{"redirect", 302}});
  outbound::Result result = Post("/webhook/a");
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, "redirect without Location");
}

TEST_F(WebhookTest, ASlowAnswerEndsTheExchangeAtItsTimeOut) {
  Behave({{"delayMs", 3000}});
  outbound::Request request = MakeRequest("POST", sandbox_.BaseURL() + "/webhook/slow", {}, "x");
  request.timeout = std::chrono::milliseconds(200);
  outbound::Result result = outbound::Send(request);
  EXPECT_FALSE(result.response);
  EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
}

// Two CAs that do not trust each other's certificates.
class TLSWebhookTest : public testing::Test {
 protected:
  TLSWebhookTest() {
    for (const char* name : {"a", "b"}) std::filesystem::create_directories(dir_.File(name));
    trusted_ = testsupport::MakeTestCertificates(dir_.File("a"));
    other_ = testsupport::MakeTestCertificates(dir_.File("b"));
    const char* old = std::getenv("SSL_CERT_FILE");
    saved_ = old ? std::optional<std::string>(old) : std::nullopt;
  }
  ~TLSWebhookTest() override {
    saved_ ? setenv("SSL_CERT_FILE", saved_->c_str(), 1) : unsetenv("SSL_CERT_FILE");
  }
  static Sandbox::Options serving(const testsupport::TestCertificates& certificates) {
    Sandbox::Options options;
    options.tls = true;
    options.certFile = certificates.certFile;
    options.keyFile = certificates.keyFile;
    return options;
  }

  testsupport::TempDir dir_{"certs"};
  testsupport::TestCertificates trusted_, other_;
  std::optional<std::string> saved_;
};

TEST_F(TLSWebhookTest, TrustsTheCertificateFileAndKeepsTheConnection) {
  Sandbox sandbox(serving(trusted_));
  setenv("SSL_CERT_FILE", trusted_.caFile.c_str(), 1);
  for (int i = 0; i < 2; ++i) {
    outbound::Result result =
        outbound::Send(MakeRequest("POST", sandbox.BaseURL() + "/webhook/tls", {}, "x"));
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->status, 200);
  }
  EXPECT_EQ(sandbox.Counters()["connections"], 1);
}

TEST_F(TLSWebhookTest, RefusesACertificateNobodyVouchesFor) {
  Sandbox sandbox(serving(other_));
  for (bool withFile : {true, false}) {
    withFile ? setenv("SSL_CERT_FILE", trusted_.caFile.c_str(), 1) : unsetenv("SSL_CERT_FILE");
    outbound::Result result =
        outbound::Send(MakeRequest("POST", sandbox.BaseURL() + "/webhook/tls", {}, "x"));
    EXPECT_FALSE(result.response) << withFile;
    EXPECT_NE(result.error, "") << withFile;
  }
  EXPECT_TRUE(sandbox.Messages().empty());
}

}  // namespace
