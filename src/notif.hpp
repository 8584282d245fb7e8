#pragma once
// The Teams message that announces a completed survey.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "metrics/labels.hpp"
#include "outbound/client.hpp"
#include "salesforce/survey.hpp"

namespace outbox {
class Outbox;
}

// What became of a Teams message.
enum class TeamsOutcome {
  Sent,         // the webhook accepted it (a status within 200-299)
  Refused,      // the webhook answered another status
  Failed,       // no answer came
  NotRendered,  // the message text could not be rendered: nothing was sent
  Queued,       // handed to the outbox, which posts it and reports each attempt
};

// One message of the channel's incoming webhook.
struct msftTeamsMessage {
  std::string Title;
  std::string Text;

  // The connector message: the JSON object {"title","text"}.
  std::string JSON() const;

  // Posts JSON() to the webhook `URL`. Completes once the answer has been read.
  boost::asio::awaitable<TeamsOutcome> postTeamsMessage(std::string URL) const;
};

// Posts the message of the survey, or hands it to the outbox when one is in use: the connector
// message renders the template of the survey's type (nothing is sent when it cannot be
// rendered); the Adaptive Card is SurveyCardBody's, whose button opens the record on the org of
// `instanceURL` (none when empty). A webhook that fails or cannot be reached is logged and never
// stops the service. The message templates get the survey's fields and "Language": `language`,
// the tag of the language the customer answered in, or empty; the card shows it as a fact.
boost::asio::awaitable<TeamsOutcome> SendTeamsNotif(std::string URL, salesforce::Survey MySurvey,
                                                    std::string instanceURL = {},
                                                    std::string language = {});

// The outbox that SendTeamsNotif hands messages to from now on; null: none, each message is
// posted once, at once. Set by main around serving.
void UseTeamsOutbox(outbox::Outbox* box);

// Logs one post's result: nothing for a 2xx, the status and the body for another status, the
// failure when no answer came.
TeamsOutcome ReportTeamsAttempt(const std::string& URL, const outbound::Result& result);

// Logs one attempt of the outbox and counts it in survey_teams_messages_total: what the outbox is
// told of each attempt.
void RecordTeamsAttempt(const std::string& URL, const outbound::Result& result);

// The series of survey_teams_messages_total that counts an outcome (Queued is counted attempt by
// attempt instead: not to be recorded).
metrics::TeamsOutcome TeamsMetricOf(TeamsOutcome outcome);
