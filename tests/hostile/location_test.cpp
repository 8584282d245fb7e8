// The 301 of an unclean path, through the real service with the target sent byte for byte: its
// Location never names another host, and nothing from the path can add or split a header.

#include <gtest/gtest.h>

#include "hostile/service.hpp"

namespace hostiletest {
namespace {

using LocationTest = HostileTest;

// What a browser would read as leaving the host: a scheme-relative start ("//" or "/\"), a
// scheme, or anything before the first "/".
bool staysOnTheHost(std::string_view location) {
  return location.starts_with("/") && !location.starts_with("//") && !location.starts_with("/\\") &&
         location.find_first_of("\\\r\n\t ") == std::string_view::npos;
}

TEST_F(LocationTest, NeverLeavesTheHostAndNeverSplitsAHeader) {
  struct Case {
    std::string target;
    int status;
    std::string location;  // the exact value
  };
  const Case cases[] = {
      {"//evil.example", 301, "/evil.example"},
      {"///evil.example", 301, "/evil.example"},
      {"/./\\evil.example", 301, "/%5Cevil.example"},
      {"/%2F%2Fevil.example", 301, "/evil.example"},
      {"/%2f/evil.example", 301, "/evil.example"},
      {"/.//evil.example/", 301, "/evil.example/"},
      {"/..//evil.example", 301, "/evil.example"},
      {"/./%5C%5Cevil.example", 301, "/%5C%5Cevil.example"},
      {"/.%2F%2F\\evil.example", 301, "/%5Cevil.example"},
      {"//evil.example/%2e%2e", 301, "/"},
      {"//%09/evil.example", 301, "/%09/evil.example"},
      // Absolute form: the request's own host part is dropped, never echoed.
      {"http://evil.example//x?y=1", 301, "/x?y=1"},
      // Clean already: not redirected; the survey handler refuses them with its fixed "/".
      {"/\\evil.example", 404, "/"},
      {"/%5Cevil.example", 404, "/"},
      {"/%5C%5Cevil.example", 404, "/"},
      // Line breaks, encoded in the path or the query, stay encoded in the Location.
      {"/./a%0d%0aSet-Cookie:%20hostile=1", 301, "/a%0D%0ASet-Cookie:%20hostile=1"},
      {"//x%0D%0ALocation:%20http://evil.example", 301, "/x%0D%0ALocation:%20http:/evil.example"},
      {"/./a%0a%0d%0a%0d<html>", 301, "/a%0A%0D%0A%0D%3Chtml%3E"},
      {"/./a?q=%0d%0aSet-Cookie:%20hostile=1", 301, "/a?q=%0d%0aSet-Cookie:%20hostile=1"},
      // The query goes back as it came: only the path is encoded again.
      {"/./a?\xff\"<>", 301, "/a?\xff\"<>"},
      {"//a?a[]=1&b=%5B%5D", 301, "/a?a[]=1&b=%5B%5D"},
      {"/./%E2%80%A8x", 301, "/%E2%80%A8x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RawAnswer answer = Exchange(c.target);
    ASSERT_NE(answer.status, 0) << "no answer";
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_EQ(answer.Count("Location"), 1) << answer.head;
    EXPECT_EQ(answer.Header("Location"), c.location);
    EXPECT_TRUE(staysOnTheHost(answer.Header("Location"))) << answer.Header("Location");
    EXPECT_TRUE(OnlyCRLF(answer.head)) << answer.head;
    EXPECT_EQ(answer.Count("Set-Cookie"), 0) << answer.head;
  }
}

// Raw line breaks or blanks in the request line never reach the router: the server refuses the
// request itself, and its answer carries nothing of the target.
TEST_F(LocationTest, RawLineBreaksInTheTargetAreRefused) {
  for (std::string target : {"/./a\rSet-Cookie: hostile=1", "/./a\nSet-Cookie: hostile=1",
                             "/./a Set-Cookie: hostile=1", "/./a?\r\nSet-Cookie: hostile=1"}) {
    SCOPED_TRACE(target);
    RawAnswer answer = Exchange(target);
    ASSERT_NE(answer.status, 0) << "no answer";
    EXPECT_EQ(answer.status, 400) << answer.head;
    EXPECT_EQ(answer.Count("Location"), 0) << answer.head;
    EXPECT_EQ(answer.Count("Set-Cookie"), 0) << answer.head;
    EXPECT_TRUE(OnlyCRLF(answer.head)) << answer.head;
  }
}

}  // namespace
}  // namespace hostiletest
