#pragma once
// Reading a survey with one REST query: the survey, its account's name and its contact's name,
// through the lookups Compte__r and Contact__r.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "salesforce/record.hpp"

namespace salesforce {

// True when `id` has the form of a Salesforce id: 15 or 18 characters of 0-9, A-Z, a-z. Only
// such an id ever enters a query, so no text of a request can change the query's meaning.
bool IsSalesforceID(std::string_view id);

namespace query {

// The SOQL text for the survey `surveyID`: Id, Name, every Survey__c field that a Survey is read
// from, Compte__r.Name and Contact__r.Name, WHERE Id = '<surveyID>'. Absent unless
// IsSalesforceID(surveyID).
std::optional<std::string> SurveySOQL(std::string_view surveyID);

// "{instanceURL}/services/data/v{apiVersion}/query?q=" followed by SurveySOQL(surveyID),
// percent-encoded (every byte but the unreserved ones). Absent unless IsSalesforceID(surveyID).
std::optional<std::string> SurveyQueryURL(std::string_view instanceURL, std::string_view apiVersion,
                                          std::string_view surveyID);

// "{instanceURL}/services/data/v{apiVersion}/query?q=" followed by `soql` percent-encoded (every
// byte but the unreserved ones).
std::string QueryURL(std::string_view instanceURL, std::string_view apiVersion,
                     std::string_view soql);

// The URL of the query that finds a survey only while it takes answers: Id and
// Survey_repondu__c, WHERE Id = '<idReference>' AND Statut__c = 'Ouvert' AND Type_de_survey__c
// followed by `typeCondition` ("= 'Commande'"). `idReference` is a composite call's reference to
// an earlier result ("@{survey.records[0].Id}"), written as it is so that Salesforce replaces it;
// the rest is percent-encoded as QueryURL encodes it. Salesforce compares these texts without
// regard to letter case.
std::string OpenSurveyQueryURL(std::string_view instanceURL, std::string_view apiVersion,
                               std::string_view idReference, std::string_view typeCondition);

struct SurveyQueryAnswer {
  bool Found = false;       // false when the query matched no record (totalSize 0)
  SalesforceRecord Survey;  // the first record, of type "Survey__c", as Salesforce gave it
  std::string AccountName;  // Compte__r.Name; empty when the lookup is null, absent or not text
  std::string ContactName;  // Contact__r.Name, likewise
};

// The reading of a query answer: absent unless `body` is a JSON object with a number
// "totalSize" and an array "records" whose first element, if any, is an object. Found is false
// when totalSize is 0 or the array is empty.
std::optional<SurveyQueryAnswer> ReadSurveyQueryAnswer(std::string_view body);
// The same for an answer already decoded.
std::optional<SurveyQueryAnswer> ReadSurveyQueryResult(nlohmann::json answer);

}  // namespace query

}  // namespace salesforce
