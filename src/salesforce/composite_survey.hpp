#pragma once
// A survey request made as one composite call: the survey's query; for each known type, the query
// that finds the survey only while it takes answers and is of that type, which takes the survey's
// id from the first query's result; and the update addressed to that check's record. A read that
// fails (or finds nothing) stops the checks, and a check that fails (or finds nothing) stops its
// update, so a write only ever follows a successful read of the same call.
//
// Salesforce compares the checks' texts without regard to letter case: in this mode the survey
// takes answers exactly when a check found it, and is of that check's type, so that a status or a
// type written in another letter case counts as open, and the page, the record and the channel
// always agree with what was written.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "salesforce/session.hpp"
#include "salesforce/survey.hpp"

namespace salesforce {

// GetSurvey in the composite mode: the query alone, in one composite call.
boost::asio::awaitable<std::optional<Survey>> ReadComposite(RequestClient& client,
                                                            const std::string& SurveyID,
                                                            std::string* error);

// ReadAndRecordFirstAnswer and ReadAndRecordAnswers in the composite mode.
boost::asio::awaitable<SurveyCall> FirstAnswerComposite(RequestClient& client, std::string SurveyID,
                                                        bool satisfy);
boost::asio::awaitable<SurveyCall> AnswersComposite(RequestClient& client, std::string SurveyID,
                                                    const CopyAnswers& copy);

}  // namespace salesforce
