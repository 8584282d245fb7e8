#pragma once
// The survey page: the handler behind every survey URL, for link clicks and form posts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/router.hpp"
#include "salesforce/survey.hpp"

// The data of the page template "base".
struct IndexResponse {
  std::string AppName;
  bool SurveyFound = false;  // a link click met an open survey and recorded its first answer
  bool Success = false;      // a form post's answers were accepted by Salesforce
  std::vector<std::int64_t> StarsNumber;
  std::vector<std::string> SatisfactionListe;
  salesforce::Survey Survey;
};

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(IndexResponse, AppName, SurveyFound, Success, StarsNumber,
                                   SatisfactionListe, Survey)

// Serves /{id}/{choice}, /{id} and /: a link click (GET) records the first answer and shows the
// survey; a form post (POST) records every answer, closes the survey and announces it.
http::Response indexHandler(const http::Request& r, const http::RouteVars& vars);

// False exactly for "bad": every other choice, the empty one included, means satisfied.
bool parseSatisfaction(std::string_view satisfy);
