#pragma once
// Small text helpers shared by every part of the service: trimming, ASCII character classes and
// letter case, and whole numbers in decimal digits.
// Header-only, so that the libraries that do not link this one (the .env reader, the HTTP server,
// the outbound client) use them as well. Code that already has Beast at hand may compare header
// names with boost::beast::iequals, which is the same ASCII comparison.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lib {

// Blanks as HTTP headers and form fields allow them around a value: space and tab.
inline constexpr std::string_view kBlanks = " \t";

// The text without the characters of `chars` at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view chars = kBlanks) {
  const std::size_t first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// The text without the characters of `chars` at its start.
constexpr std::string_view TrimStart(std::string_view text, std::string_view chars = kBlanks) {
  const std::size_t first = text.find_first_not_of(chars);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// ASCII character classes, whatever the locale: bytes of UTF-8 sequences are in none of them.
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
constexpr bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool IsAlphanumeric(char c) {
  return IsAlpha(c) || IsDigit(c);
}
// The value of a hexadecimal digit (either case), -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool IsHexDigit(char c) {
  return HexDigitValue(c) >= 0;
}

// "A" to "Z" become "a" to "z"; every other byte, UTF-8 included, stays as it is, whatever the
// locale.
constexpr char ToLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToLower(c);
  return out;
}

// Whether two texts are the same but for the case of ASCII letters.
constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

// A whole number written in decimal digits only (no sign, no blank); absent for any other text
// and for a value past 64 bits.
inline std::optional<std::uint64_t> WholeNumber(std::string_view text) {
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [last, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || last != end) return std::nullopt;
  return value;
}

}  // namespace lib
