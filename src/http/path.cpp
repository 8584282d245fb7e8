#include "http/path.hpp"

#include <vector>

#include "lib/text.hpp"

namespace http {
namespace {

bool isUnreserved(unsigned char c) {
  return lib::IsAlphanumeric(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(unsigned char c) {
  switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

}  // namespace

TargetParts SplitTarget(std::string_view target) {
  if (std::size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  if (target.empty() || target.front() != '/') {
    // Absolute form: skip the scheme and the authority.
    if (std::size_t scheme = target.find("://"); scheme != std::string_view::npos) {
      std::string_view rest = target.substr(scheme + 3);
      std::size_t start = rest.find_first_of("/?");
      target = start == std::string_view::npos ? std::string_view{} : rest.substr(start);
    }
  }
  TargetParts parts;
  std::size_t question = target.find('?');
  parts.path = target.substr(0, question);
  if (question != std::string_view::npos) parts.query = target.substr(question + 1);
  return parts;
}

std::optional<std::string> PercentDecode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i] == '+' && plus == PlusSign::kBlank ? ' ' : text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = lib::HexDigitValue(text[i + 1]);
    int low = lib::HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(pos, slash - pos);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = slash + 1;
  }
  std::string out;
  out.reserve(path.size() + 1);
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  if (out.empty()) return "/";
  if (path.back() == '/') out += '/';
  return out;
}

std::string EncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@' || c == '/')
      out += ch;
    else
      appendEscape(out, c);
  }
  return out;
}

}  // namespace http
