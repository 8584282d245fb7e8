// Reading a notation on arbitrary text, against a grammar written here on its own and the C
// library's strtod: every text of the grammar is valid with strtod's value to the bit (infinite
// only when out of range), the words read as infinity and NaN, and every other text is invalid.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/number.hpp"

namespace {

void check(bool condition, const char* what, std::string_view text) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s, for \"%.*s\"\n", what, static_cast<int>(text.size()),
               text.data());
  std::abort();
}

enum class Kind { Invalid, Number, Infinity, NaN };

bool decimalDigit(char c) {
  return c >= '0' && c <= '9';
}

bool hexDigit(char c) {
  return decimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool sameWord(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != lower[i]) return false;
  }
  return true;
}

// Digits (of the given kind) with at most one point among them, at least one digit in all.
std::size_t mantissaLength(std::string_view text, bool hex) {
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  while (i < text.size()) {
    if (hex ? hexDigit(text[i]) : decimalDigit(text[i])) {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++i;
  }
  return digits == 0 ? 0 : i;
}

// The exponent letter, an optional sign and at least one decimal digit, making up all the text.
bool isExponent(std::string_view text, char letter) {
  if (text.empty() || (text[0] != letter && text[0] != letter - ('a' - 'A'))) return false;
  text.remove_prefix(1);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text)
    if (!decimalDigit(c)) return false;
  return true;
}

Kind classify(std::string_view text) {
  bool sign = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = true;
    text.remove_prefix(1);
  }
  if (sameWord(text, "inf") || sameWord(text, "infinity")) return Kind::Infinity;
  if (sameWord(text, "nan")) return sign ? Kind::Invalid : Kind::NaN;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    std::size_t n = mantissaLength(text, true);
    return n > 0 && isExponent(text.substr(n), 'p') ? Kind::Number : Kind::Invalid;
  }
  std::size_t n = mantissaLength(text, false);
  if (n == 0) return Kind::Invalid;
  text.remove_prefix(n);
  return text.empty() || isExponent(text, 'e') ? Kind::Number : Kind::Invalid;
}

bool sameBits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const lib::ParsedNumber parsed = lib::ParseFloat(text);
  const bool negative = !text.empty() && text[0] == '-';

  switch (classify(text)) {
    case Kind::Invalid:
      check(!parsed.valid, "a text outside the grammar was read as a number", text);
      break;
    case Kind::Infinity:
      check(parsed.valid && std::isinf(parsed.value) && std::signbit(parsed.value) == negative,
            "an infinity word was not read as the infinity of its sign", text);
      check(!parsed.outOfRange, "an infinity word was taken as out of range", text);
      break;
    case Kind::NaN:
      check(parsed.valid && std::isnan(parsed.value), "\"nan\" was not read as NaN", text);
      break;
    case Kind::Number: {
      const std::string copy(text);  // strtod needs the final NUL
      char* end = nullptr;
      const double expected = std::strtod(copy.c_str(), &end);
      check(end == copy.c_str() + copy.size(), "strtod stopped inside a number of the grammar",
            text);
      check(parsed.valid, "a number of the grammar was not valid", text);
      if (std::isinf(expected)) {
        check(parsed.outOfRange && sameBits(parsed.value, expected),
              "a number beyond the range was not read as out of range with its sign", text);
      } else {
        check(!parsed.outOfRange, "a number within the range was taken as out of range", text);
        check(sameBits(parsed.value, expected), "the value differs from strtod's", text);
      }
      break;
    }
  }
  return 0;
}
