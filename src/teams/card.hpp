#pragma once
// The Teams message as an incoming webhook takes it: the connector object {"title","text"}, or the
// title and the text in an Adaptive Card of version 1.4 inside its envelope.

#include <cstddef>
#include <string>
#include <string_view>

// The largest body Teams takes from an incoming webhook.
inline constexpr std::size_t kTeamsMaxBodyBytes = 28 * 1024;

// Ends a text that had to be cut so that the body stays within kTeamsMaxBodyBytes.
inline constexpr std::string_view kTeamsCutMarker = "\n… (message tronqué)";

// The start of every card the service posts: the message envelope, the Adaptive Card of version
// 1.4 and its first block, the title in bold (in the card's attention colour, "color":"Attention"
// after "size", when `attention`); the card's other blocks follow, then its end.
std::string CardStart(std::string_view title, bool attention = false);

// The message text is written for the connector format, which Teams reads as Markdown that holds
// HTML: labels in <b>…</b>, lines ended by <br>, customer values with & < > " ' written as
// references and Markdown's punctuation behind backslashes. A card's TextBlock would show the
// markup as it stands and read the rest as Markdown of its own, so the text goes into the card as
// what it means, in TextRuns, which Teams never reads as Markdown:
// - a backslash before an ASCII punctuation character becomes that character, which is then text
//   whatever it is ("\<b>" shows "<b>", "\&amp;" shows "&amp;"); any other backslash is text;
// - it is split into lines at <br>, <br/>, <br /> (any case, blanks before the "/" allowed);
// - <b> and </b> (any case) turn bold on and off; every other tag is text, as written;
// - &amp; &lt; &gt; &quot; &apos; and &#NN; / &#xHH; (up to 8 digits, naming a character other
//   than U+0000 and the surrogates) become their character; any other "&" is text;
// - as in HTML, each run of blanks, tabs, line feeds, form feeds and carriage returns (written or
//   referenced) shows as one blank, and none at the start or the end of a line;
// - a byte that belongs to no well-formed UTF-8 sequence becomes U+FFFD;
// - a line left with no character shows as a gap: the next line with text gets
//   "spacing":"Medium" (any number of empty lines gives the same gap; those at the end none).
//
// The compact JSON envelope, members in this order:
// {"type":"message","attachments":[{"contentType":"application/vnd.microsoft.card.adaptive",
//  "contentUrl":null,"content":{"type":"AdaptiveCard",
//  "$schema":"http://adaptivecards.io/schemas/adaptive-card.json","version":"1.4","body":[
//  {"type":"TextBlock","text":<title>,"weight":"Bolder","size":"Medium","wrap":true},
//  then for each line with text:
//  {"type":"RichTextBlock"[,"spacing":"Medium"],"inlines":[<run>,...]}
//  ]}}]}
// where each run, one for each stretch of one weight, is
//  {"type":"TextRun","text":<characters>[,"weight":"Bolder"]}.
// The title is service text and stays a TextBlock. All texts are written by json::AppendString.
//
// When the body would pass kTeamsMaxBodyBytes, the text keeps its longest head that still fits
// once kTeamsCutMarker follows it as a plain run of its own at the end of the last line (or of a
// line of its own when no line is left). The head ends between two pieces of the text: never
// inside a tag, a character reference, a backslash escape or a UTF-8 sequence.
std::string AdaptiveCardBody(std::string_view title, std::string_view text);

// The connector object, {"title":<title>,"text":<text>}, both written by json::AppendString.
// When it would pass kTeamsMaxBodyBytes, the text keeps its longest head that still fits with
// kTeamsCutMarker after it; the head ends between two pieces of the text, as the card's does.
std::string ConnectorBody(std::string_view title, std::string_view text);
