#pragma once
// Executes a linked template tree over a value.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tmpl/ast.hpp"
#include "tmpl/mode.hpp"

namespace tmpl {

// Template calls and nested control actions, counted together, that one execution may stack up;
// deeper means runaway recursion, which is reported instead of exhausting the thread's stack.
constexpr int kMaxDepth = 1000;

// Appends the output of `tree` executed with `data` as its dot to `out`. Returns the error text,
// or nothing on success; on error `out` holds a partial output that the caller drops.
std::optional<std::string> Render(const ast::Tree& tree, const nlohmann::json& data, Mode mode,
                                  std::string& out);

}  // namespace tmpl
