#pragma once
// The languages of the survey page (SURVEY_LANGUAGES): their tags, the page templates of each and
// the service's own texts in each. Set once at start, read-only afterwards, from any thread.

#include <cstddef>
#include <string>
#include <vector>

#include "i18n/texts.hpp"
#include "tmpl/template.hpp"

namespace i18n {

// The listed languages in lower case, the default first: "fr" alone unless told otherwise.
extern std::vector<std::string> surveyLanguages;

// The page templates of surveyLanguages[language]: the default set `defaults` (the service's
// templates/*.html) for the default language, the set of templates/<tag>/*.html for each other one.
const tmpl::Set& PageTemplates(const tmpl::Set& defaults, std::size_t language);

// The service's own texts in surveyLanguages[language].
const i18n::ServiceTexts& ServiceTextsOf(std::size_t language);

// Takes `tags` (well-formed, distinct, the default first) as the listed languages: loads the page
// templates of each but the default from `dir`/<tag>/*.html and checks that each such set defines
// every template of the default set `defaults` but the Teams messages (with what their files
// define) and the service's own texts. The texts of a language are its set's "service-busy" and
// "service-not-found" templates when it defines them, else the built-in ones of its tag, else the
// default language's. False with the template error when a set is missing, unreadable, invalid or
// incomplete; nothing is changed then.
bool SetLanguages(std::vector<std::string> tags, const tmpl::Set& defaults, const std::string& dir,
                  std::string& error);

}  // namespace i18n
