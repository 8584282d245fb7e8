#include "tmpl/parser.hpp"

#include "tmpl/parser_impl.hpp"

namespace tmpl {

bool ParseFile(std::string_view file, std::string_view text, std::vector<Definition>& definitions,
               std::string& error) {
  std::vector<Token> tokens;
  LexError lexError;
  if (!Lex(text, tokens, lexError)) {
    error = "template: " + std::string(file) + ":" + std::to_string(lexError.line) + ": " +
            lexError.message;
    return false;
  }
  Parser parser(file, tokens, definitions);
  if (parser.Run()) return true;
  error = "template: " + std::string(file) + ":" + std::to_string(parser.ErrorLine()) + ": " +
          parser.Error();
  return false;
}

bool Parser::fail(int line, std::string message) {
  error_ = std::move(message);
  errorLine_ = line;
  return false;
}

bool Parser::unexpected(const Token& token, std::string_view context) {
  return fail(token.line, "unexpected " + Describe(token) + " in " + std::string(context));
}

bool Parser::expectRightDelim(std::string_view context) {
  if (peek().kind != TokenKind::RightDelim) return unexpected(peek(), context);
  next();
  return true;
}

bool Parser::enter(const Token& at) {
  if (++nesting_ > kMaxNesting) {
    return fail(at.line, "nesting deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  return true;
}

ast::Where Parser::span(const Token& first, const Token& last) {
  const char* begin = first.text.data();
  const char* end = last.text.data() + last.text.size();
  return {std::string_view(begin, static_cast<std::size_t>(end - begin)), first.line};
}

// Outside of defines only text and comments may stand; the text is dropped.
bool Parser::Run() {
  while (true) {
    const Token& token = next();
    if (token.kind == TokenKind::Eof) return true;
    if (token.kind == TokenKind::Text) continue;
    const Token& keyword = peek();
    if (keyword.kind == TokenKind::Define) {
      next();
      if (!parseDefine(token)) return false;
    } else if (keyword.kind == TokenKind::End || keyword.kind == TokenKind::Else) {
      return fail(keyword.line, "unexpected " + Describe(keyword));
    } else {
      return fail(keyword.line, "unexpected " + Describe(keyword) + " outside {{define}}");
    }
  }
}

bool Parser::parseName(std::string& name, std::string_view context) {
  const Token& token = next();
  if (token.kind != TokenKind::String && token.kind != TokenKind::RawString) {
    return fail(token.line, "unexpected " + Describe(token) + " in " + std::string(context) +
                                ": the name must be a quoted text");
  }
  return parseString(token, name);
}

bool Parser::parseDefine(const Token& open) {
  auto tree = std::make_unique<ast::Tree>();
  if (!parseName(tree->name, "{{define}}") || !expectRightDelim("{{define}}")) return false;
  if (!parseTree(*tree, open, "{{define}}")) return false;
  definitions_.push_back({std::move(tree), false});
  return true;
}

// The body of a define or a block, up to its {{end}}, with a scope of its own.
bool Parser::parseTree(ast::Tree& tree, const Token& open, std::string_view what) {
  tree.file = file_;
  tree.line = open.line;
  ast::Tree* outerTree = std::exchange(tree_, &tree);
  auto outerVariables = std::exchange(variables_, {{"$", 0}});
  Stop stop;
  const Token* stopOpen = nullptr;
  if (!parseList(tree.body, false, stop, stopOpen)) return false;
  if (stop == Stop::Else) return fail(stopOpen->line, "unexpected {{else}}");
  if (stop == Stop::Eof) return fail(open.line, "missing {{end}} for " + std::string(what));
  tree_ = outerTree;
  variables_ = std::move(outerVariables);
  return true;
}

// Nodes up to the {{end}}, {{else}} or {{else if}} that closes the list, or the end of the file.
// Variables declared in the list go out of scope at its end.
bool Parser::parseList(ast::List& list, bool inIf, Stop& stop, const Token*& stopOpen) {
  const std::size_t scope = variables_.size();
  while (true) {
    const Token& open = next();
    if (open.kind == TokenKind::Eof) {
      stop = Stop::Eof;
      break;
    }
    if (open.kind == TokenKind::Text) {
      list.push_back({ast::Text{open.text}, {open.text, open.line}});
      continue;
    }
    const Token& keyword = peek();
    stopOpen = &open;
    if (keyword.kind == TokenKind::End) {
      next();
      if (!expectRightDelim("{{end}}")) return false;
      stop = Stop::End;
      break;
    }
    if (keyword.kind == TokenKind::Else) {
      next();
      if (inIf && peek().kind == TokenKind::If) {
        stop = Stop::ElseIf;  // the caller parses the `if` that follows
        break;
      }
      if (!expectRightDelim("{{else}}")) return false;
      stop = Stop::Else;
      break;
    }
    ast::Node node;
    bool parsed = false;
    switch (keyword.kind) {
      case TokenKind::If:
      case TokenKind::With:
      case TokenKind::Range:
        next();
        parsed = parseControl(open, keyword, node);
        break;
      case TokenKind::Template:
        next();
        parsed = parseTemplate(open, node);
        break;
      case TokenKind::Block:
        next();
        parsed = parseBlock(open, node);
        break;
      case TokenKind::Define:
        return fail(keyword.line, "unexpected {{define}}: a define stands at the top level only");
      default: {
        ast::Action action;
        parsed = parsePipeline(action.pipe, "command", 1, TokenKind::RightDelim);
        node = {std::move(action), span(open, previous())};
      }
    }
    if (!parsed) return false;
    list.push_back(std::move(node));
  }
  variables_.resize(scope);
  return true;
}

bool Parser::parseControl(const Token& open, const Token& keyword, ast::Node& node) {
  if (!enter(keyword)) return false;
  const std::string what = Describe(keyword);
  const bool isRange = keyword.kind == TokenKind::Range;
  const std::size_t scope = variables_.size();
  ast::Pipeline pipe;
  if (!parsePipeline(pipe, what, isRange ? 2 : 1, TokenKind::RightDelim)) return false;
  const ast::Where where = span(open, previous());
  ast::List body;
  ast::List otherwise;
  Stop stop;
  const Token* stopOpen = nullptr;
  if (!parseList(body, keyword.kind == TokenKind::If, stop, stopOpen)) return false;
  // The variables of a range exist only while it iterates.
  if (isRange) variables_.resize(scope);
  if (stop == Stop::ElseIf) {
    const Token& elseOpen = *stopOpen;
    const Token& ifKeyword = next();
    ast::Node nested;
    if (!parseControl(elseOpen, ifKeyword, nested)) return false;
    otherwise.push_back(std::move(nested));
  } else if (stop == Stop::Else) {
    const Token& elseOpen = *stopOpen;
    if (!parseList(otherwise, false, stop, stopOpen)) return false;
    if (stop == Stop::Else) return fail(stopOpen->line, "unexpected {{else}}");
    if (stop == Stop::Eof) return fail(elseOpen.line, "missing {{end}} for " + what);
  } else if (stop == Stop::Eof) {
    return fail(open.line, "missing {{end}} for " + what);
  }
  variables_.resize(scope);
  --nesting_;
  if (isRange) {
    node = {ast::Range{std::move(pipe), std::move(body), std::move(otherwise)}, where};
  } else {
    const bool with = keyword.kind == TokenKind::With;
    node = {ast::If{with, std::move(pipe), std::move(body), std::move(otherwise)}, where};
  }
  return true;
}

bool Parser::parseTemplate(const Token& open, ast::Node& node) {
  ast::Call call;
  if (!parseName(call.name, "{{template}}")) return false;
  if (peek().kind == TokenKind::RightDelim) {
    next();
  } else {
    call.pipe.emplace();
    if (!parsePipeline(*call.pipe, "{{template}}", 0, TokenKind::RightDelim)) return false;
  }
  node = {std::move(call), span(open, previous())};
  return true;
}

// A block both defines its body as a template and calls it where it stands.
bool Parser::parseBlock(const Token& open, ast::Node& node) {
  if (!enter(open)) return false;
  ast::Call call;
  if (!parseName(call.name, "{{block}}")) return false;
  call.pipe.emplace();
  if (!parsePipeline(*call.pipe, "{{block}}", 0, TokenKind::RightDelim)) return false;
  const ast::Where where = span(open, previous());
  auto tree = std::make_unique<ast::Tree>();
  tree->name = call.name;
  if (!parseTree(*tree, open, "{{block}}")) return false;
  definitions_.push_back({std::move(tree), true});
  --nesting_;
  node = {std::move(call), where};
  return true;
}

}  // namespace tmpl
