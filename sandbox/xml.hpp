#pragma once
// Just enough XML for the login call: a scanner of tags and texts, entity decoding, escaping.

#include <optional>
#include <string>
#include <string_view>

namespace sandbox::xml {

// The text with its entity and character references replaced (&lt; &gt; &amp; &quot; &apos;
// &#N; &#xH;), or nothing for an unknown entity or a reference to a character XML forbids.
std::optional<std::string> Decode(std::string_view text);

// `text` with < > & " ' written as references, for element texts and attribute values alike.
std::string Escape(std::string_view text);

enum class TokenKind { Start, End, Text, Done, Error };

struct Token {
  TokenKind kind = TokenKind::Done;
  std::string_view name;  // Start and End: the local name, without a namespace prefix
  bool selfClosing = false;
  std::string text;  // Text: decoded character data (CDATA sections as they are)
};

// Reads a document token by token. Declarations, processing instructions and comments are
// skipped; a document type declaration is refused, since it could declare entities.
class Scanner {
 public:
  explicit Scanner(std::string_view document) : doc_(document) {}
  Token Next();

 private:
  Token startOrEnd();
  Token error() { return {TokenKind::Error, {}, false, {}}; }
  bool skipPast(std::string_view terminator);

  std::string_view doc_;
  size_t pos_ = 0;
};

}  // namespace sandbox::xml
