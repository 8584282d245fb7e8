#pragma once
// printf's formats: %v (the printed value), %s (a text), %d (an integer), %f and %.Nf (a number
// with six or N decimals), %t (a boolean), %q (a text, quoted) and %% (a percent sign).

#include <span>
#include <string>
#include <string_view>

#include "tmpl/held.hpp"

namespace tmpl {

// Appends `format` with its verbs replaced by `operands` in order. Returns false with `error`
// set for an unknown verb, an operand of the wrong kind, or too few or too many operands.
bool AppendPrintf(std::string& out, std::string_view format, std::span<const Held> operands,
                  std::string& error);

}  // namespace tmpl
