#include "dotenv/line.hpp"

#include <algorithm>
#include <vector>

#include "lib/text.hpp"

namespace dotenv {
namespace {

constexpr std::string_view kLineSpace = " \t\n\v\f\r";
constexpr std::string_view kKeySpace = " \t\r\n\f";

// Drops the text from the first "#" that stands outside quotes. The line is cut at every "#";
// a piece holding exactly one quotation mark (or exactly one apostrophe) opens a quote, and the
// next such piece closes it; the first piece and every piece inside a quote are kept.
std::string stripComment(std::string_view line) {
  if (line.find('#') == std::string_view::npos) return std::string(line);
  std::string kept;
  bool anyKept = false;
  bool quoteOpen = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t mark = line.find('#', start);
    const std::string_view piece =
        line.substr(start, mark == std::string_view::npos ? std::string_view::npos : mark - start);
    auto keep = [&] {
      if (anyKept) kept += '#';
      kept += piece;
      anyKept = true;
    };
    const bool oneQuote = std::count(piece.begin(), piece.end(), '"') == 1 ||
                          std::count(piece.begin(), piece.end(), '\'') == 1;
    if (oneQuote) {
      if (quoteOpen) {
        keep();
        quoteOpen = false;
      } else {
        quoteOpen = true;
      }
    }
    if (!anyKept || quoteOpen) keep();
    if (mark == std::string_view::npos) break;
    start = mark + 1;
  }
  return kept;
}

std::string_view keyOf(std::string_view text) {
  std::string_view key = lib::Trim(text, kKeySpace);
  constexpr std::string_view kExport = "export";
  if (key.size() > kExport.size() && key.starts_with(kExport) &&
      kKeySpace.find(key[kExport.size()]) != std::string_view::npos) {
    key = lib::Trim(key.substr(kExport.size()), kKeySpace);
  }
  return key;
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces each occurrence of an optional backslash, "$", an optional "(", an optional "{", an
// optional name and an optional "}". A backslash keeps the rest literally; a name gives its value
// from the earlier lines; a "$" without name stays as written. Stops once the text passes
// kMaxValueBytes.
std::string expand(std::string_view text, const Lookup& earlier) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size() && out.size() <= kMaxValueBytes) {
    const std::size_t start = i;
    const bool escaped = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '$';
    if (!escaped && text[i] != '$') {
      const std::size_t next = text.find_first_of("\\$", i + 1);
      const std::size_t end = next == std::string_view::npos ? text.size() : next;
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    std::size_t j = escaped ? i + 2 : i + 1;
    if (j < text.size() && text[j] == '(') ++j;
    if (j < text.size() && text[j] == '{') ++j;
    const std::size_t nameStart = j;
    while (j < text.size() && isNameChar(text[j])) ++j;
    const std::string_view name = text.substr(nameStart, j - nameStart);
    if (j < text.size() && text[j] == '}') ++j;
    const std::string_view occurrence = text.substr(start, j - start);
    if (escaped) {
      out += occurrence.substr(1);
    } else if (!name.empty()) {
      out += earlier(name);
    } else {
      out += occurrence;
    }
    i = j;
  }
  return out;
}

// Copies `text`, a backslash and the character after it taken together: `pair` writes what such
// a pair becomes. A backslash at the very end stays as it is.
template <typename Pair>
std::string rewriteBackslashPairs(std::string_view text, Pair pair) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    pair(out, text[++i]);
  }
  return out;
}

// First pass over a double-quoted value: \n and \r become the control characters; every other
// backslash pair is copied, so that "\\n" stays a backslash pair followed by "n".
std::string unescapeLineBreaks(std::string_view text) {
  return rewriteBackslashPairs(text, [](std::string& out, char next) {
    if (next == 'n') {
      out += '\n';
    } else if (next == 'r') {
      out += '\r';
    } else {
      out += '\\';
      out += next;
    }
  });
}

// Second pass: a backslash pair gives its second character, except before "$", which the
// expansion still has to see escaped.
std::string dropBackslashes(std::string_view text) {
  return rewriteBackslashPairs(text, [](std::string& out, char next) {
    if (next == '$') out += '\\';
    out += next;
  });
}

std::string valueOf(std::string_view text, const Lookup& earlier) {
  const std::string_view value = lib::Trim(text, " ");
  if (value.size() < 2) return std::string(value);
  const char first = value.front();
  const char last = value.back();
  const std::string_view inner = value.substr(1, value.size() - 2);
  if (first == '\'' && last == '\'') return std::string(inner);
  if (first == '"' && last == '"')
    return expand(dropBackslashes(unescapeLineBreaks(inner)), earlier);
  return expand(value, earlier);
}

}  // namespace

bool IsBlankOrComment(std::string_view line) {
  const std::string_view content = lib::Trim(line, kLineSpace);
  return content.empty() || content.front() == '#';
}

std::optional<Assignment> ParseLine(std::string_view line, const Lookup& earlier) {
  const std::string content = stripComment(line);
  const std::size_t equals = content.find('=');
  const std::size_t colon = content.find(':');
  // A ":" before the first "=" (or without any "=") separates; else the first "=" does.
  const std::size_t separator =
      colon != std::string::npos && (equals == std::string::npos || colon < equals) ? colon
                                                                                    : equals;
  if (separator == std::string::npos) return std::nullopt;
  const std::string_view view = content;
  Assignment assignment;
  assignment.key = std::string(keyOf(view.substr(0, separator)));
  assignment.value = valueOf(view.substr(separator + 1), earlier);
  return assignment;
}

}  // namespace dotenv
