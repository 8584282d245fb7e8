#include "log/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Escaped, ControlBytesAndNothingElse) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"", ""},
      {"a0UUOa9fXC8BIDrgb", "a0UUOa9fXC8BIDrgb"},
      {"Q\n[INFO] pwned ok", "Q\\n[INFO] pwned ok"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\r\n\r\n", "\\r\\n\\r\\n"},
      {std::string("\0", 1), "\\x00"},
      {"\x01\x1f", "\\x01\\x1F"},
      {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
      {"\x0b\x0c\x08\x07", "\\x0B\\x0C\\x08\\x07"},
      {"del\x7f", "del\\x7F"},
      {" ~ !", " ~ !"},  // 0x20 and 0x7E are printable
      // UTF-8, and bytes above 0x7F that are not UTF-8, stay as they are.
      {"café \xE2\x80\xA8 \xC2\x85", "café \xE2\x80\xA8 \xC2\x85"},
      {"\xff\x80", "\xff\x80"},
      // A backslash is not escaped.
      {"a\\nb\\", "a\\nb\\"},
      {"%0A stays %0A", "%0A stays %0A"},
  };
  for (const Case& c : cases) EXPECT_EQ(logger::Escaped(c.text), c.escaped) << c.escaped;
}

TEST(Escaped, EveryByteGivesOnePrintableLine) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string escaped = logger::Escaped(all);
  for (char ch : escaped) {
    const auto c = static_cast<unsigned char>(ch);
    EXPECT_TRUE(c >= 0x20 && c != 0x7F) << static_cast<int>(c);
  }
  // Every one of the 33 control bytes takes two bytes ("\n") or four ("\x00").
  EXPECT_EQ(escaped.size(), 256 + 3 * 1 + 30 * 3);
}

}  // namespace
