// Execution errors: the whole message, which names the file, the line, the template and the
// source of the action that failed.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

using tmpltest::Data;
using tmpltest::RunTemplate;

// The body becomes template "t" of file "t.html"; more holds other defines appended to that file.
struct Case {
  std::string body;
  std::string data;
  std::string want;  // the whole error
  std::string more = "";
};

TEST(ExecuteErrors, NameFileLineTemplateAndAction) {
  const std::string at = "template: t.html:1: executing \"t\" at ";
  const std::vector<Case> cases = {
      {"{{.A.Foo}}", R"({"A":{}})", at + R"(<.A.Foo>: object has no field "Foo")"},
      {"a\nb\n  {{.X}}", "{}",
       R"(template: t.html:3: executing "t" at <.X>: object has no field "X")"},
      {"{{.A.B}}", R"({"A":null})", at + R"(<.A.B>: can't read field "B" of null)"},
      {"{{.A.B}}", R"({"A":[1]})", at + R"(<.A.B>: can't read field "B" of a list)"},
      {"{{.X}}", R"("s")", at + R"(<.X>: can't read field "X" of a text)"},
      {"{{$x := .A}}{{$x.B}}", R"({"A":1})", at + R"(<$x.B>: can't read field "B" of an integer)"},
      {"{{index .L 2}}", R"({"L":[1,2]})",
       at + "<index .L 2>: error calling index: index 2 out of range (length 2)"},
      {"{{index .L -1}}", R"({"L":[1,2]})",
       at + "<index .L -1>: error calling index: index -1 out of range (length 2)"},
      {R"({{index .O "k"}})", R"({"O":{}})",
       at + R"(<index .O "k">: error calling index: object has no key "k")"},
      {R"({{index .L "a"}})", R"({"L":[]})",
       at + R"(<index .L "a">: error calling index: can't index a list with a text)"},
      {"{{index 3 0}}", "", at + "<index 3 0>: error calling index: can't index an integer"},
      {"{{len 3}}", "", at + "<len 3>: error calling len: len of an integer"},
      {R"({{eq 1 "1"}})", "",
       at +
           R"(<eq 1 "1">: error calling eq: incompatible types for comparison: an integer and a text)"},
      {"{{eq .L .L}}", R"({"L":[]})",
       at + "<eq .L .L>: error calling eq: invalid type for comparison: a list"},
      {"{{eq true 1}}", "",
       at + "<eq true 1>: error calling eq: incompatible types for comparison: a boolean and an "
            "integer"},
      {"{{lt true false}}", "",
       at + "<lt true false>: error calling lt: invalid type for ordering: a boolean"},
      {"{{ge nil 1}}", "", at + "<ge nil 1>: error calling ge: invalid type for ordering: null"},
      {R"({{printf "%d" "x"}})", "",
       at + R"(<printf "%d" "x">: error calling printf: %d wants an integer, not a text)"},
      {R"({{printf "%d" 1.5}})", "",
       at + R"(<printf "%d" 1.5>: error calling printf: %d wants an integer, not a double)"},
      {R"({{printf "%s %s" "a"}})", "",
       at + R"(<printf "%s %s" "a">: error calling printf: missing operand for %s)"},
      {R"({{printf "%s" "a" "b"}})", "",
       at + R"(<printf "%s" "a" "b">: error calling printf: 1 operand(s) left over)"},
      {R"({{printf "%x" 1}})", "",
       at + R"(<printf "%x" 1>: error calling printf: unsupported verb %x)"},
      {R"({{printf "%5d" 1}})", "",
       at + R"(<printf "%5d" 1>: error calling printf: unsupported verb %5)"},
      {R"({{printf "%.2d" 1}})", "",
       at + R"(<printf "%.2d" 1>: error calling printf: unsupported verb %.2d)"},
      {R"({{printf "50%"}})", "",
       at + R"(<printf "50%">: error calling printf: incomplete verb %)"},
      {"{{printf 1}}", "",
       at + "<printf 1>: error calling printf: format must be a text, not an integer"},
      {"{{range .N}}{{end}}", R"({"N":5})", at + "<.N>: range can't iterate over an integer"},
      {R"({{template "nope" .}})", "",
       at + R"(<{{template "nope" .}}>: no template "nope" associated with template set)"},
      // An error inside a called template names that template and its own line.
      {R"({{template "u" .}})", "{}",
       R"(template: t.html:2: executing "u" at <.Z>: object has no field "Z")",
       "{{define \"u\"}}\n{{.Z}}{{end}}"},
      {R"({{template "r" .}})", "",
       R"(template: t.html:1: executing "r" at <{{template "r" .}}>: exceeded the maximum template depth (1000))",
       R"({{define "r"}}{{template "r" .}}{{end}})"},
  };
  // Every case runs in plain mode; when ok is false, got.text holds the error message.
  for (const Case& c : cases) {
    tmpltest::Outcome got = RunTemplate(c.body, Data(c.data), tmpl::Mode::Plain, c.more);
    EXPECT_FALSE(got.ok) << c.body;
    EXPECT_EQ(got.text, c.want) << c.body;
  }
}

// Parsing succeeds without "base"; the error appears only at Execute and names no file or line,
// since no action ran.
TEST(ExecuteErrors, UnknownTemplateNameIsReportedAtExecution) {
  std::string error;
  std::optional<tmpl::Set> set = tmpl::Set::Parse({{"a.html", R"({{define "a"}}x{{end}})"}}, error);
  ASSERT_TRUE(set) << error;
  EXPECT_TRUE(set->Has("a"));
  EXPECT_FALSE(set->Has("base"));
  std::string out;
  EXPECT_EQ(set->Execute("base", {}, tmpl::Mode::Html, out),
            R"(template: no template "base" associated with template set)");
}

}  // namespace
