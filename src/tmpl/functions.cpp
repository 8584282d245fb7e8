#include "tmpl/functions.hpp"

#include <cstdint>

#include "tmpl/compare.hpp"
#include "tmpl/escape.hpp"
#include "tmpl/format.hpp"
#include "tmpl/printf.hpp"

namespace tmpl {
namespace {

bool length(const nlohmann::json& value, Held& result, std::string& error) {
  if (value.is_string()) {
    result = Held(static_cast<std::int64_t>(value.get_ref<const std::string&>().size()));
  } else if (value.is_array() || value.is_object()) {
    result = Held(static_cast<std::int64_t>(value.size()));
  } else {
    error = "len of " + std::string(TypeName(value));
    return false;
  }
  return true;
}

// One step of index: `item` becomes its element at `key`.
bool indexStep(Held& item, const nlohmann::json& key, std::string& error) {
  const nlohmann::json& value = item.get();
  if (value.is_array()) {
    if (!key.is_number_integer()) {
      error = "can't index a list with " + std::string(TypeName(key));
      return false;
    }
    const bool negative =
        key.is_number_integer() && !key.is_number_unsigned() && key.get<std::int64_t>() < 0;
    if (negative || key.get<std::uint64_t>() >= value.size()) {
      std::string text;
      AppendValue(text, key, error);
      error = "index " + text + " out of range (length " + std::to_string(value.size()) + ")";
      return false;
    }
    item = item.Part(value[key.get<std::size_t>()]);
    return true;
  }
  if (value.is_object()) {
    if (!key.is_string()) {
      error = "can't index an object with " + std::string(TypeName(key));
      return false;
    }
    const auto& members = value.get_ref<const nlohmann::json::object_t&>();
    auto found = members.find(key.get_ref<const std::string&>());
    if (found == members.end()) {
      error = "object has no key \"" + key.get_ref<const std::string&>() + "\"";
      return false;
    }
    item = item.Part(found->second);
    return true;
  }
  error = "can't index " + std::string(TypeName(value));
  return false;
}

bool index(std::span<Held> operands, Held& result, std::string& error) {
  Held item = std::move(operands[0]);
  for (std::size_t k = 1; k < operands.size(); ++k) {
    if (!indexStep(item, operands[k].get(), error)) return false;
  }
  result = std::move(item);
  return true;
}

bool equalAny(std::span<Held> operands, Held& result, std::string& error) {
  for (std::size_t k = 1; k < operands.size(); ++k) {
    std::optional<bool> equal = Equal(operands[0].get(), operands[k].get(), error);
    if (!equal) return false;
    if (*equal) {
      result = Held::Bool(true);
      return true;
    }
  }
  result = Held::Bool(false);
  return true;
}

bool order(Builtin function, std::span<Held> operands, Held& result, std::string& error) {
  std::optional<Order> order = Compare(operands[0].get(), operands[1].get(), error);
  if (!order) return false;
  bool truth = false;
  switch (function) {
    case Builtin::Lt:
      truth = *order == Order::Less;
      break;
    case Builtin::Le:
      truth = *order == Order::Less || *order == Order::Equal;
      break;
    case Builtin::Gt:
      truth = *order == Order::Greater;
      break;
    default:
      truth = *order == Order::Greater || *order == Order::Equal;
      break;
  }
  result = Held::Bool(truth);
  return true;
}

// print puts a blank between two operands when neither is a text; println between all of them,
// and a line feed at the end.
bool printed(std::span<Held> operands, bool asLine, std::string& out, std::string& error) {
  for (std::size_t k = 0; k < operands.size(); ++k) {
    const nlohmann::json& value = operands[k].get();
    if (k > 0 && (asLine || (!value.is_string() && !operands[k - 1].get().is_string()))) {
      out += ' ';
    }
    if (!AppendValue(out, value, error)) return false;
  }
  if (asLine) out += '\n';
  return true;
}

bool text(Builtin function, std::span<Held> operands, Held& result, std::string& error) {
  std::string out;
  if (function == Builtin::Printf) {
    const nlohmann::json& format = operands[0].get();
    if (!format.is_string()) {
      error = "format must be a text, not " + std::string(TypeName(format));
      return false;
    }
    if (!AppendPrintf(out, format.get_ref<const std::string&>(), operands.subspan(1), error)) {
      return false;
    }
  } else if (function == Builtin::Print || function == Builtin::Println) {
    if (!printed(operands, function == Builtin::Println, out, error)) return false;
  } else {
    std::string plain;
    if (!printed(operands, false, plain, error)) return false;
    if (function == Builtin::Html) AppendHtml(out, plain);
    if (function == Builtin::Js) AppendJs(out, plain);
    if (function == Builtin::Urlquery) AppendUrlQuery(out, plain);
    if (function == Builtin::Markdown) AppendMarkdown(out, plain);
  }
  result = Held(std::move(out));
  return true;
}

}  // namespace

bool CallBuiltin(Builtin function, std::span<Held> operands, Held& result, std::string& error) {
  switch (function) {
    case Builtin::Not:
      result = Held::Bool(!Truth(operands[0].get()));
      return true;
    case Builtin::Len:
      return length(operands[0].get(), result, error);
    case Builtin::Index:
      return index(operands, result, error);
    case Builtin::Eq:
      return equalAny(operands, result, error);
    case Builtin::Ne: {
      std::optional<bool> equal = Equal(operands[0].get(), operands[1].get(), error);
      if (!equal) return false;
      result = Held::Bool(!*equal);
      return true;
    }
    case Builtin::Lt:
    case Builtin::Le:
    case Builtin::Gt:
    case Builtin::Ge:
      return order(function, operands, result, error);
    case Builtin::And:
    case Builtin::Or:
      error = "and/or are evaluated by the renderer";
      return false;
    default:
      return text(function, operands, result, error);
  }
}

}  // namespace tmpl
