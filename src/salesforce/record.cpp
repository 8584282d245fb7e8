#include "salesforce/record.hpp"

namespace salesforce {

std::string SalesforceRecord::TextField(std::string_view name) const {
  const nlohmann::json& value = FieldValue(name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

const nlohmann::json& SalesforceRecord::FieldValue(std::string_view name) const {
  static const nlohmann::json null;
  if (!Fields.is_object()) return null;
  auto it = Fields.find(name);
  return it == Fields.end() ? null : *it;
}

void SalesforceRecord::SetField(std::string name, nlohmann::json value) {
  if (!Fields.is_object()) Fields = nlohmann::json::object();
  Fields[std::move(name)] = std::move(value);
}

std::string LookupName(const SalesforceRecord& record, std::string_view relationship) {
  const nlohmann::json& lookup = record.FieldValue(relationship);
  if (!lookup.is_object()) return {};
  auto name = lookup.find("Name");
  return name != lookup.end() && name->is_string() ? name->get<std::string>() : std::string();
}

}  // namespace salesforce
