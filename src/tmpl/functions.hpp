#pragma once
// The functions of templates, applied to operands already evaluated.

#include <span>
#include <string>

#include "tmpl/builtins.hpp"
#include "tmpl/held.hpp"

namespace tmpl {

// Applies `function` to `operands` (their count is checked at load). `and` and `or` do not come
// here: the renderer evaluates their operands one by one, to stop at the deciding one. Returns
// false with `error` set (without the function's name) when the operands do not suit it.
bool CallBuiltin(Builtin function, std::span<Held> operands, Held& result, std::string& error);

}  // namespace tmpl
