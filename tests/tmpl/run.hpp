#pragma once
// Runs one template written inline: `body` becomes the template "t" of a file "t.html", which
// `more` (other defines) follows, so that a body on one line reports errors at line 1.

#include <string>
#include <string_view>

#include "tmpl/template.hpp"

namespace tmpltest {

struct Outcome {
  bool ok = false;
  std::string text;  // the output, or the load or execution error
};

inline Outcome RunTemplate(std::string_view body, const tmpl::Value& data, tmpl::Mode mode,
                           std::string_view more = "") {
  std::string error;
  const std::string file = "{{define \"t\"}}" + std::string(body) + "{{end}}" + std::string(more);
  std::optional<tmpl::Set> set = tmpl::Set::Parse({{"t.html", file}}, error);
  if (!set) return {false, error};
  std::string out;
  if (std::optional<std::string> failure = set->Execute("t", data, mode, out)) {
    return {false, *failure};
  }
  return {true, out};
}

inline tmpl::Value Data(std::string_view json) {
  return json.empty() ? tmpl::Value() : tmpl::Value::parse(json);
}

}  // namespace tmpltest
