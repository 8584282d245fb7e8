#pragma once
// The objects the org knows and the kind of each of their fields, as an org describes them.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// Formula: computed by the org, read-only.
enum class FieldKind { Id, Text, Reference, Picklist, Boolean, Number, Formula };

struct FieldSchema {
  std::string name;
  FieldKind kind = FieldKind::Text;
  std::string label;                // named in picklist errors
  std::vector<std::string> values;  // a restricted picklist's values
};

// A lookup field of one object to another as a query names it: "Compte__r" for "Compte__c".
struct Relationship {
  std::string name;    // "Compte__r"
  std::string field;   // "Compte__c", which holds the other record's id
  std::string object;  // "Account"
};

struct ObjectSchema {
  std::string name;  // "Survey__c"
  std::vector<FieldSchema> fields;
  std::vector<Relationship> relationships;  // of its lookup fields
  const FieldSchema* Field(std::string_view name) const;
};

// Reads the custom objects (the folders whose names end in "__c") of the objects folder of a
// Salesforce DX project, beside the standard Account and Contact (Id and Name). Called once,
// before anything asks for an object; false, with `error` set, when a folder or a field cannot
// be read.
bool LoadSchema(const std::string& objectsFolder, std::string& error);

// The objects loaded (Account and Contact, then the custom ones), or nullptr for any other.
const ObjectSchema* FindObject(std::string_view name);
std::span<const ObjectSchema> Objects();

// The relationship `name` of the object `object`, the name compared without regard to case;
// nullptr when there is none (also for a lookup to an object the org does not have).
const Relationship* FindRelationship(std::string_view object, std::string_view name);

}  // namespace sandbox
