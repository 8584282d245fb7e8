// SURVEY_LANGUAGES in the real service: the start refused on a bad list or an incomplete language
// set, and the page answered in the language asked for.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/http_client.hpp"
#include "support/service.hpp"

namespace servicetest {
namespace {

namespace fs = std::filesystem;

// Fixture whose tests share the suite's sandbox; withLanguages gives the sandbox environment with
// SURVEY_LANGUAGES as its only change.
class LanguagesTest : public SandboxSuite {
 protected:
  static Env withLanguages(const std::string& languages) {
    Env env = SandboxEnv(*sandbox_);
    env["SURVEY_LANGUAGES"] = languages;
    return env;
  }
};

// Gives tail when text ends with it and the whole text otherwise, so an EXPECT_EQ against tail
// prints the full error output on a mismatch. For text "ab\nc\n", tail "c\n" gives "c\n" and tail
// "x\n" gives "ab\nc\n".
std::string endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
                 text.compare(text.size() - tail.size(), tail.size(), tail) == 0
             ? tail
             : text;
}

TEST_F(LanguagesTest, ABadListEndsTheStartWithItsLine) {
  const std::string malformed =
      "La variable d'environnement 'SURVEY_LANGUAGES' n'accepte que des codes de langue de 2 ou 3 "
      "lettres séparés par des virgules, et '{}' n'en est pas un, consultez le fichier "
      "'env.example'\n";
  const std::string repeated =
      "La variable d'environnement 'SURVEY_LANGUAGES' cite deux fois la langue '{}', consultez le "
      "fichier 'env.example'\n";
  struct Case {
    std::string value, line, tag;
  };
  // The tag replaces "{}" in the expected line. "fr,,en" names the empty code, so the line reads
  // "et '' n'en est pas un". The repeats show that codes are compared regardless of case and
  // spaces: the repeat is named as written in its second place ("en", "FR").
  const Case cases[] = {
      {"fr,e", malformed, "e"},     {"fr,en-GB", malformed, "en-GB"},
      {"fr,,en", malformed, ""},    {"fr,english", malformed, "english"},
      {"fr,EN,en", repeated, "en"}, {"fr, FR", repeated, "FR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    WorkDir dir;
    auto service = StartService(dir, withLanguages(c.value));
    EXPECT_EQ(service->WaitFor(kExitWait), 1);
    std::string line = c.line;
    // Each of the two message patterns holds exactly one "{}", so find never returns npos here.
    line.replace(line.find("{}"), 2, c.tag);
    EXPECT_EQ(endsWith(service->Stderr(), line), line);
  }
  // No case reached the Salesforce login: a bad list ends the start before it.
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(LanguagesTest, AnIncompleteLanguageSetIsATemplateError) {
  const std::string prefix = "Impossible de charger les modèles de page : ";
  struct Case {
    std::string name, languages;
    std::function<void(const WorkDir&)> spoil;
    std::string error;
  };
  // Each spoil acts on a fresh WorkDir before the start. "no folder" changes nothing and relies on
  // nl having no templates folder. The other two remove a page template or break the syntax of the
  // English base template.
  const Case cases[] = {
      {"no folder", "fr,nl", [](const WorkDir&) {},
       "template: pattern matches no files: `templates/nl/*.html`"},
      {"a page template missing", "fr,en",
       [](const WorkDir& d) { fs::remove(d.Path() + "/templates/en/survey-summary.html"); },
       "template: templates/en/: no template \"survey-answers\", which the default set defines in "
       "survey-summary.html"},
      {"a parse error", "fr,en",
       [](const WorkDir& d) { d.Write("templates/en/base.html", "{{define \"base\"}}{{end"); },
       "template: en/base.html:1: unclosed action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkDir dir;
    c.spoil(dir);
    auto service = StartService(dir, withLanguages(c.languages));
    // Template errors end with status 2, while the refused settings in the other tests end with 1.
    EXPECT_EQ(service->WaitFor(kExitWait), 2);
    EXPECT_EQ(endsWith(service->Stderr(), prefix + c.error + "\n"), prefix + c.error + "\n");
  }
  EXPECT_EQ(sandbox_->Counters()["logins"], 0);
}

TEST_F(LanguagesTest, ThePageInTheLanguageAskedFor) {
  WorkDir dir;
  auto service = StartService(dir, withLanguages("fr,en"));
  ASSERT_TRUE(WaitStarted(*service));
  struct Case {
    std::string target, accept, tag, html;
  };
  // "en-US" is served by its primary tag en. In "de, fr;q=0.5", de is not offered, so fr is
  // chosen. ?lang=en wins over the header. With no header, the page is fr, the first language of
  // the list.
  const Case cases[] = {
      {"/a0W5E000000Cmd1/good", "en-US,en;q=0.9", "en", "<html lang=\"en\">"},
      {"/a0W5E000000Cmd1/good", "de, fr;q=0.5", "fr", "<html lang=\"fr\">"},
      {"/a0W5E000000Cmd1/good?lang=en", "fr", "en", "<html lang=\"en\">"},
      {"/a0W5E000000Cmd1/good", "", "fr", "<html lang=\"fr\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.accept);
    testsupport::Headers headers;
    if (!c.accept.empty()) headers.emplace_back("Accept-Language", c.accept);
    testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + c.target, headers);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_EQ(page.Header("Content-Language"), c.tag);
    // Vary is sent because the same URL answers differently according to Accept-Language.
    EXPECT_EQ(page.Header("Vary"), "Accept-Language");
    EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page.body.find(c.html), std::string::npos);
  }
}

// Without SURVEY_LANGUAGES, both ?lang and Accept-Language are ignored. The page stays French and
// carries no Content-Language or Vary header.
TEST_F(LanguagesTest, WithoutTheSettingNothingIsAdded) {
  WorkDir dir;
  auto service = StartService(dir, SandboxEnv(*sandbox_));
  ASSERT_TRUE(WaitStarted(*service));
  testsupport::HttpResult page = testsupport::Fetch("GET", kLocal + "/a0W5E000000Cmd1/good?lang=en",
                                                    {{"Accept-Language", "en"}});
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_FALSE(page.Has("Content-Language"));
  EXPECT_FALSE(page.Has("Vary"));
  EXPECT_NE(page.body.find("<html lang=\"fr\">"), std::string::npos);
  EXPECT_NE(page.body.find("action=\"/a0W5E000000Cmd1\""), std::string::npos);
}

}  // namespace
}  // namespace servicetest
