#pragma once
// The template engine: a set of named templates parsed once from files, then executed by name
// over JSON-shaped data by any number of threads at once.
//
// The language is that of the files templates/*.html: `{{define "NAME"}} … {{end}}` at the top
// level of a file names a template; inside, actions print pipelines, branch with if/else,
// iterate with range, rebind the dot with with, declare variables and call other templates.
//
// The data is a Value. A C++ record reaches the engine converted to a Value by one nlohmann
// `to_json` per record type, declared next to the struct (for instance with
// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(Survey, ID, Type, …)), which keeps the member names as
// field names: a template reads {{.Survey.Reponses.Global.Comment}} exactly as the records are
// declared. Convert once per execution (`tmpl::Value(record)`); the engine never copies it.
//
// Printing: texts as they are, true/false, integers in decimal, doubles in their shortest form
// that reads back the same (exponent form below 1e-4 and from 1e21 on; +Inf, -Inf, NaN), null as
// nothing, a list as its elements joined by blanks between "[" and "]", an object as compact JSON.
// `print` puts a blank between two operands when neither is a text, `println` between all of
// them and a line feed at the end. `index` on an object key that is absent is an error, like a
// missing field.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tmpl/mode.hpp"

namespace tmpl {

using Value = nlohmann::json;  // the data: null, bool, int64, double, text, list, object

class Set {
 public:
  // Parses every file matching `pattern` (a directory part, then a "*.html"-style glob on the file
  // names of that directory only, no subdirectories), in lexical order of the names, into one set.
  // The glob knows "*" and "?"; a name starting with "." matches only a pattern starting with ".".
  // No match: error "template: pattern matches no files: `templates/*.html`" (the pattern as
  // given). Load errors name the file (base name) and the line: "template: base.html:12: unexpected
  // {{end}}".
  static std::optional<Set> LoadGlob(const std::string& pattern, std::string& error);

  // Parses (file name, text) pairs in order into one set: for tests and fuzzing. Two defines of
  // one name (or two blocks), in one file or two, are an error naming both places; a block is
  // replaced by a define of its name wherever that stands.
  static std::optional<Set> Parse(const std::vector<std::pair<std::string, std::string>>& files,
                                  std::string& error);

  bool Has(std::string_view name) const;

  // Every template of the set with the file that defines it, in byte order of the names.
  std::vector<std::pair<std::string, std::string>> Templates() const;

  // Executes template `name` with `data` as dot, appending to `out`. Returns the error text, or
  // nothing on success. On error the caller throws `out` away. Executing a name the set lacks is an
  // error (e.g. `template: no template "base" associated with template set`), reported here.
  // Errors while executing read "template: FILE:LINE: executing "NAME" at <SOURCE>: what failed".
  std::optional<std::string> Execute(std::string_view name, const Value& data, Mode mode,
                                     std::string& out) const;

 private:
  struct Data;
  explicit Set(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  std::shared_ptr<const Data> data_;  // immutable once built, shared by copies
};

}  // namespace tmpl
