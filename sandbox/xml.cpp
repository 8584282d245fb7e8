#include "xml.hpp"

#include <charconv>

namespace sandbox::xml {

namespace {

bool allowedInXml(unsigned long c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void appendUtf8(std::string& out, unsigned long c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool decodeReference(std::string_view ref, std::string& out) {
  if (ref == "lt") return out += '<', true;
  if (ref == "gt") return out += '>', true;
  if (ref == "amp") return out += '&', true;
  if (ref == "quot") return out += '"', true;
  if (ref == "apos") return out += '\'', true;
  if (ref.size() < 2 || ref[0] != '#') return false;
  int base = 10;
  ref.remove_prefix(1);
  if (ref[0] == 'x') {
    base = 16;
    ref.remove_prefix(1);
  }
  unsigned long c = 0;
  auto [end, ec] = std::from_chars(ref.data(), ref.data() + ref.size(), c, base);
  if (ref.empty() || ec != std::errc() || end != ref.data() + ref.size() || !allowedInXml(c)) {
    return false;
  }
  appendUtf8(out, c);
  return true;
}

std::string_view localName(std::string_view qualified) {
  size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

bool isNameEnd(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

}  // namespace

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t amp = text.find('&');
    out.append(text.substr(0, amp));
    if (amp == std::string_view::npos) break;
    size_t semicolon = text.find(';', amp);
    if (semicolon == std::string_view::npos ||
        !decodeReference(text.substr(amp + 1, semicolon - amp - 1), out)) {
      return std::nullopt;
    }
    text.remove_prefix(semicolon + 1);
  }
  return out;
}

std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool Scanner::skipPast(std::string_view terminator) {
  size_t end = doc_.find(terminator, pos_);
  if (end == std::string_view::npos) return false;
  pos_ = end + terminator.size();
  return true;
}

Token Scanner::Next() {
  while (pos_ < doc_.size()) {
    if (doc_[pos_] != '<') {
      size_t lt = doc_.find('<', pos_);
      if (lt == std::string_view::npos) lt = doc_.size();
      std::optional<std::string> text = Decode(doc_.substr(pos_, lt - pos_));
      pos_ = lt;
      if (!text) return error();
      return {TokenKind::Text, {}, false, std::move(*text)};
    }
    std::string_view rest = doc_.substr(pos_);
    if (rest.starts_with("<![CDATA[")) {
      size_t start = pos_ + 9;
      pos_ = start;
      if (!skipPast("]]>")) return error();
      return {TokenKind::Text, {}, false, std::string(doc_.substr(start, pos_ - 3 - start))};
    }
    if (rest.starts_with("<!--")) {
      if (!skipPast("-->")) return error();
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skipPast("?>")) return error();
      continue;
    }
    if (rest.starts_with("<!")) return error();
    return startOrEnd();
  }
  return {};
}

Token Scanner::startOrEnd() {
  const bool end = doc_.compare(pos_, 2, "</") == 0;
  size_t nameStart = pos_ + (end ? 2 : 1);
  size_t nameEnd = nameStart;
  while (nameEnd < doc_.size() && !isNameEnd(doc_[nameEnd])) ++nameEnd;
  if (nameEnd == nameStart || nameEnd == doc_.size()) return error();
  // The tag ends at the first ">" outside a quoted attribute value.
  char quote = 0;
  size_t i = nameEnd;
  for (; i < doc_.size(); ++i) {
    char c = doc_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    } else if (c == '<') {
      return error();
    }
  }
  if (i == doc_.size()) return error();
  Token token{end ? TokenKind::End : TokenKind::Start,
              localName(doc_.substr(nameStart, nameEnd - nameStart)),
              false,
              {}};
  token.selfClosing = !end && doc_[i - 1] == '/';
  pos_ = i + 1;
  return token;
}

}  // namespace sandbox::xml
