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

TEST(FindHeaderTest, ComparesNamesWithoutCaseAndGivesTheFirst) {
  const std::vector<outbound::Header> headers = {
      {"Content-Type", "text/plain"}, {"location", "/a"}, {"Location", "/b"}};
  EXPECT_EQ(outbound::FindHeader(headers, "content-type"), "text/plain");
  EXPECT_EQ(outbound::FindHeader(headers, "LOCATION"), "/a");
  EXPECT_FALSE(outbound::FindHeader(headers, "Content-Length"));
}

}  // namespace
