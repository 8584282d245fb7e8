#include "lib/number.hpp"

#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "lib/text.hpp"

namespace lib {
namespace {

// Exponents are kept only up to this size: any larger one is far out of range either way.
constexpr long long kExponentCap = 1'000'000'000'000LL;

struct Mantissa {
  std::string_view whole;     // digits before the point
  std::string_view fraction;  // digits after it
};

std::string_view takeDigits(std::string_view& rest, bool hex) {
  std::size_t n = 0;
  while (n < rest.size() && (hex ? IsHexDigit(rest[n]) : IsDigit(rest[n]))) ++n;
  std::string_view digits = rest.substr(0, n);
  rest.remove_prefix(n);
  return digits;
}

// Digits with an optional point, at least one digit in all; consumed from `rest`.
std::optional<Mantissa> readMantissa(std::string_view& rest, bool hex) {
  Mantissa mantissa;
  mantissa.whole = takeDigits(rest, hex);
  if (!rest.empty() && rest.front() == '.') {
    rest.remove_prefix(1);
    mantissa.fraction = takeDigits(rest, hex);
  }
  if (mantissa.whole.empty() && mantissa.fraction.empty()) return std::nullopt;
  return mantissa;
}

// An optional sign and at least one decimal digit, making up all of `rest`.
std::optional<long long> readExponent(std::string_view rest) {
  bool negative = false;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  if (rest.empty()) return std::nullopt;
  long long value = 0;
  for (char c : rest) {
    if (!IsDigit(c)) return std::nullopt;
    if (value < kExponentCap) value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

std::size_t leadingZeros(std::string_view digits) {
  std::size_t n = 0;
  while (n < digits.size() && digits[n] == '0') ++n;
  return n;
}

// For a number the conversion found out of range: whether it is too large (rather than too close
// to zero). That is when its first significant digit stands left of the point once the exponent
// is applied; `digitWeight` is what one digit counts in units of the exponent (1, or 4 bits).
bool tooLarge(const Mantissa& mantissa, long long exponent, long long digitWeight) {
  const std::size_t zeros = leadingZeros(mantissa.whole);
  if (zeros < mantissa.whole.size()) {
    return static_cast<long long>(mantissa.whole.size() - zeros) * digitWeight + exponent > 0;
  }
  return exponent - static_cast<long long>(leadingZeros(mantissa.fraction)) * digitWeight > 0;
}

}  // namespace

ParsedNumber ParseFloat(std::string_view text) {
  ParsedNumber result;
  bool negative = false;
  bool hasSign = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    hasSign = true;
    text.remove_prefix(1);
  }
  if (EqualsIgnoringCase(text, "inf") || EqualsIgnoringCase(text, "infinity")) {
    const double infinity = std::numeric_limits<double>::infinity();
    result.value = negative ? -infinity : infinity;
    result.valid = true;
    return result;
  }
  if (EqualsIgnoringCase(text, "nan")) {
    if (hasSign) return result;
    result.value = std::numeric_limits<double>::quiet_NaN();
    result.valid = true;
    return result;
  }

  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  // The grammar is checked here in full: the conversion below would accept more ("nan(...)",
  // a hexadecimal number without exponent).
  std::string_view rest = text;
  const std::optional<Mantissa> mantissa = readMantissa(rest, hex);
  if (!mantissa) return result;
  long long exponent = 0;
  if (!rest.empty()) {
    if (ToLower(rest.front()) != (hex ? 'p' : 'e')) return result;
    const std::optional<long long> value = readExponent(rest.substr(1));
    if (!value) return result;
    exponent = *value;
  } else if (hex) {
    return result;
  }

  double magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude,
                      hex ? std::chars_format::hex : std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    if (tooLarge(*mantissa, exponent, hex ? 4 : 1)) {
      magnitude = std::numeric_limits<double>::infinity();
      result.outOfRange = true;
    } else {
      magnitude = 0;
    }
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return result;
  }
  result.value = negative ? -magnitude : magnitude;
  result.valid = true;
  return result;
}

}  // namespace lib
