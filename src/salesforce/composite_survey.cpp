#include "salesforce/composite_survey.hpp"

#include <cmath>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "log/log.hpp"
#include "salesforce/composite.hpp"
#include "salesforce/query.hpp"
#include "salesforce/survey_record.hpp"

namespace salesforce {

namespace {

using composite::Result;
using composite::Subrequest;
using nlohmann::json;

constexpr std::string_view kTag = "[salesforce]";

// The read's reference id, and the reference to the id of the survey it found: every open check
// takes the survey's id from the read, so that a read that failed, or found nothing, stops the
// checks and the writes that follow them.
constexpr const char* kRead = "survey";
constexpr std::string_view kReadId = "@{survey.records[0].Id}";

// One open check per known type, and the write addressed to the record it found: the check finds
// the survey only while it takes answers and is of that type, so at most one write is made.
struct Branch {
  const char* type;   // "Commande" or "Requête"
  const char* open;   // the check's reference id
  const char* write;  // the write's reference id
};
constexpr Branch kFirstAnswerBranches[] = {{"Commande", "openOrder", "firstAnswerOrder"},
                                           {"Requête", "openRequest", "firstAnswerRequest"}};
constexpr Branch kAnswersBranches[] = {{"Commande", "openOrder", "orderAnswers"},
                                       {"Requête", "openRequest", "requestAnswers"}};

Subrequest readSubrequest(const std::string& version, const std::string& SurveyID) {
  return {"GET", *query::SurveyQueryURL("", version, SurveyID), kRead, std::nullopt};
}

Subrequest openSubrequest(const std::string& version, const Branch& branch) {
  return {"GET",
          query::OpenSurveyQueryURL("", version, kReadId, std::string("= '") + branch.type + "'"),
          branch.open, std::nullopt};
}

// The update of `record`'s fields but "Id", addressed to the first record that the branch's
// check found.
Subrequest updateSubrequest(const std::string& version, const Branch& branch,
                            const SalesforceRecord& record) {
  json fields = record.Fields;
  fields.erase("Id");
  return {"PATCH",
          "/services/data/v" + version + "/sobjects/Survey__c/@{" + branch.open + ".records[0].Id}",
          branch.write, std::move(fields)};
}

// A subrequest's body as the log shows a call's answer body.
std::string bodyText(const json& body) {
  if (body.is_null()) return {};
  if (body.is_string()) return body.get<std::string>();
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

outbound::Response answerOf(const Result& result) {
  outbound::Response response;
  response.status = result.status;
  response.body = bodyText(result.body);
  return response;
}

bool accepted(const Result& result) {
  return result.status >= 200 && result.status <= 299;
}

// One composite call: the results of every subrequest, or absent when the call failed or its
// answer lacks one of them (logged).
boost::asio::awaitable<std::optional<std::vector<Result>>> send(
    RequestClient& client, const std::vector<Subrequest>& subrequests) {
  std::optional<std::string> body = composite::RequestBody(subrequests);
  if (!body) co_return std::nullopt;  // never: the callers send finite numbers only
  std::optional<std::vector<Result>> results = co_await client.Composite(std::move(*body));
  if (!results) co_return std::nullopt;
  for (const Subrequest& sub : subrequests) {
    if (composite::Find(*results, sub.referenceId) == nullptr) {
      logger::Println(kTag, "json decode failed,", "the answer is not a composite result");
      co_return std::nullopt;
    }
  }
  co_return results;
}

// The survey's record from the query's result, in the shape SurveyFromRecord reads; absent, with
// the error set, when there is none. A failed query is logged as a failed query call is.
std::optional<SalesforceRecord> readRecord(const RequestClient& client, const Result& read,
                                           const std::string& SurveyID, std::string* error) {
  std::optional<query::SurveyQueryAnswer> answer;
  if (!accepted(read)) {
    client.Current().LogFailedAnswer(answerOf(read));
  } else if (!(answer = query::ReadSurveyQueryResult(read.body))) {
    logger::Println(kTag, "json decode failed,", "the answer is not a query result");
  }
  if (!answer || !answer->Found) {
    *error = NoSurvey(SurveyID);
    return std::nullopt;
  }
  return std::move(answer->Survey);
}

// What an open check found; kFailed when it gave no usable answer (logged).
enum class Check { kFound, kNotFound, kFailed };

Check checkOf(const RequestClient& client, const Result& check) {
  if (!accepted(check)) {
    client.Current().LogFailedAnswer(answerOf(check));
    return Check::kFailed;
  }
  std::optional<query::SurveyQueryAnswer> answer = query::ReadSurveyQueryResult(check.body);
  if (!answer) {
    logger::Println(kTag, "json decode failed,", "the answer is not a query result");
    return Check::kFailed;
  }
  return answer->Found ? Check::kFound : Check::kNotFound;
}

// Reads the survey from the call's results into `call`, and gives the branch whose check found it
// open (null when none did). The survey takes answers exactly when a check found it, its type then
// being the check's, as Salesforce compared it; when no check found it and one failed, nothing was
// written and the survey is taken as it was read.
const Branch* readSurvey(const RequestClient& client, const std::vector<Result>& results,
                         std::span<const Branch> branches, const std::string& SurveyID,
                         SurveyCall& call) {
  std::optional<SalesforceRecord> record =
      readRecord(client, *composite::Find(results, kRead), SurveyID, &call.error);
  if (!record) return nullptr;
  const Branch* open = nullptr;
  bool failed = false;
  for (const Branch& branch : branches) {
    const Check check = checkOf(client, *composite::Find(results, branch.open));
    if (check == Check::kFound && open == nullptr) open = &branch;
    failed = failed || check == Check::kFailed;
  }
  if (open != nullptr) record->SetField("Type_de_survey__c", open->type);
  call.survey = SurveyFromRecord(*record, &call.error);
  if (!call.survey) return nullptr;
  if (open != nullptr || !failed) call.survey->Open = open != nullptr;
  return open;
}

// The read and the open checks, then each branch's write when `write` gives it one.
std::vector<Subrequest> subrequestsOf(
    const std::string& version, const std::string& SurveyID, std::span<const Branch> branches,
    const std::function<std::optional<SalesforceRecord>(const Branch&)>& write) {
  std::vector<Subrequest> subrequests = {readSubrequest(version, SurveyID)};
  for (const Branch& branch : branches) {
    subrequests.push_back(openSubrequest(version, branch));
    if (std::optional<SalesforceRecord> record = write(branch))
      subrequests.push_back(updateSubrequest(version, branch, *record));
  }
  return subrequests;
}

// Sends the call and reads the survey from it into `call`: the results and the branch whose check
// found the survey open, or absent (with the error set) when the call failed.
boost::asio::awaitable<std::optional<std::pair<std::vector<Result>, const Branch*>>> sendAndRead(
    RequestClient& client, const std::vector<Subrequest>& subrequests,
    std::span<const Branch> branches, const std::string& SurveyID, SurveyCall& call) {
  std::optional<std::vector<Result>> results = co_await send(client, subrequests);
  if (!results) {
    call.error = NoSurvey(SurveyID);
    co_return std::nullopt;
  }
  const Branch* open = readSurvey(client, *results, branches, SurveyID, call);
  co_return std::make_pair(std::move(*results), open);
}

// Logs the outcome of the update of an open survey as UpdateRecord logs it; true when accepted.
bool updateOutcome(const RequestClient& client, const Result& update) {
  if (!accepted(update)) {
    client.Current().LogFailedAnswer(answerOf(update));
    return false;
  }
  client.Current().LogUpdated(bodyText(update.body));
  return true;
}

// The answers of a form, as FullUpdate would send them for a survey of `type`, before the survey
// is read: Ready_to_recommand__c only when the form sets it, so that the stored value otherwise
// stays, as FullUpdate leaves it.
Survey answeredAs(const char* type, const CopyAnswers& copy) {
  Survey survey;
  survey.Type = type;
  copy(survey);
  return survey;
}

SalesforceRecord answersRecord(const Survey& answered) {
  SalesforceRecord record = FullUpdateRecord(answered);
  if (!answered.Reponses.Global.ReadyToRecommand) record.Fields.erase("Ready_to_recommand__c");
  return record;
}

}  // namespace

boost::asio::awaitable<std::optional<Survey>> ReadComposite(RequestClient& client,
                                                            const std::string& SurveyID,
                                                            std::string* error) {
  SurveyCall call;
  if (!IsSalesforceID(SurveyID)) {
    *error = NoSurvey(SurveyID);
    co_return std::nullopt;
  }
  const std::vector<Subrequest> subrequests =
      subrequestsOf(client.Current().APIVersion(), SurveyID, kFirstAnswerBranches,
                    [](const Branch&) { return std::optional<SalesforceRecord>(); });
  co_await sendAndRead(client, subrequests, kFirstAnswerBranches, SurveyID, call);
  *error = std::move(call.error);
  co_return std::move(call.survey);
}

boost::asio::awaitable<SurveyCall> FirstAnswerComposite(RequestClient& client, std::string SurveyID,
                                                        bool satisfy) {
  SurveyCall call;
  if (!IsSalesforceID(SurveyID)) {
    call.error = NoSurvey(SurveyID);
    co_return call;
  }
  Survey answered;
  answered.Reponses.Global.Satisfy = satisfy;
  const SalesforceRecord update = FirstUpdateRecord(answered);
  const std::vector<Subrequest> subrequests =
      subrequestsOf(client.Current().APIVersion(), SurveyID, kFirstAnswerBranches,
                    [&update](const Branch&) { return std::optional<SalesforceRecord>(update); });
  auto sent = co_await sendAndRead(client, subrequests, kFirstAnswerBranches, SurveyID, call);
  if (sent && sent->second != nullptr)
    call.recorded = updateOutcome(client, *composite::Find(sent->first, sent->second->write));
  co_return call;
}

boost::asio::awaitable<SurveyCall> AnswersComposite(RequestClient& client, std::string SurveyID,
                                                    const CopyAnswers& copy) {
  SurveyCall call;
  if (!IsSalesforceID(SurveyID)) {
    call.error = NoSurvey(SurveyID);
    co_return call;
  }
  const Branch& order = kAnswersBranches[0];
  const Branch& request = kAnswersBranches[1];
  const Survey requestAnswers = answeredAs(request.type, copy);
  // A score that is not a finite number cannot travel: a request survey's update then fails as
  // FullUpdate fails, without being sent.
  const bool requestSendable = std::isfinite(requestAnswers.Reponses.Requete.Notation);
  const std::vector<Subrequest> subrequests =
      subrequestsOf(client.Current().APIVersion(), SurveyID, kAnswersBranches,
                    [&](const Branch& branch) -> std::optional<SalesforceRecord> {
                      if (&branch == &order) return answersRecord(answeredAs(order.type, copy));
                      if (!requestSendable) return std::nullopt;
                      return answersRecord(requestAnswers);
                    });
  auto sent = co_await sendAndRead(client, subrequests, kAnswersBranches, SurveyID, call);
  if (call.survey && call.survey->Open) copy(*call.survey);
  if (!sent || sent->second == nullptr) co_return call;
  if (sent->second == &request && !requestSendable) {
    client.Current().LogNotFinite();
    co_return call;
  }
  call.recorded = updateOutcome(client, *composite::Find(sent->first, sent->second->write));
  co_return call;
}

}  // namespace salesforce
