// The survey page in several languages: which one a request gets, the headers that say so, the
// shipped French and English pages, the service's own texts, and the language sets checked at
// start.

#include <gtest/gtest.h>

#include <filesystem>

#include "asio/run.hpp"
#include "fixture.hpp"
#include "i18n/languages.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

const std::string kTemplates = std::string(SURVEY_SOURCE_DIR) + "/templates";

// The handlers with the repository's templates and the languages fr and en.
class LanguagesTest : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    std::string error;
    tpl = tmpl::Set::LoadGlob(kTemplates + "/*.html", error);
    ASSERT_TRUE(tpl) << error;
    ASSERT_TRUE(i18n::SetLanguages({"fr", "en"}, *tpl, kTemplates, error)) << error;
  }
  void TearDown() override {
    std::string error;
    EXPECT_TRUE(i18n::SetLanguages({"fr"}, *tpl, kTemplates, error)) << error;
  }

  http::StringResponse SendWith(std::string method, std::string target,
                                std::string_view acceptLanguage, std::string body = "") {
    http::Request request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    if (!acceptLanguage.empty())
      request.set(http::beast_http::field::accept_language, acceptLanguage);
    if (!body.empty()) request.set(http::beast_http::field::content_type, kForm);
    request.body() = std::move(body);
    request.prepare_payload();
    return std::get<http::StringResponse>(asiorun::RunToEnd(router_.Dispatch(request)));
  }
};

bool contains(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

void expectLanguageHeaders(const http::StringResponse& res, std::string_view tag) {
  EXPECT_EQ(res[http::beast_http::field::content_language], tag);
  EXPECT_EQ(res[http::beast_http::field::vary], "Accept-Language");
}

// The text of a message the webhook got.
std::string textOf(const nlohmann::json& message) {
  return nlohmann::json::parse(message["body"].get<std::string>())["text"].get<std::string>();
}

// What a post leaves on the record, but the record's own id and name.
nlohmann::json answersOf(nlohmann::json record) {
  record.erase("Id");
  record.erase("Name");
  return record;
}

TEST_F(LanguagesTest, PageAndPostInEachLanguageWriteTheSameRecord) {
  struct Language {
    std::string accept, tag, htmlLang, formText, thanks;
  };
  const Language languages[] = {
      {"fr-FR,fr;q=0.9", "fr", "<html lang=\"fr\">", "Envoyer mes réponses",
       "Merci pour vos réponses"},
      {"en-GB,en;q=0.9,fr;q=0.5", "en", "<html lang=\"en\">", "Send my answers",
       "Thank you for your answers"},
  };
  struct Kind {
    std::string type, body;
    nlohmann::json fields;
  };
  const Kind kinds[] = {
      {"Commande",
       "satisfaction=bad&comment=D%C3%A9lai+trop+long&recommand=on"
       "&conformite-echanges=Tr%C3%A8s+satisfait&delais-livraison=Pas+satisfait"
       "&ponctualite-interlocuteur=Neutre&qualite-echanges=Plut%C3%B4t+satisfait"
       "&utilisation-produits=Pas+du+tout+satisfait",
       {{"Type_de_survey__c", "Commande"},
        {"Commande__c", "801000000000001"},
        {"Objet_de_la_commande__c", "Commande 42"},
        {"Prenom_du_proprietaire_commande__c", "Anne"},
        {"Requete__c", nullptr},
        {"Objet_de_la_requete__c", nullptr},
        {"Prenom_du_proprietaire_requete__c", nullptr}}},
      {"Requête", "satisfaction=good&notation=8&comment=Parfait", nullptr},
  };
  for (const Kind& kind : kinds) {
    std::vector<nlohmann::json> records;
    for (const Language& language : languages) {
      SCOPED_TRACE(kind.type + " in " + language.tag);
      const std::string id = "a0X00000000030" + std::to_string(records.size());
      PutSurvey(id, kind.fields);
      http::StringResponse page = SendWith("GET", "/" + id + "/bad", language.accept);
      ASSERT_EQ(page.result_int(), 200) << page.body();
      expectLanguageHeaders(page, language.tag);
      EXPECT_TRUE(contains(page.body(), language.htmlLang)) << page.body();
      EXPECT_TRUE(contains(page.body(), language.formText));
      // The form posts the stored words, whatever the labels say.
      if (kind.type == "Commande") {
        EXPECT_TRUE(contains(page.body(), "value=\"Très satisfait\"")) << page.body();
      }
      EXPECT_TRUE(contains(page.body(), "action=\"/" + id + "\""));

      http::StringResponse thanks = SendWith("POST", "/" + id, language.accept, kind.body);
      ASSERT_EQ(thanks.result_int(), 200);
      expectLanguageHeaders(thanks, language.tag);
      EXPECT_TRUE(contains(thanks.body(), language.thanks)) << thanks.body();
      records.push_back(answersOf(Record(id)));

      // The channel is told which language the customer answered in.
      const nlohmann::json messages = sandbox_->Messages();
      ASSERT_EQ(messages.size(), records.size());
      EXPECT_TRUE(contains(textOf(messages.back()), "<br>\n<b>Langue :</b> " + language.tag))
          << textOf(messages.back());
    }
    EXPECT_EQ(records[0]["Statut__c"], "Fermé");
    EXPECT_EQ(records[0], records[1]);
    sandbox_->Reset();
  }
}

TEST_F(LanguagesTest, TheLangParameterWinsAndThePageKeepsIt) {
  const std::string id = "a0X000000000310";
  PutSurvey(id, nullptr);
  http::StringResponse page = SendWith("GET", "/" + id + "/good?lang=EN", "fr");
  ASSERT_EQ(page.result_int(), 200);
  expectLanguageHeaders(page, "en");
  EXPECT_TRUE(contains(page.body(), "action=\"/" + id + "?lang=en\"")) << page.body();

  http::StringResponse thanks = SendWith("POST", "/" + id + "?lang=en", "fr", "notation=7");
  expectLanguageHeaders(thanks, "en");
  EXPECT_TRUE(contains(thanks.body(), "Thank you for your answers"));
  EXPECT_EQ(Record(id)["Notation__c"], 7);

  // A "lang" that names no listed language is not carried.
  PutSurvey(id, nullptr);
  page = SendWith("GET", "/" + id + "?lang=de", "en");
  expectLanguageHeaders(page, "en");
  EXPECT_TRUE(contains(page.body(), "action=\"/" + id + "\"")) << page.body();
}

TEST_F(LanguagesTest, ThePageDataNamesTheLanguages) {
  const std::string probe = R"({{define "base"}}{{.Language}} {{.Languages}} {{.Query}}{{end}})";
  testsupport::TempDir dir("languages");
  std::filesystem::create_directory(dir.File("fr"));
  dir.Write("fr/probe.html", probe);
  std::string error;
  tpl = tmpl::Set::Parse({{"probe.html", probe}}, error);
  ASSERT_TRUE(tpl) << error;
  ASSERT_TRUE(i18n::SetLanguages({"en", "fr"}, *tpl, dir.Path(), error))
      << error;  // en is the default
  const std::string id = "a0X000000000320";
  PutSurvey(id, {{"Statut__c", "Fermé"}});
  EXPECT_EQ(SendWith("GET", "/" + id, "").body(), "en [en fr] ");
  EXPECT_EQ(SendWith("GET", "/" + id + "?lang=en", "fr").body(), "en [en fr] lang=en");
}

TEST_F(LanguagesTest, TheServiceOwnTextsInEachLanguage) {
  struct Case {
    std::string accept, tag, busy;
  };
  const Case cases[] = {
      {"fr", "fr", "Service momentanément indisponible, veuillez réessayer dans un instant.\n"},
      {"en-US", "en", "The service is busy right now. Please try again in a moment.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    http::StringResponse refused = SendWith("GET", "/favicon.ico", c.accept);
    EXPECT_EQ(refused.result_int(), 404);
    EXPECT_EQ(refused.body(), "<a href=\"/\">Not Found</a>.\n\n");
    expectLanguageHeaders(refused, c.tag);

    surveyRequests.SetLimit(0);
    http::StringResponse busy = SendWith("GET", "/a0X000000000330", c.accept);
    surveyRequests.SetLimit(1024);
    EXPECT_EQ(busy.result_int(), 503);
    EXPECT_EQ(busy.body(), c.busy);
    expectLanguageHeaders(busy, c.tag);
  }
  // Without a body, a refusal is in no language.
  http::StringResponse put = SendWith("PUT", "/favicon.ico", "en");
  EXPECT_EQ(put[http::beast_http::field::content_language], "");
}

TEST_F(LanguagesTest, OneLanguageAddsNoHeaderAndTellsTheChannelNothing) {
  std::string error;
  ASSERT_TRUE(i18n::SetLanguages({"fr"}, *tpl, kTemplates, error)) << error;
  const std::string id = "a0X000000000340";
  PutSurvey(id, nullptr);
  http::StringResponse page = SendWith("GET", "/" + id, "en");
  EXPECT_TRUE(contains(page.body(), "<html lang=\"fr\">"));
  EXPECT_EQ(page[http::beast_http::field::content_language], "");
  EXPECT_EQ(page[http::beast_http::field::vary], "");
  SendWith("POST", "/" + id, "en", "notation=5");
  const nlohmann::json messages = sandbox_->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(contains(textOf(messages[0]), "Langue")) << textOf(messages[0]);
}

TEST_F(LanguagesTest, OperatorTemplatesGiveTheServiceTexts) {
  testsupport::TempDir dir("languages");
  std::filesystem::create_directory(dir.File("nl"));
  std::filesystem::create_directory(dir.File("de"));
  dir.Write("nl/page.html",
            R"({{define "base"}}nl{{end}}{{define "service-busy"}}Even geduld.{{end}})");
  dir.Write("de/page.html", R"({{define "base"}}de{{end}})");
  std::string error;
  tpl = tmpl::Set::Parse({{"base.html", R"({{define "base"}}fr{{end}})"}}, error);
  ASSERT_TRUE(i18n::SetLanguages({"fr", "nl", "de"}, *tpl, dir.Path(), error)) << error;
  EXPECT_EQ(i18n::ServiceTextsOf(1).Busy, "Even geduld.");
  EXPECT_EQ(i18n::ServiceTextsOf(1).NotFound, i18n::ServiceTextsOf(0).NotFound);
  EXPECT_EQ(i18n::ServiceTextsOf(2).Busy,
            i18n::ServiceTextsOf(0).Busy);  // no text of its own: the default's
  EXPECT_EQ(i18n::PageTemplates(*tpl, 2).Has("base"), true);
}

TEST_F(LanguagesTest, ALanguageSetThatCannotServeIsATemplateError) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // under the temporary directory
    std::string error;
  };
  const std::string defaults =
      R"({{define "base"}}{{template "part"}}{{end}}{{define "part"}}x{{end}})";
  const std::string teams =
      R"({{define "teams-message-commande"}}{{template "teams-helper"}}{{end}}{{define "teams-message-requete"}}r{{end}}{{define "teams-helper"}}h{{end}})";
  const Case cases[] = {
      {"no folder", {}, "template: pattern matches no files: `DIR/en/*.html`"},
      {"no page template",
       {{"en/notes.txt", "x"}},
       "template: pattern matches no files: `DIR/en/*.html`"},
      {"a template missing",
       {{"en/base.html", R"({{define "base"}}{{template "part"}}{{end}})"}},
       "template: DIR/en/: no template \"part\", which the default set defines in base.html"},
      {"a parse error",
       {{"en/base.html", R"({{define "base"}}{{end}}{{define "part"}}{{if}}{{end}})"}},
       "template: en/base.html:1: missing value for {{if}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir("languages");
    for (const auto& [name, text] : c.files) {
      std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
      dir.Write(name, text);
    }
    std::string error;
    tpl = tmpl::Set::Parse({{"base.html", defaults}, {"teams.html", teams}}, error);
    ASSERT_TRUE(tpl) << error;
    EXPECT_FALSE(i18n::SetLanguages({"fr", "en"}, *tpl, dir.Path(), error));
    std::string wanted = c.error;
    if (std::size_t at = wanted.find("DIR"); at != std::string::npos)
      wanted.replace(at, 3, dir.Path());
    EXPECT_EQ(error, wanted);
    EXPECT_EQ(i18n::surveyLanguages, (std::vector<std::string>{"fr", "en"}));  // left as it was
  }
}

}  // namespace
}  // namespace apptest
