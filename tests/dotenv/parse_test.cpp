/*
 * Tests dotenv::Parse, which turns .env text into ordered key/value entries or fails with a
 * message numbered by line. The first table runs single lines through separators, blanks, the
 * export prefix, quoting, inline comments, escapes and $-expansion. Whole-file cases then cover
 * expansion from earlier lines, duplicate keys, a line without a separator, and the two 65536-byte
 * limits on a line and on an expanded value. On failure each case prints its input, so a broken
 * row can be found in the table.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dotenv/dotenv.hpp"

namespace {

using dotenv::Entries;

// One line of input and the single entry it must yield.
struct LineCase {
  std::string line;
  std::string key;
  std::string value;
};

TEST(DotenvParse, OneLine) {
  const std::vector<LineCase> cases = {
      {"KEY=value", "KEY", "value"},
      {"KEY = value ", "KEY", "value"},
      {" \tKEY\t=  value", "KEY", "value"},
      {"KEY=\tvalue\t", "KEY", "\tvalue\t"},  // only blanks are trimmed from a value
      {"export KEY=value", "KEY", "value"},
      {"export \t KEY=value", "KEY", "value"},
      {"  export   KEY  = v", "KEY", "v"},
      {"exportKEY=value", "exportKEY", "value"},
      {"export=value", "export", "value"},
      {"export export KEY=v", "export KEY", "v"},
      {"K E Y=v", "K E Y", "v"},
      {"lower.case-key=v", "lower.case-key", "v"},
      {"=value", "", "value"},
      {"KEY:value", "KEY", "value"},
      {"KEY : value", "KEY", "value"},
      {"KEY=a:b", "KEY", "a:b"},
      {"KEY:a=b", "KEY", "a=b"},
      {"URL=http://host:80", "URL", "http://host:80"},
      {"URL:http://host", "URL", "http://host"},
      {"KEY==v", "KEY", "=v"},
      {"KEY=", "KEY", ""},
      {"KEY=   ", "KEY", ""},
      {"KEY=x", "KEY", "x"},
      {"KEY='", "KEY", "'"},
      {"KEY=\"", "KEY", "\""},
      {"KEY=$", "KEY", "$"},
      {"KEY=''", "KEY", ""},
      {"KEY=\"\"", "KEY", ""},
      {"KEY='a b'", "KEY", "a b"},
      {"KEY=\"unterminated", "KEY", "\"unterminated"},
      {"KEY='mixed\"", "KEY", "'mixed\""},
      // Inline comments.
      {"KEY=value # comment", "KEY", "value"},
      {"KEY=value#comment", "KEY", "value"},
      {"KEY=value # one # two", "KEY", "value"},
      {"KEY=\"a # b\"", "KEY", "a # b"},
      {"KEY='a#b'", "KEY", "a#b"},
      {"KEY=\"a#b\" # comment", "KEY", "a#b"},
      {"KEY=value # it's", "KEY", "value # it's"},
      {"KEY=a\"b#c", "KEY", "a\"b#c"},
      {"KEY=\"a\" # it's", "KEY", "\"a\" # it's"},
      // Escapes in double quotes, none elsewhere.
      {R"(KEY="line\nbreak")", "KEY", "line\nbreak"},
      {R"(KEY="a\rb")", "KEY", "a\rb"},
      {R"(KEY="a\tb")", "KEY", "atb"},
      {R"(KEY="say \"hi\"")", "KEY", "say \"hi\""},
      {R"(KEY="a\\b")", "KEY", R"(a\b)"},
      {R"(KEY="a\\nb")", "KEY", R"(a\nb)"},
      {R"(KEY="end\")", "KEY", R"(end\)"},
      {R"(KEY='a\nb')", "KEY", R"(a\nb)"},
      {R"(KEY=a\nb)", "KEY", R"(a\nb)"},
      {R"(KEY=\"x\")", "KEY", R"(\"x\")"},
      // Expansion without earlier lines: names expand to nothing, the rest stays.
      {"KEY=$UNSET", "KEY", ""},
      {"KEY=a${UNSET}b", "KEY", "ab"},
      {"KEY=$lower", "KEY", "$lower"},
      {"KEY=${}", "KEY", "${}"},
      {"KEY=$()", "KEY", "$()"},
      {"KEY=cost $ 5", "KEY", "cost $ 5"},
      {"KEY='$UNSET'", "KEY", "$UNSET"},
      {R"(KEY=\$UNSET)", "KEY", "$UNSET"},
      {R"(KEY="\$UNSET")", "KEY", "$UNSET"},
      {R"(KEY=\${UNSET})", "KEY", "${UNSET}"},
  };
  // Each row is parsed on its own, so any $NAME in it has no earlier line to draw on and expands
  // to nothing.
  for (const LineCase& c : cases) {
    std::string error;
    const std::optional<Entries> entries = dotenv::Parse(c.line, &error);
    // error is only filled when parsing fails; it is printed beside the line.
    ASSERT_TRUE(entries.has_value()) << c.line << ": " << error;
    EXPECT_EQ(*entries, (Entries{{c.key, c.value}})) << c.line;
  }
}

TEST(DotenvParse, LinesWithoutAssignment) {
  // Blank lines, comments, a lone \r\n and the \f and \v characters all parse to no entries rather
  // than failing.
  for (std::string text : {"", "\n", "   \n\t\n", "# comment", "  # indented comment", "#KEY=value",
                           "\r\n", "\f\v\n"}) {
    const std::optional<Entries> entries = dotenv::Parse(text);
    ASSERT_TRUE(entries.has_value()) << text;
    EXPECT_TRUE(entries->empty()) << text;
  }
}

// Expansion draws only on values set by earlier lines of the same text. B gets 1 although A later
// becomes 2, G is empty because LATER comes after it, and H is empty although that name is set in
// the process environment. M=${M}y builds on the earlier M=2 to give 2y.
TEST(DotenvParse, ExpansionFromEarlierLinesOnly) {
  // Present in the environment, yet never used for expansion.
  ::setenv("DOTENV_TEST_ENV_ONLY", "from-environment", 1);
  const std::string text =
      "A=1\n"
      "B=$A\n"
      "C=${A}x\n"
      "D=\"$A-${B}\"\n"
      "E='$A'\n"
      "F=\\\\$A\n"
      "G=$LATER\n"
      "H=$DOTENV_TEST_ENV_ONLY\n"
      "I=$(A)\n"
      "J=$A}\n"
      "K=$A_B\n"
      "L=\"a\\\\$A\"\n"
      "A=2\n"
      "M=$A\n"
      "M=${M}y\n"
      "LATER=late\n";
  const std::optional<Entries> entries = dotenv::Parse(text);
  ASSERT_TRUE(entries.has_value());
  const Entries expected = {
      {"A", "2"},  {"B", "1"},        {"C", "1x"}, {"D", "1-1"},
      {"E", "$A"}, {"F", "\\$A"},  // the first backslash stays, the second protects the "$"
      {"G", ""},   {"H", ""},         {"I", "1)"}, {"J", "1"},
      {"K", ""},   {"L", "a$A"},  // in double quotes "\\" gives "\" before the expansion sees "\$"
      {"M", "2y"}, {"LATER", "late"},
  };
  EXPECT_EQ(*entries, expected);
}

TEST(DotenvParse, LastValueWinsInFirstPosition) {
  // Key B is set twice; it keeps its first slot but takes the last value, so the order is B then
  // A. The \r\n endings are accepted.
  const std::optional<Entries> entries = dotenv::Parse("B=1\r\nA=2\r\nB=3\r\n");
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (Entries{{"B", "3"}, {"A", "2"}}));
}

struct FailureCase {
  std::string text;
  std::string error;
};

// A single line without a separator fails the whole file, and the message counts lines from 1.
TEST(DotenvParse, LineWithoutSeparatorFailsTheFile) {
  const std::vector<FailureCase> cases = {
      {"A=1\nno separator here\nB=2\n", "line 2: no \"=\" or \":\" separator"},
      // A quoted value does not continue on the next line.
      {"A=\"first\nsecond\"\n", "line 2: no \"=\" or \":\" separator"},
      // The comment takes the separator away.
      {"KEY#=value\n", "line 1: no \"=\" or \":\" separator"},
      {"# comment\n\nexport KEY\n", "line 3: no \"=\" or \":\" separator"},
  };
  for (const FailureCase& c : cases) {
    std::string error;
    EXPECT_FALSE(dotenv::Parse(c.text, &error).has_value()) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

struct LengthCase {
  std::size_t contentBytes;  // bytes before the line ending
  std::string ending;
  bool accepted;
};

TEST(DotenvParse, LineLengthLimitCountsTheLineEnding) {
  // The limit is 65536 bytes with the line ending. 65535 bytes plus "\n" passes and 65536 plus
  // "\n" fails; the \r of \r\n also counts, so 65535 plus "\r\n" fails. A final line with no
  // ending fails at 65536 bytes, as if it had a line feed.
  const std::vector<LengthCase> cases = {
      {65534, "\n", true}, {65535, "\n", true},   {65536, "\n", false},   {65535, "", true},
      {65536, "", false},  {65534, "\r\n", true}, {65535, "\r\n", false}, {200000, "\n", false},
  };
  for (const LengthCase& c : cases) {
    std::string line = "K=" + std::string(c.contentBytes - 2, 'v');
    // Without a line ending the line is the last one.
    const std::string text = "A=1\n" + line + c.ending + (c.ending.empty() ? "" : "B=2\n");
    std::string error;
    const std::optional<Entries> entries = dotenv::Parse(text, &error);
    EXPECT_EQ(entries.has_value(), c.accepted) << c.contentBytes << " + " << c.ending.size();
    if (entries) {
      ASSERT_EQ(entries->size(), c.ending.empty() ? 2u : 3u);
      // Entry 1 is K, whose value is the run of 'v' bytes.
      EXPECT_EQ((*entries)[1].second.size(), c.contentBytes - 2);
    } else {
      EXPECT_EQ(error, "line 2: more than 65536 bytes with its line feed");
    }
  }
}

TEST(DotenvParse, ExpandedValueLengthLimit) {
  // A holds 32768 bytes, so $A$A comes to exactly 65536 bytes, the largest value accepted; one
  // more byte fails.
  const std::string half = "A=" + std::string(32 * 1024, 'a') + "\n";
  struct ValueCase {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::vector<ValueCase> cases = {
      {half + "B=$A$A\n", ""},
      {half + "B=\"$A${A}\"\n", ""},
      {half + "B=$A$A!\n", "line 2: a value of more than 65536 bytes once expanded"},
      {half + "B=$A\nC=$A$B$A\n", "line 3: a value of more than 65536 bytes once expanded"},
  };
  for (const ValueCase& c : cases) {
    std::string error;
    const std::optional<Entries> entries = dotenv::Parse(c.text, &error);
    EXPECT_EQ(entries.has_value(), c.error.empty()) << c.error;
    EXPECT_EQ(error, c.error);
    if (entries) {
      // Every accepted case ends with a value of exactly 65536 bytes.
      EXPECT_EQ(entries->back().second.size(), 64u * 1024);
    }
  }

  // Each line doubling the one before stops at the limit instead of exhausting memory.
  std::string doubling = "V0=0123456789abcdef\n";
  for (int i = 1; i <= 64; ++i)
    doubling += "V" + std::to_string(i) + "=$V" + std::to_string(i - 1) + "$V" +
                std::to_string(i - 1) + "\n";
  std::string error;
  EXPECT_FALSE(dotenv::Parse(doubling, &error).has_value());
  EXPECT_EQ(error, "line 14: a value of more than 65536 bytes once expanded");
}

}  // namespace
