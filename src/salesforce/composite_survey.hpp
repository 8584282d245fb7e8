#pragma once
// A survey request made as one composite call: the survey's query, the query that finds it only
// while it takes answers, and the update addressed to that query's first record, so that the
// update is written only on an open survey. The outcome is that of the records mode: the rules
// that decide it are applied to the record read (SurveyFromRecord), and where Salesforce's
// comparison without regard to letter case let an update through that those rules refuse, the
// values read are written back at once.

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
