/*
 * Formats printf operands. AppendPrintf scans the format, copies plain text and %%, reads each
 * verb with an optional precision of up to three digits, and hands the next operand to appendVerb.
 * appendVerb checks the operand's json kind against its letter and appends it, with %f going
 * through appendFixed. Operands are used strictly in order, and any fault, a leftover operand
 * included, stops the scan with error set and false returned.
 */
#include "tmpl/printf.hpp"

#include <charconv>
#include <cmath>

#include "lib/text.hpp"
#include "tmpl/escape.hpp"
#include "tmpl/format.hpp"

namespace tmpl {
namespace {

// Matches the 99 decimals that appendFixed's buffer is sized for.
constexpr int kMaxPrecision = 99;

// Always returns false, so callers can return it directly. The message reads, for example, "%d
// wants an integer, not" followed by the value's type name.
bool wrongKind(std::string_view verb, std::string_view wanted, const nlohmann::json& value,
               std::string& error) {
  error = "" + std::string(verb) + " wants " + std::string(wanted) + ", not " +
          std::string(TypeName(value));
  return false;
}

bool appendFixed(std::string& out, const nlohmann::json& value, int precision,
                 std::string_view verb, std::string& error) {
  if (!value.is_number()) return wrongKind(verb, "a number", value, error);
  // Integers are widened to double here, so %f accepts both kinds of number.
  const double d = value.get<double>();
  if (!std::isfinite(d)) {
    AppendDouble(out, d);  // +Inf, -Inf, NaN
    return true;
  }
  char buffer[512];  // 309 integer digits at most, the point, 99 decimals, a sign
  // Fixed notation with exactly precision decimals, so 3.14159 at precision 2 gives 3.14.
  auto result =
      std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, precision);
  out.append(buffer, result.ptr - buffer);
  return true;
}

bool appendVerb(std::string& out, std::string_view verb, char letter, int precision,
                const nlohmann::json& value, std::string& error) {
  switch (letter) {
    case 'v':
      return AppendValue(out, value, error);
    case 's':
      if (!value.is_string()) return wrongKind(verb, "a text", value, error);
      out += value.get_ref<const std::string&>();
      return true;
    case 'q':
      if (!value.is_string()) return wrongKind(verb, "a text", value, error);
      AppendQuoted(out, value.get_ref<const std::string&>());
      return true;
    case 'd':
      if (!value.is_number_integer()) return wrongKind(verb, "an integer", value, error);
      return AppendValue(out, value, error);
    case 't':
      if (!value.is_boolean()) return wrongKind(verb, "a boolean", value, error);
      out += value.get<bool>() ? "true" : "false";
      return true;
    // AppendPrintf admits only the letters v, s, q, d, t and f, so this default is reached only
    // for f.
    default:  // 'f'
      return appendFixed(out, value, precision, verb, error);
  }
}

}  // namespace

bool AppendPrintf(std::string& out, std::string_view format, std::span<const Held> operands,
                  std::string& error) {
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const std::size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      out += format.substr(i);
      break;
    }
    out += format.substr(i, percent - i);
    std::size_t j = percent + 1;
    if (j < format.size() && format[j] == '%') {
      out += '%';
      i = j + 1;
      continue;
    }
    // Six decimals unless a precision is written.
    int precision = 6;
    bool hasPrecision = false;
    if (j < format.size() && format[j] == '.') {
      // At most three digits are read. "%.100f" gets precision 100 and is refused below, and
      // "%.1234f" stops at 123 with 4 as its letter, which is unknown.
      const std::size_t digitsFrom = ++j;
      while (j < format.size() && j - digitsFrom < 3 && lib::IsDigit(format[j])) ++j;
      std::from_chars(format.data() + digitsFrom, format.data() + j, precision);
      hasPrecision = j > digitsFrom;
    }
    // A format that ends in a percent sign or a dot runs out before a verb letter.
    if (j >= format.size()) {
      error = "incomplete verb " + std::string(format.substr(percent));
      return false;
    }
    const std::string_view verb = format.substr(percent, j + 1 - percent);
    const char letter = format[j];
    const bool known = std::string_view("vsqdtf").find(letter) != std::string_view::npos;
    // Anything longer than a percent sign and a letter must be %f with written digits up to 99, so
    // "%.f" and "%.2d" are refused.
    if (!known ||
        (verb.size() > 2 && (letter != 'f' || !hasPrecision || precision > kMaxPrecision))) {
      error = "unsupported verb " + std::string(verb);
      return false;
    }
    if (next >= operands.size()) {
      error = "missing operand for " + std::string(verb);
      return false;
    }
    if (!appendVerb(out, verb, letter, precision, operands[next++].get(), error)) return false;
    i = j + 1;
  }
  // Surplus operands are an error too. With two operands, "%d" reports 1 operand(s) left over.
  if (next < operands.size()) {
    error = "" + std::to_string(operands.size() - next) + " operand(s) left over";
    return false;
  }
  return true;
}

}  // namespace tmpl
