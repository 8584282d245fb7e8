#include "asio/run.hpp"
#include "http/router.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

namespace beast_http = http::beast_http;

http::Request makeRequest(std::string_view target,
                          beast_http::verb method = beast_http::verb::get) {
  http::Request request{method, target, 11};
  request.set(beast_http::field::host, "localhost");
  return request;
}

// The table of the service: what each route received, as "route|id|choice|rest".
class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.AddPrefix("/public/", record("public"));
    router_.AddPattern("/{id}/{choice}", record("two"));
    router_.AddPattern("/{id}", record("one"));
    router_.AddPattern("/", record("root"));
  }

  http::Handler record(std::string name) {
    return [name](const http::Request&,
                  const http::RouteVars& vars) -> boost::asio::awaitable<http::Response> {
      http::StringResponse res{beast_http::status::ok, 11};
      res.body() = name + "|" + std::string(vars.Get("id")) + "|" +
                   std::string(vars.Get("choice")) + "|" + std::string(vars.Get("*"));
      co_return res;
    };
  }

  http::StringResponse dispatch(std::string_view target,
                                beast_http::verb method = beast_http::verb::get) {
    return std::get<http::StringResponse>(
        asiorun::RunToEnd(router_.Dispatch(makeRequest(target, method))));
  }

  http::Router router_;
};

TEST_F(RouterTest, UncleanPathsAreRedirectedWithTheirQuery) {
  struct Case {
    const char* target;
    const char* location;
  };
  const Case cases[] = {
      {"//a", "/a"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/..", "/"},
      {"/a/b/../", "/a/"},
      {"/a//b?x=1&y=%20", "/a/b?x=1&y=%20"},
      {"/a/.?q", "/a?q"},
      {"a", "/a"},
      {"/./a%20b", "/a%20b"},
      {"/./a%0D%0Ab", "/a%0D%0Ab"},
      {"/./a%09b%00", "/a%09b%00"},
      {"/x/..%2Fy", "/y"},
      {"http://example.com//a?q", "/a?q"},
      {"/a//#frag", "/a/"},
      {"/%2F", "/"},
      // Never a scheme-relative URL to another host.
      {"//evil.example", "/evil.example"},
      {"/./\\evil.example", "/%5Cevil.example"},
      {"/%2F%2Fevil.example", "/evil.example"},
      {"///\\evil.example", "/%5Cevil.example"},
      {"/.//%5C/evil.example", "/%5C/evil.example"},
  };
  for (const Case& c : cases) {
    http::StringResponse res = dispatch(c.target);
    EXPECT_EQ(res.result(), beast_http::status::moved_permanently) << c.target;
    EXPECT_EQ(res[beast_http::field::location], c.location) << c.target;
    EXPECT_EQ(res.body(), "") << c.target;
  }
}

TEST_F(RouterTest, TheQueryGoesBackAsItCame) {
  struct Case {
    std::string target;
    std::string location;
  };
  const Case cases[] = {
      {"/./a?a[]=1", "/a?a[]=1"},
      {"//a?x=%41%20&y=%zz&z=%", "/a?x=%41%20&y=%zz&z=%"},  // a broken escape too
      {"/./a?\xff\"<>{}|^`\\", "/a?\xff\"<>{}|^`\\"},
      {"/./a?caf\xC3\xA9=%C3%A9", "/a?caf\xC3\xA9=%C3%A9"},
      {"/./a?q=//evil.example/\\x", "/a?q=//evil.example/\\x"},
      {"/./a??x=?&&=", "/a??x=?&&="},
      {"/.%2e/a?x=1/../", "/a?x=1/../"},
      {"/./a?q#frag", "/a?q"},
      {"/./a?", "/a"},  // an empty query leaves no "?"
      // The parser lets none of these into a target; a request built in the process may hold
      // them, and they never reach the header as they are.
      {"/./a?x=\r\nSet-Cookie: 1", "/a?x=%0D%0ASet-Cookie:%201"},
      {std::string("/./a?\x7f\t\0", 8), "/a?%7F%09%00"},
  };
  for (const Case& c : cases) {
    http::StringResponse res = dispatch(c.target);
    EXPECT_EQ(res.result(), beast_http::status::moved_permanently) << c.target;
    EXPECT_EQ(res[beast_http::field::location], c.location) << c.target;
  }
}

TEST_F(RouterTest, HostileTargetsNeverLeaveTheHost) {
  for (const char* target : {"//evil.example", "/\\evil.example", "/%5Cevil.example",
                             "/./\\evil.example", "/%2F%2Fevil.example", "/%2F/evil.example",
                             "/%5C%5Cevil.example", "/.%2F%2F\\evil.example"}) {
    http::StringResponse res = dispatch(target);
    if (res.result() != beast_http::status::moved_permanently) continue;
    std::string location(res[beast_http::field::location]);
    ASSERT_FALSE(location.empty()) << target;
    EXPECT_EQ(location[0], '/') << target;
    EXPECT_FALSE(location.starts_with("//")) << target << " -> " << location;
    EXPECT_FALSE(location.starts_with("/\\")) << target << " -> " << location;
    EXPECT_EQ(location.find_first_of("\\\r\n "), std::string::npos) << location;
  }
}

TEST_F(RouterTest, RoutesAndTheirVariables) {
  struct Case {
    const char* target;
    const char* body;
  };
  const Case cases[] = {
      {"/", "root|||"},
      {"/abc", "one|abc||"},
      {"/abc/bad", "two|abc|bad|"},
      {"/abc/bad?x=/y/z", "two|abc|bad|"},
      {"/public", "one|public||"},
      {"/public/", "public|||"},
      {"/public/css/site.css", "public|||css/site.css"},
      {"/favicon.ico", "one|favicon.ico||"},
      {"/a%2Fb", "two|a|b|"},
      {"/caf%C3%A9", "one|caf\xC3\xA9||"},
      {"/\\evil.example", "one|\\evil.example||"},
      {"/%5Cevil.example", "one|\\evil.example||"},
  };
  for (const Case& c : cases) {
    http::StringResponse res = dispatch(c.target);
    EXPECT_EQ(res.result(), beast_http::status::ok) << c.target;
    EXPECT_EQ(res.body(), c.body) << c.target;
  }
}

TEST_F(RouterTest, UnmatchedPathsGetTheStandardNotFound) {
  for (const char* target : {"/a/b/c", "/x/", "/a/b/", "/a/b/c/d?q"}) {
    http::StringResponse res = dispatch(target);
    EXPECT_EQ(res.result(), beast_http::status::not_found) << target;
    EXPECT_EQ(res[beast_http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(res["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(res.body(), "404 page not found\n");
    EXPECT_EQ(res.find(beast_http::field::location), res.end());
  }
}

TEST_F(RouterTest, EveryMethodReachesTheHandler) {
  for (beast_http::verb method :
       {beast_http::verb::get, beast_http::verb::post, beast_http::verb::put,
        beast_http::verb::delete_, beast_http::verb::head, beast_http::verb::options,
        beast_http::verb::patch}) {
    http::StringResponse res = dispatch("/abc/good", method);
    EXPECT_EQ(res.result(), beast_http::status::ok) << method;
    EXPECT_EQ(res.body(), "two|abc|good|") << method;
  }
}

TEST_F(RouterTest, BrokenEscapeIsABadRequest) {
  for (const char* target : {"/%", "/a%2", "/%zz/b", "/./%G0"}) {
    http::StringResponse res = dispatch(target);
    EXPECT_EQ(res.result(), beast_http::status::bad_request) << target;
    EXPECT_EQ(res[beast_http::field::content_type], "text/plain; charset=utf-8");
  }
}

TEST(Router, FirstMatchingRouteWinsAndPatternsMayMixTextAndVariables) {
  http::Router router;
  auto named = [](std::string name) {
    return [name](const http::Request&,
                  const http::RouteVars& vars) -> boost::asio::awaitable<http::Response> {
      http::StringResponse res{beast_http::status::ok, 11};
      res.body() = name + ":" + std::string(vars.Get("a")) + "," + std::string(vars.Get("b"));
      co_return res;
    };
  };
  router.AddPattern("/x/{a}", named("first"));
  router.AddPattern("/{a}/{b}", named("second"));
  router.AddPattern("/f-{a}-{b}.txt", named("third"));
  auto body = [&](std::string_view target) {
    return std::get<http::StringResponse>(asiorun::RunToEnd(router.Dispatch(makeRequest(target))))
        .body();
  };
  EXPECT_EQ(body("/x/1"), "first:1,");
  EXPECT_EQ(body("/y/1"), "second:y,1");
  EXPECT_EQ(body("/f-1-2-3.txt"), "third:1-2,3");
  EXPECT_EQ(body("/f--2.txt"), "404 page not found\n");  // a variable is never empty
}

TEST(Router, TellsTheRouteAndWhetherItReadsTheBody) {
  http::Router router;
  auto none = [](const http::Request&,
                 const http::RouteVars&) -> boost::asio::awaitable<http::Response> {
    co_return http::StringResponse{};
  };
  router.AddPrefix("/public/", none);
  router.AddPattern("/{id}/{choice}", none, http::BodyUse::kPost);
  router.AddPattern("/{id}", none, http::BodyUse::kPost);
  router.AddPattern("/", none);
  const struct {
    std::string target;
    beast_http::verb method;
    std::string route;
    bool body;
  } cases[] = {
      {"/a0W5E000000Fer3", beast_http::verb::post, "/{id}", true},
      {"/a0W5E000000Fer3/good?x=1", beast_http::verb::post, "/{id}/{choice}", true},
      {"/a0W5E000000Fer3", beast_http::verb::get, "/{id}", false},
      {"/a0W5E000000Fer3", beast_http::verb::put, "/{id}", false},
      {"/public/style.css", beast_http::verb::post, "/public/", false},
      {"/", beast_http::verb::post, "/", false},
      {"/a/b/c", beast_http::verb::post, "", false},             // no route
      {"/a0W5E000000Fer3/", beast_http::verb::post, "", false},  // not clean: redirected
      {"/x/../a0W5E000000Fer3", beast_http::verb::post, "", false},
      {"/%zz", beast_http::verb::post, "", false},  // malformed: 400
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(router.RouteOf(c.target), c.route);
    EXPECT_EQ(router.TakesBody(makeRequest(c.target, c.method)), c.body);
  }
}

TEST(Router, MalformedPatternsAreRefused) {
  http::Router router;
  auto handler = [](const http::Request& r,
                    const http::RouteVars&) -> boost::asio::awaitable<http::Response> {
    co_return http::NotFound(r);
  };
  for (const char* pattern : {"/{id", "/{}", "/id}", "/{a{b}}"})
    EXPECT_THROW(router.AddPattern(pattern, handler), std::invalid_argument) << pattern;
}

}  // namespace
