// Template loading and execution on arbitrary text, one file. A set that loads executes every
// template it defines, in both modes, over fixed data whose texts hold markup, without crashing;
// and in HTML mode a template whose own text has no "<" never writes one: whatever an action
// prints is escaped.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tmpl/mode.hpp"
#include "tmpl/template.hpp"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

const tmpl::Value& data() {
  static const tmpl::Value value = tmpl::Value::parse(R"({
    "A": "<b>x</b> & 'y' \"z\"",
    "B": true,
    "N": 7,
    "F": 2.5,
    "Z": null,
    "L": ["<i>", 1, false],
    "O": {"K": "<script>", "M": {"T": "a<b"}, "E": []},
    "Survey": {"ID": "<id>", "Reponses": {"Global": {"Comment": "</textarea><p>", "Satisfy": true},
               "Requete": {"Notation": 3.5}}}
  })");
  return value;
}

// How many times the text names a construct that repeats or calls: output may grow as a power
// of it. The templates are the service's own files, so a text that only asks for a huge output
// is of no interest here and is skipped.
std::size_t repetitions(std::string_view text) {
  std::size_t count = 0;
  for (std::string_view word : {"range", "template", "block"})
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1))
      ++count;
  return count;
}

// The names the text may define: every quoted or raw text right after "define" or "block". A
// guess is harmless: only the names the set has are executed.
std::set<std::string> definedNames(std::string_view text) {
  std::set<std::string> names;
  for (std::string_view keyword : {"define", "block"}) {
    for (std::size_t at = text.find(keyword); at != std::string_view::npos;
         at = text.find(keyword, at + 1)) {
      std::size_t open = text.find_first_not_of(" \t\r\n", at + keyword.size());
      if (open == std::string_view::npos || (text[open] != '"' && text[open] != '`')) continue;
      const std::size_t close = text.find(text[open], open + 1);
      if (close == std::string_view::npos) continue;
      names.emplace(text.substr(open + 1, close - open - 1));
    }
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);
  if (repetitions(text) > 6) return -1;  // not added to the corpus
  std::string error;
  const std::optional<tmpl::Set> set = tmpl::Set::Parse({{"f.html", text}}, error);
  if (!set) {
    check(error.starts_with("template: f.html:"), "a load error that does not name the file");
    return 0;
  }
  const bool markupInText = text.find('<') != std::string::npos;
  for (const std::string& name : definedNames(text)) {
    if (!set->Has(name)) continue;
    std::string plain;
    (void)set->Execute(name, data(), tmpl::Mode::Plain, plain);
    std::string html;
    const std::optional<std::string> failed = set->Execute(name, data(), tmpl::Mode::Html, html);
    if (!failed && !markupInText)
      check(html.find('<') == std::string::npos, "HTML mode wrote a \"<\" the text did not have");
  }
  // The text may define any name, this one included.
  constexpr const char* kMissing = "no such name";
  std::string out;
  if (!set->Has(kMissing))
    check(set->Execute(kMissing, data(), tmpl::Mode::Html, out).has_value(),
          "executing a name the set lacks succeeded");
  return 0;
}
