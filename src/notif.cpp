#include "notif.hpp"

#include <chrono>

#include "config.hpp"
#include "log/log.hpp"
#include "outbound/client.hpp"
#include "teams_card.hpp"

namespace {

constexpr std::string_view kTitlePrefix = "Nouvelle satisfaction client reçue ! ";
constexpr std::string_view kSatisfied = "😇";
constexpr std::string_view kDissatisfied = "😡";

// The webhook's answer must not hold the customer's page for long.
constexpr std::chrono::seconds kWebhookTimeout{10};

}  // namespace

boost::asio::awaitable<TeamsOutcome> msftTeamsMessage::postTeamsMessage(std::string URL) const {
  outbound::Request request;
  request.method = "POST";
  request.url = URL;
  request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
  request.body = teamsMessageFormat == "adaptive-card" ? AdaptiveCardBody(Title, Text)
                                                       : ConnectorBody(Title, Text);
  request.timeout = kWebhookTimeout;

  // The webhook's path and query are the secret that lets anyone post to the channel: log lines
  // name only its scheme, host and port.
  const outbound::Result result = co_await outbound::SendAsync(std::move(request));
  if (!result.response) {
    const std::string origin = outbound::Origin(URL);
    logger::Println("[ERROR] Échec de l'envoi de la notification Teams vers",
                    origin.empty() ? "une adresse invalide" : "'" + origin + "'", ":",
                    result.error);
    co_return TeamsOutcome::Failed;
  }
  const outbound::Response& response = *result.response;
  if (response.status < 200 || response.status > 299) {
    logger::Printf("Erreur pour la requete POST vers '{}' code de retour HTTP : {}\n",
                   outbound::Origin(URL), response.status);
    logger::Write(response.body);
    co_return TeamsOutcome::Refused;
  }
  co_return TeamsOutcome::Sent;
}

boost::asio::awaitable<TeamsOutcome> SendTeamsNotif(std::string URL, salesforce::Survey MySurvey) {
  const char* name =
      MySurvey.Type == "Commande" ? "teams-message-commande" : "teams-message-requete";
  std::string text;
  if (tpl->Execute(name, nlohmann::json(MySurvey), tmpl::Mode::Plain, text))
    co_return TeamsOutcome::NotRendered;

  msftTeamsMessage message;
  message.Title = std::string(kTitlePrefix);
  message.Title += MySurvey.Reponses.Global.Satisfy ? kSatisfied : kDissatisfied;
  message.Text = std::move(text);
  co_return co_await message.postTeamsMessage(std::move(URL));
}
