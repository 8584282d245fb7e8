#pragma once
// Whole-path route patterns: every character stands for itself, except a variable, "{name}",
// which stands for one or more characters other than "/".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace http {

struct PatternPiece {
  bool variable = false;
  std::string text;  // the literal text, or the variable's name
};
using Pattern = std::vector<PatternPiece>;

// Absent for an unbalanced brace or an empty variable name.
std::optional<Pattern> ParsePattern(std::string_view pattern);

// True when the pattern covers the whole path; the variables are then set in vars.
bool MatchPattern(const Pattern& pattern, std::string_view path, RouteVars& vars);

}  // namespace http
