#include "dotenv/dotenv.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "dotenv/line.hpp"

namespace dotenv {
namespace {

void setError(std::string* error, std::size_t lineNumber, std::string_view what) {
  if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + std::string(what);
}

// Cuts the text into lines at each line feed, dropping one carriage return before it; a final
// line feed does not start another line. Nothing when a line is too long.
std::optional<std::vector<std::string_view>> splitLines(std::string_view text, std::string* error) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    // The limit counts the line feed, and a last line without one is held to the same size.
    if (end - start + 1 > kMaxLineBytes) {
      setError(error, lines.size() + 1, "more than 65536 bytes with its line feed");
      return std::nullopt;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> readFile(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::nullopt;
  std::string text;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) text.append(buffer, n);
  if (std::ferror(file.get())) return std::nullopt;
  return text;
}

bool acceptedByEnvironment(const std::string& key, const std::string& value) {
  return !key.empty() && key.find('\0') == std::string::npos &&
         value.find('\0') == std::string::npos;
}

}  // namespace

std::optional<Entries> Parse(std::string_view text, std::string* error) {
  const std::optional<std::vector<std::string_view>> lines = splitLines(text, error);
  if (!lines) return std::nullopt;
  Entries entries;
  std::map<std::string, std::size_t, std::less<>> position;  // key → its index in entries
  const Lookup earlier = [&](std::string_view name) -> std::string_view {
    const auto found = position.find(name);
    return found == position.end() ? std::string_view() : entries[found->second].second;
  };
  for (std::size_t i = 0; i < lines->size(); ++i) {
    const std::string_view line = (*lines)[i];
    if (IsBlankOrComment(line)) continue;
    std::optional<Assignment> assignment = ParseLine(line, earlier);
    if (!assignment) {
      setError(error, i + 1, "no \"=\" or \":\" separator");
      return std::nullopt;
    }
    if (assignment->value.size() > kMaxValueBytes) {
      setError(error, i + 1, "a value of more than 65536 bytes once expanded");
      return std::nullopt;
    }
    const auto [found, added] = position.try_emplace(assignment->key, entries.size());
    if (added) {
      entries.emplace_back(std::move(assignment->key), std::move(assignment->value));
    } else {
      entries[found->second].second = std::move(assignment->value);
    }
  }
  return entries;
}

bool Load(const std::string& path) {
  const std::optional<std::string> text = readFile(path);
  if (!text) return false;
  const std::optional<Entries> entries = Parse(*text);
  if (!entries) return false;
  // Each key appears once, so a key set here cannot hide a later one from this check.
  for (const auto& [key, value] : *entries) {
    if (!acceptedByEnvironment(key, value) || std::getenv(key.c_str()) != nullptr) continue;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  return true;
}

}  // namespace dotenv
