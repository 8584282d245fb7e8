#pragma once
// One Salesforce record as the REST API exchanges it: an object type and its fields by API name.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace salesforce {

struct SalesforceRecord {
  std::string Type;                                  // the object type, e.g. "Survey__c"
  nlohmann::json Fields = nlohmann::json::object();  // field API name -> value

  // The field's text; "" when the field is missing or holds something other than a text.
  std::string TextField(std::string_view name) const;
  // The field's raw value; null when the field is missing.
  const nlohmann::json& FieldValue(std::string_view name) const;
  void SetField(std::string name, nlohmann::json value);
};

// The "Name" of the object a lookup of the record points to (its relationship, e.g. "Compte__r");
// empty when the lookup is null, absent or has no text name.
std::string LookupName(const SalesforceRecord& record, std::string_view relationship);

}  // namespace salesforce
