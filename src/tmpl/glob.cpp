#include "tmpl/glob.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tmpl {

bool MatchName(std::string_view pattern, std::string_view name) {
  if (name.starts_with('.') && !pattern.starts_with('.')) return false;
  // Greedy matching that backs up to the last "*" on a mismatch: linear in practice, quadratic at
  // worst, never exponential.
  std::size_t p = 0, n = 0;
  std::size_t starAt = std::string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

bool readFile(const std::filesystem::path& path, std::string& text, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.bad()) {
      text = std::move(content).str();
      return true;
    }
  }
  error = "template: cannot read " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool ReadGlob(const std::string& pattern, std::vector<std::pair<std::string, std::string>>& files,
              std::string& error) {
  const std::size_t slash = pattern.rfind('/');
  const std::filesystem::path directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : pattern.substr(0, slash));
  const std::string_view namePattern =
      std::string_view(pattern).substr(slash == std::string::npos ? 0 : slash + 1);
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!MatchName(namePattern, name)) continue;
    std::error_code statusError;
    if (!it->is_regular_file(statusError)) continue;  // subdirectories and dangling links
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string text;
    if (!readFile(directory / name, text, error)) return false;
    files.emplace_back(name, std::move(text));
  }
  return true;
}

}  // namespace tmpl
