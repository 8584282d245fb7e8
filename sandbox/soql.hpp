#pragma once
// The shape of SOQL query the org answers: SELECT <fields> FROM <object> WHERE <condition>
// [AND <condition>]..., each condition a field compared with =, !=, IN (...) or NOT IN (...) to
// quoted literals or null.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

enum class SoqlOperator { Equals, NotEquals, In, NotIn };

struct SoqlCondition {
  std::string field;  // as written
  SoqlOperator op = SoqlOperator::Equals;
  // The literals' values, escapes undone; absent for null. One value for = and !=.
  std::vector<std::optional<std::string>> values;
};

struct SoqlQuery {
  std::vector<std::string> fields;   // as written: "Name", "Compte__r.Name"
  std::string object;                // as written: "Survey__c"
  std::vector<SoqlCondition> where;  // joined by AND; never empty
};

// The parts of `text`; nothing, with `error` set to what an org would say, for any other shape.
// Keywords are read without regard to case; blanks (spaces, tabs, line breaks) separate the
// words; a literal is quoted with "'" and takes \' \" and \\ as escapes.
std::optional<SoqlQuery> ParseSoql(std::string_view text, std::string& error);

}  // namespace sandbox
