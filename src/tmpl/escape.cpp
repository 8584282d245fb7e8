#include "tmpl/escape.hpp"
#include "lib/text.hpp"

#include <array>

namespace tmpl {
namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

void appendUnicodeEscape(std::string& out, unsigned code) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kUpperHex[(code >> shift) & 0xF];
}

constexpr std::array<bool, 256> makeHtmlSpecial() {
  std::array<bool, 256> special{};
  for (unsigned char b : {'&', '<', '>', '"', '\'', '\0'}) special[b] = true;
  return special;
}
constexpr std::array<bool, 256> kHtmlSpecial = makeHtmlSpecial();

constexpr std::array<bool, 256> makeMarkdownSpecial() {
  std::array<bool, 256> special{};
  for (unsigned char b : {'\\', '`', '*', '_', '{', '}', '[', ']', '(', ')', '#', '+', '-', '.',
                          '!', '|', '<', '>', '~'}) {
    special[b] = true;
  }
  return special;
}
constexpr std::array<bool, 256> kMarkdownSpecial = makeMarkdownSpecial();

}  // namespace

void AppendHtml(std::string& out, std::string_view text) {
  std::size_t plainFrom = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!kHtmlSpecial[static_cast<unsigned char>(text[i])]) continue;
    const char* replacement = nullptr;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        replacement = "&#34;";
        break;
      case '\'':
        replacement = "&#39;";
        break;
      case '\0':
        replacement = "\xEF\xBF\xBD";
        break;
      default:
        continue;
    }
    out.append(text.data() + plainFrom, i - plainFrom);
    out += replacement;
    plainFrom = i + 1;
  }
  out.append(text.data() + plainFrom, text.size() - plainFrom);
}

void AppendJs(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case '\\':
        out += "\\\\";
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '"':
        out += "\\\"";
        continue;
      case '<':
      case '>':
      case '&':
      case '=':
      case '`':
        appendUnicodeEscape(out, b);
        continue;
      default:
        break;
    }
    if (b < 0x20 || b == 0x7F) {
      appendUnicodeEscape(out, b);
      continue;
    }
    // U+2028 and U+2029 end a line inside a script, so they may not stand in a string literal.
    if (b == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      appendUnicodeEscape(out, text[i + 2] == '\xA8' ? 0x2028 : 0x2029);
      i += 2;
      continue;
    }
    out += static_cast<char>(b);
  }
}

void AppendUrlQuery(std::string& out, std::string_view text) {
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    const bool unreserved = lib::IsAlphanumeric(c) || b == '-' || b == '_' || b == '.' || b == '~';
    if (unreserved) {
      out += c;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[b >> 4];
      out += kUpperHex[b & 0xF];
    }
  }
}

void AppendMarkdown(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool referenceHash = c == '#' && i > 0 && text[i - 1] == '&';
    if (kMarkdownSpecial[static_cast<unsigned char>(c)] && !referenceHash) out += '\\';
    out += c;
  }
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (b < 0x20 || b == 0x7F) {
      appendUnicodeEscape(out, b);
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace tmpl
