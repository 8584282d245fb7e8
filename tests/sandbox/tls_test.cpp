#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "calls.hpp"
#include "support/process.hpp"
#include "support/sandbox.hpp"
#include "support/temp_dir.hpp"
#include "support/tls.hpp"

namespace {

using testsupport::Process;
using testsupport::Sandbox;
using namespace sandboxtest;

// The exit status of the curl command fetching `url` while trusting only `caFile`.
int curlWithCA(const std::string& caFile, const std::string& url) {
  Process curl({"curl",
                {"--silent", "--show-error", "--noproxy", "*", "--cacert", caFile, "--output",
                 "/dev/null", url},
                {},
                true,
                {}});
  return curl.WaitFor(std::chrono::seconds(30)).value_or(-1);
}

TEST(SandboxTLS, ServesHTTPSWithTheGivenCertificate) {
  testsupport::TempDir dir("sandbox-tls");
  testsupport::TestCertificates certs = testsupport::MakeTestCertificates(dir.Path());
  Sandbox sandbox({.tls = true, .certFile = certs.certFile, .keyFile = certs.keyFile});
  ASSERT_TRUE(sandbox.BaseURL().starts_with("https://127.0.0.1:")) << sandbox.BaseURL();
  EXPECT_NE(sandbox.Output().find("survey-sandbox listening on https://127.0.0.1:"),
            std::string::npos);

  // The login works over TLS, and its server URL names the https address.
  const std::string session = login(sandbox);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(testsupport::Fetch("GET", recordURL(sandbox, "Survey__c", kOpenOrder), bearer(session))
                .status,
            200);
  EXPECT_EQ(sandbox.Counters()["logins"], 1);

  // A client trusting the test CA accepts the certificate, under both names; one trusting
  // another CA refuses it.
  EXPECT_EQ(curlWithCA(certs.caFile, sandbox.BaseURL() + "/__admin/counters"), 0);
  EXPECT_EQ(curlWithCA(certs.caFile,
                       "https://localhost:" + std::to_string(sandbox.Port()) + "/__admin/counters"),
            0);
  testsupport::TempDir otherDir("sandbox-tls-other");
  testsupport::TestCertificates other = testsupport::MakeTestCertificates(otherDir.Path());
  EXPECT_EQ(curlWithCA(other.caFile, sandbox.BaseURL() + "/__admin/counters"), 60);

  // Plain HTTP on the TLS port gets nothing useful.
  EXPECT_EQ(testsupport::Fetch(
                "GET", "http://127.0.0.1:" + std::to_string(sandbox.Port()) + "/__admin/counters")
                .status,
            0);
}

TEST(SandboxTLS, RefusesToStartWithoutAUsableKey) {
  testsupport::TempDir dir("sandbox-tls-bad");
  const std::string junk = dir.Write("junk.pem", "not a certificate\n");
  EXPECT_THROW(Sandbox({.tls = true, .certFile = junk, .keyFile = junk}), std::runtime_error);
}

}  // namespace
