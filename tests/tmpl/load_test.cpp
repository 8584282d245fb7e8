// Loading: parse errors with their file and line, how definitions from several files combine,
// and the glob.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tmpl/glob.hpp"
#include "tmpl/template.hpp"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// Collapses a parse into a single string, "loaded" on success or the full error text on failure,
// so each check can compare the whole message with one EXPECT_EQ.
std::string loadError(const Files& files) {
  std::string error;
  std::optional<tmpl::Set> set = tmpl::Set::Parse(files, error);
  return set ? "loaded" : error;
}

// Runs the named template in Plain mode. It returns the execution error if there is one, and
// otherwise whatever was written to out. The default data is an empty Value.
std::string execute(const tmpl::Set& set, const std::string& name, const tmpl::Value& data = {}) {
  std::string out;
  // Execute reports failure through its optional return rather than through out, so any partial
  // output written before an error is dropped here.
  if (auto error = set.Execute(name, data, tmpl::Mode::Plain, out)) return *error;
  return out;
}

TEST(Load, ParseErrorsNameFileAndLine) {
  struct Case {
    std::string text;
    std::string want;  // after "template: f.html:"
  };
  // Builds 101 nested {{if}}s inside one define, one more than the 100-level limit. The file never
  // closes them, yet the expected message is the depth error, not "missing {{end}}".
  std::string nested = "{{define \"a\"}}";
  for (int i = 0; i < 101; ++i) nested += "{{if .}}";
  const std::vector<Case> cases = {
      {R"({{define "a"}}{{end}}{{end}})", "1: unexpected {{end}}"},
      {"\n{{else}}", "2: unexpected {{else}}"},
      {"text is fine {{.A}}", R"(1: unexpected ".A" outside {{define}})"},
      {R"({{if .}}{{end}})", "1: unexpected {{if}} outside {{define}}"},
      {R"({{block "b" .}}{{end}})", "1: unexpected {{block}} outside {{define}}"},
      {"{{define \"a\"}}\n{{if .}}\n", "2: missing {{end}} for {{if}}"},
      {"{{define \"a\"}}{{range .}}{{else}}\n", "1: missing {{end}} for {{range}}"},
      {"{{define \"a\"}}\n", "1: missing {{end}} for {{define}}"},
      {R"({{define "a"}}{{if .}}{{else}}{{else}}{{end}}{{end}})", "1: unexpected {{else}}"},
      {R"({{define "a"}}{{else}}{{end}})", "1: unexpected {{else}}"},
      {R"({{define "a"}}{{with .}}{{else if .}}{{end}}{{end}})",
       "1: unexpected {{if}} in {{else}}"},
      {"{{define \"a\"}}\n\n{{foo 1}}{{end}}", R"(3: function "foo" not defined)"},
      {R"({{define "a"}}{{define "b"}}{{end}}{{end}})",
       "1: unexpected {{define}}: a define stands at the top level only"},
      {"{{define \"a\"}}{{.X\n", "1: unclosed action"},
      {"\n{{/* never closed", "2: unclosed comment"},
      {"{{/* c */ .X}}", "1: comment ends before closing delimiter"},
      {"{{define \"a}}", "1: unterminated quoted string"},
      {"{{define `a}}", "1: unterminated raw quoted string"},
      {R"({{define "a"}}{{1x}}{{end}})", R"(1: bad number syntax: "1x")"},
      {R"({{define "a"}}{{007}}{{end}})", R"(1: bad number syntax: "007")"},
      {R"({{define "a"}}{{0x}}{{end}})", R"(1: bad number syntax: "0x")"},
      {R"({{define "a"}}{{print - 1}}{{end}})", R"(1: bad number syntax: "-")"},
      {R"({{define "a"}}{{9223372036854775808}}{{end}})",
       R"(1: integer overflow: "9223372036854775808")"},
      {R"({{define "a"}}{{1e999}}{{end}})", R"(1: number out of range: "1e999")"},
      {R"({{define "a"}}{{$x}}{{end}})", R"(1: undefined variable "$x")"},
      {R"({{define "a"}}{{$x = 1}}{{end}})", R"(1: undefined variable "$x")"},
      {R"({{define "a"}}{{if .}}{{$x := 1}}{{end}}{{$x}}{{end}})", R"(1: undefined variable "$x")"},
      {R"({{define "a"}}{{range $e := .}}{{else}}{{$e}}{{end}}{{end}})",
       R"(1: undefined variable "$e")"},
      // A block's body is a template of its own: it does not see the variables around it.
      {R"({{define "a"}}{{$x := 1}}{{block "b" .}}{{$x}}{{end}}{{end}})",
       R"(1: undefined variable "$x")"},
      {R"({{define "a"}}{{$ := 1}}{{end}})", "1: $ can be neither declared nor assigned"},
      {R"({{define "a"}}{{if $a, $b := .}}{{end}}{{end}})",
       "1: too many variables declared in {{if}}"},
      {R"({{define "a"}}{{not 1 2}}{{end}})", "1: wrong number of operands for not: want 1, got 2"},
      {R"({{define "a"}}{{1 | not 2}}{{end}})",
       "1: wrong number of operands for not: want 1, got 2"},
      {R"({{define "a"}}{{eq 1}}{{end}})",
       "1: wrong number of operands for eq: want at least 2, got 1"},
      {R"({{define "a"}}{{print len}}{{end}})",
       "1: wrong number of operands for len: want 1, got 0"},
      {R"({{define "a"}}{{.A 1}}{{end}})", "1: can't give argument to non-function .A"},
      {R"({{define "a"}}{{1 | .A}}{{end}})", "1: can't give argument to non-function .A"},
      {R"({{define "a"}}{{nil}}{{end}})", "1: nil is not a command"},
      {R"({{define "a"}}{{if}}{{end}}{{end}})", "1: missing value for {{if}}"},
      {R"({{define "a"}}{{}}{{end}})", "1: missing value for command"},
      {R"({{define "a"}}{{.A | }}{{end}})", "1: missing value for command"},
      {R"({{define "a"}}{{$x := }}{{end}})", "1: missing value for command"},
      {R"({{define "a"}}{{(1}}{{end}})", "1: unclosed left paren"},
      {R"x({{define "a"}}{{1)}}{{end}})x", R"x(1: unexpected ")" in command)x"},
      {R"({{define "a"}}{{()}}{{end}})", "1: missing value for parenthesized pipeline"},
      {R"({{define "a"}}{{"a".B}}{{end}})", R"(1: unexpected field .B after "a")"},
      {R"({{define "a"}}{{print if}}{{end}})", "1: unexpected {{if}} in operand"},
      {R"({{define "a"}}{{"\r"}}{{end}})", R"(1: unknown escape sequence \r)"},
      {R"({{define "a"}}{{"\u12"}}{{end}})",
       R"(1: bad \u escape: \u needs four hexadecimal digits, not a surrogate)"},
      {R"({{define "a"}}{{"\ud800"}}{{end}})",
       R"(1: bad \u escape: \u needs four hexadecimal digits, not a surrogate)"},
      {R"({{define "a"}}{{#}}{{end}})", "1: unexpected character '#' in action"},
      {R"({{define "a"}}{{a: 1}}{{end}})", "1: expected :="},
      {R"({{define .X}}{{end}})",
       R"(1: unexpected ".X" in {{define}}: the name must be a quoted text)"},
      {R"({{define "a" .}}{{end}})", R"(1: unexpected "." in {{define}})"},
      {R"({{define "a"}}{{template .X}}{{end}})",
       R"(1: unexpected ".X" in {{template}}: the name must be a quoted text)"},
      {R"({{define "a"}}{{block "b"}}{{end}}{{end}})", "1: missing value for {{block}}"},
      {R"({{define "a"}}{{end .}})", R"(1: unexpected "." in {{end}})"},
      {nested, "1: nesting deeper than 100 levels"},
  };
  // Each case is the only file, f.html, so the expected text is the fixed prefix followed by the
  // line number and message. Streaming c.text names the failing input in the report.
  for (const Case& c : cases) {
    EXPECT_EQ(loadError({{"f.html", c.text}}), "template: f.html:" + c.want) << c.text;
  }
}

TEST(Load, ErrorNamesTheFileItIsIn) {
  EXPECT_EQ(loadError({{"good.html", R"({{define "a"}}{{end}})"}, {"bad.html", "\n\n{{end}}"}}),
            "template: bad.html:3: unexpected {{end}}");
}

// A duplicate is reported at the later definition and names where the first one stands. This holds
// across files, within one file, and for two blocks of the same name, since a block also defines a
// template.
TEST(Load, DuplicateDefineNamesBothPlaces) {
  EXPECT_EQ(loadError({{"a.html", R"({{define "x"}}1{{end}})"},
                       {"b.html", "\n{{define \"x\"}}2{{end}}"}}),
            R"(template: b.html:2: template "x" already defined at a.html:1)");
  EXPECT_EQ(loadError({{"a.html", "{{define \"x\"}}{{end}}\n{{define \"x\"}}{{end}}"}}),
            R"(template: a.html:2: template "x" already defined at a.html:1)");
  EXPECT_EQ(loadError({{"a.html",
                        R"({{define "p"}}{{block "x" .}}{{end}}{{block "x" .}}{{end}}{{end}})"}}),
            R"(template: a.html:1: template "x" already defined at a.html:1)");
}

// A block supplies a default body for "title". A define of the same name replaces it whether it
// comes from a later file, an earlier file, or later in the same file. In every case "title"
// exists afterwards.
TEST(Load, DefineAnywhereReplacesBlock) {
  const std::string page = R"({{define "page"}}<{{block "title" .}}default {{.}}{{end}}>{{end}})";
  const std::string title = R"({{define "title"}}custom {{.}}{{end}})";
  struct Case {
    Files files;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"a.html", page}}, "<default x>"},
      {{{"a.html", page}, {"b.html", title}}, "<custom x>"},
      {{{"a.html", title}, {"b.html", page}}, "<custom x>"},
      {{{"a.html", page + title}}, "<custom x>"},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<tmpl::Set> set = tmpl::Set::Parse(c.files, error);
    ASSERT_TRUE(set) << error;
    // The plain string "x" becomes the data Value, so {{.}} prints x in both the default and the
    // custom body.
    EXPECT_EQ(execute(*set, "page", "x"), c.want);
    EXPECT_TRUE(set->Has("title"));
  }
  // The third file clashes with b.html's define, not with the block in a.html. Replacing a block
  // is therefore not a duplicate, but a second define is.
  EXPECT_EQ(loadError({{"a.html", page}, {"b.html", title}, {"c.html", title}}),
            R"(template: c.html:1: template "title" already defined at b.html:1)");
}

// The copy must stay usable after the original is destroyed, including the quoted literal whose
// text lives in the parsed source.
TEST(Load, CopiesShareTheParsedSet) {
  std::string error;
  std::optional<tmpl::Set> original =
      tmpl::Set::Parse({{"a.html", R"({{define "a"}}{{"literal"}} {{.}}{{end}})"}}, error);
  ASSERT_TRUE(original) << error;
  tmpl::Set copy = *original;
  original.reset();  // the copy keeps the trees and the texts they point into
  EXPECT_EQ(execute(copy, "a", 1), "literal 1");
}

// A leading * does not match a leading dot, so hidden names need an explicit ".". A ? consumes
// exactly one character, and * may match nothing, so "*" matches the empty name.
TEST(Glob, MatchesNames) {
  struct Case {
    std::string pattern, name;
    bool want;
  };
  const std::vector<Case> cases = {
      {"*.html", "a.html", true},
      {"*.html", ".a.html", false},
      {".*.html", ".a.html", true},
      {"*.html", "a.htm", false},
      {"*.html", "a.html~", false},
      {"a?c", "abc", true},
      {"a?c", "ac", false},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*", "", true},
      {"base.html", "base.html", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tmpl::MatchName(c.pattern, c.name), c.want) << c.pattern << " " << c.name;
  }
}

// Gives each test its own directory, under SURVEY_TEST_TMP when set or else the system temp
// directory. The process id keeps parallel runs of this binary apart.
class GlobTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* root = std::getenv("SURVEY_TEST_TMP");
    dir_ = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string()) /
           ("tmpl-glob-" + std::to_string(::getpid()));
    // Clears anything left by an earlier run that had the same process id, so stray files cannot
    // change which names the glob finds.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates parent directories so names like "sub/c.html" work. The temporary ofstream is
  // destroyed at the end of the statement, which flushes and closes the file before any load reads
  // it.
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text;
  }
  // The wildcard sits only in the last path component, so files in subdirectories are outside the
  // pattern.
  std::string pattern() const { return (dir_ / "*.html").string(); }

  std::filesystem::path dir_;
};

TEST_F(GlobTest, LoadsMatchingFilesOfTheDirectoryOnly) {
  write("b.html", R"({{define "b"}}B{{template "a"}}{{end}})");
  write("a.html", R"({{define "a"}}A{{end}})");
  write("notes.txt", R"({{define "txt"}}{{end}})");
  write(".hidden.html", R"({{define "hidden"}}{{end}})");
  write("sub/c.html", R"({{define "sub"}}{{end}})");
  std::filesystem::create_directories(dir_ / "dir.html");
  std::string error;
  std::optional<tmpl::Set> set = tmpl::Set::LoadGlob(pattern(), error);
  ASSERT_TRUE(set) << error;
  // "BA" shows that b's {{template "a"}} resolves to a definition from another file in the same
  // set.
  EXPECT_EQ(execute(*set, "b"), "BA");
  for (const char* absent : {"txt", "hidden", "sub"}) EXPECT_FALSE(set->Has(absent)) << absent;
}

// Files are parsed in name order, not in the order they were written, so a.html comes first and
// the duplicate is blamed on b.html. Errors use base names rather than full paths.
TEST_F(GlobTest, ParsesInLexicalOrderAndNamesBaseNames) {
  write("b.html", R"({{define "x"}}{{end}})");
  write("a.html", R"({{define "x"}}{{end}})");
  std::string error;
  EXPECT_FALSE(tmpl::Set::LoadGlob(pattern(), error));
  EXPECT_EQ(error, R"(template: b.html:1: template "x" already defined at a.html:1)");
  // With a.html now broken, its own parse error is reported before b.html is ever reached, even
  // though b.html still defines "x".
  write("a.html", "\n{{end}}");
  EXPECT_FALSE(tmpl::Set::LoadGlob(pattern(), error));
  EXPECT_EQ(error, "template: a.html:2: unexpected {{end}}");
}

TEST_F(GlobTest, NoMatchIsAnError) {
  write("page.htm", "");
  std::string error;
  EXPECT_FALSE(tmpl::Set::LoadGlob(pattern(), error));
  EXPECT_EQ(error, "template: pattern matches no files: `" + pattern() + "`");
  // A directory that does not exist produces the same no-match error rather than a separate
  // filesystem error.
  const std::string missing = (dir_ / "missing" / "*.html").string();
  EXPECT_FALSE(tmpl::Set::LoadGlob(missing, error));
  EXPECT_EQ(error, "template: pattern matches no files: `" + missing + "`");
}

}  // namespace
