#include "tmpl/builtins.hpp"

#include <array>

namespace tmpl {
namespace {

// In the order of the enumeration, so that InfoOf can index it.
constexpr std::array<BuiltinInfo, 18> kBuiltins = {{
    {"and", Builtin::And, 1, -1},
    {"or", Builtin::Or, 1, -1},
    {"not", Builtin::Not, 1, 1},
    {"len", Builtin::Len, 1, 1},
    {"index", Builtin::Index, 1, -1},
    {"eq", Builtin::Eq, 2, -1},
    {"ne", Builtin::Ne, 2, 2},
    {"lt", Builtin::Lt, 2, 2},
    {"le", Builtin::Le, 2, 2},
    {"gt", Builtin::Gt, 2, 2},
    {"ge", Builtin::Ge, 2, 2},
    {"print", Builtin::Print, 0, -1},
    {"println", Builtin::Println, 0, -1},
    {"printf", Builtin::Printf, 1, -1},
    {"html", Builtin::Html, 0, -1},
    {"urlquery", Builtin::Urlquery, 0, -1},
    {"js", Builtin::Js, 0, -1},
    {"markdown", Builtin::Markdown, 0, -1},
}};

}  // namespace

std::optional<BuiltinInfo> FindBuiltin(std::string_view name) {
  for (const BuiltinInfo& info : kBuiltins) {
    if (info.name == name) return info;
  }
  return std::nullopt;
}

const BuiltinInfo& InfoOf(Builtin id) {
  return kBuiltins[static_cast<std::size_t>(id)];
}

}  // namespace tmpl
