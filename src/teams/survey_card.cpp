#include "teams/survey_card.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "lib/text.hpp"
#include "teams/card.hpp"
#include "tmpl/escape.hpp"

namespace {

constexpr std::string_view kCommentLabel =
    R"(,{"type":"TextBlock","text":"Commentaire","weight":"Bolder","wrap":true,"spacing":"Medium"})";
constexpr std::string_view kNoComment =
    R"(,{"type":"RichTextBlock","inlines":[{"type":"TextRun","text":"aucun","italic":true}]})";

using Fact = std::pair<std::string, std::string>;

std::string yesNo(bool value) {
  return value ? "oui" : "non";
}

std::string orNone(const std::string& value) {
  return value.empty() ? "non renseigné" : value;
}

std::vector<Fact> factsOf(const salesforce::Survey& survey, std::string_view language) {
  const bool order = survey.Type == "Commande";
  const std::string kind = order ? "Commande" : survey.Type == "Requête" ? "Requête" : "Dossier";
  std::vector<Fact> facts = {{"Questionnaire", orNone(survey.Name)},
                             {"Client", orNone(survey.CustomerName)},
                             {"Contact", orNone(survey.ContactName)},
                             {kind, orNone(survey.ParentName)},
                             {"Responsable", orNone(survey.ParentOwner)},
                             {"Satisfait", yesNo(survey.Reponses.Global.Satisfy)}};
  if (order) {
    const salesforce::ReponsesCommande& answers = survey.Reponses.Commande;
    facts.insert(facts.end(),
                 {{"Conformité à ses attentes", orNone(answers.ConformiteAttentes)},
                  {"Délais de livraison", orNone(answers.DelaisLivraison)},
                  {"Ponctualité de l’interlocuteur", orNone(answers.PonctualiteInterlocuteur)},
                  {"Qualité des échanges", orNone(answers.QualiteEchanges)},
                  {"Utilisation des produits et services", orNone(answers.UtilisationProduits)}});
  } else {
    const double mark = survey.Reponses.Requete.Notation;
    facts.emplace_back("Note", mark == 0 ? "non renseignée" : fmt::format("{} / 10", mark));
  }
  facts.emplace_back("Prêt à recommander", yesNo(survey.Reponses.Global.ReadyToRecommand));
  if (!language.empty()) facts.emplace_back("Langue", std::string(language));
  return facts;
}

std::string recordURL(std::string_view instanceURL, std::string_view id) {
  if (instanceURL.empty() || id.empty()) return {};
  std::string url(instanceURL);
  while (url.ends_with('/')) url.pop_back();
  url += "/lightning/r/Survey__c/";
  for (const char c : id) {
    const bool plain = lib::IsAlphanumeric(c);
    url += plain ? std::string(1, c) : fmt::format("%{:02X}", static_cast<unsigned char>(c));
  }
  return url + "/view";
}

void appendComment(std::string& out, std::string_view comment) {
  bool any = false;
  bool spaced = false;
  while (!comment.empty() || !any) {
    const std::size_t end = comment.find('\n');
    std::string_view line = comment.substr(0, end);
    comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      spaced = any;
      if (comment.empty()) break;
      continue;
    }
    out += spaced ? R"(,{"type":"RichTextBlock","spacing":"Medium","inlines":[)"
                  : R"(,{"type":"RichTextBlock","inlines":[)";
    out += R"({"type":"TextRun","text":)";
    json::AppendString(out, line);
    out += "}]}";
    any = true;
    spaced = false;
  }
  if (!any) out += kNoComment;
}

std::string cardOf(std::string_view title, bool attention, const std::vector<Fact>& facts,
                   std::string_view comment, const std::string& record) {
  std::string out = CardStart(title, attention);
  out += R"(,{"type":"FactSet","facts":[)";
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"title":)";
    json::AppendString(out, facts[i].first);
    out += R"(,"value":)";
    std::string value;
    tmpl::AppendMarkdown(value, facts[i].second);
    json::AppendString(out, value);
    out += '}';
  }
  out += "]}";
  out += kCommentLabel;
  appendComment(out, comment);
  out += ']';
  if (!record.empty()) {
    out += R"(,"actions":[{"type":"Action.OpenUrl","title":"Ouvrir dans Salesforce","url":)";
    json::AppendString(out, record);
    out += "}]";
  }
  out += "}}]}";
  return out;
}

// The head of `text` of at most `size` bytes that ends between two UTF-8 sequences.
std::string_view headOf(std::string_view text, std::size_t size) {
  while (size > 0 && size < text.size() && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
    --size;
  return text.substr(0, size);
}

}  // namespace

std::string SurveyCardBody(std::string_view title, const salesforce::Survey& survey,
                           std::string_view instanceURL, std::string_view language) {
  const std::vector<Fact> facts = factsOf(survey, language);
  const std::string record = recordURL(instanceURL, survey.ID);
  const std::string_view comment = survey.Reponses.Global.Comment;
  const bool attention = !survey.Reponses.Global.Satisfy;
  std::string whole = cardOf(title, attention, facts, comment, record);
  if (whole.size() <= kTeamsMaxBodyBytes) return whole;
  // The card only grows with the comment's head: the longest head that fits, by halving.
  auto withHead = [&](std::size_t size) {
    return cardOf(title, attention, facts,
                  std::string(headOf(comment, size)) + std::string(kTeamsCutMarker), record);
  };
  std::size_t fits = 0, fails = comment.size();
  while (fails - fits > 1) {
    const std::size_t middle = fits + (fails - fits) / 2;
    (withHead(middle).size() <= kTeamsMaxBodyBytes ? fits : fails) = middle;
  }
  return withHead(fits);
}
