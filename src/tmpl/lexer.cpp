#include "tmpl/lexer.hpp"

#include <algorithm>
#include <cctype>

#include "lib/text.hpp"

namespace tmpl {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Bytes of UTF-8 sequences count as letters, so that names may hold accented letters.
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool isWordChar(char c) {
  return isLetter(c) || lib::IsDigit(c);
}

struct Keyword {
  std::string_view word;
  TokenKind kind;
};
constexpr Keyword kKeywords[] = {
    {"if", TokenKind::If},
    {"else", TokenKind::Else},
    {"end", TokenKind::End},
    {"range", TokenKind::Range},
    {"with", TokenKind::With},
    {"define", TokenKind::Define},
    {"template", TokenKind::Template},
    {"block", TokenKind::Block},
    {"true", TokenKind::Bool},
    {"false", TokenKind::Bool},
    {"nil", TokenKind::Nil},
};

class Lexer {
 public:
  Lexer(std::string_view source, std::vector<Token>& tokens, LexError& error)
      : src_(source), tokens_(tokens), error_(error) {}

  bool Run() {
    while (pos_ < src_.size()) {
      if (!lexText()) return false;
    }
    tokens_.push_back({TokenKind::Eof, src_.substr(src_.size()), line_, false});
    return true;
  }

 private:
  bool fail(int line, std::string message) {
    error_ = {line, std::move(message)};
    return false;
  }

  void advanceTo(std::size_t to) {
    line_ += static_cast<int>(std::count(src_.begin() + pos_, src_.begin() + to, '\n'));
    pos_ = to;
  }

  bool startsWith(std::size_t at, std::string_view prefix) const {
    return src_.substr(std::min(at, src_.size())).starts_with(prefix);
  }

  // A trim marker on the right: white space, "-", then "}}".
  bool rightTrimAt(std::size_t at) const {
    return at < src_.size() && isSpace(src_[at]) && startsWith(at + 1, "-}}");
  }

  // The text up to the next action, then that action.
  bool lexText() {
    if (trimNext_) {
      std::size_t from = pos_;
      while (from < src_.size() && isSpace(src_[from])) ++from;
      advanceTo(from);
      trimNext_ = false;
    }
    std::size_t open = src_.find("{{", pos_);
    if (open == std::string_view::npos) open = src_.size();
    const bool trimLeft =
        startsWith(open, "{{-") && open + 3 < src_.size() && isSpace(src_[open + 3]);
    std::string_view text = src_.substr(pos_, open - pos_);
    if (trimLeft) {
      while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    }
    if (!text.empty()) tokens_.push_back({TokenKind::Text, text, line_, false});
    advanceTo(open);
    if (open == src_.size()) return true;
    const std::size_t afterDelim = open + (trimLeft ? 4 : 2);
    if (startsWith(afterDelim, "/*")) return lexComment(afterDelim);
    const std::size_t delimLength = trimLeft ? 3 : 2;
    tokens_.push_back({TokenKind::LeftDelim, src_.substr(open, delimLength), line_, false});
    actionLine_ = line_;
    advanceTo(open + delimLength);
    return lexAction();
  }

  bool lexComment(std::size_t from) {
    const std::size_t close = src_.find("*/", from + 2);
    if (close == std::string_view::npos) return fail(line_, "unclosed comment");
    const std::size_t after = close + 2;
    if (startsWith(after, "}}")) {
      advanceTo(after + 2);
      return true;
    }
    if (rightTrimAt(after)) {
      advanceTo(after + 4);
      trimNext_ = true;
      return true;
    }
    advanceTo(close);
    return fail(line_, "comment ends before closing delimiter");
  }

  void emit(TokenKind kind, std::size_t length) {
    tokens_.push_back({kind, src_.substr(pos_, length), line_, glued_});
    glued_ = true;
    advanceTo(pos_ + length);
  }

  // The words of one action, up to and including its right delimiter.
  bool lexAction() {
    glued_ = true;
    while (true) {
      if (pos_ >= src_.size()) return fail(actionLine_, "unclosed action");
      const char c = src_[pos_];
      if (rightTrimAt(pos_)) {
        tokens_.push_back({TokenKind::RightDelim, src_.substr(pos_, 4), line_, false});
        advanceTo(pos_ + 4);
        trimNext_ = true;
        return true;
      }
      if (startsWith(pos_, "}}")) {
        tokens_.push_back({TokenKind::RightDelim, src_.substr(pos_, 2), line_, false});
        advanceTo(pos_ + 2);
        return true;
      }
      if (isSpace(c)) {
        advanceTo(pos_ + 1);
        glued_ = false;
        continue;
      }
      if (!lexWord(c)) return false;
    }
  }

  std::size_t wordEnd(std::size_t from) const {
    while (from < src_.size() && isWordChar(src_[from])) ++from;
    return from;
  }

  bool lexWord(char c) {
    const char next = pos_ + 1 < src_.size() ? src_[pos_ + 1] : '\0';
    if (lib::IsDigit(c) || ((c == '+' || c == '-') && (lib::IsDigit(next) || next == '.')) ||
        (c == '.' && lib::IsDigit(next))) {
      return lexNumber();
    }
    switch (c) {
      case '+':
      case '-':
        return fail(line_, "bad number syntax: \"" + std::string(1, c) + "\"");
      case '.':
        if (isLetter(next)) {
          emit(TokenKind::Field, wordEnd(pos_ + 1) - pos_);
        } else {
          emit(TokenKind::Dot, 1);
        }
        return true;
      case '$':
        emit(TokenKind::Variable, wordEnd(pos_ + 1) - pos_);
        return true;
      case '"':
        return lexQuoted();
      case '`':
        return lexRaw();
      case '|':
        emit(TokenKind::Pipe, 1);
        return true;
      case '(':
        emit(TokenKind::LeftParen, 1);
        return true;
      case ')':
        emit(TokenKind::RightParen, 1);
        return true;
      case ',':
        emit(TokenKind::Comma, 1);
        return true;
      case '=':
        emit(TokenKind::Assign, 1);
        return true;
      case ':':
        if (next != '=') return fail(line_, "expected :=");
        emit(TokenKind::Declare, 2);
        return true;
      default:
        break;
    }
    if (isLetter(c)) {
      const std::size_t length = wordEnd(pos_) - pos_;
      const std::string_view word = src_.substr(pos_, length);
      TokenKind kind = TokenKind::Identifier;
      for (const Keyword& keyword : kKeywords) {
        if (keyword.word == word) kind = keyword.kind;
      }
      emit(kind, length);
      return true;
    }
    return fail(line_, "unexpected character " + describeByte(c) + " in action");
  }

  static std::string describeByte(char c) {
    if (c > 0x20 && c < 0x7F) return std::string("'") + c + "'";
    constexpr char kHex[] = "0123456789ABCDEF";
    const unsigned char b = static_cast<unsigned char>(c);
    return std::string("0x") + kHex[b >> 4] + kHex[b & 0xF];
  }

  // Scans the widest run a number could be made of; the parser checks and converts it.
  bool lexNumber() {
    std::size_t end = pos_;
    if (src_[end] == '+' || src_[end] == '-') ++end;
    if (startsWith(end, "0x") || startsWith(end, "0X")) {
      end += 2;
      while (end < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[end]))) ++end;
    } else {
      while (end < src_.size() && lib::IsDigit(src_[end])) ++end;
      if (end < src_.size() && src_[end] == '.') {
        ++end;
        while (end < src_.size() && lib::IsDigit(src_[end])) ++end;
      }
      if (end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
        ++end;
        if (end < src_.size() && (src_[end] == '+' || src_[end] == '-')) ++end;
        while (end < src_.size() && lib::IsDigit(src_[end])) ++end;
      }
    }
    if (end < src_.size() && (isWordChar(src_[end]) || src_[end] == '.')) {
      while (end < src_.size() && (isWordChar(src_[end]) || src_[end] == '.')) ++end;
      return fail(line_,
                  "bad number syntax: \"" + std::string(src_.substr(pos_, end - pos_)) + "\"");
    }
    emit(TokenKind::Number, end - pos_);
    return true;
  }

  bool lexQuoted() {
    std::size_t end = pos_ + 1;
    while (true) {
      if (end >= src_.size() || src_[end] == '\n') return fail(line_, "unterminated quoted string");
      if (src_[end] == '"') break;
      if (src_[end] == '\\') ++end;  // the escaped byte is checked by the parser
      ++end;
    }
    emit(TokenKind::String, end + 1 - pos_);
    return true;
  }

  bool lexRaw() {
    const std::size_t close = src_.find('`', pos_ + 1);
    if (close == std::string_view::npos) return fail(line_, "unterminated raw quoted string");
    emit(TokenKind::RawString, close + 1 - pos_);
    return true;
  }

  std::string_view src_;
  std::vector<Token>& tokens_;
  LexError& error_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int actionLine_ = 1;
  bool trimNext_ = false;
  bool glued_ = false;
};

}  // namespace

bool Lex(std::string_view source, std::vector<Token>& tokens, LexError& error) {
  return Lexer(source, tokens, error).Run();
}

namespace {

std::string enclosed(std::string_view open, std::string_view text, std::string_view close) {
  std::string out;
  out.reserve(open.size() + text.size() + close.size());
  out.append(open).append(text).append(close);
  return out;
}

}  // namespace

std::string Describe(const Token& token) {
  switch (token.kind) {
    case TokenKind::If:
    case TokenKind::Else:
    case TokenKind::End:
    case TokenKind::Range:
    case TokenKind::With:
    case TokenKind::Define:
    case TokenKind::Template:
    case TokenKind::Block:
      return enclosed("{{", token.text, "}}");
    case TokenKind::Eof:
      return "end of file";
    case TokenKind::RightDelim:
      return "end of action";
    default:
      return enclosed("\"", token.text, "\"");
  }
}

}  // namespace tmpl
