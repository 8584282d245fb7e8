#pragma once
// Parses the text of one template file into the templates that it defines.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/ast.hpp"

namespace tmpl {

struct Definition {
  std::unique_ptr<ast::Tree> tree;
  bool block = false;  // a default from `block`, which a `define` of the same name replaces
};

// Appends the templates that `text` defines to `definitions`. Returns false with `error` set to
// "template: FILE:LINE: message" at the first fault. The trees keep views into `file` and
// `text`, which must outlive them.
bool ParseFile(std::string_view file, std::string_view text, std::vector<Definition>& definitions,
               std::string& error);

}  // namespace tmpl
