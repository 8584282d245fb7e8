#include "i18n/language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ChooseLanguage, LangParameterThenAcceptLanguageThenDefault) {
  const std::vector<std::string> listed = {"fr", "en", "nl"};
  struct Case {
    std::string_view lang;
    std::string_view accept;
    std::string_view chosen;
  };
  const Case cases[] = {
      // Nothing asked: the default.
      {"", "", "fr"},
      {"", "   ", "fr"},
      // The parameter names a listed language, whatever its case, and wins.
      {"en", "nl", "en"},
      {"EN", "fr", "en"},
      {"nl", "", "nl"},
      // A parameter that names no listed language is left aside.
      {"de", "en", "en"},
      {"en-GB", "nl", "nl"},
      {"e", "", "fr"},
      // Exact tags, prefixes, case.
      {"", "en", "en"},
      {"", "EN-us", "en"},
      {"", "nl-BE,fr;q=0.5", "nl"},
      {"", "zh-Hant-TW", "fr"},
      // q-values: the highest weight wins wherever it stands; equal weights go to the first.
      {"", "fr;q=0.4, en;q=0.9", "en"},
      {"", "de, en;q=0.8, fr;q=0.7", "en"},
      {"", "en-US,en;q=0.9,fr;q=0.8", "en"},
      {"", "nl;q=0.5, en;q=0.5", "nl"},
      {"", "en;q=0.5,nl;q=0.5", "en"},
      {"", "en;q=0.001", "en"},
      {"", "en;Q=1.000, fr;q=0.9", "en"},
      {"", "en ; q=0.3 , nl ;q=0.2", "en"},
      // q=0 excludes the language it names, even through a prefix elsewhere.
      {"", "en;q=0", "fr"},
      {"", "en;q=0, en-GB;q=0.9, nl;q=0.1", "nl"},
      {"", "en-GB;q=0, en;q=0.5", "en"},
      {"", "nl;q=0.000, *;q=0.1", "fr"},
      // "*" stands for the default language.
      {"", "*", "fr"},
      {"", "de, *;q=0.5, en;q=0.4", "fr"},
      {"", "fr;q=0, *, en;q=0.2", "en"},
      // Unknown tags and malformed elements count for nothing.
      {"", "de, es", "fr"},
      {"", "en;q=2, nl", "nl"},
      {"", "en;q=0.5000, nl;q=0.1", "nl"},
      {"", "en;q=1.5, nl;q=0.1", "nl"},
      {"", "en;q=, nl;q=0.1", "nl"},
      {"", "en;level=1, nl;q=0.1", "nl"},
      {"", "en;q=0.5;q=0.6, nl;q=0.1", "nl"},
      {"", "e_n, 1en, en-, abcdefghi, nl;q=0.1", "nl"},
      {"", ",,en,,", "en"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listed[i18n::ChooseLanguage(c.lang, c.accept, listed)], c.chosen)
        << "lang=" << c.lang << " Accept-Language: " << c.accept;
  }
}

TEST(ChooseLanguage, OneListedLanguageIsAlwaysChosen) {
  const std::vector<std::string> listed = {"fr"};
  EXPECT_EQ(i18n::ChooseLanguage("en", "en, de;q=0.5", listed), 0u);
}

TEST(ParseLanguageList, LowerCaseTagsInOrderOrTheFirstBadOne) {
  struct Case {
    std::string_view text;
    std::vector<std::string> tags;  // empty: refused
    std::string bad;
    bool repeated = false;
  };
  const Case cases[] = {
      {"fr", {"fr"}, ""},
      {"fr,en,nl", {"fr", "en", "nl"}, ""},
      {" EN , Fr ,deu", {"en", "fr", "deu"}, ""},
      {"fr,f", {}, "f"},
      {"fr,engl", {}, "engl"},
      {"fr,en-GB", {}, "en-GB"},
      {"fr,e1", {}, "e1"},
      {"fr,,en", {}, ""},
      {"fr,", {}, ""},
      {"fr,é", {}, "é"},
      {"fr,en,EN", {}, "EN", true},
      {"fr, fr", {}, "fr", true},
  };
  for (const Case& c : cases) {
    i18n::LanguageListError error;
    std::optional<std::vector<std::string>> tags = i18n::ParseLanguageList(c.text, error);
    if (c.tags.empty()) {
      EXPECT_FALSE(tags) << c.text;
      EXPECT_EQ(error.bad, c.bad) << c.text;
      EXPECT_EQ(error.repeated, c.repeated) << c.text;
    } else {
      ASSERT_TRUE(tags) << c.text;
      EXPECT_EQ(*tags, c.tags) << c.text;
    }
  }
}

}  // namespace
