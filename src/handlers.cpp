#include "handlers.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>

#include "config.hpp"
#include "http/form.hpp"
#include "http/path.hpp"
#include "http/server.hpp"
#include "i18n/language.hpp"
#include "i18n/languages.hpp"
#include "lib/number.hpp"
#include "lib/text.hpp"
#include "links/policy.hpp"
#include "log/escape.hpp"
#include "log/log.hpp"
#include "notif.hpp"
#include "salesforce/client.hpp"

namespace beast_http = boost::beast::http;
namespace asio = boost::asio;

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

// An answer written in one of several listed languages says which, and that another
// Accept-Language may get another one. With one language nothing varies, and nothing is added.
void setLanguage(http::StringResponse& res, std::size_t language) {
  if (i18n::surveyLanguages.size() < 2) return;
  res.set(beast_http::field::content_language, i18n::surveyLanguages[language]);
  res.set(beast_http::field::vary, "Accept-Language");
}

http::StringResponse refusal(const http::Request& r, std::size_t language) {
  http::StringResponse res = answer(beast_http::status::not_found, r);
  res.set(beast_http::field::location, "/");
  const std::string_view method = r.method_string();
  if (method == "GET" || method == "HEAD") {
    res.set(beast_http::field::content_type, "text/html; charset=utf-8");
    setLanguage(res, language);
  }
  if (method == "GET") res.body() = i18n::ServiceTextsOf(language).NotFound;
  return res;
}

// Past the limit of survey requests in progress: the customer is asked to come back, and nothing
// is asked of Salesforce.
http::StringResponse busy(const http::Request& r, std::size_t language) {
  http::StringResponse res =
      errorAnswer(beast_http::status::service_unavailable, i18n::ServiceTextsOf(language).Busy, r);
  res.set(beast_http::field::retry_after, "5");
  setLanguage(res, language);
  return res;
}

// The language of the answer: the "lang" parameter of the query, else Accept-Language, else the
// default. A "lang" that named a listed language is kept by the page's own posts.
std::size_t chooseLanguage(const http::Request& r, IndexResponse& data) {
  data.Languages = i18n::surveyLanguages;
  if (i18n::surveyLanguages.size() < 2) {  // nothing to choose, nothing to keep
    data.Language = i18n::surveyLanguages[0];
    return 0;
  }
  const http::Form query = http::ParseForm("", "", http::SplitTarget(r.target()).query);
  const std::size_t language = i18n::ChooseLanguage(
      query.Value("lang"), r[beast_http::field::accept_language], i18n::surveyLanguages);
  data.Language = i18n::surveyLanguages[language];
  if (lib::EqualsIgnoringCase(query.Value("lang"), data.Language))
    data.Query = "lang=" + data.Language;
  return language;
}

bool acceptedID(std::string_view id) {
  return id.size() >= 15 && id.size() <= 18;
}

// The error names the id, which comes from the request: it must not start a line of its own. A
// call that failed for a reason of this process met no answer of Salesforce: it is logged once,
// as a local failure, when the request ends (see surveyRequest).
void logUnreadable(const salesforce::RequestClient& client, const std::string& error) {
  if (client.LocalFailure()) return;
  logger::Println("[ERROR]", logger::Escaped(error));
}

void logLocalFailure(std::string_view id) {
  logger::Println("[ERROR] Questionnaire", logger::Escaped(std::string(id)) + " :",
                  "appel à Salesforce impossible pour une cause locale (descripteurs ou mémoire "
                  "épuisés), le client est invité à revenir");
}

// The outcome counted for a request: a local failure is counted apart from Salesforce's answers.
template <class Outcome>
Outcome outcomeOf(const salesforce::RequestClient& client, Outcome outcome) {
  return client.LocalFailure() ? Outcome::kLocalFailure : outcome;
}

asio::awaitable<std::optional<salesforce::Survey>> readSurvey(salesforce::RequestClient& client,
                                                              std::string_view id) {
  std::string error;
  std::optional<salesforce::Survey> survey =
      co_await salesforce::GetSurvey(client, std::string(id), &error, serviceSettings.sfRead);
  if (!survey) logUnreadable(client, error);
  co_return survey;
}

// The survey read and, unless the page is to record it once a person is there, the first answer
// recorded when the survey is open.
asio::awaitable<salesforce::SurveyCall> readAndRecordFirstAnswer(salesforce::RequestClient& client,
                                                                 std::string_view id,
                                                                 std::string_view choice,
                                                                 bool record) {
  salesforce::SurveyCall call;
  if (record) {
    call = co_await salesforce::ReadAndRecordFirstAnswer(
        client, std::string(id), parseSatisfaction(choice), serviceSettings.sfRead);
    if (!call.survey) logUnreadable(client, call.error);
  } else {
    call.survey = co_await readSurvey(client, id);
  }
  co_return call;
}

// A request's Salesforce calls, all together, take no longer than one call may.
asio::awaitable<salesforce::RequestClient> sessionClient() {
  const auto deadline = std::chrono::steady_clock::now() + salesforce::kCallTimeout;
  salesforce::ClientHandle client = co_await MySalesforceSession.LoginRunner(
      sfURL, sfClientID, sfAPIVersion, sfUser, sfPassword, sfSecurityToken, SalesforceAuth());
  co_return salesforce::RequestClient(MySalesforceSession, std::move(client), deadline);
}

// Announces the completed survey in the channel. The page waits for the post only while it can
// still be written before its own write deadline (counted from the start of the handler, which
// follows the request's head), less what rendering and writing it take; a post still going on
// then ends without the page, and is counted when it ends.
asio::awaitable<void> announce(salesforce::Survey survey, std::string instanceURL,
                               std::string language,
                               std::chrono::steady_clock::time_point started) {
  constexpr std::chrono::milliseconds kPageMargin{1500};
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto ended =
      std::make_shared<asio::steady_timer>(executor, started + http::kWriteTimeout - kPageMargin);
  asio::co_spawn(
      executor,
      SendTeamsNotif(teamsURLNotif, std::move(survey), std::move(instanceURL), std::move(language)),
      [ended](std::exception_ptr error, TeamsOutcome outcome) {
        ended->cancel();
        if (error) std::rethrow_exception(error);  // to the I/O thread, which logs it
        if (outcome != TeamsOutcome::Queued)
          surveyMetrics.RecordTeamsMessage(TeamsMetricOf(outcome));
      });
  co_await ended->async_wait(asio::as_tuple(asio::use_awaitable));
}

// A link click: the first answer is recorded on an open survey, unless the page is to record it
// once a person is there. Gives the answer to send at once when the request ends here.
asio::awaitable<std::optional<http::StringResponse>> linkClick(IndexResponse& data,
                                                               std::string_view id,
                                                               std::string_view choice,
                                                               const http::Request& r,
                                                               salesforce::RequestClient& client) {
  salesforce::SurveyCall call =
      co_await readAndRecordFirstAnswer(client, id, choice, !serviceSettings.firstAnswerOnView);
  std::optional<salesforce::Survey>& survey = call.survey;
  if (!survey) {
    surveyMetrics.RecordLinkClick(outcomeOf(client, metrics::LinkClickOutcome::kUnreadable));
    co_return std::nullopt;
  }
  if (!survey->Open) {
    surveyMetrics.RecordLinkClick(metrics::LinkClickOutcome::kNotOpen);
  } else {
    data.SurveyFound = true;
    survey->Reponses.Global.Satisfy = parseSatisfaction(choice);
    if (serviceSettings.firstAnswerOnView) {
      data.FirstAnswerPending = true;
    } else if (!call.recorded) {
      surveyMetrics.RecordLinkClick(outcomeOf(client, metrics::LinkClickOutcome::kRefused));
      co_return errorAnswer(beast_http::status::internal_server_error, "", r);
    } else {
      surveyMetrics.RecordLinkClick(metrics::LinkClickOutcome::kRecorded);
    }
  }
  data.Survey = std::move(*survey);
  co_return std::nullopt;
}

// The page's own post of the first answer, once a person has seen it: "first-answer=1",
// URL-encoded, and nothing else.
bool isFirstAnswerPost(const http::Request& r) {
  const std::string_view type = r[beast_http::field::content_type];
  if (!boost::beast::iequals(lib::Trim(type.substr(0, type.find(';'))),
                             "application/x-www-form-urlencoded"))
    return false;
  const http::Form form = http::ParseForm(r[beast_http::field::content_type], r.body(), "");
  return form.Size() == 1 && form.Values("first-answer").size() == 1 &&
         form.Value("first-answer") == "1";
}

// Records the first answer the page posted: 204 once recorded, or when the survey is not open and
// there is nothing to record; 500 when the survey cannot be read or Salesforce refuses the answer.
asio::awaitable<http::StringResponse> firstAnswer(std::string_view id, std::string_view choice,
                                                  const http::Request& r,
                                                  salesforce::RequestClient& client) {
  using metrics::LinkClickOutcome;
  const salesforce::SurveyCall call = co_await readAndRecordFirstAnswer(client, id, choice, true);
  if (!call.survey) {
    surveyMetrics.RecordLinkClick(outcomeOf(client, LinkClickOutcome::kUnreadable));
    co_return errorAnswer(beast_http::status::internal_server_error, "", r);
  }
  if (!call.survey->Open) {
    surveyMetrics.RecordLinkClick(LinkClickOutcome::kNotOpen);
    co_return answer(beast_http::status::no_content, r);
  }
  if (!call.recorded) {
    surveyMetrics.RecordLinkClick(outcomeOf(client, LinkClickOutcome::kRefused));
    co_return errorAnswer(beast_http::status::internal_server_error, "", r);
  }
  surveyMetrics.RecordLinkClick(LinkClickOutcome::kRecorded);
  co_return answer(beast_http::status::no_content, r);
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

// A form post: every answer is recorded, the survey closed and the channel told.
asio::awaitable<void> formPost(IndexResponse& data, std::string_view id, const http::Request& r,
                               salesforce::RequestClient& client,
                               std::chrono::steady_clock::time_point started) {
  using metrics::FormPostOutcome;
  const http::Form form = http::ParseForm(r[beast_http::field::content_type], r.body(),
                                          http::SplitTarget(r.target()).query);
  salesforce::SurveyCall call = co_await salesforce::ReadAndRecordAnswers(
      client, std::string(id), [&form](salesforce::Survey& survey) { copyAnswers(form, survey); },
      serviceSettings.sfRead);
  std::optional<salesforce::Survey>& survey = call.survey;
  if (!survey) logUnreadable(client, call.error);
  if (!survey || !survey->Open) {
    surveyMetrics.RecordFormPost(
        outcomeOf(client, survey ? FormPostOutcome::kNotOpen : FormPostOutcome::kUnreadable));
    co_return;
  }
  data.Success = call.recorded;
  surveyMetrics.RecordFormPost(data.Success ? FormPostOutcome::kClosed
                                            : outcomeOf(client, FormPostOutcome::kUpdateFailed));
  data.Survey = std::move(*survey);
  if (client.LocalFailure()) co_return;
  // The channel learns the customer's language only when there is a choice of them.
  std::string language = i18n::surveyLanguages.size() > 1 ? data.Language : "";
  std::string instanceURL = client.Current().InstanceURL();
  co_await announce(data.Survey, std::move(instanceURL), std::move(language), started);
}

http::StringResponse render(const IndexResponse& data, std::size_t language, const http::Request& r,
                            beast_http::status status = beast_http::status::ok) {
  std::string page;
  if (std::optional<std::string> error =
          i18n::PageTemplates(*tpl, language)
              .Execute("base", nlohmann::json(data), tmpl::Mode::Html, page))
    return errorAnswer(beast_http::status::internal_server_error, *error, r);
  // No content type of its own: the server derives it from the page.
  http::StringResponse res = answer(status, r);
  res.body() = std::move(page);
  setLanguage(res, language);
  return res;
}

// The answer to a request whose call failed for a reason of this process, logged as such.
http::StringResponse localFailure(std::string_view id, const http::Request& r,
                                  std::size_t language) {
  logLocalFailure(id);
  return busy(r, language);
}

// A survey request admitted within the limit: a link click, the page's first answer, or a form
// post. A call that failed for a reason of this process (no descriptor, no memory) says nothing
// of the survey: the customer is asked to come back, as past the limit.
asio::awaitable<http::Response> surveyRequest(IndexResponse& data, std::size_t language,
                                              std::string_view id, std::string_view choice,
                                              const http::Request& r,
                                              const links::LinkCheck& link) {
  const auto started = std::chrono::steady_clock::now();
  salesforce::RequestClient client = co_await sessionClient();
  if (r.method() == beast_http::verb::get) {
    std::optional<http::StringResponse> early = co_await linkClick(data, id, choice, r, client);
    if (client.LocalFailure()) co_return localFailure(id, r, language);
    if (early) co_return std::move(*early);
  } else if (serviceSettings.firstAnswerOnView && isFirstAnswerPost(r)) {
    http::StringResponse recorded = co_await firstAnswer(id, choice, r, client);
    if (client.LocalFailure()) co_return localFailure(id, r, language);
    co_return recorded;
  } else {
    co_await formPost(data, id, r, client, started);
  }
  if (client.LocalFailure()) co_return localFailure(id, r, language);
  data.LinkSignature = links::PageSignature(serviceSettings.surveyLinks, link, data.Survey.ID);
  if (!data.LinkSignature.empty())
    data.Query = "s=" + data.LinkSignature + (data.Query.empty() ? "" : "&" + data.Query);
  co_return render(data, language, r);
}

// A survey request without its link's valid signature: the page of an unknown survey, and
// nothing asked of Salesforce or sent to Teams.
asio::awaitable<http::Response> badLink(const IndexResponse& data, std::size_t language,
                                        const http::Request& r) {
  if (r.method() == beast_http::verb::get ||
      (serviceSettings.firstAnswerOnView && isFirstAnswerPost(r)))
    surveyMetrics.RecordLinkClick(metrics::LinkClickOutcome::kBadSignature);
  else
    surveyMetrics.RecordFormPost(metrics::FormPostOutcome::kBadSignature);
  co_await refusedLinksLine.Count();
  co_return render(data, language, r, beast_http::status::not_found);
}

}  // namespace

http::StringResponse BusyAnswer(const http::Request& r) {
  IndexResponse data;
  return busy(r, chooseLanguage(r, data));
}

bool parseSatisfaction(std::string_view satisfy) {
  return satisfy != "bad";
}

asio::awaitable<http::Response> indexHandler(const http::Request& r, const http::RouteVars& vars) {
  IndexResponse data;
  data.AppName = appName;
  data.StarsNumber = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  data.SatisfactionListe = salesforce::SatisfactionListe;

  const std::string_view id = vars.Get("id");
  if (id.empty()) co_return errorAnswer(beast_http::status::not_found, "surveyID not found", r);
  const std::size_t language = chooseLanguage(r, data);
  const std::string_view method = r.method_string();
  if ((method != "GET" && method != "POST") || !acceptedID(id)) co_return refusal(r, language);
  const links::LinkCheck link =
      links::CheckLink(serviceSettings.surveyLinks, id, http::SplitTarget(r.target()).query);
  if (link.verdict == links::Verdict::kRefused) co_return co_await badLink(data, language, r);
  if (link.verdict == links::Verdict::kUnsignedAccepted) {
    surveyMetrics.RecordUnsignedLink();
    co_await unsignedLinksLine.Count();
  }

  std::optional<http::AdmissionLimit::Ticket> admitted = surveyRequests.TryEnter();
  if (!admitted) co_return busy(r, language);
  co_return co_await surveyRequest(data, language, id, vars.Get("choice"), r, link);
}
