#pragma once
// Content types of files, by the extension of their name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace http {

class MimeTypes {
 public:
  // The built-in table of common web types, completed by a mime.types file ("type ext ext ...",
  // "#" comments) where it can be read. The built-in types win; a text type from the file gets
  // "; charset=utf-8" when it names no charset.
  explicit MimeTypes(const std::filesystem::path& systemFile = "/etc/mime.types");

  // The type for a file name's extension (case-insensitive); absent when unknown.
  std::optional<std::string> ForName(std::string_view fileName) const;

 private:
  std::unordered_map<std::string, std::string> byExtension_;
};

}  // namespace http
