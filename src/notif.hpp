#pragma once
// The Teams message that announces a completed survey.

#include <string>

#include "salesforce/survey.hpp"

// One message of the channel's incoming webhook.
struct msftTeamsMessage {
  std::string Title;
  std::string Text;

  // Posts the message to the webhook `URL`, shaped as teamsMessageFormat says: the object
  // {"title","text"} for "connector", the card envelope of AdaptiveCardBody for "adaptive-card".
  // Returns once the answer has been read.
  void postTeamsMessage(const std::string& URL) const;
};

// Renders the message of the survey's type and posts it. Sends nothing when the text cannot be
// rendered; a webhook that fails or cannot be reached is logged and never stops the service.
void SendTeamsNotif(const std::string& URL, salesforce::Survey MySurvey);
