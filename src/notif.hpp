#pragma once
// The Teams message that announces a completed survey.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "salesforce/survey.hpp"

// What became of a Teams message.
enum class TeamsOutcome {
  Sent,         // the webhook accepted it (a status within 200-299)
  Refused,      // the webhook answered another status
  Failed,       // no answer came
  NotRendered,  // the message text could not be rendered: nothing was sent
};

// One message of the channel's incoming webhook.
struct msftTeamsMessage {
  std::string Title;
  std::string Text;

  // Posts the message to the webhook `URL`, shaped as teamsMessageFormat says: the object
  // {"title","text"} for "connector", the card envelope of AdaptiveCardBody for "adaptive-card".
  // Completes once the answer has been read.
  boost::asio::awaitable<TeamsOutcome> postTeamsMessage(std::string URL) const;
};

// Renders the message of the survey's type and posts it. Sends nothing when the text cannot be
// rendered; a webhook that fails or cannot be reached is logged and never stops the service. The
// message templates get the survey's fields and "Language": `language`, the tag of the language
// the customer answered in, or empty.
boost::asio::awaitable<TeamsOutcome> SendTeamsNotif(std::string URL, salesforce::Survey MySurvey,
                                                    std::string language = "");
