#pragma once
// The parser's state, shared by its two source files: parser.cpp (the structure of files,
// defines and control actions) and pipeline.cpp (pipelines, commands and operands).

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/ast.hpp"
#include "tmpl/lexer.hpp"
#include "tmpl/parser.hpp"

namespace tmpl {

// Deeper nesting of control actions, blocks and parentheses is refused at load, which bounds the
// recursion of both the parser and the renderer.
constexpr int kMaxNesting = 100;

class Parser {
 public:
  Parser(std::string_view file, const std::vector<Token>& tokens,
         std::vector<Definition>& definitions)
      : file_(file), tokens_(tokens), definitions_(definitions) {}

  bool Run();
  const std::string& Error() const { return error_; }
  int ErrorLine() const { return errorLine_; }

 private:
  enum class Stop { End, Else, ElseIf, Eof };

  const Token& peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  const Token& next() {
    const Token& token = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return token;
  }
  const Token& previous() const { return tokens_[pos_ > 0 ? pos_ - 1 : 0]; }
  bool fail(int line, std::string message);
  bool unexpected(const Token& token, std::string_view context);
  bool expectRightDelim(std::string_view context);
  bool enter(const Token& at);
  static ast::Where span(const Token& first, const Token& last);

  // parser.cpp
  bool parseDefine(const Token& open);
  bool parseTree(ast::Tree& tree, const Token& open, std::string_view what);
  bool parseList(ast::List& list, bool inIf, Stop& stop, const Token*& stopOpen);
  bool parseControl(const Token& open, const Token& keyword, ast::Node& node);
  bool parseTemplate(const Token& open, ast::Node& node);
  bool parseBlock(const Token& open, ast::Node& node);
  bool parseName(std::string& name, std::string_view context);

  // pipeline.cpp
  bool parsePipeline(ast::Pipeline& pipe, std::string_view context, int maxVariables,
                     TokenKind end);
  bool parseDeclaration(ast::Pipeline& pipe, std::vector<std::string_view>& declared,
                        int maxVariables, std::string_view context);
  bool parseCommand(ast::Command& command, bool piped);
  bool parseOperand(ast::Operand& operand);
  bool parseFields(ast::Operand& operand, bool chainable);
  bool parseNumber(const Token& token, nlohmann::json& value);
  bool parseString(const Token& token, std::string& value);
  bool checkArity(Builtin function, std::size_t count, const Token& at);
  std::optional<int> lookup(std::string_view name) const;

  std::string_view file_;
  const std::vector<Token>& tokens_;
  std::vector<Definition>& definitions_;
  std::size_t pos_ = 0;
  ast::Tree* tree_ = nullptr;  // the template whose body is being parsed
  std::vector<std::pair<std::string_view, int>> variables_;  // in scope: name and slot
  int nesting_ = 0;
  std::string error_;
  int errorLine_ = 0;
};

}  // namespace tmpl
