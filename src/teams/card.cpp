#include "teams/card.hpp"

#include <array>
#include <utility>
#include <vector>

#include <boost/beast/core/string.hpp>

#include "json/json.hpp"
#include "lib/text.hpp"

namespace {

constexpr std::string_view kHead =
    R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
    R"("contentUrl":null,"content":{"type":"AdaptiveCard",)"
    R"("$schema":"http://adaptivecards.io/schemas/adaptive-card.json","version":"1.4",)"
    R"("body":[{"type":"TextBlock","text":)";
constexpr std::string_view kTitleTail = R"(,"weight":"Bolder","size":"Medium","wrap":true})";
constexpr std::string_view kAttentionTitleTail =
    R"(,"weight":"Bolder","size":"Medium","color":"Attention","wrap":true})";
constexpr std::string_view kLine = R"(,{"type":"RichTextBlock","inlines":[)";
constexpr std::string_view kSpacedLine =
    R"(,{"type":"RichTextBlock","spacing":"Medium","inlines":[)";
constexpr std::string_view kTail = R"(]}}]})";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A stretch of a line in one weight.
struct Run {
  std::string text;
  bool bold = false;
};

// A line that has text; `spaced` when empty lines stood before it.
struct Line {
  std::vector<Run> runs;
  bool spaced = false;
};

enum class Kind { Text, Space, Break, BoldOn, BoldOff };

// One piece of the text as the scanner reads it: a tag, a reference, a character or a stray byte.
struct Token {
  Kind kind = Kind::Text;
  std::size_t size = 0;  // the bytes of the text it takes
  // The character a Text or Space piece stands for, in UTF-8.
  std::array<char, 4> bytes{};
  std::size_t length = 0;

  std::string_view Text() const { return {bytes.data(), length}; }
  void SetText(std::string_view text) { length = text.copy(bytes.data(), bytes.size()); }
};

bool startsNoCase(std::string_view rest, std::string_view word) {
  return rest.size() >= word.size() && boost::beast::iequals(rest.substr(0, word.size()), word);
}

// The size of a line break tag at the start of `rest`, or 0.
std::size_t breakTag(std::string_view rest) {
  if (!startsNoCase(rest, "<br")) return 0;
  std::size_t at = 3;
  while (at < rest.size() && rest[at] == ' ') ++at;
  if (at < rest.size() && rest[at] == '/') ++at;
  return at < rest.size() && rest[at] == '>' ? at + 1 : 0;
}

// Puts the UTF-8 form of `code` in `token`; false when no character has it.
bool setCodePoint(Token& token, unsigned long code) {
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
  token.length = 0;
  auto byte = [&](unsigned long bits) { token.bytes[token.length++] = static_cast<char>(bits); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | code >> 6);
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | code >> 12);
    byte(0x80 | (code >> 6 & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | code >> 18);
    byte(0x80 | (code >> 12 & 0x3F));
    byte(0x80 | (code >> 6 & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
  return true;
}

int digitValue(char c, bool hex) {
  return hex ? lib::HexDigitValue(c) : lib::IsDigit(c) ? c - '0' : -1;
}

// The size of the character reference at the start of `rest`, its character put in `token`, or 0.
std::size_t reference(std::string_view rest, Token& token) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, c] : kNamed) {
    if (rest.starts_with(name)) {
      token.SetText(std::string_view(&c, 1));
      return name.size();
    }
  }
  if (!rest.starts_with("&#")) return 0;
  const bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
  const std::size_t first = hex ? 3 : 2;
  std::size_t at = first;
  unsigned long code = 0;
  while (at < rest.size() && at - first < 8) {
    const int digit = digitValue(rest[at], hex);
    if (digit < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
    ++at;
  }
  if (at == first || at >= rest.size() || rest[at] != ';') return 0;
  return setCodePoint(token, code) ? at + 1 : 0;
}

bool asciiPunctuation(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool htmlSpace(std::string_view text) {
  return text.size() == 1 && (text[0] == ' ' || text[0] == '\t' || text[0] == '\n' ||
                              text[0] == '\f' || text[0] == '\r');
}

// The piece at the start of `rest`, which is not empty. A piece is read from its own bytes alone,
// so a head of the text that ends after a piece reads as the same pieces.
Token next(std::string_view rest) {
  if (rest[0] == '\\' && rest.size() > 1 && asciiPunctuation(rest[1])) {
    Token token{Kind::Text, 2, {}};
    token.SetText(rest.substr(1, 1));
    return token;
  }
  if (rest[0] == '<') {
    if (const std::size_t size = breakTag(rest)) return {Kind::Break, size, {}};
    if (startsNoCase(rest, "<b>")) return {Kind::BoldOn, 3, {}};
    if (startsNoCase(rest, "</b>")) return {Kind::BoldOff, 4, {}};
  }
  Token token;
  if (rest[0] == '&') token.size = reference(rest, token);
  if (token.size == 0) {
    token.size = json::Utf8SequenceLength(rest);
    token.SetText(token.size == 0 ? kReplacement : rest.substr(0, token.size));
    if (token.size == 0) token.size = 1;
  }
  if (htmlSpace(token.Text())) token.kind = Kind::Space;
  return token;
}

std::size_t escapedSize(std::string_view text) {
  std::string scratch;
  json::AppendString(scratch, text);
  return scratch.size() - 2;
}

void appendRun(std::string& out, const Run& run) {
  out += R"({"type":"TextRun","text":)";
  json::AppendString(out, run.text);
  out += run.bold ? R"(,"weight":"Bolder"})" : "}";
}

std::size_t runSize(const Run& run) {
  std::string scratch;
  appendRun(scratch, run);
  return scratch.size();
}

// The lines of a text read piece by piece, with the bytes they add to the card.
struct Reading {
  std::vector<Line> lines;
  std::size_t bytes = 0;
  bool open = false;    // lines.back() is the line being read
  bool spaced = false;  // an empty line came after the last line with text
  bool blank = false;   // a blank is due before the next character of the open line
  bool bold = false;

  void Add(const Token& token) {
    switch (token.kind) {
      case Kind::BoldOn:
      case Kind::BoldOff:
        bold = token.kind == Kind::BoldOn;
        return;
      case Kind::Space:
        blank = open;
        return;
      case Kind::Break:
        if (!open) spaced = true;
        open = blank = false;
        return;
      case Kind::Text:
        break;
    }
    if (!open) {
      lines.push_back({{}, spaced});
      bytes += (spaced ? kSpacedLine : kLine).size() + 2;
      open = true;
      spaced = false;
    }
    std::vector<Run>& runs = lines.back().runs;
    if (runs.empty() || runs.back().bold != bold) {
      static const std::size_t plainRun = runSize({{}, false});
      static const std::size_t boldRun = runSize({{}, true});
      bytes += (runs.empty() ? 0 : 1) + (bold ? boldRun : plainRun);
      runs.push_back({{}, bold});
    }
    if (blank) {
      runs.back().text += ' ';
      ++bytes;
    }
    runs.back().text += token.Text();
    bytes += escapedSize(token.Text());
    blank = false;
  }

  // What the cut marker adds, as a plain run at the end of the last line.
  std::size_t MarkerBytes() const {
    static const std::size_t run = runSize({std::string(kTeamsCutMarker), false});
    return lines.empty() ? kLine.size() + 2 + run : 1 + run;
  }
};

std::string cardOf(std::string_view title, const std::vector<Line>& lines) {
  std::string out = CardStart(title);
  for (const Line& line : lines) {
    out += line.spaced ? kSpacedLine : kLine;
    for (std::size_t i = 0; i < line.runs.size(); ++i) {
      if (i > 0) out += ',';
      appendRun(out, line.runs[i]);
    }
    out += "]}";
  }
  out += kTail;
  return out;
}

}  // namespace

std::string AdaptiveCardBody(std::string_view title, std::string_view text) {
  // No piece makes the card shorter (a blank, a tag or a line break adds bytes only once a
  // character follows), so one pass finds both whether the whole text fits and, when it does not,
  // the longest head that fits with the marker. A cut falls only after a whole piece.
  const std::size_t fixed = cardOf(title, {}).size();
  Reading whole;
  std::size_t headEnd = 0;
  for (std::size_t at = 0; at < text.size() && fixed + whole.bytes <= kTeamsMaxBodyBytes;) {
    const Token token = next(text.substr(at));
    whole.Add(token);
    at += token.size;
    if (fixed + whole.bytes + whole.MarkerBytes() <= kTeamsMaxBodyBytes) headEnd = at;
  }
  if (fixed + whole.bytes <= kTeamsMaxBodyBytes) return cardOf(title, whole.lines);

  Reading head;
  for (std::size_t at = 0; at < headEnd;) {
    const Token token = next(text.substr(at));
    head.Add(token);
    at += token.size;
  }
  if (head.lines.empty()) head.lines.emplace_back();
  head.lines.back().runs.push_back({std::string(kTeamsCutMarker), false});
  return cardOf(title, head.lines);
}

std::string ConnectorBody(std::string_view title, std::string_view text) {
  std::string out = "{\"title\":";
  json::AppendString(out, title);
  out += ",\"text\":";
  const std::size_t fixed = out.size() + 3;  // the text's quotation marks and the closing brace
  std::size_t room = fixed < kTeamsMaxBodyBytes ? kTeamsMaxBodyBytes - fixed : 0;
  std::size_t headEnd = text.size();
  if (escapedSize(text) > room) {
    room -= std::min(room, escapedSize(kTeamsCutMarker));
    headEnd = 0;
    for (std::size_t bytes = 0; headEnd < text.size();) {
      const std::size_t size = next(text.substr(headEnd)).size;
      bytes += escapedSize(text.substr(headEnd, size));
      if (bytes > room) break;
      headEnd += size;
    }
  }
  std::string kept(text.substr(0, headEnd));
  if (headEnd < text.size()) kept += kTeamsCutMarker;
  json::AppendString(out, kept);
  out += '}';
  return out;
}

std::string CardStart(std::string_view title, bool attention) {
  std::string out(kHead);
  json::AppendString(out, title);
  out += attention ? kAttentionTitleTail : kTitleTail;
  return out;
}
