#include "http/mime_types.hpp"

#include <fstream>
#include <sstream>
#include <utility>

namespace http {
namespace {

constexpr std::pair<const char*, const char*> kBuiltIn[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string withCharset(std::string type) {
  if (type.starts_with("text/") && lower(type).find("charset=") == std::string::npos)
    type += "; charset=utf-8";
  return type;
}

}  // namespace

MimeTypes::MimeTypes(const std::filesystem::path& systemFile) {
  for (const auto& [extension, type] : kBuiltIn) byExtension_.emplace(extension, type);
  std::ifstream file(systemFile);
  std::string line;
  while (std::getline(file, line)) {
    if (std::size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream words(line);
    std::string type, extension;
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    while (words >> extension) byExtension_.emplace(lower(extension), withCharset(type));
  }
}

std::optional<std::string> MimeTypes::ForName(std::string_view fileName) const {
  std::size_t slash = fileName.rfind('/');
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == fileName.size()) return std::nullopt;
  auto found = byExtension_.find(lower(fileName.substr(dot + 1)));
  if (found == byExtension_.end()) return std::nullopt;
  return found->second;
}

}  // namespace http
