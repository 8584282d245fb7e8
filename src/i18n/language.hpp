#pragma once
// The languages of the survey page: the list the operator configures, and the one a request is
// answered in (its "lang" query parameter, else its Accept-Language, else the default).

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace i18n {

// Whether `tag` is a primary language subtag: two or three ASCII letters, of either case.
bool IsPrimaryLanguage(std::string_view tag);

// What SURVEY_LANGUAGES holds: tags separated by commas, blanks allowed around each. Gives the
// tags in lower case and in their order, or nothing with `bad` set to the first tag that is not a
// primary language subtag (an empty one included) or that an earlier one already named, and
// `repeated` telling which of the two.
struct LanguageListError {
  std::string bad;
  bool repeated = false;
};
std::optional<std::vector<std::string>> ParseLanguageList(std::string_view text,
                                                          LanguageListError& error);

// The position in `listed` (lower-case tags, the default first, never empty) of the language to
// answer in. `lang` (the query parameter, empty when absent) wins when it names a listed language,
// whatever its case. Else the listed language that `acceptLanguage` weighs most (RFC 9110 q-values;
// a range counts for the listed language that is its primary subtag, "*" for the default; a range
// that names a listed language alone with q=0 excludes it; among equal weights the range written
// first wins). Else the default: 0.
std::size_t ChooseLanguage(std::string_view lang, std::string_view acceptLanguage,
                           std::span<const std::string> listed);

}  // namespace i18n
