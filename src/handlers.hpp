#pragma once
// The survey page: the handler behind every survey URL, for link clicks and form posts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "salesforce/survey.hpp"

// The data of the page template "base".
struct IndexResponse {
  std::string AppName;
  bool SurveyFound = false;  // a link click met an open survey and recorded its first answer
  bool Success = false;      // a form post's answers were accepted by Salesforce
  // The first answer is not recorded yet: the page records it once a person has seen it.
  bool FirstAnswerPending = false;
  std::vector<std::int64_t> StarsNumber;
  std::vector<std::string> SatisfactionListe;
  salesforce::Survey Survey;
  // The link signature that the page's own posts carry as "s"; empty when links are not checked.
  std::string LinkSignature;
  std::string Language;                // the tag of the language the page is in
  std::vector<std::string> Languages;  // every listed language, the default first
  // The query that the page's own posts carry (the form's action): "s=SIGNATURE" when links are
  // signed, "lang=TAG" when the page was asked for in a language by its "lang" parameter, both
  // joined by "&", else empty.
  std::string Query;
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(IndexResponse, AppName, SurveyFound, Success, FirstAnswerPending,
                                   StarsNumber, SatisfactionListe, Survey, LinkSignature, Language,
                                   Languages, Query)

// Serves /{id}/{choice}, /{id} and /: a link click (GET) records the first answer and shows the
// survey; a form post (POST) records every answer, closes the survey and announces it. When the
// first answer waits for the page (FIRST_ANSWER "on-view"), the GET only shows the survey and the
// page posts "first-answer=1" once a person has seen it. With a link key set, a request without a
// valid signature gets the page of an unknown survey (404) before anything is asked of Salesforce.
boost::asio::awaitable<http::Response> indexHandler(const http::Request& r,
                                                    const http::RouteVars& vars);

// The answer past the limit of survey requests in progress (503, "Retry-After"): the customer is
// asked to come back.
http::StringResponse BusyAnswer(const http::Request& r);

// False exactly for "bad": every other choice, the empty one included, means satisfied.
bool parseSatisfaction(std::string_view satisfy);
