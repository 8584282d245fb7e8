#include "http/path.hpp"

#include <gtest/gtest.h>

namespace {

using http::CleanPath;
using http::EncodePath;
using http::PercentDecode;
using http::SplitTarget;

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"a/", "/a/"},
      {"//a", "/a"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b", "/a/b"},
      {"/a/.", "/a"},
      {"/./", "/"},
      {"/a/../b", "/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/../../a/../..", "/"},
      {"/a/", "/a/"},
      {"/a/b/", "/a/b/"},
      {"/...", "/..."},
      {"/.a/b.", "/.a/b."},
      {"/\\evil", "/\\evil"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << "path " << c.in;
}

TEST(PercentDecode, DecodesEveryEscapeAndRefusesBrokenOnes) {
  EXPECT_EQ(PercentDecode("/a%2Fb%20c%41%7e+"), "/a/b cA~+");
  EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0'));
  EXPECT_EQ(PercentDecode(""), "");
  for (const char* bad : {"%", "/a%", "/a%4", "/%zz", "/%4g", "/%%41"}) {
    EXPECT_FALSE(PercentDecode(bad)) << bad;
    EXPECT_FALSE(PercentDecode(bad, http::PlusSign::kBlank)) << bad;
  }
}

TEST(PercentDecode, PlusIsABlankOnlyInAForm) {
  struct Case {
    const char* text;
    const char* path;
    const char* form;
  };
  const Case cases[] = {
      {"a+b", "a+b", "a b"},
      {"+%2B+", "+++", " + "},
      {"%2b", "+", "+"},
      {"++", "++", "  "},
      {"Jean+Dupont%20", "Jean+Dupont ", "Jean Dupont "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentDecode(c.text), c.path) << c.text;
    EXPECT_EQ(PercentDecode(c.text, http::PlusSign::kKept), c.path) << c.text;
    EXPECT_EQ(PercentDecode(c.text, http::PlusSign::kBlank), c.form) << c.text;
  }
}

TEST(SplitTarget, OriginAbsoluteAndFragment) {
  struct Case {
    const char* target;
    const char* path;
    const char* query;
  };
  const Case cases[] = {
      {"/a/b?x=1&y", "/a/b", "x=1&y"},
      {"/a#frag?no", "/a", ""},
      {"/a?q#frag", "/a", "q"},
      {"http://example.com/a/b?q=1", "/a/b", "q=1"},
      {"http://example.com", "", ""},
      {"http://example.com?q", "", "q"},
      {"*", "*", ""},
  };
  for (const Case& c : cases) {
    http::TargetParts parts = SplitTarget(c.target);
    EXPECT_EQ(parts.path, c.path) << c.target;
    EXPECT_EQ(parts.query, c.query) << c.target;
  }
}

TEST(EncodePath, EscapesEverythingThatCouldBreakOutOfAPath) {
  EXPECT_EQ(EncodePath("/a-b_c.d~e/!$&'()*+,;=:@"), "/a-b_c.d~e/!$&'()*+,;=:@");
  EXPECT_EQ(EncodePath("/\\evil.example"), "/%5Cevil.example");
  EXPECT_EQ(EncodePath("/a b\r\n\t\x7f"), "/a%20b%0D%0A%09%7F");
  EXPECT_EQ(EncodePath("/%?#\"<>"), "/%25%3F%23%22%3C%3E");
  EXPECT_EQ(EncodePath("/caf\xC3\xA9"), "/caf%C3%A9");
}

}  // namespace
