#include "handlers.hpp"

#include <optional>

#include "config.hpp"
#include "http/form.hpp"
#include "lib/number.hpp"
#include "log/log.hpp"
#include "notif.hpp"

namespace beast_http = boost::beast::http;

namespace {

http::StringResponse answer(beast_http::status status, const http::Request& r) {
  http::StringResponse res{status, r.version()};
  res.keep_alive(r.keep_alive());
  return res;
}

http::StringResponse errorAnswer(beast_http::status status, std::string_view message,
                                 const http::Request& r) {
  return http::PlainAnswer(status, std::string(message) + '\n', r);
}

http::StringResponse refusal(const http::Request& r) {
  http::StringResponse res = answer(beast_http::status::not_found, r);
  res.set(beast_http::field::location, "/");
  const std::string_view method = r.method_string();
  if (method == "GET" || method == "HEAD")
    res.set(beast_http::field::content_type, "text/html; charset=utf-8");
  if (method == "GET") res.body() = "<a href=\"/\">Not Found</a>.\n\n";
  return res;
}

bool acceptedID(std::string_view id) {
  return id.size() >= 15 && id.size() <= 18;
}

std::optional<salesforce::Survey> readSurvey(const salesforce::ClientHandle& client,
                                             std::string_view id) {
  std::string error;
  std::optional<salesforce::Survey> survey = salesforce::GetSurvey(client, id, &error);
  if (!survey) logger::Println("[ERROR]", error);
  return survey;
}

salesforce::ClientHandle sessionClient() {
  return MySalesforceSession.LoginRunner(sfURL, sfClientID, sfAPIVersion, sfUser, sfPassword,
                                         sfSecurityToken, SalesforceAuth());
}

// A link click: the first answer is recorded on an open survey. Gives the answer to send at once
// when the request ends here.
std::optional<http::StringResponse> linkClick(IndexResponse& data, std::string_view id,
                                              std::string_view choice, const http::Request& r) {
  salesforce::ClientHandle client = sessionClient();
  std::optional<salesforce::Survey> survey = readSurvey(client, id);
  if (!survey) return std::nullopt;
  if (survey->Open) {
    data.SurveyFound = true;
    survey->Reponses.Global.Satisfy = parseSatisfaction(choice);
    if (!survey->FirstUpdate(client))
      return errorAnswer(beast_http::status::internal_server_error, "", r);
  }
  data.Survey = std::move(*survey);
  return std::nullopt;
}

// The form's notation: the whole text read as a number, 0 when it is not one.
double notation(std::string_view text) {
  lib::ParsedNumber number = lib::ParseFloat(text);
  return number.valid ? number.value : 0;
}

void copyAnswers(const http::Form& form, salesforce::Survey& survey) {
  salesforce::ReponsesGlobal& global = survey.Reponses.Global;
  global.Comment = form.Value("comment");
  global.Satisfy = parseSatisfaction(form.Value("satisfaction"));
  if (form.Value("recommand") == "on") global.ReadyToRecommand = true;
  if (survey.Type == "Requête") {
    survey.Reponses.Requete.Notation = notation(form.Value("notation"));
  } else if (survey.Type == "Commande") {
    salesforce::ReponsesCommande& order = survey.Reponses.Commande;
    order.ConformiteAttentes = salesforce::ParseSatisfaction(form.Value("conformite-echanges"));
    order.DelaisLivraison = salesforce::ParseSatisfaction(form.Value("delais-livraison"));
    order.PonctualiteInterlocuteur =
        salesforce::ParseSatisfaction(form.Value("ponctualite-interlocuteur"));
    order.QualiteEchanges = salesforce::ParseSatisfaction(form.Value("qualite-echanges"));
    order.UtilisationProduits = salesforce::ParseSatisfaction(form.Value("utilisation-produits"));
  }
}

std::string_view rawQuery(const http::Request& r) {
  std::string_view target = r.target();
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {};
  target.remove_prefix(mark + 1);
  return target.substr(0, target.find('#'));
}

// A form post: every answer is recorded, the survey closed and the channel told.
void formPost(IndexResponse& data, std::string_view id, const http::Request& r) {
  salesforce::ClientHandle client = sessionClient();
  std::optional<salesforce::Survey> survey = readSurvey(client, id);
  if (!survey || !survey->Open) return;
  copyAnswers(http::ParseForm(r[beast_http::field::content_type], r.body(), rawQuery(r)), *survey);
  data.Success = survey->FullUpdate(client);
  data.Survey = std::move(*survey);
  SendTeamsNotif(teamsURLNotif, data.Survey);
}

http::StringResponse render(const IndexResponse& data, const http::Request& r) {
  std::string page;
  if (std::optional<std::string> error =
          tpl->Execute("base", nlohmann::json(data), tmpl::Mode::Html, page))
    return errorAnswer(beast_http::status::internal_server_error, *error, r);
  // No content type of its own: the server derives it from the page.
  http::StringResponse res = answer(beast_http::status::ok, r);
  res.body() = std::move(page);
  return res;
}

}  // namespace

bool parseSatisfaction(std::string_view satisfy) {
  return satisfy != "bad";
}

http::Response indexHandler(const http::Request& r, const http::RouteVars& vars) {
  IndexResponse data;
  data.AppName = appName;
  data.StarsNumber = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  data.SatisfactionListe = salesforce::SatisfactionListe;

  const std::string_view id = vars.Get("id");
  if (id.empty()) return errorAnswer(beast_http::status::not_found, "surveyID not found", r);
  const std::string_view method = r.method_string();
  if (method == "GET" && acceptedID(id)) {
    if (std::optional<http::StringResponse> early = linkClick(data, id, vars.Get("choice"), r))
      return std::move(*early);
  } else if (method == "POST" && acceptedID(id)) {
    formPost(data, id, r);
  } else {
    return refusal(r);
  }
  return render(data, r);
}
