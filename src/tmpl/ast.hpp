#pragma once
// The syntax tree of a template set. The parser builds it once and the set links the template
// calls to their targets; afterwards it is only read, by any number of executions at once.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tmpl/builtins.hpp"

namespace tmpl::ast {

// Where a node comes from, for error messages: its text in the file and the line it starts on.
struct Where {
  std::string_view text;
  int line = 0;
};

struct Pipeline;

enum class OperandKind {
  Dot,       // ".", or ".A.B" (fields of the dot)
  Variable,  // "$x", "$", "$x.A"
  Pipe,      // "(P)", "(P).A"
  Literal,   // a text, a number, true, false, nil
  Call,      // a function named as an operand: called without operands
};

struct Operand {
  OperandKind kind = OperandKind::Dot;
  int slot = 0;                     // Variable: its slot in the template's frame
  nlohmann::json literal;           // Literal
  std::shared_ptr<Pipeline> pipe;   // Pipe
  Builtin function = Builtin::And;  // Call
  std::vector<std::string_view> fields;
  Where where;
};

// A function with its operands, or one operand alone.
struct Command {
  bool isCall = false;
  Builtin function = Builtin::And;
  std::vector<Operand> operands;
  Where where;
};

// Commands joined by "|", each command's value the last operand of the next, and the variables
// the pipeline declares or assigns.
struct Pipeline {
  std::vector<int> slots;
  bool assigns = false;  // "=": the variables were declared before
  std::vector<Command> commands;
  Where where;
};

struct Node;
using List = std::vector<Node>;
struct Tree;

struct Text {
  std::string_view text;
};
struct Action {  // prints its pipeline, unless the pipeline declares or assigns
  Pipeline pipe;
};
struct If {  // `if` and `with`
  bool with = false;
  Pipeline pipe;
  List then;
  List otherwise;
};
struct Range {
  Pipeline pipe;  // its slots receive the key or position and the element, not the value
  List body;
  List otherwise;
};
struct Call {  // `template` and the execution part of `block`
  std::string name;
  std::optional<Pipeline> pipe;
  const Tree* target = nullptr;  // set when the set is linked; null if the set lacks the name
};

struct Node {
  std::variant<Text, Action, If, Range, Call> value;
  Where where;
};

struct Tree {
  std::string name;
  std::string_view file;
  int line = 0;
  int slots = 1;  // slot 0 is "$"
  List body;
};

}  // namespace tmpl::ast
