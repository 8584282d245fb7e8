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
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(IndexResponse, AppName, SurveyFound, Success,
                                   FirstAnswerPending, StarsNumber, SatisfactionListe, Survey)

// Serves /{id}/{choice}, /{id} and /: a link click (GET) records the first answer and shows the
// survey; a form post (POST) records every answer, closes the survey and announces it. When the
// first answer waits for the page (FIRST_ANSWER "on-view"), the GET only shows the survey and the
// page posts "first-answer=1" once a person has seen it.
boost::asio::awaitable<http::Response> indexHandler(const http::Request& r,
                                                    const http::RouteVars& vars);

// The answer past the limit of survey requests in progress (503, "Retry-After"): the customer is
// asked to come back.
http::StringResponse BusyAnswer(const http::Request& r);

// False exactly for "bad": every other choice, the empty one included, means satisfied.
bool parseSatisfaction(std::string_view satisfy);
