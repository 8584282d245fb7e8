#pragma once
// The Adaptive Card of a completed survey, for the staff who act on it: the title, the survey's
// facts at a glance, the comment as the customer typed it, and a button that opens the survey's
// record in Salesforce.

#include <string>
#include <string_view>

#include "salesforce/survey.hpp"

// The compact JSON envelope of an incoming webhook holding one card of version 1.4:
// {"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",
//  "contentUrl":null,"content":{"type":"AdaptiveCard",
//  "$schema":"http://adaptivecards.io/schemas/adaptive-card.json","version":"1.4","body":[
//  {"type":"TextBlock","text":<title>,"weight":"Bolder","size":"Medium"[,"color":"Attention"],
//   "wrap":true},
//  {"type":"FactSet","facts":[{"title":<label>,"value":<value>},...]},
//  {"type":"TextBlock","text":"Commentaire","weight":"Bolder","wrap":true,"spacing":"Medium"},
//  then for each line of the comment that has text (an empty comment: the italic run "aucun"):
//  {"type":"RichTextBlock"[,"spacing":"Medium"],"inlines":[{"type":"TextRun","text":<line>}]}
//  ][,"actions":[{"type":"Action.OpenUrl","title":"Ouvrir dans Salesforce","url":<record>}]]}}]}
//
// The title of a customer who is not satisfied is in the card's attention colour, so that the
// channel tells it from the others without reading the emoji.
//
// The facts: Questionnaire (the survey's own `Name`), then, with the labels of the connector
// message's templates, Client, Contact, Commande (an order survey) or Requête / Dossier,
// Responsable, Satisfait (oui / non), then for an order the five answers and for any other survey
// the Note ("8 / 10", or "non renseignée" for 0), Prêt à recommander (oui / non), and Langue (the
// tag of the language the customer answered in) when `language` is not empty. A name or an
// answer that is empty shows as "non renseigné". Teams reads a fact's value as
// Markdown: each value has a backslash before Markdown's punctuation, so that it shows as it
// stands. The comment's lines are TextRuns, which Teams never reads as Markdown: it shows as
// typed, no link, no image; a line break starts a new block, empty lines give a gap
// ("spacing":"Medium" on the next line with text).
//
// The action opens `{instanceURL}/lightning/r/Survey__c/{ID}/view` (the id percent-encoded but
// for letters and digits); there is none when either is empty.
//
// When the body would pass kTeamsMaxBodyBytes, the comment keeps its longest head (ending
// between two UTF-8 sequences) that fits once kTeamsCutMarker follows it (on a line of its own:
// the marker starts with a line break).
std::string SurveyCardBody(std::string_view title, const salesforce::Survey& survey,
                           std::string_view instanceURL, std::string_view language = {});
