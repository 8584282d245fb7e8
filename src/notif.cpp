#include "notif.hpp"

#include <atomic>

#include "config.hpp"
#include "log/escape.hpp"
#include "log/log.hpp"
#include "teams/card.hpp"
#include "teams/format.hpp"
#include "teams/outbox.hpp"
#include "teams/survey_card.hpp"

namespace {

constexpr std::string_view kTitlePrefix = "Nouvelle satisfaction client reçue ! ";
constexpr std::string_view kSatisfied = "😇";
constexpr std::string_view kDissatisfied = "😡";

std::atomic<outbox::Outbox*> teamsOutbox = nullptr;

}  // namespace

metrics::TeamsOutcome TeamsMetricOf(TeamsOutcome outcome) {
  switch (outcome) {
    case TeamsOutcome::Sent:
      return metrics::TeamsOutcome::kSent;
    case TeamsOutcome::Refused:
      return metrics::TeamsOutcome::kRefused;
    case TeamsOutcome::Failed:
      return metrics::TeamsOutcome::kFailed;
    case TeamsOutcome::NotRendered:
    case TeamsOutcome::Queued:
      break;
  }
  return metrics::TeamsOutcome::kNotRendered;
}

void RecordTeamsAttempt(const std::string& URL, const outbound::Result& result) {
  surveyMetrics.RecordTeamsMessage(TeamsMetricOf(ReportTeamsAttempt(URL, result)));
}

std::string msftTeamsMessage::JSON() const {
  return ConnectorBody(Title, Text);
}

TeamsOutcome ReportTeamsAttempt(const std::string& URL, const outbound::Result& result) {
  // The webhook's path and query are the secret that lets anyone post to the channel: log lines
  // name only its scheme, host and port.
  TeamsOutcome outcome = TeamsOutcome::Sent;
  if (!result.response) {
    const std::string origin = outbound::Origin(URL);
    logger::Println("[ERROR] Échec de l'envoi de la notification Teams vers",
                    origin.empty() ? "une adresse invalide" : "'" + origin + "'", ":",
                    logger::Escaped(result.error));
    outcome = TeamsOutcome::Failed;
  } else if (const outbound::Response& response = *result.response;
             response.status < 200 || response.status > 299) {
    logger::Printf("Erreur pour la requete POST vers '{}' code de retour HTTP : {}\n",
                   outbound::Origin(URL), response.status);
    logger::Write(logger::Escaped(response.body));
    outcome = TeamsOutcome::Refused;
  }
  return outcome;
}

boost::asio::awaitable<TeamsOutcome> msftTeamsMessage::postTeamsMessage(std::string URL) const {
  outbound::Request request = outbox::WebhookRequest(URL, JSON(), outbox::kDirectPostTimeout);
  const outbound::Result result = co_await outbound::SendAsync(std::move(request));
  co_return ReportTeamsAttempt(URL, result);
}

void UseTeamsOutbox(outbox::Outbox* box) {
  teamsOutbox = box;
}

boost::asio::awaitable<TeamsOutcome> SendTeamsNotif(std::string URL, salesforce::Survey MySurvey,
                                                    std::string instanceURL, std::string language) {
  std::string title(kTitlePrefix);
  title += MySurvey.Reponses.Global.Satisfy ? kSatisfied : kDissatisfied;
  const bool card = TeamsFormatFor(serviceSettings.teamsMessageFormat, URL) == "adaptive-card";
  msftTeamsMessage message{std::move(title), {}};
  if (!card) {
    const char* name =
        MySurvey.Type == "Commande" ? "teams-message-commande" : "teams-message-requete";
    nlohmann::json data(MySurvey);
    data["Language"] = language;
    if (tpl->Execute(name, data, tmpl::Mode::Plain, message.Text))
      co_return TeamsOutcome::NotRendered;
  }
  // Named values only across co_await: g++ 12 mishandles temporaries in a co_await expression.
  std::string body =
      card ? SurveyCardBody(message.Title, MySurvey, instanceURL, language) : message.JSON();
  // The survey's id is the message's key: a second post of the survey replaces its message
  // while that one still waits.
  if (outbox::Outbox* box = teamsOutbox.load()) {
    co_await box->Submit(MySurvey.ID, body);
    co_return TeamsOutcome::Queued;
  }
  outbound::Request request =
      outbox::WebhookRequest(URL, std::move(body), outbox::kDirectPostTimeout);
  const outbound::Result result = co_await outbound::SendAsync(std::move(request));
  co_return ReportTeamsAttempt(URL, result);
}
