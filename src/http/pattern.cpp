#include "http/pattern.hpp"

#include <algorithm>

namespace http {
namespace {

// Backtracking over the pieces: a variable tries its longest run first, so "{a}-{b}" splits
// "x-y-z" at the last "-" that still lets the rest match.
bool matchFrom(const Pattern& pattern, std::size_t index, std::string_view path, RouteVars& vars) {
  if (index == pattern.size()) return path.empty();
  const PatternPiece& piece = pattern[index];
  if (!piece.variable) {
    if (!path.starts_with(piece.text)) return false;
    return matchFrom(pattern, index + 1, path.substr(piece.text.size()), vars);
  }
  std::size_t run = std::min(path.find('/'), path.size());
  for (std::size_t length = run; length >= 1; --length) {
    if (matchFrom(pattern, index + 1, path.substr(length), vars)) {
      vars.Set(piece.text, std::string(path.substr(0, length)));
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<Pattern> ParsePattern(std::string_view pattern) {
  Pattern pieces;
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    std::size_t open = std::min(pattern.find_first_of("{}", pos), pattern.size());
    if (open > pos) pieces.push_back({false, std::string(pattern.substr(pos, open - pos))});
    if (open == pattern.size()) break;
    std::size_t close = pattern.find_first_of("{}", open + 1);
    if (pattern[open] == '}' || close == std::string_view::npos || pattern[close] != '}' ||
        close == open + 1)
      return std::nullopt;
    pieces.push_back({true, std::string(pattern.substr(open + 1, close - open - 1))});
    pos = close + 1;
  }
  return pieces;
}

bool MatchPattern(const Pattern& pattern, std::string_view path, RouteVars& vars) {
  return matchFrom(pattern, 0, path, vars);
}

}  // namespace http
