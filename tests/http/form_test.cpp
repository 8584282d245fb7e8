#include "http/form.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr const char* kUrlEncoded = "application/x-www-form-urlencoded";
constexpr const char* kMultipart = "multipart/form-data; boundary=XyZ";

// Lines joined with CRLF, as multipart bodies are written.
std::string crlf(std::initializer_list<std::string_view> lines) {
  std::string out;
  bool first = true;
  for (std::string_view line : lines) {
    if (!first) out += "\r\n";
    first = false;
    out += line;
  }
  return out;
}

// A well-formed multipart body with one field "body" = "from body".
const std::string kOnePart = crlf(
    {"--XyZ", "Content-Disposition: form-data; name=\"body\"", "", "from body", "--XyZ--", ""});

struct Case {
  const char* name;
  std::string contentType;
  std::string body;
  std::string query;
  std::map<std::string, std::vector<std::string>> fields;  // every name, with all its values
};

void expectForm(const http::Form& form, const Case& c) {
  EXPECT_EQ(form.Size(), c.fields.size()) << c.name;
  for (const auto& [name, values] : c.fields) {
    const std::span<const std::string> got = form.Values(name);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), values) << c.name << ": " << name;
    EXPECT_EQ(form.Value(name), values.front()) << c.name << ": " << name;
  }
}

TEST(ParseForm, UrlEncodedAndQuery) {
  const std::vector<Case> cases = {
      {"query only", "", "", "a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}},
      {"body before query",
       kUrlEncoded,
       "x=body&y=2",
       "x=query",
       {{"x", {"body", "query"}}, {"y", {"2"}}}},
      {"media type case and parameters",
       "Application/X-WWW-Form-URLEncoded ; charset=UTF-8",
       "a=1",
       "",
       {{"a", {"1"}}}},
      {"first value wins", "", "", "a=1&a=2&a=3", {{"a", {"1", "2", "3"}}}},
      {"plus and escapes",
       kUrlEncoded,
       "name=Jean+Dupont&c=%C3%a9t%C3%A9%21&p=%2B1",
       "",
       {{"name", {"Jean Dupont"}}, {"c", {"\xc3\xa9t\xc3\xa9!"}}, {"p", {"+1"}}}},
      {"escaped name",
       "",
       "",
       "sa%74isfaction=bad&a+b=c",
       {{"satisfaction", {"bad"}}, {"a b", {"c"}}}},
      {"bad escapes drop their pair only",
       "",
       "",
       "a=%zz&b=2&c=%4&d=100%&%g=1&e=ok",
       {{"b", {"2"}}, {"e", {"ok"}}}},
      {"semicolons drop their pair", "", "", "a=1;b=2&c=3&d;=4&e=5;", {{"c", {"3"}}}},
      {"no equals sign", "", "", "flag&x=&y==", {{"flag", {""}}, {"x", {""}}, {"y", {"="}}}},
      {"empty pairs skipped", "", "", "&&a=1&&", {{"a", {"1"}}}},
      {"empty name", "", "", "=v", {{"", {"v"}}}},
      {"empty body", kUrlEncoded, "", "q=1", {{"q", {"1"}}}},
      {"bytes kept as they are", "", "", "a=%00%FF", {{"a", {std::string("\0\xff", 2)}}}},
      {"unknown type ignores the body", "text/plain", "a=1", "q=1", {{"q", {"1"}}}},
      {"json ignored", "application/json", "{\"a\":1}", "", {}},
      {"missing type ignores the body", "", "a=1", "", {}},
      {"type is compared whole", "application/x-www-form-urlencodedX", "a=1", "", {}},
  };
  for (const Case& c : cases) expectForm(http::ParseForm(c.contentType, c.body, c.query), c);
}

TEST(ParseForm, AbsentFieldReadsEmpty) {
  const http::Form form = http::ParseForm(kUrlEncoded, "a=1", "");
  EXPECT_EQ(form.Value("missing"), "");
  EXPECT_FALSE(form.Has("missing"));
  EXPECT_TRUE(form.Values("missing").empty());
  EXPECT_TRUE(form.Has("a"));
}

TEST(ParseForm, Multipart) {
  const std::vector<Case> cases = {
      {"query before body",
       kMultipart,
       kOnePart,
       "body=from+query&q=1",
       {{"body", {"from query", "from body"}}, {"q", {"1"}}}},
      {"several parts, a file skipped",
       kMultipart,
       crlf({"preamble to skip", "--XyZ", "Content-Disposition: form-data; name=comment",
             "Content-Type: text/plain; charset=utf-8", "", "line one", "line two", "--XyZ",
             "content-disposition: FORM-DATA; filename=\"a.txt\"; name=\"upload\"",
             "Content-Type: text/plain", "", "file content", "--XyZ",
             "CONTENT-DISPOSITION: form-data; name=\"comment\"", "", "", "--XyZ--",
             "epilogue to skip"}),
       "",
       {{"comment", {"line one\r\nline two", ""}}}},
      {"quoted boundary with special characters",
       "multipart/form-data; charset=utf-8; boundary=\"a:b c=d\"",
       crlf({"--a:b c=d", "Content-Disposition: form-data; name=\"x\"", "", "1", "--a:b c=d--"}),
       "",
       {{"x", {"1"}}}},
      {"media type case",
       "Multipart/Form-Data; BOUNDARY=XyZ",
       kOnePart,
       "",
       {{"body", {"from body"}}}},
      {"look-alike delimiters are content",
       kMultipart,
       crlf({"--XyZ", "Content-Disposition: form-data; name=\"v\"", "", "a --XyZ b", "--XyZX",
             "\r--XyZ", "--XyZ  ", "Content-Disposition: form-data; name=\"w\"", "", "2",
             "--XyZ--  "}),
       "",
       {{"v", {"a --XyZ b\r\n--XyZX\r\n\r--XyZ"}}, {"w", {"2"}}}},
      {"empty content right after the headers",
       kMultipart,
       "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n--XyZ--",
       "",
       {{"e", {""}}}},
      {"parts that are not values",
       kMultipart,
       crlf({"--XyZ",  "Content-Disposition: attachment; name=\"a\"",
             "",       "1",
             "--XyZ",  "Content-Disposition: form-data",
             "",       "2",
             "--XyZ",  "Content-Type: text/plain",
             "",       "3",
             "--XyZ",  "Content-Disposition: form-data; name=\"f\"; filename=\"\"",
             "",       "4",
             "--XyZ",  "Content-Disposition: form-data; name=\"ok\"",
             "",       "5",
             "--XyZ--"}),
       "",
       {{"ok", {"5"}}}},
      {"escaped quote in a name",
       kMultipart,
       crlf({"--XyZ", R"(Content-Disposition: form-data; name="say \"hi\"")", "", "1", "--XyZ--"}),
       "",
       {{"say \"hi\"", {"1"}}}},
      {"folded disposition header",
       kMultipart,
       crlf({"--XyZ", "Content-Disposition: form-data;", " name=\"folded\"", "", "1", "--XyZ--"}),
       "",
       {{"folded", {"1"}}}},
      {"no parts at all", kMultipart, "--XyZ--\r\n", "q=1", {{"q", {"1"}}}},
  };
  for (const Case& c : cases) expectForm(http::ParseForm(c.contentType, c.body, c.query), c);
}

TEST(ParseForm, BrokenMultipartKeepsOnlyTheQuery) {
  const std::string disposition = "Content-Disposition: form-data; name=\"a\"";
  const std::vector<std::pair<const char*, std::string>> bodies = {
      {"empty body", ""},
      {"no delimiter", "a=1"},
      {"no closing delimiter", crlf({"--XyZ", disposition, "", "1"})},
      {"delimiter at the very end", crlf({"--XyZ", disposition, "", "1", "--XyZ"})},
      {"junk after a delimiter", crlf({"--XyZ", disposition, "", "1", "--XyZ junk", ""})},
      {"junk after the close delimiter", crlf({"--XyZ", disposition, "", "1", "--XyZ--junk"})},
      {"header without colon",
       crlf({"--XyZ", "Content-Disposition form-data", "", "1", "--XyZ--"})},
      {"header name with a blank",
       crlf({"--XyZ", "Content Disposition: form-data; name=a", "", "1", "--XyZ--"})},
      {"headers never end", crlf({"--XyZ", disposition})},
      {"folded first header", crlf({"--XyZ", " name=a", "", "1", "--XyZ--"})},
      {"a good part before a broken one",
       crlf({"--XyZ", disposition, "", "1", "--XyZ", "broken header", "", "2", "--XyZ--"})},
      {"LF line endings", "--XyZ\nContent-Disposition: form-data; name=\"a\"\n\n1\n--XyZ--\n"},
  };
  for (const auto& [name, body] : bodies) {
    const http::Form form = http::ParseForm(kMultipart, body, "q=1");
    EXPECT_EQ(form.Size(), 1u) << name;
    EXPECT_EQ(form.Value("q"), "1") << name;
  }
  for (const char* type : {"multipart/form-data", "multipart/form-data; boundary=",
                           "multipart/form-data; boundary=\"XyZ", "multipart/form-data; boundary",
                           "multipart/form-data; boundary=XyZ; boundary=XyZ"}) {
    const http::Form form = http::ParseForm(type, kOnePart, "q=1");
    EXPECT_EQ(form.Size(), 1u) << type;
    EXPECT_EQ(form.Value("q"), "1") << type;
  }
}

}  // namespace
