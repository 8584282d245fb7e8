#include "i18n/language.hpp"

#include <algorithm>

#include "lib/text.hpp"

namespace i18n {

namespace {

// The text cut at every `separator`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// language-range = (1*8ALPHA *("-" 1*8alphanum)) / "*"
bool isLanguageRange(std::string_view range) {
  if (range == "*") return true;
  const std::vector<std::string_view> subtags = split(range, '-');
  for (std::size_t i = 0; i < subtags.size(); ++i) {
    const std::string_view subtag = subtags[i];
    if (subtag.empty() || subtag.size() > 8) return false;
    for (char c : subtag)
      if (!lib::IsAlpha(c) && (i == 0 || !lib::IsDigit(c))) return false;
  }
  return true;
}

// qvalue = ( "0" [ "." 0*3DIGIT ] ) / ( "1" [ "." 0*3("0") ] ), in thousandths.
std::optional<int> parseQValue(std::string_view text) {
  if (text.empty() || (text[0] != '0' && text[0] != '1')) return std::nullopt;
  const bool one = text[0] == '1';
  if (text.size() == 1) return one ? 1000 : 0;
  if (text[1] != '.' || text.size() > 5) return std::nullopt;
  int thousandths = 0;
  for (std::size_t i = 2; i < 5; ++i) {
    const char c = i < text.size() ? text[i] : '0';
    if (!lib::IsDigit(c) || (one && c != '0')) return std::nullopt;
    thousandths = thousandths * 10 + (c - '0');
  }
  return one ? 1000 : thousandths;
}

struct WeightedRange {
  std::string_view range;
  int weight = 1000;
};

// One element of Accept-Language: a range and an optional weight. Anything else, or a malformed
// range or weight, leaves the element out.
std::optional<WeightedRange> parseElement(std::string_view element) {
  const std::vector<std::string_view> parts = split(element, ';');
  WeightedRange out{lib::Trim(parts[0])};
  if (!isLanguageRange(out.range) || parts.size() > 2) return std::nullopt;
  if (parts.size() == 2) {
    const std::string_view weight = lib::Trim(parts[1]);
    if (weight.size() < 2 || lib::ToLower(weight[0]) != 'q' || weight[1] != '=')
      return std::nullopt;
    std::optional<int> q = parseQValue(weight.substr(2));
    if (!q) return std::nullopt;
    out.weight = *q;
  }
  return out;
}

std::optional<std::size_t> find(std::span<const std::string> listed, std::string_view tag) {
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (lib::EqualsIgnoringCase(listed[i], tag)) return i;
  return std::nullopt;
}

}  // namespace

bool IsPrimaryLanguage(std::string_view tag) {
  return (tag.size() == 2 || tag.size() == 3) && std::all_of(tag.begin(), tag.end(), lib::IsAlpha);
}

std::optional<std::vector<std::string>> ParseLanguageList(std::string_view text,
                                                          LanguageListError& error) {
  std::vector<std::string> tags;
  for (std::string_view part : split(text, ',')) {
    const std::string_view tag = lib::Trim(part);
    const bool repeated = find(tags, tag).has_value();
    if (!IsPrimaryLanguage(tag) || repeated) {
      error = {std::string(tag), repeated};
      return std::nullopt;
    }
    tags.push_back(lib::ToLower(tag));
  }
  return tags;
}

std::size_t ChooseLanguage(std::string_view lang, std::string_view acceptLanguage,
                           std::span<const std::string> listed) {
  if (std::optional<std::size_t> chosen = find(listed, lang)) return *chosen;
  std::vector<WeightedRange> ranges;
  for (std::string_view element : split(acceptLanguage, ','))
    if (std::optional<WeightedRange> range = parseElement(element)) ranges.push_back(*range);

  std::vector<bool> excluded(listed.size(), false);
  for (const WeightedRange& r : ranges)
    if (r.weight == 0)
      if (std::optional<std::size_t> named = find(listed, r.range)) excluded[*named] = true;

  std::size_t best = 0;
  int bestWeight = 0;
  for (const WeightedRange& r : ranges) {
    const std::optional<std::size_t> target =
        r.range == "*" ? std::optional<std::size_t>(0)
                       : find(listed, r.range.substr(0, r.range.find('-')));
    if (!target || excluded[*target] || r.weight <= bestWeight) continue;
    best = *target;
    bestWeight = r.weight;
  }
  return best;
}

}  // namespace i18n
