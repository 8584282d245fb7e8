#pragma once
// Small conversions between the survey's Salesforce values and its in-memory form.

#include <string>
#include <string_view>

namespace salesforce {

// The Survey__c fields that describe the parent record of a survey of a given type.
struct ParentFields {
  std::string FieldReferenceID;
  std::string FieldReferenceName;
  std::string FieldReferenceOwner;
};

// The parent fields of an order ("Commande") or a request ("Requête"); all empty for any other
// type. The comparison is exact, byte for byte.
ParentFields surveyTypeToObject(std::string_view SurveyType);

// True exactly for "Ouvert".
bool statutToBool(std::string_view s);

// True exactly for "Bonne je suis satisfait".
bool satisfyToBool(std::string_view s);

// The text written to Satisfaction__c.
std::string satisfyToString(bool b);

}  // namespace salesforce
