/*
 * Tests the text helpers of lib. Trim and TrimStart strip a given byte set from the ends. ToLower
 * and EqualsIgnoringCase change ASCII letters only. WholeNumber reads plain decimal digits into a
 * uint64.
 */
#include "lib/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

TEST(Trim, BothEndsOfTheGivenCharacters) {
  struct Case {
    std::string_view text;
    std::string_view chars;
    std::string_view trimmed;
    std::string_view trimmedStart;
  };
  // The "\r\n a \r\n" row comes back unchanged with lib::kBlanks, so that set holds neither \r nor
  // \n. An empty byte set removes nothing.
  const Case cases[] = {
      {"", lib::kBlanks, "", ""},
      {" \t ", lib::kBlanks, "", ""},
      {"a", lib::kBlanks, "a", "a"},
      {" \ta b\t ", lib::kBlanks, "a b", "a b\t "},
      {"\r\n a \r\n", lib::kBlanks, "\r\n a \r\n", "\r\n a \r\n"},
      {"\r\n a \r\n", " \r\n", "a", "a \r\n"},
      {"\v\fx\v", " \t\n\v\f\r", "x", "x\v"},
      {"  é  ", " ", "é", "é  "},
      {std::string_view("\0a\0", 3), std::string_view("\0", 1), "a", std::string_view("a\0", 2)},
      {"xxaxx", "x", "a", "axx"},
      {"abc", "", "abc", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lib::Trim(c.text, c.chars), c.trimmed) << '[' << c.text << ']';
    EXPECT_EQ(lib::TrimStart(c.text, c.chars), c.trimmedStart) << '[' << c.text << ']';
  }
  EXPECT_EQ(lib::Trim("  a\t"), "a");  // blanks by default
  EXPECT_EQ(lib::TrimStart("  a\t"), "a\t");
}

TEST(Trim, GivesAViewIntoTheText) {
  const std::string text = "  inner  ";
  const std::string_view trimmed = lib::Trim(text);
  // The result points into the argument's own buffer, so it must not outlive that string.
  EXPECT_EQ(trimmed.data(), text.data() + 2);
}

TEST(LetterCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(lib::ToLower("Content-Type: TEXT/Html; É \xC3\x89 [@`{]"),
            "content-type: text/html; É \xC3\x89 [@`{]");
  EXPECT_EQ(lib::ToLower(std::string_view("A\0Z", 3)), std::string_view("a\0z", 3));
  EXPECT_EQ(lib::ToLower('Q'), 'q');
  EXPECT_EQ(lib::ToLower('@'), '@');  // just before "A"
  EXPECT_EQ(lib::ToLower('['), '[');  // just after "Z"
}

TEST(LetterCase, EqualsIgnoringCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Length", "content-length", true},
      {"INFINITY", "infinity", true},
      {"chunked", "CHUNKED", true},
      {"abc", "abcd", false},
      {"abc", "abd", false},
      {"@", "`", false},  // one apart from "A" and "a"; no letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: ASCII only
      {std::string_view("a\0", 2), std::string_view("A\0", 2), true},
      {std::string_view("a\0", 2), "a", false},
  };
  // Both argument orders are checked, so the comparison must be symmetric, including for texts of
  // different length.
  for (const Case& c : cases) {
    EXPECT_EQ(lib::EqualsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(lib::EqualsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

// Signs, blanks, base prefixes and trailing bytes give nullopt, and so does 2^64, instead of
// wrapping to 0.
TEST(WholeNumber, DecimalDigitsOnlyWithinSixtyFourBits) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {std::string_view("1\0", 2), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lib::WholeNumber(c.text), c.value) << c.text;
}

}  // namespace
