#pragma once
// The .env file: assignments, one per line, that complete the process environment at start-up
// without ever overriding what it already holds.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dotenv {

// A line may hold at most this many bytes, its line feed included.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// A value may hold at most this many bytes once its variables are expanded, so that a few lines
// that each repeat the one before cannot grow into gigabytes.
inline constexpr std::size_t kMaxValueBytes = 64 * 1024;

// The assignments of a file, in the order their keys first appear, each with its last value.
using Entries = std::vector<std::pair<std::string, std::string>>;

// Parses the text of a .env file. Variables in values are expanded from the earlier lines of the
// same text only, never from the environment. Returns nothing (and sets *error when given) when a
// line is too long, has no separator or expands to a value that is too long.
std::optional<Entries> Parse(std::string_view text, std::string* error = nullptr);

// Reads the file, parses it and sets each key that the environment does not hold yet, even with
// an empty value. Keys the environment cannot take (the empty key, a NUL byte in the key or the
// value) are skipped. Returns false on any failure (missing or unreadable file, a bad line);
// nothing is applied then.
bool Load(const std::string& path = ".env");

}  // namespace dotenv
