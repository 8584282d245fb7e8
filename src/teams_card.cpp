#include "teams_card.hpp"

#include "json/json.hpp"

namespace {

constexpr std::string_view kHead =
    R"({"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",)"
    R"("contentUrl":null,"content":{"type":"AdaptiveCard",)"
    R"("$schema":"http://adaptivecards.io/schemas/adaptive-card.json","version":"1.4",)"
    R"("body":[{"type":"TextBlock","text":)";
constexpr std::string_view kBetween =
    R"(,"weight":"Bolder","size":"Medium","wrap":true},{"type":"TextBlock","text":)";
constexpr std::string_view kTail = R"(,"wrap":true}]}}]})";

std::string card(std::string_view title, std::string_view text, std::string_view marker) {
  std::string out(kHead);
  json::AppendString(out, title);
  out += kBetween;
  std::string both;
  if (!marker.empty()) {
    both.reserve(text.size() + marker.size());
    both.append(text).append(marker);
    text = both;
  }
  json::AppendString(out, text);
  out += kTail;
  return out;
}

bool continuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The escaped size of `text` without its quotation marks.
std::size_t escapedSize(std::string_view text, std::string& scratch) {
  scratch.clear();
  json::AppendString(scratch, text);
  return scratch.size() - 2;
}

// The length of the longest head of `text` whose escaped form takes at most `budget` bytes. A
// head ends only before a byte that is not a continuation byte, so it never splits a well-formed
// sequence, and its escaped form is then exactly the start of the whole text's.
std::size_t headThatFits(std::string_view text, std::size_t budget) {
  std::string scratch;
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at + 1;
    while (next < text.size() && continuationByte(text[next])) ++next;
    used += escapedSize(text.substr(at, next - at), scratch);
    if (used > budget) break;
    at = next;
  }
  return at;
}

}  // namespace

std::string AdaptiveCardBody(std::string_view title, std::string_view text) {
  std::string body = card(title, text, {});
  if (body.size() <= kTeamsMaxBodyBytes) return body;

  std::string scratch;
  const std::size_t fixed = card(title, {}, {}).size() + escapedSize(kTeamsCutMarker, scratch);
  const std::size_t budget = fixed < kTeamsMaxBodyBytes ? kTeamsMaxBodyBytes - fixed : 0;
  return card(title, text.substr(0, headThatFits(text, budget)), kTeamsCutMarker);
}
