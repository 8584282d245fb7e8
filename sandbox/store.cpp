#include "store.hpp"

#include "schema.hpp"

namespace sandbox {

namespace {

// The parser token an org names when a value does not fit its field.
std::string tokenOf(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object:
      return "START_OBJECT";
    case nlohmann::json::value_t::array:
      return "START_ARRAY";
    case nlohmann::json::value_t::string:
      return "VALUE_STRING";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "VALUE_TRUE" : "VALUE_FALSE";
    case nlohmann::json::value_t::number_float:
      return "VALUE_NUMBER_FLOAT";
    case nlohmann::json::value_t::null:
      return "VALUE_NULL";
    default:
      return "VALUE_NUMBER_INT";
  }
}

std::string printed(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : value.dump();
}

ApiError cannotDeserialize(std::string_view javaType, const nlohmann::json& value) {
  return {400, ErrorList("JSON_PARSER_ERROR", "Cannot deserialize instance of " +
                                                  std::string(javaType) + " from " +
                                                  tokenOf(value) + " value " + printed(value) +
                                                  " or request may be missing a required field")};
}

// The value to store for `value` in `field`, or the refusal.
std::optional<ApiError> checkField(const FieldSchema& field, nlohmann::json& value) {
  switch (field.kind) {
    case FieldKind::Id:
    case FieldKind::Formula:
      return ApiError{400, ErrorList("INVALID_FIELD_FOR_INSERT_UPDATE",
                                     "Unable to create/update fields: " + field.name +
                                         ". Please check the security settings of this field.",
                                     field.name)};
    case FieldKind::Text:
    case FieldKind::Reference:
      if (value.is_object() || value.is_array()) return cannotDeserialize("string", value);
      if (value.is_number() || value.is_boolean()) value = value.dump();
      return std::nullopt;
    case FieldKind::Picklist:
      if (value.is_null()) return std::nullopt;
      if (value.is_string()) {
        for (const std::string& allowed : field.values) {
          if (value.get<std::string>() == allowed) return std::nullopt;
        }
      }
      return ApiError{
          400,
          ErrorList("INVALID_OR_NULL_FOR_RESTRICTED_PICKLIST",
                    field.label + ": bad value for restricted picklist field: " + printed(value),
                    field.name)};
    case FieldKind::Boolean:
      if (value.is_boolean()) return std::nullopt;
      return cannotDeserialize("boolean", value);
    case FieldKind::Number:
      if (value.is_number() || value.is_null()) return std::nullopt;
      return cannotDeserialize("double", value);
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json ErrorList(std::string_view errorCode, std::string_view message,
                         std::string_view field) {
  nlohmann::json error = {{"message", message}, {"errorCode", errorCode}};
  if (!field.empty()) error["fields"] = nlohmann::json::array({field});
  return nlohmann::json::array({error});
}

std::string RecordStore::key(std::string_view id) {
  // An 18-character id is its 15-character form followed by a case-insensitivity checksum.
  return std::string(id.size() == 18 ? id.substr(0, 15) : id);
}

void RecordStore::Put(std::string_view type, std::string_view id, nlohmann::json fields) {
  if (!fields.is_object()) fields = nlohmann::json::object();
  fields["Id"] = id;
  objects_[std::string(type)][key(id)] = std::move(fields);
}

const nlohmann::json* RecordStore::find(std::string_view type, std::string_view id) const {
  auto object = objects_.find(type);
  if (object == objects_.end()) return nullptr;
  auto record = object->second.find(key(id));
  return record == object->second.end() ? nullptr : &record->second;
}

bool RecordStore::Contains(std::string_view type, std::string_view id) const {
  return find(type, id) != nullptr;
}

std::vector<std::string> RecordStore::Ids(std::string_view type) const {
  std::vector<std::string> ids;
  auto object = objects_.find(type);
  if (object == objects_.end()) return ids;
  for (const auto& [key, fields] : object->second) {
    auto id = fields.find("Id");
    ids.push_back(id != fields.end() && id->is_string() ? id->get<std::string>() : key);
  }
  return ids;
}

std::optional<nlohmann::json> RecordStore::Get(std::string_view type, std::string_view id) const {
  const ObjectSchema* schema = FindObject(type);
  const nlohmann::json* stored = find(type, id);
  if (schema == nullptr || stored == nullptr) return std::nullopt;
  nlohmann::json record = *stored;
  for (const FieldSchema& field : schema->fields) {
    if (!record.contains(field.name)) record[field.name] = nullptr;
  }
  return record;
}

std::optional<ApiError> RecordStore::Patch(std::string_view type, std::string_view id,
                                           std::string_view body, bool keepOpen) {
  const ObjectSchema* schema = FindObject(type);
  auto object = objects_.find(type);
  if (schema == nullptr || object == objects_.end() || !object->second.contains(key(id))) {
    return ApiError{404, ErrorList("NOT_FOUND", "The requested resource does not exist")};
  }
  nlohmann::json changes = nlohmann::json::parse(body, nullptr, false);
  if (changes.is_discarded()) {
    return ApiError{400, ErrorList("JSON_PARSER_ERROR",
                                   "The request body is not valid JSON: " + std::string(type))};
  }
  if (!changes.is_object()) return cannotDeserialize(schema->name, changes);
  changes.erase("attributes");  // the type descriptor a client may send back
  for (auto& [name, value] : changes.items()) {
    const FieldSchema* field = schema->Field(name);
    if (field == nullptr) {
      return ApiError{400, ErrorList("INVALID_FIELD", "No such column '" + name +
                                                          "' on sobject of type " + schema->name)};
    }
    if (auto refusal = checkField(*field, value)) return refusal;
  }
  if (keepOpen) changes.erase("Statut__c");
  nlohmann::json& record = object->second[key(id)];
  for (auto& [name, value] : changes.items()) record[name] = std::move(value);
  return std::nullopt;
}

}  // namespace sandbox
