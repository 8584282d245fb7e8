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

}  // namespace salesforce
