#pragma once
// The functions a template may call, by name, with the number of operands each accepts. The
// parser resolves names here once, so an unknown name or a wrong count fails at load.

#include <optional>
#include <string_view>

namespace tmpl {

enum class Builtin {
  And,
  Or,
  Not,
  Len,
  Index,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Print,
  Println,
  Printf,
  Html,
  Urlquery,
  Js,
  Markdown,
};

struct BuiltinInfo {
  std::string_view name;
  Builtin id = Builtin::And;
  int minArgs = 0;
  int maxArgs = -1;  // -1: no upper bound
};

std::optional<BuiltinInfo> FindBuiltin(std::string_view name);
const BuiltinInfo& InfoOf(Builtin id);

}  // namespace tmpl
