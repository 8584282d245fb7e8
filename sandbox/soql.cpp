#include "soql.hpp"

#include <boost/beast/core/string.hpp>

namespace sandbox {

namespace {

enum class TokenKind { Name, Comma, Equals, NotEquals, Open, Close, Literal, End };

struct Token {
  TokenKind kind = TokenKind::End;
  std::string text;  // a name as written, a literal's value
};

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isNamePart(char c) {
  return isNameStart(c) || (c >= '0' && c <= '9') || c == '.';
}

// Reads the query one token at a time.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // The next token; nothing, with `error` set, at a character no token starts with or an
  // unterminated literal.
  std::optional<Token> Next(std::string& error) {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
    if (at_ == text_.size()) return Token{TokenKind::End, ""};
    const char c = text_[at_];
    if (c == ',' || c == '=' || c == '(' || c == ')') {
      ++at_;
      const TokenKind kind = c == ','   ? TokenKind::Comma
                             : c == '=' ? TokenKind::Equals
                             : c == '(' ? TokenKind::Open
                                        : TokenKind::Close;
      return Token{kind, std::string(1, c)};
    }
    if (c == '!' && at_ + 1 < text_.size() && text_[at_ + 1] == '=') {
      at_ += 2;
      return Token{TokenKind::NotEquals, "!="};
    }
    if (c == '\'') return literal(error);
    if (isNameStart(c)) {
      const std::size_t start = at_;
      while (at_ < text_.size() && isNamePart(text_[at_])) ++at_;
      return Token{TokenKind::Name, std::string(text_.substr(start, at_ - start))};
    }
    error = "unexpected token: '" + std::string(1, c) + "'";
    return std::nullopt;
  }

 private:
  std::optional<Token> literal(std::string& error) {
    std::string value;
    for (++at_; at_ < text_.size(); ++at_) {
      char c = text_[at_];
      if (c == '\'') {
        ++at_;
        return Token{TokenKind::Literal, value};
      }
      if (c == '\\') {
        if (++at_ == text_.size()) break;
        c = text_[at_];
        if (c != '\'' && c != '"' && c != '\\') {
          error = "Invalid string literal: illegal escape sequence '\\" + std::string(1, c) + "'";
          return std::nullopt;
        }
      }
      value += c;
    }
    error = "unterminated string literal";
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool isKeyword(const Token& token, std::string_view keyword) {
  return token.kind == TokenKind::Name && boost::beast::iequals(token.text, keyword);
}

std::string shown(const Token& token) {
  return token.kind == TokenKind::End ? "unexpected end of query"
                                      : "unexpected token: '" + token.text + "'";
}

}  // namespace

std::optional<SoqlQuery> ParseSoql(std::string_view text, std::string& error) {
  Lexer lexer(text);
  std::optional<Token> token;
  const auto next = [&] { return (token = lexer.Next(error)).has_value(); };
  const auto refuse = [&] {
    error = shown(*token);
    return std::nullopt;
  };

  SoqlQuery query;
  if (!next()) return std::nullopt;
  if (!isKeyword(*token, "SELECT")) return refuse();
  for (;;) {
    if (!next()) return std::nullopt;
    if (token->kind != TokenKind::Name || isKeyword(*token, "FROM")) return refuse();
    query.fields.push_back(token->text);
    if (!next()) return std::nullopt;
    if (token->kind != TokenKind::Comma) break;
  }
  if (!isKeyword(*token, "FROM")) return refuse();
  if (!next()) return std::nullopt;
  if (token->kind != TokenKind::Name || isKeyword(*token, "WHERE")) return refuse();
  query.object = token->text;
  if (!next()) return std::nullopt;
  if (!isKeyword(*token, "WHERE")) return refuse();
  // One value: a literal, or null.
  const auto value = [&]() -> std::optional<std::optional<std::string>> {
    if (!next()) return std::nullopt;
    if (token->kind == TokenKind::Literal) return std::optional<std::string>(token->text);
    if (isKeyword(*token, "null")) return std::optional<std::string>();
    refuse();
    return std::nullopt;
  };
  for (;;) {
    SoqlCondition condition;
    if (!next()) return std::nullopt;
    if (token->kind != TokenKind::Name || isKeyword(*token, "AND") || isKeyword(*token, "NOT"))
      return refuse();
    condition.field = token->text;
    if (!next()) return std::nullopt;
    if (token->kind == TokenKind::Equals || token->kind == TokenKind::NotEquals) {
      condition.op =
          token->kind == TokenKind::Equals ? SoqlOperator::Equals : SoqlOperator::NotEquals;
      std::optional<std::optional<std::string>> one = value();
      if (!one) return std::nullopt;
      condition.values.push_back(std::move(*one));
    } else {
      condition.op = SoqlOperator::In;
      if (isKeyword(*token, "NOT")) {
        condition.op = SoqlOperator::NotIn;
        if (!next()) return std::nullopt;
      }
      if (!isKeyword(*token, "IN")) return refuse();
      if (!next()) return std::nullopt;
      if (token->kind != TokenKind::Open) return refuse();
      for (;;) {
        std::optional<std::optional<std::string>> one = value();
        if (!one) return std::nullopt;
        condition.values.push_back(std::move(*one));
        if (!next()) return std::nullopt;
        if (token->kind == TokenKind::Close) break;
        if (token->kind != TokenKind::Comma) return refuse();
      }
    }
    query.where.push_back(std::move(condition));
    if (!next()) return std::nullopt;
    if (token->kind == TokenKind::End) break;
    if (!isKeyword(*token, "AND")) return refuse();
  }
  return query;
}

}  // namespace sandbox
