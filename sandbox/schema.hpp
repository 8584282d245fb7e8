#pragma once
// The objects the org knows and the kind of each of their fields, as an org describes them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

enum class FieldKind { Id, Text, Reference, Picklist, Boolean, Number };

struct FieldSchema {
  std::string name;
  FieldKind kind = FieldKind::Text;
  std::string label;                // named in picklist errors
  std::vector<std::string> values;  // a restricted picklist's values
};

struct ObjectSchema {
  std::string name;  // "Survey__c"
  std::vector<FieldSchema> fields;
  const FieldSchema* Field(std::string_view name) const;
};

// Survey__c, Account and Contact, or nullptr for any other object.
const ObjectSchema* FindObject(std::string_view name);
std::span<const ObjectSchema> Objects();

// A lookup field of one object to another as a query names it: "Compte__r" for "Compte__c".
struct Relationship {
  std::string name;    // "Compte__r"
  std::string field;   // "Compte__c", which holds the other record's id
  std::string object;  // "Account"
};

// The relationship `name` of the object `object`, the name compared without regard to case;
// nullptr when there is none (also for a lookup to an object the org does not have).
const Relationship* FindRelationship(std::string_view object, std::string_view name);

}  // namespace sandbox
