#pragma once
// The one shape of SOQL query the org answers: SELECT <fields> FROM <object> WHERE Id = '<id>'.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct SoqlQuery {
  std::vector<std::string> fields;  // as written: "Name", "Compte__r.Name"
  std::string object;               // as written: "Survey__c"
  std::string id;                   // the literal's value, escapes undone
};

// The parts of `text`; nothing, with `error` set to what an org would say, for any other shape.
// Keywords and the field "Id" are read without regard to case; blanks (spaces, tabs, line breaks)
// separate the words; the literal is quoted with "'" and takes \' \" and \\ as escapes.
std::optional<SoqlQuery> ParseSoql(std::string_view text, std::string& error);

}  // namespace sandbox
