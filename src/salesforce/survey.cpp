#include "salesforce/survey.hpp"

#include "lib/slice.hpp"
#include "log/log.hpp"
#include "salesforce/composite_survey.hpp"
#include "salesforce/query.hpp"
#include "salesforce/survey_record.hpp"

namespace salesforce {

const std::vector<std::string> SatisfactionListe = {
    "Très satisfait", "Plutôt satisfait", "Neutre", "Pas satisfait", "Pas du tout satisfait",
};

namespace {

// The "Name" of an account or contact as a lookup shows it: {"Name": ...}, or null when the record
// cannot be read, which leaves its name empty: the survey stays answerable.
boost::asio::awaitable<nlohmann::json> lookupOf(RequestClient& client, std::string type,
                                                std::string id) {
  std::optional<SalesforceRecord> record =
      co_await client.RetrieveRecord(std::move(type), std::move(id));
  if (!record) co_return nullptr;
  co_return nlohmann::json{{"Name", record->FieldValue("Name")}};
}

// Three reads: the survey, then its account and its contact, assembled into one record.
boost::asio::awaitable<std::optional<Survey>> readRecords(RequestClient& client,
                                                          const std::string& SurveyID,
                                                          std::string* error) {
  std::optional<SalesforceRecord> record = co_await client.RetrieveRecord("Survey__c", SurveyID);
  if (!record) {
    *error = NoSurvey(SurveyID);
    co_return std::nullopt;
  }
  // A survey of an unknown type is refused before its account and contact are read.
  if (!HasKnownType(*record)) co_return SurveyFromRecord(*record, error);
  nlohmann::json account = co_await lookupOf(client, "Account", record->TextField("Compte__c"));
  nlohmann::json contact = co_await lookupOf(client, "Contact", record->TextField("Contact__c"));
  record->SetField("Compte__r", std::move(account));
  record->SetField("Contact__r", std::move(contact));
  co_return SurveyFromRecord(*record, error);
}

// One query that reads the survey with the names of its account and contact. Only an id of the
// form of a Salesforce id enters the query; any other is no survey, without a call.
boost::asio::awaitable<std::optional<Survey>> readQuery(RequestClient& client,
                                                        const std::string& SurveyID,
                                                        std::string* error) {
  std::optional<std::string> body;
  if (IsSalesforceID(SurveyID)) body = co_await client.QuerySurvey(SurveyID);
  std::optional<query::SurveyQueryAnswer> answer =
      body ? query::ReadSurveyQueryAnswer(*body) : std::nullopt;
  if (body && !answer)
    logger::Println("[salesforce]", "json decode failed,", "the answer is not a query result");
  if (!answer || !answer->Found) {
    *error = NoSurvey(SurveyID);
    co_return std::nullopt;
  }
  co_return SurveyFromRecord(answer->Survey, error);
}

}  // namespace

boost::asio::awaitable<std::optional<Survey>> GetSurvey(RequestClient& client, std::string SurveyID,
                                                        std::string* error, ReadMode mode) {
  if (mode == ReadMode::Composite) co_return co_await ReadComposite(client, SurveyID, error);
  if (mode == ReadMode::Query) co_return co_await readQuery(client, SurveyID, error);
  co_return co_await readRecords(client, SurveyID, error);
}

boost::asio::awaitable<bool> Survey::FirstUpdate(RequestClient& client) const {
  co_return co_await client.UpdateRecord(FirstUpdateRecord(*this));
}

boost::asio::awaitable<bool> Survey::FullUpdate(RequestClient& client) const {
  co_return co_await client.UpdateRecord(FullUpdateRecord(*this));
}

boost::asio::awaitable<SurveyCall> ReadAndRecordFirstAnswer(RequestClient& client,
                                                            std::string SurveyID, bool satisfy,
                                                            ReadMode mode) {
  if (mode == ReadMode::Composite)
    co_return co_await FirstAnswerComposite(client, std::move(SurveyID), satisfy);
  SurveyCall call;
  call.survey = co_await GetSurvey(client, std::move(SurveyID), &call.error, mode);
  if (call.survey && call.survey->Open) {
    Survey answered = *call.survey;
    answered.Reponses.Global.Satisfy = satisfy;
    call.recorded = co_await answered.FirstUpdate(client);
  }
  co_return call;
}

boost::asio::awaitable<SurveyCall> ReadAndRecordAnswers(RequestClient& client, std::string SurveyID,
                                                        const CopyAnswers& copy, ReadMode mode) {
  if (mode == ReadMode::Composite)
    co_return co_await AnswersComposite(client, std::move(SurveyID), copy);
  SurveyCall call;
  call.survey = co_await GetSurvey(client, std::move(SurveyID), &call.error, mode);
  if (call.survey && call.survey->Open) {
    copy(*call.survey);
    call.recorded = co_await call.survey->FullUpdate(client);
  }
  co_return call;
}

std::string ParseSatisfaction(std::string_view r) {
  return lib::Contain(SatisfactionListe, r) ? std::string(r) : std::string();
}

}  // namespace salesforce
