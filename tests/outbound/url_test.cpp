#include <gtest/gtest.h>

#include "outbound/client.hpp"
#include "outbound/url.hpp"

namespace {

struct OriginCase {
  const char* url;
  const char* origin;
};

void PrintTo(const OriginCase& c, std::ostream* out) {
  *out << c.url;
}

class OriginTest : public testing::TestWithParam<OriginCase> {};

TEST_P(OriginTest, KeepsSchemeHostAndNamedPortOnly) {
  EXPECT_EQ(outbound::Origin(GetParam().url), GetParam().origin) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, OriginTest,
    testing::Values(OriginCase{"https://example.com/path?q=1", "https://example.com"},
                    OriginCase{"https://user:secret@example.com:8443/a/b?token=x#frag",
                               "https://example.com:8443"},
                    OriginCase{"http://127.0.0.1:3000/webhook/x", "http://127.0.0.1:3000"},
                    OriginCase{"https://example.com:443/", "https://example.com:443"},
                    OriginCase{"HTTPS://example.com/x", "https://example.com"},
                    OriginCase{"http://[::1]:8080/x", "http://[::1]:8080"},
                    OriginCase{
                        "https://hooks.example.com/webhookb2/abc@def/IncomingWebhook/123/456",
                        "https://hooks.example.com"},
                    OriginCase{"ftp://files.example.com/x", "ftp://files.example.com"},
                    OriginCase{"", ""}, OriginCase{"not a url", ""},
                    OriginCase{"/relative/path", ""}, OriginCase{"http://", ""},
                    OriginCase{"example.com/path", ""}));

TEST(ParseURLTest, GivesThePortOnlyWhenNamed) {
  std::optional<outbound::URLParts> named = outbound::ParseURL("http://h.example:81/x");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->scheme, "http");
  EXPECT_EQ(named->host, "h.example");
  EXPECT_EQ(named->port, "81");
  std::optional<outbound::URLParts> unnamed = outbound::ParseURL("https://h.example/x");
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->port, "");
  EXPECT_FALSE(outbound::ParseURL(std::string_view("http://a\0b/", 11)));
}

// Host and port as libcurl reads them: a name that begins like an IPv4 address is a name, a port
// loses its leading zeros, the path is libcurl's to judge; a host or a port it refuses makes no
// URL.
TEST(ParseURLTest, ReadsHostAndPortAsLibcurlDoes) {
  struct Case {
    const char* url;
    const char* host;  // "" when the URL is refused
    const char* port;
  };
  for (const Case& c :
       {Case{"http://10.0.0.1.nip.io:8080/x", "10.0.0.1.nip.io", "8080"},
        Case{"http://10.0.0.1:8080/x", "10.0.0.1", "8080"},
        Case{"http://h.example:0080/", "h.example", "80"},
        Case{"http://h.example:/", "h.example", ""},
        Case{"http://h.example/a|b{c}?d=[e]#f#g", "h.example", ""},
        Case{"http://h.example:65536/", "", ""}, Case{"http://h.example:8x/", "", ""},
        Case{"http://a!b.example/", "", ""}, Case{"http://h.example/a b", "", ""}}) {
    std::optional<outbound::URLParts> parts = outbound::ParseURL(c.url);
    if (*c.host == '\0') {
      EXPECT_FALSE(parts) << c.url;
      continue;
    }
    ASSERT_TRUE(parts) << c.url;
    EXPECT_EQ(parts->host, c.host) << c.url;
    EXPECT_EQ(parts->port, c.port) << c.url;
  }
}

TEST(FindHeaderTest, ComparesNamesWithoutCaseAndGivesTheFirst) {
  const std::vector<outbound::Header> headers = {
      {"Content-Type", "text/plain"}, {"location", "/a"}, {"Location", "/b"}};
  EXPECT_EQ(outbound::FindHeader(headers, "content-type"), "text/plain");
  EXPECT_EQ(outbound::FindHeader(headers, "LOCATION"), "/a");
  EXPECT_FALSE(outbound::FindHeader(headers, "Content-Length"));
}

}  // namespace
