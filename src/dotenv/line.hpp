#pragma once
// Reading one line of a .env file into a key and a value.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dotenv/dotenv.hpp"

namespace dotenv {

struct Assignment {
  std::string key;
  std::string value;
};

// The value an earlier line gave to a name; the empty text when none did.
using Lookup = std::function<std::string_view(std::string_view name)>;

// True for a line that holds no assignment: blank, or a comment.
bool IsBlankOrComment(std::string_view line);

// Parses one line that holds an assignment; nothing when it has neither "=" nor ":". Expansion
// stops once the value holds more than kMaxValueBytes: such a value is longer than the limit but
// not complete.
std::optional<Assignment> ParseLine(std::string_view line, const Lookup& earlier);

}  // namespace dotenv
