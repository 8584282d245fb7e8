// Form decoding on arbitrary requests. The input is "content type\nraw query\nbody" (a missing
// line feed leaves the later parts empty). Decoding never fails and keeps to linear time (the
// run's -timeout watches that); the query is read the same whatever the content type; and the
// joined form is exactly the body's fields and the query's in the documented order: a
// URL-encoded body's values before the query's, a multipart body's after them, any other body
// ignored.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/form.hpp"

namespace {

void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

std::string_view takeLine(std::string_view& rest) {
  const std::size_t feed = rest.find('\n');
  std::string_view line = rest.substr(0, feed);
  rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
  return line;
}

enum class BodyKind { Ignored, UrlEncoded, Multipart };

BodyKind kindOf(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lower(type);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  if (lower == "application/x-www-form-urlencoded") return BodyKind::UrlEncoded;
  if (lower == "multipart/form-data") return BodyKind::Multipart;
  return BodyKind::Ignored;
}

// Names to look the forms up by. Any name will do for the checks; these are the ones likely to
// be present: the page's fields, and every raw text before a "=" or after a name=" in the input.
std::set<std::string> probeNames(std::string_view input) {
  std::set<std::string> names = {"",
                                 "a",
                                 "b",
                                 "comment",
                                 "satisfaction",
                                 "recommand",
                                 "notation",
                                 "conformite-echanges",
                                 "delais-livraison",
                                 "ponctualite-interlocuteur",
                                 "qualite-echanges",
                                 "utilisation-produits"};
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '&' || input[i] == '\n' || input[i] == '?') {
      std::string_view pair = input.substr(start, i - start);
      names.emplace(pair.substr(0, pair.find('=')));
      start = i + 1;
    }
  }
  for (std::size_t at = input.find("name=\""); at != std::string_view::npos;
       at = input.find("name=\"", at + 1)) {
    std::string_view rest = input.substr(at + 6);
    names.emplace(rest.substr(0, rest.find('"')));
  }
  return names;
}

std::vector<std::string> joined(std::span<const std::string> first,
                                std::span<const std::string> second) {
  std::vector<std::string> all(first.begin(), first.end());
  all.insert(all.end(), second.begin(), second.end());
  return all;
}

bool same(std::span<const std::string> a, const std::vector<std::string>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void checkConsistent(const http::Form& form, const std::string& name) {
  const std::span<const std::string> values = form.Values(name);
  check(form.Has(name) == !values.empty(), "Has disagrees with Values");
  check(form.Value(name) == (values.empty() ? std::string_view() : std::string_view(values[0])),
        "Value is not the first of Values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view rest = input;
  const std::string_view contentType = takeLine(rest);
  const std::string_view query = takeLine(rest);
  const std::string_view body = rest;

  const http::Form form = http::ParseForm(contentType, body, query);
  const http::Form bodyOnly = http::ParseForm(contentType, body, "");
  const http::Form queryOnly = http::ParseForm(contentType, "", query);
  const http::Form plainQuery = http::ParseForm("", body, query);

  const BodyKind kind = kindOf(contentType);
  if (kind == BodyKind::Ignored) check(bodyOnly.Size() == 0, "a body of another type gave fields");
  check(form.Size() >= bodyOnly.Size() && form.Size() >= queryOnly.Size() &&
            form.Size() <= bodyOnly.Size() + queryOnly.Size(),
        "the joined form has names from neither part");
  check(plainQuery.Size() == queryOnly.Size(), "the query depends on the content type");

  for (const std::string& name : probeNames(input)) {
    checkConsistent(form, name);
    const std::span<const std::string> fromQuery = queryOnly.Values(name);
    check(same(plainQuery.Values(name), {fromQuery.begin(), fromQuery.end()}),
          "the query depends on the content type");
    std::vector<std::string> expected;
    switch (kind) {
      case BodyKind::UrlEncoded:
        expected = joined(bodyOnly.Values(name), fromQuery);
        break;
      case BodyKind::Multipart:
        expected = joined(fromQuery, bodyOnly.Values(name));
        break;
      case BodyKind::Ignored:
        expected = joined(fromQuery, {});
        break;
    }
    check(same(form.Values(name), expected), "the joined values are not body and query in order");
  }
  return 0;
}
