#pragma once
// Listing and reading the files of a template glob.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tmpl {

// True when `name` matches `pattern`: "*" stands for any run of bytes, "?" for one byte, any other
// byte for itself. A leading "." in the name must be matched by a leading "." in the pattern.
bool MatchName(std::string_view pattern, std::string_view name);

// Reads the regular files of the directory part of `pattern` whose names match its last part, in
// byte order of the names, as (name, text) pairs. Returns false with `error` set when a matching
// file cannot be read. No directory, or no match, gives an empty list.
bool ReadGlob(const std::string& pattern, std::vector<std::pair<std::string, std::string>>& files,
              std::string& error);

}  // namespace tmpl
