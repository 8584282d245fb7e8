// Pipelines, commands and operands: the inside of an action.

#include <charconv>
#include <cstdint>
#include <limits>

#include "tmpl/parser_impl.hpp"

namespace tmpl {
namespace {

// Tokens that end a command. A pipe starts the next command, while a right delimiter, right paren
// or end of input ends the pipeline, so the operand loop stops at each of them.
bool isStop(TokenKind kind) {
  return kind == TokenKind::Pipe || kind == TokenKind::RightDelim ||
         kind == TokenKind::RightParen || kind == TokenKind::Eof;
}

// The two tokens that follow the names in a declaration: := declares new variables and = assigns
// to variables already in scope.
bool isBinding(TokenKind kind) {
  return kind == TokenKind::Declare || kind == TokenKind::Assign;
}

void appendUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// Searches from the newest entry back, so a later declaration of the same name shadows an earlier
// one. Returns the slot the renderer reads, or nothing when the name is not in scope.
std::optional<int> Parser::lookup(std::string_view name) const {
  for (auto it = variables_.rbegin(); it != variables_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return std::nullopt;
}

// Declared variables come into scope after the pipeline, so `$x := $x` needs an earlier $x.
bool Parser::parsePipeline(ast::Pipeline& pipe, std::string_view context, int maxVariables,
                           TokenKind end) {
  // Kept so that the pipeline's span starts at its first token, declaration included.
  const Token& first = peek();
  std::vector<std::string_view> declared;
  // A maxVariables of zero, as for a parenthesized pipeline, skips declarations, so a leading "$x
  // :=" there is not taken as one.
  if (maxVariables > 0 && !parseDeclaration(pipe, declared, maxVariables, context)) return false;
  // Reached by an empty action or a declaration with nothing after it. The message names the
  // context.
  if (isStop(peek().kind)) {
    return fail(peek().line, "missing value for " + std::string(context));
  }
  while (true) {
    ast::Command command;
    // Every command after the first receives the previous value as an extra operand, and
    // parseCommand counts it when checking arity.
    if (!parseCommand(command, !pipe.commands.empty())) return false;
    pipe.commands.push_back(std::move(command));
    const Token& token = peek();
    if (token.kind == TokenKind::Pipe) {
      next();
      continue;
    }
    // The expected closing token ends the loop. It is still the current token here and is consumed
    // only after the span is taken.
    if (token.kind == end) break;
    // Inside parentheses, reaching the action's right delimiter means the paren was never closed,
    // which gets its own message.
    if (end == TokenKind::RightParen && token.kind == TokenKind::RightDelim) {
      return fail(token.line, "unclosed left paren");
    }
    return unexpected(token, context);
  }
  // previous() is the last token of the last command, so the span leaves out the closing delimiter
  // or paren.
  pipe.where = span(first, previous());
  next();
  // Slots come from a counter kept per template, so each declaration in a body gets a slot of its
  // own even when names repeat.
  for (std::string_view name : declared) {
    const int slot = tree_->slots++;
    variables_.emplace_back(name, slot);
    pipe.slots.push_back(slot);
  }
  return true;
}

// "$x :=", "$x =", and in a range "$i, $e :=" or "$i, $e =".
bool Parser::parseDeclaration(ast::Pipeline& pipe, std::vector<std::string_view>& declared,
                              int maxVariables, std::string_view context) {
  // Looks ahead without consuming anything, so a variable that turns out to be an ordinary operand
  // is left for parseCommand.
  if (peek().kind != TokenKind::Variable) return true;
  std::size_t count = 0;
  if (isBinding(peek(1).kind)) {
    count = 1;
  } else if (peek(1).kind == TokenKind::Comma && peek(2).kind == TokenKind::Variable &&
             isBinding(peek(3).kind)) {
    count = 2;
  } else {
    return true;  // a variable read as an operand
  }
  // For example, "$i, $e :=" with maxVariables of 1 fails here before any token is consumed.
  if (static_cast<int>(count) > maxVariables) {
    return fail(peek().line, "too many variables declared in " + std::string(context));
  }
  std::vector<const Token*> names;
  names.push_back(&next());
  if (count == 2) {
    next();  // the comma
    names.push_back(&next());
  }
  pipe.assigns = next().kind == TokenKind::Assign;
  for (const Token* name : names) {
    if (name->text == "$") return fail(name->line, "$ can be neither declared nor assigned");
    // Declared names go back to parsePipeline, which gives them slots after the pipeline. Assigned
    // names must already be in scope and take their existing slots now.
    if (!pipe.assigns) {
      declared.push_back(name->text);
      continue;
    }
    std::optional<int> slot = lookup(name->text);
    if (!slot) return fail(name->line, "undefined variable \"" + std::string(name->text) + "\"");
    pipe.slots.push_back(*slot);
  }
  return true;
}

bool Parser::parseCommand(ast::Command& command, bool piped) {
  const Token& first = peek();
  std::vector<ast::Operand> operands;
  while (!isStop(peek().kind)) {
    ast::Operand operand;
    if (!parseOperand(operand)) return false;
    operands.push_back(std::move(operand));
  }
  // Reached when a command starts at a stop token, such as an empty command between two pipes.
  if (operands.empty()) return fail(peek().line, "missing value for command");
  command.where = span(first, previous());
  // A function named as an operand is called without operands.
  for (std::size_t k = 1; k < operands.size(); ++k) {
    // The error is reported at the command's first token. A function that needs operands fails
    // here when it is written after the head.
    if (operands[k].kind == ast::OperandKind::Call && !checkArity(operands[k].function, 0, first)) {
      return false;
    }
  }
  ast::Operand& head = operands.front();
  if (head.kind == ast::OperandKind::Call) {
    command.isCall = true;
    command.function = head.function;
    operands.erase(operands.begin());
    // A piped value counts as one more operand, so in "x | f a" f is checked for two.
    if (!checkArity(command.function, operands.size() + (piped ? 1 : 0), first)) return false;
    command.operands = std::move(operands);
    return true;
  }
  // A head that is not a function must stand alone, with neither extra operands nor a piped value.
  if (operands.size() > 1 || piped) {
    return fail(first.line, "can't give argument to non-function " + std::string(head.where.text));
  }
  // A nil operand carries a null json literal. It can be an operand, but not a whole command.
  if (head.kind == ast::OperandKind::Literal && head.literal.is_null()) {
    return fail(first.line, "nil is not a command");
  }
  command.operands = std::move(operands);
  return true;
}

// A negative maxArgs means no upper bound, and the message then reads "want at least N". Otherwise
// the message shows minArgs alone.
bool Parser::checkArity(Builtin function, std::size_t count, const Token& at) {
  const BuiltinInfo& info = InfoOf(function);
  const auto wanted = static_cast<std::size_t>(info.minArgs);
  if (count >= wanted && (info.maxArgs < 0 || count <= static_cast<std::size_t>(info.maxArgs))) {
    return true;
  }
  std::string want = std::to_string(info.minArgs);
  if (info.maxArgs < 0) want = "at least " + want;
  return fail(at.line, "wrong number of operands for " + std::string(info.name) + ": want " + want +
                           ", got " + std::to_string(count));
}

bool Parser::parseOperand(ast::Operand& operand) {
  // The first token is consumed at once. chainable records whether glued fields may follow it.
  const Token& token = next();
  bool chainable = true;
  switch (token.kind) {
    case TokenKind::Dot:
      operand.kind = ast::OperandKind::Dot;
      // A bare dot takes no glued fields, because ".A" arrives as one Field token instead.
      chainable = false;
      break;
    case TokenKind::Field:
      operand.kind = ast::OperandKind::Dot;
      // The token text includes the leading dot, and substr(1) drops it, so ".Name" stores Name.
      operand.fields.push_back(token.text.substr(1));
      break;
    case TokenKind::Variable: {
      std::optional<int> slot = lookup(token.text);
      if (!slot) return fail(token.line, "undefined variable \"" + std::string(token.text) + "\"");
      operand.kind = ast::OperandKind::Variable;
      operand.slot = *slot;
      break;
    }
    case TokenKind::LeftParen:
      // Parentheses count toward kMaxNesting. The level entered here is released only after the
      // inner pipeline parses, and a failure ends the parse anyway.
      if (!enter(token)) return false;
      operand.kind = ast::OperandKind::Pipe;
      operand.pipe = std::make_shared<ast::Pipeline>();
      // Zero variables, because no declaration is allowed inside parentheses, and the pipeline
      // must end at a right paren.
      if (!parsePipeline(*operand.pipe, "parenthesized pipeline", 0, TokenKind::RightParen)) {
        return false;
      }
      --nesting_;
      break;
    case TokenKind::String:
    case TokenKind::RawString: {
      std::string text;
      if (!parseString(token, text)) return false;
      operand.kind = ast::OperandKind::Literal;
      operand.literal = std::move(text);
      chainable = false;
      break;
    }
    case TokenKind::Number:
      operand.kind = ast::OperandKind::Literal;
      if (!parseNumber(token, operand.literal)) return false;
      chainable = false;
      break;
    case TokenKind::Bool:
      operand.kind = ast::OperandKind::Literal;
      operand.literal = token.text == "true";
      chainable = false;
      break;
    case TokenKind::Nil:
      // literal keeps its default-constructed value, a json null.
      operand.kind = ast::OperandKind::Literal;
      chainable = false;
      break;
    case TokenKind::Identifier: {
      // Only built-in functions are known, so an unknown identifier fails at load rather than at
      // render.
      std::optional<BuiltinInfo> info = FindBuiltin(token.text);
      if (!info)
        return fail(token.line, "function \"" + std::string(token.text) + "\" not defined");
      operand.kind = ast::OperandKind::Call;
      operand.function = info->id;
      chainable = false;
      break;
    }
    default:
      return unexpected(token, "operand");
  }
  if (!parseFields(operand, chainable)) return false;
  operand.where = span(token, previous());
  return true;
}

// Fields written right after a term, without a blank: ".A.B", "$x.A", "(P).A".
bool Parser::parseFields(ast::Operand& operand, bool chainable) {
  // Only glued fields extend the term, and a field after a blank is left for parseCommand as a new
  // operand. For example, "$x.A.B" stores A and B on one operand.
  while (peek().kind == TokenKind::Field && peek().glued) {
    // Literals, calls and a bare dot refuse glued fields, with an error naming the field and the
    // token before it.
    if (!chainable) {
      return fail(peek().line, "unexpected field " + std::string(peek().text) + " after " +
                                   std::string(previous().text));
    }
    operand.fields.push_back(next().text.substr(1));
  }
  return true;
}

// Integers (decimal, or hexadecimal after 0x) are 64-bit signed; a point or an exponent makes a
// double. A leading zero is refused rather than read as octal or ignored.
bool Parser::parseNumber(const Token& token, nlohmann::json& value) {
  std::string_view text = token.text;
  // The sign is split off and the body is parsed without it. The sign is applied at the end.
  const bool negative = text.starts_with('-');
  std::string_view body = text.substr(text.starts_with('-') || text.starts_with('+') ? 1 : 0);
  const bool hex = body.starts_with("0x") || body.starts_with("0X");
  auto bad = [&] { return fail(token.line, "bad number syntax: \"" + std::string(text) + "\""); };
  // Hex text never takes the float path, so "0x1.5" goes to the integer path and fails at the
  // point.
  if (!hex && body.find_first_of(".eE") != std::string_view::npos) {
    double d = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
    if (ec == std::errc::result_out_of_range) {
      return fail(token.line, "number out of range: \"" + std::string(text) + "\"");
    }
    if (ec != std::errc() || end != body.data() + body.size()) return bad();
    // For example, "-2.5e1" parses the body 2.5e1 as 25 and gives -25.
    value = negative ? -d : d;
    return true;
  }
  if (hex) body.remove_prefix(2);
  // A bare sign or a bare "0x" leaves nothing to parse. "007" is refused, while "0" alone passes.
  if (body.empty() || (!hex && body.size() > 1 && body[0] == '0')) return bad();
  std::uint64_t magnitude = 0;
  auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), magnitude, hex ? 16 : 10);
  // result_out_of_range is kept so that it is reported below as overflow, not as bad syntax.
  if (ec != std::errc() && ec != std::errc::result_out_of_range) return bad();
  if (end != body.data() + body.size()) return bad();
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A negative value may reach one past the int64 maximum. "-9223372036854775808" has magnitude
  // 2^63 and is accepted, while the same digits without the minus overflow.
  if (ec == std::errc::result_out_of_range || magnitude > kMax + (negative ? 1 : 0)) {
    return fail(token.line, "integer overflow: \"" + std::string(text) + "\"");
  }
  // The negation is unsigned, so 0 - 2^63 wraps to 2^63 and converts to the int64 minimum without
  // signed overflow.
  value =
      negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return true;
}

// Raw texts are taken as written; quoted ones know \" \\ \n \t and \uXXXX.
bool Parser::parseString(const Token& token, std::string& value) {
  std::string_view inner = token.text.substr(1, token.text.size() - 2);
  if (token.kind == TokenKind::RawString) {
    value.assign(inner);
    return true;
  }
  value.clear();
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      value += inner[i];
      continue;
    }
    // The character after the backslash picks the escape. Escapes that append continue the loop,
    // and only u breaks out to read digits.
    const char escape = inner[++i];
    switch (escape) {
      case '"':
      case '\\':
        value += escape;
        continue;
      case 'n':
        value += '\n';
        continue;
      case 't':
        value += '\t';
        continue;
      case 'u':
        break;
      default:
        return fail(token.line, "unknown escape sequence \\" + std::string(1, escape));
    }
    unsigned code = 0;
    auto [end, ec] = std::from_chars(inner.data() + i + 1,
                                     inner.data() + std::min(i + 5, inner.size()), code, 16);
    if (ec != std::errc() || end != inner.data() + i + 5 || (code >= 0xD800 && code <= 0xDFFF)) {
      return fail(token.line, "bad \\u escape: \\u needs four hexadecimal digits, not a surrogate");
    }
    appendUtf8(value, code);
    // Skips the four digits, and the loop's ++i then moves past the last one.
    i += 4;
  }
  return true;
}

}  // namespace tmpl
