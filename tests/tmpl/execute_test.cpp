// Execution: what templates print, by feature, in plain and HTML mode.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run.hpp"

namespace {

using tmpl::Mode;
using tmpltest::Data;
using tmpltest::RunTemplate;

struct ExecuteCase {
  std::string body;
  std::string data;  // JSON, or empty for null
  std::string want;
  Mode mode = Mode::Plain;
  std::string more = "";  // other defines of the file
};

// Checks both success and text; on failure the streamed got.text shows the error.
void check(const std::vector<ExecuteCase>& cases) {
  for (const ExecuteCase& c : cases) {
    tmpltest::Outcome got = RunTemplate(c.body, Data(c.data), c.mode, c.more);
    EXPECT_TRUE(got.ok) << c.body << "\n" << got.text;
    EXPECT_EQ(got.text, c.want) << c.body;
  }
}

TEST(Execute, PrintsValues) {
  // Doubles switch to exponent form from 1e21 and below 1e-4, so 0.0001 stays plain but 0.00001
  // gives 1e-05. Integer literals accept a sign, hex and a leading ".", and the uint64 maximum
  // prints exactly.
  check({
      {"{{.T}}|{{.B}}|{{.F}}|{{.I}}|{{.D}}|{{.N}}|", R"({"T":"x y","B":true,"F":false,"I":-42,
        "D":2.5,"N":null})",
       "x y|true|false|-42|2.5||"},
      {"{{.}}", R"([1,"a",[2,3],null,{"k":1},true])", R"([1 a [2 3]  {"k":1} true])"},
      {"{{.}}", R"({"b":1,"a":[true,"<"]})", R"({"a":[true,"\u003c"],"b":1})"},
      {"{{.}}", "18446744073709551615", "18446744073709551615"},
      {"{{1e21}} {{1e20}} {{0.0001}} {{0.00001}} {{1.5e-7}} {{123456789.125}} {{0.1}} {{3.0}}", "",
       "1e+21 100000000000000000000 0.0001 1e-05 1.5e-07 123456789.125 0.1 3"},
      {"{{-0.0}} {{1.7976931348623157e308}} {{.}}", "2.5e-300",
       "-0 1.7976931348623157e+308 2.5e-300"},
      {"{{7}} {{-3}} {{+5}} {{0x1F}} {{-0x10}} {{0}} {{.5}}", "", "7 -3 5 31 -16 0 0.5"},
      {"{{9223372036854775807}} {{-9223372036854775808}}", "",
       "9223372036854775807 -9223372036854775808"},
      {R"({{"q\"b\\s\tt\u00e9\n"}}|{{`raw\n"`}})", "", "q\"b\\s\tt\xC3\xA9\n|raw\\n\""},
      {"{{true}} {{false}} {{.}}", "", "true false "},
  });
}

TEST(Execute, PrintsSpecialDoubles) {
  const double inf = std::numeric_limits<double>::infinity();
  // Infinity and NaN cannot be written in JSON, so the data is built as a tmpl::Value directly
  // instead of through Data.
  tmpl::Value data = {{"p", inf}, {"m", -inf}, {"n", std::nan("")}, {"l", {inf, 1}}};
  tmpltest::Outcome got =
      RunTemplate("{{.p}} {{.m}} {{.n}} {{.l}} {{printf \"%f\" .p}}", data, Mode::Plain);
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "+Inf -Inf NaN [+Inf 1] +Inf");
  // JSON has no infinity: an object holding one does not print.
  got = RunTemplate("{{.}}", data, Mode::Plain);
  // An object prints through JSON, which cannot hold these values, so printing it fails.
  EXPECT_EQ(got.text,
            "template: t.html:1: executing \"t\" at <.>: can't print an object holding a NaN or an "
            "infinity");
}

// "-" trims only when followed by a space, so "{{-3}}" is the number -3. Trimming removes spaces,
// tabs, CR and LF on that side.
TEST(Execute, TrimsAndDropsComments) {
  check({
      {"a  {{- \"b\" -}} \n\t c", "", "abc"},
      {"a {{-3}} b", "", "a -3 b"},
      {"a {{- /* gone */ -}} b", "", "ab"},
      {"a{{/* over\ntwo lines */}}b", "", "ab"},
      {"x\r\n\t {{- 1}} {{2 -}}\n  y", "", "x1 2y"},
      {"a {{- 1 -}} {{- 2 -}} b", "", "a12b"},
  });
}

// Falsy values are false, 0, 0.0, "", null, the empty list and the empty object. "0", [0] and
// {"a":null} are true.
TEST(Execute, Conditions) {
  const std::string chain = "{{if .A}}a{{else if .B}}b{{else if .C}}c{{else}}d{{end}}";
  check({
      {chain, R"({"A":1,"B":1,"C":1})", "a"},
      {chain, R"({"A":0,"B":"x","C":1})", "b"},
      {chain, R"({"A":0,"B":"","C":[0]})", "c"},
      {chain, R"({"A":null,"B":{},"C":[]})", "d"},
      // truth of every kind of value
      {"{{range .}}{{if .}}T{{else}}F{{end}}{{end}}",
       R"([false,0,0.0,"",null,[],{},true,1,-1,0.5,"0",[0],{"a":null}])", "FFFFFFFTTTTTTT"},
      {"{{with .A}}{{.B}}{{else}}none{{end}}", R"({"A":{"B":"x"}})", "x"},
      {"{{with .A}}{{.B}}{{else}}none{{end}}", R"({"A":{}})", "none"},
      {"{{with len .L}}{{.}}{{end}}", R"({"L":[1,2]})", "2"},
      {"{{with .A}}{{$.B}}{{end}}", R"({"A":1,"B":"root"})", "root"},
  });
}

// Objects range in sorted key order, whatever their JSON order. An empty list, an empty object and
// null all take the else branch. With a single variable, both it and the dot are the element.
TEST(Execute, Ranges) {
  check({
      {"{{range $i, $e := .}}{{$i}}:{{$e}};{{end}}", R"(["a","b"])", "0:a;1:b;"},
      {"{{range $k, $v := .}}{{$k}}={{$v}};{{end}}", R"({"b":2,"a":1,"c":3})", "a=1;b=2;c=3;"},
      {"{{range .}}{{.}}{{end}}", R"({"b":2,"a":1})", "12"},
      {"{{range $e := .}}{{$e}}{{.}}{{end}}", "[1,2]", "1122"},
      {"{{range .}}x{{else}}empty{{end}}", "[]", "empty"},
      {"{{range .}}x{{else}}empty{{end}}", "{}", "empty"},
      {"{{range .}}x{{else}}empty{{end}}", "", "empty"},
      {"{{range .L}}{{$.P}}{{.}}{{end}}", R"({"L":[1,2],"P":"-"})", "-1-2"},
      {"{{range .}}{{range .}}{{.}}{{end}}/{{end}}", "[[1,2],[3]]", "12/3/"},
  });
}

// := declares in the current scope, so an inner := shadows the outer variable while = assigns to
// it. A variable declared in an if is still visible in its else.
TEST(Execute, Variables) {
  check({
      {"a{{$x := 1}}b{{$x}}{{$x = 2}}{{$x}}", "", "ab12"},
      {R"({{$x := "out"}}{{if true}}{{$x := "in"}}{{$x}}{{end}}{{$x}})", "", "inout"},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "", "2"},
      {"{{$n := 0}}{{range .}}{{$n = .}}{{end}}{{$n}}", "[1,2,3]", "3"},
      {"{{if $v := .A}}{{$v}}{{else}}no{{$v}}{{end}}", R"({"A":5})", "5"},
      {"{{if $v := .A}}{{$v}}{{else}}no{{$v}}{{end}}", R"({"A":0})", "no0"},
      {"{{$a := .A}}{{$a.B}}{{$.A.B}}", R"({"A":{"B":"x"}})", "xx"},
      // A value computed inside a with outlives it in a variable declared outside.
      {R"({{$x := 0}}{{with print "a" "b"}}{{$x = .}}{{end}}{{$x}})", "", "ab"},
  });
}

// A call without an argument gives the template a null dot, hence "[]". Inside a called template,
// $ is the argument it received, not the caller's root, hence "in". HTML mode escapes the printed
// argument but not the template's literal "<b>".
TEST(Execute, TemplateCallsAndBlocks) {
  const std::string u = R"({{define "u"}}[{{.}}]{{end}})";
  check({
      {R"({{template "u"}})", R"("x")", "[]", Mode::Plain, u},
      {R"({{template "u" .A}})", R"({"A":"x"})", "[x]", Mode::Plain, u},
      {R"({{template "u" print "a" 1}})", "", "[a1]", Mode::Plain, u},
      {R"({{template "v" .A}})", R"({"A":{"B":"in"},"B":"out"})", "in", Mode::Plain,
       R"({{define "v"}}{{$.B}}{{end}})"},
      {R"(<{{template "w" "<"}}>)", "", "<<b>&lt;</b>>", Mode::Html,
       R"({{define "w"}}<b>{{.}}</b>{{end}})"},
      {R"({{block "b" .}}default {{.}}{{end}}!)", R"("x")", "default x!"},
  });
}

// A pipe passes its value as the last argument: "a" | printf "%s-%s" "b" runs printf "%s-%s" "b"
// "a", giving "b-a". A function named as an operand is called with no arguments, so print "a"
// print gives "a".
TEST(Execute, OperandsAndPipelines) {
  check({
      {R"({{(print "a" "b")}} {{(.A).B}} {{(index .L 1).C}})", R"({"A":{"B":"x"},"L":[0,{"C":7}]})",
       "ab x 7"},
      {R"({{"a" | printf "%s-%s" "b"}})", "", "b-a"},
      {"{{.L | len}} {{1 | eq 1}} {{. | print}}", R"({"L":[1,2]})", R"(2 true {"L":[1,2]})"},
      {R"({{print "a" print}})", "", "a"},
  });
}

// and returns the first falsy operand or else the last one; or returns the first truthy operand or
// else the last one. Texts compare byte by byte, so "Z" < "a" and "é" (first byte 0xC3) > "z". The
// uint64 maximum compares correctly with both -1 and 1e19.
TEST(Execute, LogicAndComparison) {
  check({
      {R"({{and 1 0 "x"}} {{and 1 "x"}} {{or 0 "" "y" "z"}} [{{or 0 ""}}])", "", "0 x y []"},
      // Evaluation stops at the deciding operand: the missing field is never read.
      {"{{or true .Missing}} {{and false .Missing}} {{and 0 (index .L 9)}}", R"({"L":[]})",
       "true false 0"},
      {R"({{1 | and "a"}} {{0 | or ""}})", "", "1 0"},
      {R"({{not 0}} {{not "a"}} {{not .}})", "", "true false true"},
      {R"({{eq 1 1.0}} {{eq "a" "b" "a"}} {{eq .N nil}} {{eq nil nil}} {{eq true true}})",
       R"({"N":null})", "true true true true true"},
      {R"({{eq 3 4}} {{eq 0.5 1}} {{eq "a" "A"}} {{eq .N 0}} {{eq false true}})", R"({"N":null})",
       "false false false false false"},
      // Exact, not through a double: 2^53 + 1 differs from 2^53.
      {"{{eq 9007199254740993 9007199254740992.0}} {{lt 9007199254740992.0 9007199254740993}}", "",
       "false true"},
      {R"({{ne 1 2}} {{ne "a" "a"}} {{ne 1 1.0}})", "", "true false false"},
      {R"({{lt 1 1.5}} {{le 2 2}} {{gt "b" "a"}} {{ge "a" "b"}} {{lt -1 .}} {{gt . 1e19}})",
       "18446744073709551615", "true true true false true true"},
      {R"({{lt "a" "ab"}} {{lt "Z" "a"}} {{lt "é" "z"}})", "", "true true false"},
  });
}

// len counts bytes, so "héllo" gives 6. index with no keys returns the value itself, and several
// keys descend one level each.
TEST(Execute, LengthAndIndex) {
  check({
      {R"({{len "héllo"}} {{len .L}} {{len .O}} {{len ""}})", R"({"L":[1,2],"O":{"k":1}})",
       "6 2 1 0"},
      {R"({{index .L 1}} {{index .O "k"}} {{index .M 1 "a"}} {{index .L}})",
       R"({"L":[1,2],"O":{"k":"v"},"M":[0,{"a":"deep"}]})", "2 v deep [1 2]"},
  });
}

TEST(Execute, PrintFunctions) {
  check({
      {R"({{print 1 2 "a" "b" 3 nil 4}}|{{print}}|)", "", "1 2ab3  4||"},
      {R"({{println 1 "a" "b"}}|{{println}}|)", "", "1 a b\n|\n|"},
      {R"({{printf "%v|%s|%d|%f|%.2f|%t|%q|%%|%.0f|%.1f" .L "s" 42 1.5 2.3751 true "a\"b\n" 2.7 3}})",
       R"({"L":[1,2]})", R"([1 2]|s|42|1.500000|2.38|true|"a\"b\n"|%|3|3.0)"},
      {R"({{printf "%q" "\u0001"}} {{printf "no verbs"}} {{printf "%v" .}})", "",
       "\"\\u0001\" no verbs "},
  });
}

// html escapes < > & ' ", turns NUL into U+FFFD and joins several operands as print does. urlquery
// writes spaces as "+" and keeps ~-_. unescaped. js writes quotes, backslash and < > & = LF ` as
// escapes, and escapes U+2028 and U+2029 while keeping other non-ASCII. markdown backslash-escapes
// only the punctuation listed in the first case.
TEST(Execute, EscapingFunctions) {
  check({
      {R"({{html "<a href='x'>&\""}} {{html 1 2}})", "",
       "&lt;a href=&#39;x&#39;&gt;&amp;&#34; 1 2"},
      {R"({{html "a\u0000b"}})", "",
       "a\xEF\xBF\xBD"
       "b"},
      {R"({{urlquery "a b&c=d/é~-_."}})", "", "a+b%26c%3Dd%2F%C3%A9~-_."},
      {R"({{js "a'b\"c\\<>&=\n`"}} {{js "\u2028\u2029é"}})", "",
       R"(a\'b\"c\\\u003C\u003E\u0026\u003D\u000A\u0060 \u2028\u2029)"
       "\xC3\xA9"},
      {R"({{markdown "\\`*_{}[]()#+-.!|<>~"}})", "", R"(\\\`\*\_\{\}\[\]\(\)\#\+\-\.\!\|\<\>\~)"},
      {R"({{markdown "é & ; : / = $ ' \" ^ ? @ , % a\u0000b"}})", "",
       std::string("é & ; : / = $ ' \" ^ ? @ , % a") + '\0' + "b"},
      // Joined as print joins, whether called or piped.
      {R"({{markdown 1 2 "-" 3}}|{{.T | markdown}}|{{markdown .T "!"}}|{{1.5 | markdown}})",
       R"({"T":"# *x*"})", R"(1 2\-3|\# \*x\*|\# \*x\*\!|1\.5)"},
      // After html, the references it writes stay whole: a "#" right after "&" keeps no backslash.
      {R"({{html .T | markdown}}|{{markdown "&#35; # &&#"}})",
       R"j({"T":"<b>l'été</b> \"**x**\" & [l](https://e.example)"})j",
       R"(&lt;b&gt;l&#39;été&lt;/b&gt; &#34;\*\*x\*\*&#34; &amp; \[l\]\(https://e\.example\)|&#35; \# &&#)"},
      // In HTML mode the page escapes what markdown wrote, as for any action.
      {R"({{markdown "<b>"}})", "", R"(\&lt;b\&gt;)", Mode::Html},
  });
}

TEST(Execute, HtmlModeEscapesWhatActionsPrintOnly) {
  check({
      {"<p>{{.}}</p>", R"("<b>&'\"")", "<p>&lt;b&gt;&amp;&#39;&#34;</p>", Mode::Html},
      {"<p>{{.}}</p>", R"("<b>&'\"")", "<p><b>&'\"</p>", Mode::Plain},
      {R"(<a href="{{.}}">&amp;</a>)", R"("x\"y")", R"(<a href="x&#34;y">&amp;</a>)", Mode::Html},
      {"{{.}}", "\"a\\u0000\"", "a\xEF\xBF\xBD", Mode::Html},
      {"{{.}}", R"(["<",{"a":"&"}])", R"([&lt; {&#34;a&#34;:&#34;\u0026&#34;}])", Mode::Html},
      {R"({{print "<"}} {{printf "%q" "x"}} {{3}} {{true}})", "", "&lt; &#34;x&#34; 3 true",
       Mode::Html},
      // An action's result is escaped whatever produced it, html included.
      {R"({{html "<"}})", "", "&amp;lt;", Mode::Html},
  });
}

// Records reach the engine through their to_json, with the member names as field names.
struct Inner {
  std::string Name;
  std::int64_t Count = 0;
};
// The macro supplies the to_json used by tmpl::Value(record) below.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Inner, Name, Count)
struct Outer {
  bool Open = false;
  Inner Detail;
  std::vector<std::string> Words;
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Outer, Open, Detail, Words)

TEST(Execute, ReadsRecordsByMemberName) {
  // Name holds "<", so HTML escaping applies to record fields too; Count, an int64, prints as 3.
  const Outer record{true, {"Café <1>", 3}, {"a", "b"}};
  tmpltest::Outcome got = RunTemplate(
      "{{if .Open}}{{.Detail.Name}} x{{.Detail.Count}}{{range .Words}} {{.}}{{end}}{{end}}",
      tmpl::Value(record), Mode::Html);
  EXPECT_TRUE(got.ok) << got.text;
  EXPECT_EQ(got.text, "Café &lt;1&gt; x3 a b");
}

TEST(Execute, AppendsToTheCallersBuffer) {
  std::string error;
  std::optional<tmpl::Set> set =
      tmpl::Set::Parse({{"a.html", R"({{define "a"}}{{.}}{{end}})"}}, error);
  ASSERT_TRUE(set) << error;
  // Execute appends after the existing content instead of clearing the buffer, and returns nothing
  // truthy on success.
  std::string out = "kept:";
  EXPECT_FALSE(set->Execute("a", "x", Mode::Plain, out));
  EXPECT_EQ(out, "kept:x");
}

}  // namespace
