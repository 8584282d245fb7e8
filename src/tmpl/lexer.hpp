#pragma once
// Splits the text of a template file into tokens: the text between actions (already trimmed
// where a trim marker asks for it) and the words of every action. Comments are dropped here.

#include <string>
#include <string_view>
#include <vector>

namespace tmpl {

enum class TokenKind {
  Text,
  LeftDelim,   // "{{" or "{{-"
  RightDelim,  // "}}" or " -}}"
  // keywords
  If,
  Else,
  End,
  Range,
  With,
  Define,
  Template,
  Block,
  // operands
  Identifier,  // a function name
  Field,       // ".Name"
  Variable,    // "$name" or "$"
  Dot,
  String,     // with its quotation marks and escapes
  RawString,  // with its back quotes
  Number,
  Bool,
  Nil,
  // punctuation
  Pipe,
  LeftParen,
  RightParen,
  Declare,  // ":="
  Assign,   // "="
  Comma,
  Eof,
};

struct Token {
  TokenKind kind = TokenKind::Eof;
  std::string_view text;  // a view into the file's text
  int line = 1;
  bool glued = false;  // inside an action, nothing separates it from the token before
};

struct LexError {
  int line = 0;
  std::string message;
};

// Returns false with `error` set at the first fault. `tokens` then ends at the fault.
bool Lex(std::string_view source, std::vector<Token>& tokens, LexError& error);

// How a token reads in a message: keywords as "{{if}}", others as their text between quotes.
std::string Describe(const Token& token);

}  // namespace tmpl
