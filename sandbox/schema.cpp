#include "schema.hpp"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "metadata.hpp"

namespace sandbox {

namespace {

std::vector<ObjectSchema>& objects() {
  static std::vector<ObjectSchema> all = {
      {"Account", {{"Id", FieldKind::Id, {}, {}}, {"Name", FieldKind::Text, {}, {}}}, {}},
      {"Contact", {{"Id", FieldKind::Id, {}, {}}, {"Name", FieldKind::Text, {}, {}}}, {}},
  };
  return all;
}

}  // namespace

bool LoadSchema(const std::string& objectsFolder, std::string& error) {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders;
  std::error_code failure;
  for (fs::directory_iterator it(objectsFolder, failure), end; !failure && it != end;
       it.increment(failure)) {
    if (it->is_directory() && it->path().filename().string().ends_with("__c"))
      folders.push_back(it->path());
  }
  if (failure) {
    error = objectsFolder + ": " + failure.message();
    return false;
  }
  std::sort(folders.begin(), folders.end());
  for (const fs::path& folder : folders) {
    std::optional<ObjectSchema> object = ReadObjectFolder(folder, error);
    if (!object) return false;
    objects().push_back(std::move(*object));
  }
  return true;
}

const FieldSchema* ObjectSchema::Field(std::string_view fieldName) const {
  for (const FieldSchema& field : fields) {
    if (field.name == fieldName) return &field;
  }
  return nullptr;
}

const ObjectSchema* FindObject(std::string_view name) {
  for (const ObjectSchema& object : objects()) {
    if (object.name == name) return &object;
  }
  return nullptr;
}

std::span<const ObjectSchema> Objects() {
  return objects();
}

const Relationship* FindRelationship(std::string_view object, std::string_view name) {
  const ObjectSchema* owner = FindObject(object);
  if (owner == nullptr) return nullptr;
  for (const Relationship& relationship : owner->relationships) {
    if (boost::beast::iequals(relationship.name, name) &&
        FindObject(relationship.object) != nullptr)
      return &relationship;
  }
  return nullptr;
}

}  // namespace sandbox
