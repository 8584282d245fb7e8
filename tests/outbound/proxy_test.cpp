#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "outbound/client.hpp"
#include "outbound/fake_server.hpp"
#include "outbound/proxy.hpp"

namespace {

using outbound::ProxyEnvironment;
using outbound::ProxyFor;
using outboundtest::MakeRequest;

const char* const kHTTPProxy = "http://proxy.example:3128";
const char* const kHTTPSProxy = "http://secure-proxy.example:3128";

struct ProxyCase {
  const char* url;
  const char* noProxy;
  bool proxied;
};

void PrintTo(const ProxyCase& c, std::ostream* out) {
  *out << c.url << " NO_PROXY=" << c.noProxy;
}

class ProxyForTest : public testing::TestWithParam<ProxyCase> {};

TEST_P(ProxyForTest, ChoosesProxyOrDirect) {
  const ProxyCase& c = GetParam();
  const ProxyEnvironment environment{kHTTPProxy, kHTTPSProxy, c.noProxy};
  const std::string expected = !c.proxied                                     ? ""
                               : std::string_view(c.url).starts_with("https") ? kHTTPSProxy
                                                                              : kHTTPProxy;
  EXPECT_EQ(ProxyFor(c.url, environment), expected) << c.url << " NO_PROXY=" << c.noProxy;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyForTest,
    testing::Values(
        // Each scheme its own proxy.
        ProxyCase{"http://api.example.com/x", "", true},
        ProxyCase{"https://api.example.com/x", "", true},
        // Loopback is always reached directly.
        ProxyCase{"http://localhost:8080/x", "", false}, ProxyCase{"http://LOCALHOST/x", "", false},
        ProxyCase{"http://127.0.0.1/x", "", false}, ProxyCase{"https://127.45.6.7:9/x", "", false},
        ProxyCase{"http://[::1]:80/x", "", false}, ProxyCase{"http://128.0.0.1/x", "", true},
        ProxyCase{"http://localhost.example/", "", true},
        // Names and domains.
        ProxyCase{"http://example.com/", "example.com", false},
        ProxyCase{"http://api.example.com/", "example.com", false},
        ProxyCase{"http://badexample.com/", "example.com", true},
        ProxyCase{"http://example.com/", ".example.com", false},
        ProxyCase{"http://a.b.example.com/", "*.example.com", false},
        ProxyCase{"http://Example.COM/", "EXAMPLE.com", false},
        ProxyCase{"http://other.org/", " foo.org , other.org ", false},
        ProxyCase{"http://other.org/", "foo.org,,", true},
        ProxyCase{"http://anything.org/", "*", false},
        // Ports.
        ProxyCase{"http://example.com:8080/", "example.com:8080", false},
        ProxyCase{"http://example.com/", "example.com:8080", true},
        ProxyCase{"https://example.com/", "example.com:443", false},
        // Addresses and networks.
        ProxyCase{"http://192.168.1.5/", "192.168.1.5", false},
        ProxyCase{"http://192.168.1.6/", "192.168.1.5", true},
        ProxyCase{"http://10.1.2.3/", "10.0.0.0/8", false},
        ProxyCase{"http://11.0.0.1/", "10.0.0.0/8", true},
        ProxyCase{"http://[2001:db8::1]/", "2001:db8::/32", false},
        ProxyCase{"http://[2001:db9::1]/", "2001:db8::/32", true},
        ProxyCase{"http://10.1.2.3/", "10.0.0.0/abc", true}));

TEST(ProxyForTest, NoProxyForAMissingSchemeProxyOrAnUnparsableURL) {
  EXPECT_EQ(ProxyFor("https://api.example.com/", ProxyEnvironment{kHTTPProxy, "", ""}), "");
  EXPECT_EQ(ProxyFor("http://api.example.com/", ProxyEnvironment{"", kHTTPSProxy, ""}), "");
  EXPECT_EQ(ProxyFor("not a url", ProxyEnvironment{kHTTPProxy, kHTTPSProxy, ""}), "");
}

// Sets environment variables for one test and puts back what was there.
class EnvironmentTest : public testing::Test {
 protected:
  void Set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_)
      value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(EnvironmentTest, UpperCaseNamesComeFirstAndEmptyOnesCountAsUnset) {
  Set("HTTP_PROXY", "http://upper:1");
  Set("http_proxy", "http://lower:1");
  Set("HTTPS_PROXY", "");
  Set("https_proxy", "http://lower-secure:1");
  Set("NO_PROXY", nullptr);
  Set("no_proxy", "example.com");
  const ProxyEnvironment environment = outbound::ReadProxyEnvironment();
  EXPECT_EQ(environment.httpProxy, "http://upper:1");
  EXPECT_EQ(environment.httpsProxy, "http://lower-secure:1");
  EXPECT_EQ(environment.noProxy, "example.com");
}

TEST_F(EnvironmentTest, SendGoesThroughTheProxyForOtherHostsOnly) {
  outboundtest::FakeServer proxy(
      [](const outboundtest::RawRequest&) { return outboundtest::HttpAnswer(200, "via proxy"); });
  outboundtest::FakeServer target(
      [](const outboundtest::RawRequest&) { return outboundtest::HttpAnswer(200, "direct"); });
  Set("HTTP_PROXY", proxy.URL().c_str());
  Set("http_proxy", nullptr);
  Set("NO_PROXY", nullptr);
  Set("no_proxy", nullptr);

  // A name that only the proxy knows: it is never resolved here.
  outbound::Result viaProxy =
      outbound::Send(MakeRequest("GET", "http://target.survey.example/path?q=1"));
  ASSERT_TRUE(viaProxy.response) << viaProxy.error;
  EXPECT_EQ(viaProxy.response->body, "via proxy");
  ASSERT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].requestLine, "GET http://target.survey.example/path?q=1 HTTP/1.1");

  outbound::Result direct = outbound::Send(MakeRequest("GET", target.URL() + "/local"));
  ASSERT_TRUE(direct.response) << direct.error;
  EXPECT_EQ(direct.response->body, "direct");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

}  // namespace
