#include "http/head_check.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace beast_http = http::beast_http;

using Fields = std::vector<std::pair<std::string, std::string>>;

struct HeadCase {
  const char* name;
  unsigned version;
  Fields fields;
  std::optional<unsigned> status;  // nothing: served
};

beast_http::request_header<> head(const HeadCase& c) {
  beast_http::request_header<> h;
  h.method(beast_http::verb::post);
  h.target("/public/style.css");
  h.version(c.version);
  for (const auto& [name, value] : c.fields) h.insert(name, value);
  return h;
}

void expectTable(const std::vector<HeadCase>& cases) {
  for (const HeadCase& c : cases) {
    const std::optional<beast_http::status> refused = http::RefusedHead(head(c));
    if (!c.status) {
      EXPECT_FALSE(refused) << c.name << ": " << (refused ? static_cast<unsigned>(*refused) : 0);
    } else {
      ASSERT_TRUE(refused) << c.name;
      EXPECT_EQ(static_cast<unsigned>(*refused), *c.status) << c.name;
    }
  }
}

const std::pair<std::string, std::string> kHost{"Host", "localhost:3000"};

TEST(RefusedHead, TransferCodings) {
  auto coded = [](const char* name, std::vector<std::string> values,
                  std::optional<unsigned> status) {
    Fields fields{kHost};
    for (std::string& value : values) fields.emplace_back("Transfer-Encoding", std::move(value));
    return HeadCase{name, 11, std::move(fields), status};
  };
  expectTable({
      coded("no coding", {}, std::nullopt),
      coded("chunked", {"chunked"}, std::nullopt),
      coded("letter case", {"ChUnKeD"}, std::nullopt),
      coded("blanks and empty elements", {" \t, chunked ,\t"}, std::nullopt),
      // A coding the server does not know.
      coded("xchunked", {"xchunked"}, 501),
      coded("unknown before chunked", {"br, chunked"}, 501),
      coded("unknown after chunked", {"chunked, xchunked"}, 501),
      coded("chunked with parameters", {"chunked;ext=1"}, 501),
      coded("blank inside a name", {"chun ked"}, 501),
      coded("trailers is no coding", {"trailers, chunked"}, 501),
      // Known codings, but the end of the body cannot be found.
      coded("chunked, gzip", {"chunked, gzip"}, 400),
      coded("gzip alone", {"gzip"}, 400),
      coded("identity alone", {"identity"}, 400),
      coded("chunked twice", {"chunked, chunked"}, 400),
      coded("empty value", {""}, 400),
      coded("only commas", {" , ,"}, 400),
      // Known codings before a final chunked: the server decodes none of them.
      coded("gzip, chunked", {"gzip, chunked"}, 501),
      coded("each known coding", {"x-gzip,deflate,compress,x-compress,identity,chunked"}, 501),
      coded("upper-case gzip", {"GZIP, Chunked"}, 501),
      // Several fields read as one list, in order.
      coded("chunked in two fields", {"chunked", "chunked"}, 400),
      coded("gzip then chunked", {"gzip", "chunked"}, 501),
      coded("chunked then gzip", {"chunked", "gzip"}, 400),
      coded("an empty field after chunked", {"chunked", ""}, std::nullopt),
      coded("unknown in a later field", {"chunked", "xchunked"}, 501),
  });
}

TEST(RefusedHead, TransferCodingBesideAContentLength) {
  expectTable({
      {"chunked and a length",
       11,
       {kHost, {"Transfer-Encoding", "chunked"}, {"Content-Length", "5"}},
       400},
      {"length first", 11, {kHost, {"Content-Length", "5"}, {"Transfer-Encoding", "chunked"}}, 400},
      {"gzip and a length",
       11,
       {kHost, {"Transfer-Encoding", "gzip"}, {"Content-Length", "5"}},
       400},
      {"a length alone", 11, {kHost, {"Content-Length", "5"}}, std::nullopt},
  });
}

TEST(RefusedHead, Host) {
  expectTable({
      {"HTTP/1.1 with one Host", 11, {kHost}, std::nullopt},
      {"HTTP/1.1 with an empty Host", 11, {{"Host", ""}}, std::nullopt},
      {"HTTP/1.1, Host in any letter case", 11, {{"hOST", "localhost"}}, std::nullopt},
      {"HTTP/1.1 without Host", 11, {}, 400},
      {"HTTP/1.1 with two Host", 11, {kHost, kHost}, 400},
      {"HTTP/1.1 with two different Host", 11, {kHost, {"Host", "evil.example"}}, 400},
      {"HTTP/1.0 without Host", 10, {}, std::nullopt},
      {"HTTP/1.0 with one Host", 10, {kHost}, std::nullopt},
      {"HTTP/1.0 with two Host", 10, {kHost, kHost}, 400},
      {"HTTP/1.1 without Host, chunked", 11, {{"Transfer-Encoding", "chunked"}}, 400},
      {"HTTP/1.0, chunked", 10, {{"Transfer-Encoding", "chunked"}}, std::nullopt},
      {"HTTP/1.0, xchunked", 10, {{"Transfer-Encoding", "xchunked"}}, 501},
  });
}

TEST(RefusedHead, HostValue) {
  std::vector<HeadCase> cases;
  for (const char* valid : {"example.com", "example.com:443", "127.0.0.1", "127.0.0.1:3000",
                            "[::1]", "[::1]:3000", "x:", "ex%41mple", "a-b_c~d!$&'()*+,;="})
    cases.push_back({valid, 11, {{"Host", valid}}, std::nullopt});
  for (const char* invalid : {"a b", "x:80a", "x:80:81", "user@x", "user:pw@x", "[::1", "::1",
                              "[::1]x", "x/y", "x?y", "x#y", "ex%4", "<x>", "\"x\"", "x\\y"})
    cases.push_back({invalid, 11, {{"Host", invalid}}, 400});
  cases.push_back({"HTTP/1.0, a bad host", 10, {{"Host", "a b"}}, 400});
  expectTable(cases);
}

TEST(FoldedHead, ALineThatBeginsWithABlankIsAFold) {
  const struct {
    std::string head;
    bool folded;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\n", false},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a b\tc\r\n", false},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n", true},
      {"GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n", true},
      {"GET / HTTP/1.1\r\n Host: x\r\n", true},
      {"GET / HTTP/1.1\r\nX-A:\r\n  \r\nHost: x\r\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(http::FoldedHead(c.head), c.folded) << c.head;
}

// The session calls the check with the parser's message, a request with its body type.
TEST(RefusedHead, TakesTheParsedRequest) {
  http::Request request{beast_http::verb::get, "/", 11};
  EXPECT_EQ(http::RefusedHead(request), beast_http::status::bad_request);
  request.set(beast_http::field::host, "localhost");
  EXPECT_EQ(http::RefusedHead(request), std::nullopt);
}

}  // namespace
