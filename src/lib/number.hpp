#pragma once
// Reading a text as a 64-bit floating-point number.

#include <string_view>

namespace lib {

struct ParsedNumber {
  double value = 0;
  bool valid = false;       // the whole text is a number
  bool outOfRange = false;  // beyond the range of a double: value is then ±infinity
};

// Reads the whole text as a double, rounded to the nearest. Accepted: an optional sign, then
// decimal digits with an optional "." (at least one digit) and an optional exponent ("e" or "E",
// an optional sign, digits); "inf" and "infinity" with an optional sign and "nan" without one, in
// any letter case; a hexadecimal mantissa after "0x" or "0X" with a mandatory binary exponent
// after "p" or "P". Nothing else: no blanks, underscores or decimal comma. A number too close to
// zero reads as 0 or the nearest subnormal, and is in range.
ParsedNumber ParseFloat(std::string_view text);

}  // namespace lib
