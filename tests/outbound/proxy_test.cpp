#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <map>

#include "outbound/async_support.hpp"
#include "outbound/client.hpp"
#include "outbound/fake_server.hpp"
#include "outbound/proxy.hpp"
#include "outbound/url.hpp"

namespace {

using outboundtest::FakeServer;
using outboundtest::MakeRequest;
using outboundtest::RawRequest;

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

// A proxy that records what it is asked and refuses tunnels (CONNECT, for https URLs).
std::string proxyAnswer(const RawRequest& request) {
  if (request.requestLine.starts_with("CONNECT ")) return outboundtest::HttpAnswer(403, "");
  return outboundtest::HttpAnswer(200, "via proxy");
}

struct ProxyCase {
  const char* url;
  const char* noProxy;
  bool proxied;
};

// The line by which a proxy's request shows the case: the absolute URL of an http request, with
// the case's number in its query, or the tunnel to the host and port of an https one.
std::string requestURL(const ProxyCase& c, std::size_t number) {
  const std::string url = c.url;
  return url.starts_with("https") ? url : url + "?case=" + std::to_string(number);
}
std::string markOnTheProxy(const ProxyCase& c, std::size_t number) {
  const std::string url = c.url;
  if (!url.starts_with("https")) return "case=" + std::to_string(number) + " HTTP/1.1";
  const outbound::URLParts parts = *outbound::ParseURL(url);
  return "CONNECT " + parts.host + ":" + (parts.port.empty() ? "443" : parts.port) + " ";
}
bool asked(const FakeServer& proxy, const std::string& mark) {
  for (const RawRequest& request : proxy.Requests())
    if (request.requestLine.find(mark) != std::string::npos) return true;
  return false;
}

// libcurl's matching of NO_PROXY, each case a real exchange. Every case is sent at once on one
// io_context, each with its own NO_PROXY: SendAsync reads the environment when it is called.
TEST_F(EnvironmentTest, EachHostGoesThroughItsSchemesProxyUnlessNoProxyOrLoopbackSaysDirect) {
  const ProxyCase cases[] = {
      // Each scheme its own proxy.
      {"http://api.example.com/x", "", true},
      {"https://api.example.com/x", "", true},
      // Loopback is always reached directly.
      {"http://localhost:8080/x", "", false},
      {"http://LOCALHOST/x", "", false},
      {"http://127.0.0.1/x", "", false},
      {"https://127.45.6.7:9/x", "", false},
      {"http://[::1]:80/x", "", false},
      {"http://128.0.0.1/x", "", true},
      {"http://localhost.example/", "", true},
      {"http://127.0.0.2/x", "example.com", false},
      // Names and domains.
      {"http://example.com/", "example.com", false},
      {"http://api.example.com/", "example.com", false},
      {"http://badexample.com/", "example.com", true},
      {"http://example.com/", ".example.com", false},
      {"http://a.b.example.com/", "*.example.com", false},
      {"http://Example.COM/", "EXAMPLE.com", false},
      {"http://other.org/", " foo.org , other.org ", false},
      {"http://other.org/", "foo.org,,", true},
      {"http://anything.org/", "*", false},
      {"http://anything.org/", "foo.org, *", false},
      // Ports: libcurl 7.88 takes an entry with a port as a name that no host has, so it never
      // sends a request direct (the old matcher compared the port).
      {"http://example.com:8080/", "example.com:8080", true},
      {"http://example.com/", "example.com:8080", true},
      {"https://example.com/", "example.com:443", true},
      // Addresses and networks.
      {"http://192.168.1.5/", "192.168.1.5", false},
      {"http://192.168.1.6/", "192.168.1.5", true},
      {"http://10.1.2.3/", "10.0.0.0/8", false},
      {"http://11.0.0.1/", "10.0.0.0/8", true},
      {"http://[2001:db8::1]/", "2001:db8::1", false},
      // libcurl 7.88 matches IPv6 networks against nothing (the old matcher did).
      {"http://[2001:db8::1]/", "2001:db8::/32", true},
      {"http://[2001:db9::1]/", "2001:db8::/32", true},
      {"http://10.1.2.3/", "10.0.0.0/abc", true},
  };
  FakeServer httpProxy(proxyAnswer), httpsProxy(proxyAnswer);
  Set("HTTP_PROXY", httpProxy.URL().c_str());
  Set("http_proxy", nullptr);
  Set("HTTPS_PROXY", httpsProxy.URL().c_str());
  Set("https_proxy", nullptr);
  Set("no_proxy", nullptr);

  boost::asio::io_context context(1);
  std::vector<outboundtest::Spawned> slots(std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Set("NO_PROXY", cases[i].noProxy);
    outbound::Request request = MakeRequest("GET", requestURL(cases[i], i));
    request.timeout = std::chrono::seconds(3);  // a direct attempt may go nowhere
    outboundtest::Spawn(context, std::move(request), slots[i]);
  }
  ASSERT_TRUE(outboundtest::RunUntil(context, [&] {
    for (const outboundtest::Spawned& slot : slots)
      if (!slot.result) return false;
    return true;
  }));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const ProxyCase& c = cases[i];
    const bool secure = std::string_view(c.url).starts_with("https");
    const std::string mark = markOnTheProxy(c, i);
    EXPECT_EQ(asked(secure ? httpsProxy : httpProxy, mark), c.proxied)
        << c.url << " NO_PROXY=" << c.noProxy;
    EXPECT_FALSE(asked(secure ? httpProxy : httpsProxy, mark)) << c.url;
    if (c.proxied && !secure) {
      ASSERT_TRUE(slots[i].result->response) << c.url << ": " << slots[i].result->error;
      EXPECT_EQ(slots[i].result->response->body, "via proxy") << c.url;
    }
  }
}

TEST_F(EnvironmentTest, NoProxyForASchemeWithoutOneOrAnUnparsableURL) {
  FakeServer proxy(proxyAnswer);
  Set("NO_PROXY", nullptr);
  Set("no_proxy", nullptr);
  Set("http_proxy", nullptr);
  Set("https_proxy", nullptr);
  auto send = [](const char* url) {
    outbound::Request request = MakeRequest("GET", url);
    request.timeout = std::chrono::seconds(3);
    return outbound::Send(request);
  };

  Set("HTTP_PROXY", proxy.URL().c_str());
  Set("HTTPS_PROXY", nullptr);
  EXPECT_FALSE(send("https://api.example.com/").response);
  Set("HTTP_PROXY", nullptr);
  Set("HTTPS_PROXY", proxy.URL().c_str());
  EXPECT_FALSE(send("http://api.example.com/").response);
  Set("HTTP_PROXY", proxy.URL().c_str());
  EXPECT_EQ(send("not a url").error, "malformed URL");
  EXPECT_TRUE(proxy.Requests().empty());
}

TEST(NoProxyListTest, KeepsTheEntriesForLibcurlAndAddsLoopback) {
  EXPECT_EQ(outbound::NoProxyList(""), "localhost,127.0.0.0/8,::1");
  EXPECT_EQ(outbound::NoProxyList(" foo.org , *.example.com,,10.0.0.0/8 "),
            "foo.org,.example.com,10.0.0.0/8,localhost,127.0.0.0/8,::1");
  EXPECT_EQ(outbound::NoProxyList("*"), "*");
  EXPECT_EQ(outbound::NoProxyList("foo.org, *"), "*");
}

TEST_F(EnvironmentTest, UpperCaseNamesComeFirstAndEmptyOnesCountAsUnset) {
  Set("HTTP_PROXY", "http://upper:1");
  Set("http_proxy", "http://lower:1");
  Set("HTTPS_PROXY", "");
  Set("https_proxy", "http://lower-secure:1");
  Set("NO_PROXY", nullptr);
  Set("no_proxy", "example.com");
  const outbound::ProxyEnvironment environment = outbound::ReadProxyEnvironment();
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
