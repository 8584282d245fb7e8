#pragma once
// A custom object as an administrator deploys it: the source-format folder of a Salesforce DX
// project (objects/<Name>/ with its fields/*.field-meta.xml) read into the org's schema.

#include <filesystem>
#include <optional>
#include <string>

#include "schema.hpp"

namespace sandbox {

// The object of `folder` (its name is the folder's): Id and Name, then each field of its
// fields/ folder, in the order of the file names. Nothing, with `error` set, for a folder or file
// that cannot be read or a field of a type the org does not keep.
std::optional<ObjectSchema> ReadObjectFolder(const std::filesystem::path& folder,
                                             std::string& error);

}  // namespace sandbox
