#include "salesforce/composite_survey.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "log/escape.hpp"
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

// The subrequests' reference ids.
constexpr const char* kRead = "survey";
constexpr const char* kOpen = "openSurvey";
constexpr const char* kFirstAnswer = "firstAnswer";
constexpr const char* kOpenOrder = "openOrder";
constexpr const char* kOrderAnswers = "orderAnswers";
constexpr const char* kOpenRequest = "openRequest";
constexpr const char* kRequestAnswers = "requestAnswers";

std::string noSurvey(const std::string& SurveyID) {
  return "Salesforce returned no object with survey id " + SurveyID;
}

Subrequest readSubrequest(const std::string& version, const std::string& SurveyID) {
  return {"GET", *query::SurveyQueryURL("", version, SurveyID), kRead, std::nullopt};
}

Subrequest openSubrequest(const std::string& version, const std::string& SurveyID,
                          const char* referenceId, std::string_view typeCondition) {
  return {"GET", query::QueryURL("", version, *query::OpenSurveySOQL(SurveyID, typeCondition)),
          referenceId, std::nullopt};
}

// The update of `record`'s fields but "Id", addressed to the first record that the subrequest
// `openReference` found.
Subrequest updateSubrequest(const std::string& version, const char* referenceId,
                            const char* openReference, const SalesforceRecord& record) {
  json fields = record.Fields;
  fields.erase("Id");
  return {
      "PATCH",
      "/services/data/v" + version + "/sobjects/Survey__c/@{" + openReference + ".records[0].Id}",
      referenceId, std::move(fields)};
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
    *error = noSurvey(SurveyID);
    return std::nullopt;
  }
  return std::move(answer->Survey);
}

// The survey the call read, or absent with the error set (read as GetSurvey reads it).
struct Read {
  std::optional<SalesforceRecord> record;
  std::optional<Survey> survey;
};

Read readOf(const RequestClient& client, const std::vector<Result>& results,
            const std::string& SurveyID, std::string* error) {
  Read read;
  read.record = readRecord(client, *composite::Find(results, kRead), SurveyID, error);
  if (read.record) read.survey = SurveyFromRecord(*read.record, error);
  return read;
}

// Sends the call and reads the survey from it into `call`; the results, or absent (with the
// error set) when the call failed.
boost::asio::awaitable<std::optional<std::vector<Result>>> sendAndRead(
    RequestClient& client, const std::vector<Subrequest>& subrequests, const std::string& SurveyID,
    SurveyCall& call, Read& read) {
  std::optional<std::vector<Result>> results = co_await send(client, subrequests);
  if (!results) {
    call.error = noSurvey(SurveyID);
    co_return std::nullopt;
  }
  read = readOf(client, *results, SurveyID, &call.error);
  call.survey = read.survey;
  co_return results;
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

// Salesforce compared the open check's texts without regard to letter case and wrote `update` on
// a survey that the service's exact rules do not take answers on: every field it wrote gets back
// the value read (a checkbox never read as set is false), and the operator is told.
boost::asio::awaitable<void> repair(RequestClient& client, const std::vector<Result>& results,
                                    const SalesforceRecord& read, const char* openReference,
                                    const SalesforceRecord& update) {
  const json& found = composite::Find(results, openReference)->body;
  const json none;
  const json& open = found.is_object() && found.contains("records") &&
                             found["records"].is_array() && !found["records"].empty()
                         ? found["records"][0]
                         : none;
  SalesforceRecord before{"Survey__c", json::object()};
  const std::string id = open.is_object() && open.contains("Id") && open["Id"].is_string()
                             ? open["Id"].get<std::string>()
                             : read.TextField("Id");
  before.SetField("Id", id);
  for (const auto& [field, written] : update.Fields.items()) {
    if (field == "Id") continue;
    json value = read.Fields.contains(field)                ? read.FieldValue(field)
                 : open.is_object() && open.contains(field) ? open[field]
                                                            : json();
    if (written.is_boolean() && !value.is_boolean()) value = false;
    before.SetField(field, std::move(value));
  }
  const bool restored = co_await client.UpdateRecord(std::move(before));
  logger::Println(
      "[ERROR] Questionnaire", logger::Escaped(id) + " :",
      "Salesforce a écrit une réponse que la casse de Statut__c ou de "
      "Type_de_survey__c aurait dû refuser ;",
      restored ? "les valeurs lues ont été réécrites" : "la réécriture des valeurs lues a échoué");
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
  if (!IsSalesforceID(SurveyID)) {
    *error = noSurvey(SurveyID);
    co_return std::nullopt;
  }
  const std::vector<Subrequest> subrequests = {
      readSubrequest(client.Current().APIVersion(), SurveyID)};
  std::optional<std::vector<Result>> results = co_await send(client, subrequests);
  if (!results) {
    *error = noSurvey(SurveyID);
    co_return std::nullopt;
  }
  co_return readOf(client, *results, SurveyID, error).survey;
}

boost::asio::awaitable<SurveyCall> FirstAnswerComposite(RequestClient& client, std::string SurveyID,
                                                        bool satisfy) {
  SurveyCall call;
  if (!IsSalesforceID(SurveyID)) {
    call.error = noSurvey(SurveyID);
    co_return call;
  }
  const std::string version = client.Current().APIVersion();
  Survey answered;
  answered.Reponses.Global.Satisfy = satisfy;
  const SalesforceRecord update = FirstUpdateRecord(answered);
  const std::vector<Subrequest> subrequests = {
      readSubrequest(version, SurveyID),
      openSubrequest(version, SurveyID, kOpen, "IN ('Commande', 'Requête')"),
      updateSubrequest(version, kFirstAnswer, kOpen, update)};
  Read read;
  std::optional<std::vector<Result>> results =
      co_await sendAndRead(client, subrequests, SurveyID, call, read);
  if (!results) co_return call;
  const Result& written = *composite::Find(*results, kFirstAnswer);
  if (call.survey && call.survey->Open) {
    call.recorded = updateOutcome(client, written);
  } else if (accepted(written)) {
    // A named record: a temporary of a conditional does not survive the wait in a coroutine.
    const SalesforceRecord readRecord = read.record ? *read.record : SalesforceRecord{};
    co_await repair(client, *results, readRecord, kOpen, update);
  }
  co_return call;
}

boost::asio::awaitable<SurveyCall> AnswersComposite(RequestClient& client, std::string SurveyID,
                                                    const CopyAnswers& copy) {
  SurveyCall call;
  if (!IsSalesforceID(SurveyID)) {
    call.error = noSurvey(SurveyID);
    co_return call;
  }
  const std::string version = client.Current().APIVersion();
  const SalesforceRecord order = answersRecord(answeredAs("Commande", copy));
  const Survey request = answeredAs("Requête", copy);
  // A score that is not a finite number cannot travel: a request survey's update then fails as
  // FullUpdate fails, without being sent.
  const bool requestSendable = std::isfinite(request.Reponses.Requete.Notation);
  const SalesforceRecord requestUpdate = answersRecord(request);
  std::vector<Subrequest> subrequests = {
      readSubrequest(version, SurveyID),
      openSubrequest(version, SurveyID, kOpenOrder, "= 'Commande'"),
      updateSubrequest(version, kOrderAnswers, kOpenOrder, order)};
  if (requestSendable) {
    subrequests.push_back(openSubrequest(version, SurveyID, kOpenRequest, "= 'Requête'"));
    subrequests.push_back(updateSubrequest(version, kRequestAnswers, kOpenRequest, requestUpdate));
  }
  Read read;
  std::optional<std::vector<Result>> results =
      co_await sendAndRead(client, subrequests, SurveyID, call, read);
  if (!results) co_return call;
  const Result& orderWritten = *composite::Find(*results, kOrderAnswers);
  const Result* requestWritten = composite::Find(*results, kRequestAnswers);
  if (call.survey && call.survey->Open) {
    copy(*call.survey);
    if (call.survey->Type == "Commande") {
      call.recorded = updateOutcome(client, orderWritten);
    } else if (!requestSendable) {
      client.Current().LogNotFinite();
    } else {
      call.recorded = updateOutcome(client, *requestWritten);
    }
    co_return call;
  }
  const SalesforceRecord readRecord = read.record ? *read.record : SalesforceRecord{};
  if (accepted(orderWritten)) co_await repair(client, *results, readRecord, kOpenOrder, order);
  if (requestWritten != nullptr && accepted(*requestWritten))
    co_await repair(client, *results, readRecord, kOpenRequest, requestUpdate);
  co_return call;
}

}  // namespace salesforce
