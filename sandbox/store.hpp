#pragma once
// The org's records, by object and id, with the checks an org makes on an update.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace sandbox {

// An answer of the REST API that refuses a call: its status and its JSON error list.
struct ApiError {
  int status = 400;
  nlohmann::json body;
};

// [{"message":..., "errorCode":...}] (with "fields" when given), the form of every REST error.
nlohmann::json ErrorList(std::string_view errorCode, std::string_view message,
                         std::string_view field = {});

class RecordStore {
 public:
  void Clear() { objects_.clear(); }
  // Creates or replaces a record; its "Id" is `id`. Takes the fields as they are, unchecked.
  void Put(std::string_view type, std::string_view id, nlohmann::json fields);
  // Every field of the object (null when unset) and any other stored field; nothing for an
  // unknown object or id. An 18-character id also finds the record by its first 15 characters.
  std::optional<nlohmann::json> Get(std::string_view type, std::string_view id) const;
  bool Contains(std::string_view type, std::string_view id) const;
  // The ids of every record of the object, in the order of their keys.
  std::vector<std::string> Ids(std::string_view type) const;
  // Whether two ids name the same record: equal, byte for byte, in their 15-character form.
  static bool SameID(std::string_view a, std::string_view b) { return key(a) == key(b); }
  // Checks the JSON `body` against the object's fields and, when every field is acceptable,
  // merges it into the record. `keepOpen`: a new "Statut__c" is checked but not stored.
  std::optional<ApiError> Patch(std::string_view type, std::string_view id, std::string_view body,
                                bool keepOpen);

 private:
  static std::string key(std::string_view id);
  const nlohmann::json* find(std::string_view type, std::string_view id) const;

  // object name -> record key -> fields
  std::map<std::string, std::map<std::string, nlohmann::json, std::less<>>, std::less<>> objects_;
};

}  // namespace sandbox
