/*
 * Renders a parsed template tree against json data into an output string. Renderer walks node
 * lists: text is appended as is, actions evaluate a pipeline and then print or bind its value, and
 * if, range and template calls recurse while counting depth. Each execute opens a frame that holds
 * the tree and a slot array for its variables, with slot 0 as $. Values travel as Held holders.
 * The first failure records a message in error_ and returns false all the way up, and Run hands
 * that message out.
 */
#include "tmpl/render.hpp"

#include <memory>
#include <span>
#include <vector>

#include "tmpl/escape.hpp"
#include "tmpl/format.hpp"
#include "tmpl/functions.hpp"
#include "tmpl/held.hpp"

namespace tmpl {
namespace {

using Json = nlohmann::json;

// Room for the operands of most calls and the variables of most templates without allocating.
constexpr std::size_t kInline = 8;

// Held values on the stack, constructed only as many as asked for.
class Buffer {
 public:
  // Sizes above kInline use the vector, which constructs and destroys its own elements. Smaller
  // sizes construct exactly size holders in the raw inline storage, and zero constructs none.
  explicit Buffer(std::size_t size) : size_(size) {
    if (size > kInline) {
      heap_.resize(size);
      data_ = heap_.data();
    } else {
      data_ = reinterpret_cast<Held*>(inline_);
      std::uninitialized_default_construct_n(data_, size);
    }
  }
  // Only inline holders are destroyed by hand, because the vector cleans up the heap case itself.
  ~Buffer() {
    if (size_ <= kInline) std::destroy_n(data_, size_);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  Held* data() { return data_; }
  std::span<Held> span() { return {data_, size_}; }

 private:
  std::size_t size_;
  Held* data_;
  // Raw bytes aligned for Held, so no holder exists here until the constructor makes one.
  alignas(Held) unsigned char inline_[kInline * sizeof(Held)];
  std::vector<Held> heap_;
};

class Renderer {
 public:
  Renderer(Mode mode, std::string& out) : mode_(mode), out_(out) {}

  std::optional<std::string> Run(const ast::Tree& tree, const Json& data) {
    // The data is borrowed as stable because the caller's json outlives the whole render. Success
    // gives no message.
    if (execute(tree, Held::Borrow(data, true))) return std::nullopt;
    return std::move(error_);
  }

 private:
  // The dot is a pointer: ranges and withs move it over the data without copying.
  struct Dot {
    const Json* value;
    // Whether a borrow of value may be kept beyond the current step. It is passed to every Borrow
    // made from the dot.
    bool stable;
  };
  struct Frame {
    const ast::Tree* tree;
    Held* slots;
  };

  // Builds "template: FILE:LINE: executing \"NAME\" at <TEXT>: message" and returns false, so the
  // caller can return the result directly.
  bool fail(const Frame& frame, const ast::Where& where, const std::string& message) {
    error_ = "template: " + std::string(frame.tree->file) + ":" + std::to_string(where.line) +
             ": executing \"" + frame.tree->name + "\" at <" + std::string(where.text) +
             ">: " + message;
    return false;
  }

  // A new frame: slot 0 ("$") and the dot are the value passed in.
  bool execute(const ast::Tree& tree, const Held& dot) {
    // Slot 0 is written below, which needs tree.slots of at least one.
    Buffer slots(static_cast<std::size_t>(tree.slots));
    slots.data()[0] = Held::Borrow(dot.get(), true);
    const Frame frame{&tree, slots.data()};
    // Within this frame the caller's value outlives every variable, so the dot is stable here.
    return walk(tree.body, frame, Dot{&dot.get(), true});
  }

  bool walk(const ast::List& list, const Frame& frame, Dot dot) {
    for (const ast::Node& node : list) {
      if (!walkNode(node, frame, dot)) return false;
    }
    return true;
  }

  bool walkNode(const ast::Node& node, const Frame& frame, Dot dot) {
    if (const auto* text = std::get_if<ast::Text>(&node.value)) {
      out_ += text->text;
      return true;
    }
    if (const auto* action = std::get_if<ast::Action>(&node.value)) {
      return runAction(*action, frame, dot);
    }
    // Only if, range and template calls count toward kMaxDepth, and text and actions return before
    // this point. A template that keeps calling itself stops here with an error.
    if (++depth_ > kMaxDepth) {
      return fail(frame, node.where,
                  "exceeded the maximum template depth (" + std::to_string(kMaxDepth) + ")");
    }
    bool ok = false;
    if (const auto* branch = std::get_if<ast::If>(&node.value)) {
      ok = runIf(*branch, frame, dot);
    } else if (const auto* range = std::get_if<ast::Range>(&node.value)) {
      ok = runRange(*range, frame, dot);
    } else {
      ok = runCall(std::get<ast::Call>(node.value), node.where, frame, dot);
    }
    // Restored after failure as well as after success.
    --depth_;
    return ok;
  }

  bool runAction(const ast::Action& action, const Frame& frame, Dot dot) {
    Held value;
    if (!pipeline(action.pipe, frame, dot, value)) return false;
    // An action that declares or assigns binds its value and prints nothing.
    if (!action.pipe.slots.empty()) {
      bind(action.pipe, 0, frame, std::move(value));
      return true;
    }
    return print(value.get(), action.pipe.where, frame);
  }

  bool runIf(const ast::If& branch, const Frame& frame, Dot dot) {
    Held value;
    if (!pipeline(branch.pipe, frame, dot, value)) return false;
    // The binding receives a copy of the holder, so value stays available as the dot of a with.
    if (!branch.pipe.slots.empty()) bind(branch.pipe, 0, frame, Held(value));
    // A false value runs otherwise with the old dot. A with replaces the dot by the tested value
    // only in then.
    if (!Truth(value.get())) return walk(branch.otherwise, frame, dot);
    if (!branch.with) return walk(branch.then, frame, dot);
    return walk(branch.then, frame, Dot{&value.get(), value.stable()});
  }

  bool runRange(const ast::Range& range, const Frame& frame, Dot dot) {
    Held collection;
    if (!pipeline(range.pipe, frame, dot, collection)) return false;
    const Json& value = collection.get();
    // Null and empty arrays or objects take the else branch. Any other scalar is an error.
    if (value.is_null() || ((value.is_array() || value.is_object()) && value.empty())) {
      return walk(range.otherwise, frame, dot);
    }
    if (!value.is_array() && !value.is_object()) {
      return fail(frame, range.pipe.where,
                  "range can't iterate over " + std::string(TypeName(value)));
    }
    const bool stable = collection.stable();
    const std::size_t variables = range.pipe.slots.size();
    auto iteration = [&](Held key, const Json& element) {
      // With two variables the key goes to the first slot. The element goes to the last one, which
      // is slot index variables - 1.
      if (variables == 2) bind(range.pipe, 0, frame, std::move(key));
      if (variables > 0) bind(range.pipe, variables - 1, frame, Held::Borrow(element, stable));
      return walk(range.body, frame, Dot{&element, stable});
    };
    if (value.is_array()) {
      std::int64_t position = 0;
      for (const Json& element : value) {
        // A key is built only when a variable will receive it. Array keys count 0, 1, 2 as int64.
        Held key = variables == 2 ? Held(position++) : Held();
        if (!iteration(std::move(key), element)) return false;
      }
      return true;
    }
    // Object members come in object_t order, which for nlohmann::json is sorted by name.
    for (const auto& [name, element] : value.get_ref<const Json::object_t&>()) {
      Held key = variables == 2 ? Held(name) : Held();
      if (!iteration(std::move(key), element)) return false;
    }
    return true;
  }

  bool runCall(const ast::Call& call, const ast::Where& where, const Frame& frame, Dot dot) {
    Held value;
    // A call without a pipeline passes an empty holder as the callee's dot.
    if (call.pipe && !pipeline(*call.pipe, frame, dot, value)) return false;
    // An unresolved target is reported only when the call actually runs, not at load.
    if (!call.target) {
      return fail(frame, where, "no template \"" + call.name + "\" associated with template set");
    }
    return execute(*call.target, value);
  }

  // Declared variables live inside the block that runs this, so they may keep any borrow; an
  // assigned one may have been declared outside of it, so it keeps only stable borrows.
  void bind(const ast::Pipeline& pipe, std::size_t which, const Frame& frame, Held value) {
    Held& slot = frame.slots[pipe.slots[which]];
    slot = pipe.assigns ? std::move(value).Keepable() : std::move(value);
  }

  bool print(const Json& value, const ast::Where& where, const Frame& frame) {
    std::string error;
    // HTML mode escapes strings and the printed form of arrays and objects. scratch_ is reused
    // across prints to hold that form before escaping.
    if (mode_ == Mode::Html) {
      if (value.is_string()) {
        AppendHtml(out_, value.get_ref<const std::string&>());
        return true;
      }
      if (value.is_array() || value.is_object()) {
        scratch_.clear();
        if (!AppendValue(scratch_, value, error)) return fail(frame, where, error);
        AppendHtml(out_, scratch_);
        return true;
      }
      // Numbers, booleans and null print nothing that needs escaping.
    }
    if (!AppendValue(out_, value, error)) return fail(frame, where, error);
    return true;
  }

  bool pipeline(const ast::Pipeline& pipe, const Frame& frame, Dot dot, Held& result) {
    // A single command writes straight into result, with no temporary holder.
    if (pipe.commands.size() == 1)
      return command(pipe.commands.front(), frame, dot, nullptr, result);
    Held value;
    for (std::size_t k = 0; k < pipe.commands.size(); ++k) {
      Held next;
      // Each later command receives the previous value through piped, and call places it as the
      // last operand.
      if (!command(pipe.commands[k], frame, dot, k > 0 ? &value : nullptr, next)) return false;
      value = std::move(next);
    }
    result = std::move(value);
    return true;
  }

  bool command(const ast::Command& command, const Frame& frame, Dot dot, Held* piped,
               Held& result) {
    // A command that is not a call holds exactly one operand, as parseCommand requires.
    if (!command.isCall) return operand(command.operands.front(), frame, dot, result);
    return call(command.function, command.operands, command.where, frame, dot, piped, result);
  }

  bool call(Builtin function, std::span<const ast::Operand> operands, const ast::Where& where,
            const Frame& frame, Dot dot, Held* piped, Held& result) {
    if (function == Builtin::And || function == Builtin::Or) {
      // And and or are handled apart because they evaluate their operands lazily.
      return andOr(function == Builtin::Or, operands, frame, dot, piped, result);
    }
    // One more holder is made when a value is piped in, so "x | f a" calls f with a and then x.
    Buffer values(operands.size() + (piped ? 1 : 0));
    std::span<Held> held = values.span();
    for (std::size_t k = 0; k < operands.size(); ++k) {
      if (!operand(operands[k], frame, dot, held[k])) return false;
    }
    if (piped) held.back() = std::move(*piped);
    std::string error;
    if (!CallBuiltin(function, held, result, error)) {
      return fail(frame, where,
                  "error calling " + std::string(InfoOf(function).name) + ": " + error);
    }
    return true;
  }

  // The operands are evaluated in order until one decides: the first false one for and, the
  // first true one for or; otherwise the value is the last operand.
  bool andOr(bool isOr, std::span<const ast::Operand> operands, const Frame& frame, Dot dot,
             Held* piped, Held& result) {
    Held value;
    for (const ast::Operand& op : operands) {
      if (!operand(op, frame, dot, value)) return false;
      if (Truth(value.get()) == isOr) {
        result = std::move(value);
        return true;
      }
    }
    // When no operand decides, a piped value becomes the result in place of the last operand. The
    // piped value itself is never tested.
    result = piped ? std::move(*piped) : std::move(value);
    return true;
  }

  bool operand(const ast::Operand& op, const Frame& frame, Dot dot, Held& result) {
    switch (op.kind) {
      case ast::OperandKind::Dot:
        // The dot is borrowed with its own stability before any fields are followed.
        return fields(Held::Borrow(*dot.value, dot.stable), op, frame, result);
      case ast::OperandKind::Variable: {
        const Held& slot = frame.slots[op.slot];
        if (op.fields.empty()) {
          result = slot;
          return true;
        }
        return fields(slot, op, frame, result);
      }
      case ast::OperandKind::Pipe: {
        Held value;
        if (!pipeline(*op.pipe, frame, dot, value)) return false;
        if (op.fields.empty()) {
          result = std::move(value);
          return true;
        }
        return fields(value, op, frame, result);
      }
      case ast::OperandKind::Literal:
        // Literals live in the tree, which outlives the render, so they are borrowed as stable.
        result = Held::Borrow(op.literal, true);
        return true;
      case ast::OperandKind::Call:
        // A function written as an operand is called with no operands.
        return call(op.function, {}, op.where, frame, dot, nullptr, result);
    }
    return false;
  }

  // Follows the operand's fields from `base`, looked up in place without building a key.
  bool fields(const Held& base, const ast::Operand& op, const Frame& frame, Held& result) {
    const Json* value = &base.get();
    for (std::string_view name : op.fields) {
      // For example, ".A.B" on {"A":{"B":1}} yields 1, while on {"A":2} it fails when reading B of
      // a number.
      if (!value->is_object()) {
        return fail(
            frame, op.where,
            "can't read field \"" + std::string(name) + "\" of " + std::string(TypeName(*value)));
      }
      const auto& members = value->get_ref<const Json::object_t&>();
      auto found = members.find(name);
      if (found == members.end()) {
        return fail(frame, op.where, "object has no field \"" + std::string(name) + "\"");
      }
      value = &found->second;
    }
    // The result is made by base.Part, so it is derived from the holder the walk started from.
    result = base.Part(*value);
    return true;
  }

  Mode mode_;
  std::string& out_;
  std::string error_;
  std::string scratch_;
  // Current count of nested if, range and call nodes, checked against kMaxDepth.
  int depth_ = 0;
};

}  // namespace

// Returns nothing on success, or the error text on failure. out keeps whatever was written before
// a failure.
std::optional<std::string> Render(const ast::Tree& tree, const nlohmann::json& data, Mode mode,
                                  std::string& out) {
  return Renderer(mode, out).Run(tree, data);
}

}  // namespace tmpl
