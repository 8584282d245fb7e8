#pragma once
// The one record a survey is built from, whatever fetched it: a Survey__c record with its
// account's and its contact's names as the lookups Compte__r and Contact__r, in the shape of a
// query's answer ("Compte__r": {"Name": ...}, or null). The rules that turn it into a Survey live
// here, and so do the fields of the two updates.

#include <optional>
#include <string>

#include "salesforce/record.hpp"
#include "salesforce/survey.hpp"

namespace salesforce {

// True when the record's Type_de_survey__c is one of the two known types, byte for byte.
bool HasKnownType(const SalesforceRecord& record);

// The survey of the record, or absent, with *error set, when its type is unknown. A lookup that
// is null, absent or without a text "Name" leaves its name empty.
std::optional<Survey> SurveyFromRecord(const SalesforceRecord& record, std::string* error);

// Why a survey cannot be read when Salesforce has no Survey__c record of that id.
std::string NoSurvey(const std::string& SurveyID);

// The Survey__c record that FirstUpdate and FullUpdate send, "Id" included.
SalesforceRecord FirstUpdateRecord(const Survey& survey);
SalesforceRecord FullUpdateRecord(const Survey& survey);

}  // namespace salesforce
