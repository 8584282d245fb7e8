#pragma once
// The Teams message as an Adaptive Card: the title and the text in a card of version 1.4, inside
// the envelope that an incoming webhook takes.

#include <cstddef>
#include <string>
#include <string_view>

// The largest body Teams takes from an incoming webhook.
inline constexpr std::size_t kTeamsMaxBodyBytes = 28 * 1024;

// Ends a text that had to be cut so that the body stays within kTeamsMaxBodyBytes.
inline constexpr std::string_view kTeamsCutMarker = "\n… (message tronqué)";

// The compact JSON envelope, members in this order:
// {"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",
//  "contentUrl":null,"content":{"type":"AdaptiveCard",
//  "$schema":"http://adaptivecards.io/schemas/adaptive-card.json","version":"1.4","body":[
//  {"type":"TextBlock","text":<title>,"weight":"Bolder","size":"Medium","wrap":true},
//  {"type":"TextBlock","text":<text>,"wrap":true}]}}]}
// Both texts are written by json::AppendString. When the body would pass kTeamsMaxBodyBytes, the
// text keeps its longest head that still fits once kTeamsCutMarker follows it, cut just before a
// byte that starts a character, so that no UTF-8 sequence is split.
std::string AdaptiveCardBody(std::string_view title, std::string_view text);
