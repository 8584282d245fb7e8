#include "metadata.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

namespace sandbox {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFieldSuffix = ".field-meta.xml";

// The kind of a stored field of the metadata type `type`; nothing for a type the org does not
// keep. A picklist that is not restricted takes any text.
std::optional<FieldKind> kindOf(std::string_view type, bool restricted) {
  struct Mapping {
    std::string_view type;
    FieldKind kind;
  };
  static constexpr Mapping kMappings[] = {
      {"Text", FieldKind::Text},
      {"TextArea", FieldKind::Text},
      {"LongTextArea", FieldKind::Text},
      {"Html", FieldKind::Text},
      {"Email", FieldKind::Text},
      {"Phone", FieldKind::Text},
      {"Url", FieldKind::Text},
      {"Lookup", FieldKind::Reference},
      {"MasterDetail", FieldKind::Reference},
      {"Checkbox", FieldKind::Boolean},
      {"Number", FieldKind::Number},
      {"Currency", FieldKind::Number},
      {"Percent", FieldKind::Number},
  };
  if (type == "Picklist") return restricted ? FieldKind::Picklist : FieldKind::Text;
  for (const Mapping& mapping : kMappings) {
    if (mapping.type == type) return mapping.kind;
  }
  return std::nullopt;
}

// One field of a .field-meta.xml file, its relationship added to `object` for a lookup.
bool readField(const fs::path& file, ObjectSchema& object, std::string& error) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(file.c_str());
  const pugi::xml_node field = document.child("CustomField");
  if (!parsed || !field) {
    error = file.string() + ": not a CustomField (" + parsed.description() + ")";
    return false;
  }
  std::string name = field.child_value("fullName");
  if (name.empty()) {
    name = file.filename().string();
    name.resize(name.size() - kFieldSuffix.size());
  }
  const std::string type = field.child_value("type");
  const pugi::xml_node valueSet = field.child("valueSet");
  const bool restricted = std::string_view(valueSet.child_value("restricted")) == "true";
  FieldSchema schema{name, FieldKind::Text, field.child_value("label"), {}};
  if (field.child("formula")) {
    schema.kind = FieldKind::Formula;  // computed by the org, never written
  } else if (std::optional<FieldKind> kind = kindOf(type, restricted)) {
    schema.kind = *kind;
  } else {
    error = file.string() + ": field type '" + type + "' is not one the sandbox keeps";
    return false;
  }
  if (schema.kind == FieldKind::Picklist) {
    for (pugi::xml_node value : valueSet.child("valueSetDefinition").children("value"))
      schema.values.emplace_back(value.child_value("fullName"));
    if (schema.values.empty()) {
      error = file.string() + ": a restricted picklist without values of its own";
      return false;
    }
  }
  if (schema.kind == FieldKind::Reference && name.ends_with("__c")) {
    object.relationships.push_back(
        {name.substr(0, name.size() - 1) + "r", name, field.child_value("referenceTo")});
  }
  object.fields.push_back(std::move(schema));
  return true;
}

}  // namespace

std::optional<ObjectSchema> ReadObjectFolder(const fs::path& folder, std::string& error) {
  ObjectSchema object{folder.filename().string(),
                      {{"Id", FieldKind::Id, {}, {}}, {"Name", FieldKind::Text, {}, {}}},
                      {}};
  std::vector<fs::path> files;
  std::error_code failure;
  for (fs::directory_iterator it(folder / "fields", failure), end; !failure && it != end;
       it.increment(failure)) {
    if (it->path().filename().string().ends_with(kFieldSuffix)) files.push_back(it->path());
  }
  if (failure) {
    error = (folder / "fields").string() + ": " + failure.message();
    return std::nullopt;
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    if (!readField(file, object, error)) return std::nullopt;
  }
  return object;
}

}  // namespace sandbox
