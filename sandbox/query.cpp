#include "query.hpp"

#include <boost/beast/core/string.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "rest.hpp"
#include "schema.hpp"
#include "soql.hpp"
#include "store.hpp"

namespace sandbox {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;  // an org answers the fields in the order they were selected

// One selected field, resolved: a field of the queried object, or of the record a lookup names.
struct Selected {
  const Relationship* relationship = nullptr;  // for "Compte__r.Name"
  std::string field;                           // its API name as the schema spells it
};

Response refusal(const Request& request, std::string_view code, const std::string& message) {
  return JSONResponse(request, http::status::bad_request, ErrorList(code, message));
}

// The decoded "q" of the query string; nothing when there is none.
std::optional<std::string> queryText(std::string_view query) {
  if (!boost::urls::parse_query(query)) return std::nullopt;
  boost::urls::encoding_opts options;
  options.space_as_plus = true;
  for (const boost::urls::param& param : boost::urls::params_view(query, options)) {
    if (param.key == "q") return param.has_value ? param.value : std::string();
  }
  return std::nullopt;
}

const ObjectSchema* findObject(std::string_view name) {
  for (const ObjectSchema& object : Objects()) {
    if (boost::beast::iequals(object.name, name)) return &object;
  }
  return nullptr;
}

const FieldSchema* findField(const ObjectSchema& object, std::string_view name) {
  for (const FieldSchema& field : object.fields) {
    if (boost::beast::iequals(field.name, name)) return &field;
  }
  return nullptr;
}

std::string noSuchColumn(std::string_view field, std::string_view object) {
  return "No such column '" + std::string(field) + "' on entity '" + std::string(object) +
         "'. If you are attempting to use a custom field, be sure to append the '__c' after the "
         "custom field name. Please reference your WSDL or the describe call for the appropriate "
         "names.";
}

// The selected fields against the schema; nothing, with `error` set, for an unknown or a
// repeated one.
std::optional<std::vector<Selected>> resolve(const ObjectSchema& object,
                                             const std::vector<std::string>& fields,
                                             std::string& error) {
  std::vector<Selected> selected;
  std::set<std::string> seen;
  for (const std::string& written : fields) {
    Selected one;
    const ObjectSchema* owner = &object;
    std::string_view name = written;
    if (const std::size_t dot = name.find('.'); dot != std::string_view::npos) {
      one.relationship = FindRelationship(object.name, name.substr(0, dot));
      if (one.relationship == nullptr) {
        error = "Didn't understand relationship '" + std::string(name.substr(0, dot)) +
                "' in field path. If you are attempting to use a custom relationship, be sure to "
                "append the '__r' after the custom relationship name. Please reference your WSDL "
                "or the describe call for the appropriate names.";
        return std::nullopt;
      }
      owner = FindObject(one.relationship->object);
      name.remove_prefix(dot + 1);
    }
    const FieldSchema* field = findField(*owner, name);
    if (field == nullptr) {
      error = noSuchColumn(name, owner->name);
      return std::nullopt;
    }
    one.field = field->name;
    const std::string path =
        one.relationship ? one.relationship->name + "." + one.field : one.field;
    if (!seen.insert(path).second) {
      error = "duplicate field selected: " + path;
      return std::nullopt;
    }
    selected.push_back(std::move(one));
  }
  return selected;
}

// An id's form: 15 or 18 letters and digits.
bool idShaped(std::string_view id) {
  if (id.size() != 15 && id.size() != 18) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

// The field's stored value; null when the record lacks it.
json valueOf(const json& record, const std::string& field) {
  auto it = record.find(field);
  return it == record.end() ? json() : *it;
}

ordered_json attributes(const std::string& apiVersion, const std::string& type,
                        const json& record) {
  return {{"type", type},
          {"url", "/services/data/v" + apiVersion + "/sobjects/" + type + "/" +
                      record["Id"].get<std::string>()}};
}

// The record as the query shows it: its attributes, then the selected fields in their order,
// those of a lookup gathered in one object (null when the lookup names no record).
ordered_json shown(const RecordStore& records, const std::string& apiVersion,
                   const ObjectSchema& object, const json& record,
                   const std::vector<Selected>& selected) {
  ordered_json out;
  out["attributes"] = attributes(apiVersion, object.name, record);
  std::map<std::string, std::optional<json>> parents;  // relationship name -> its record
  for (const Selected& one : selected) {
    if (one.relationship == nullptr) {
      out[one.field] = valueOf(record, one.field);
      continue;
    }
    const Relationship& relationship = *one.relationship;
    auto parent = parents.find(relationship.name);
    if (parent == parents.end()) {
      const json id = valueOf(record, relationship.field);
      std::optional<json> found;
      if (id.is_string()) found = records.Get(relationship.object, id.get<std::string>());
      parent = parents.emplace(relationship.name, std::move(found)).first;
      out[relationship.name] = nullptr;
      if (parent->second) {
        out[relationship.name] = {
            {"attributes", attributes(apiVersion, relationship.object, *parent->second)}};
      }
    }
    if (parent->second) out[relationship.name][one.field] = valueOf(*parent->second, one.field);
  }
  return out;
}

// The letter case an org ignores when it compares texts: ASCII letters, and the letters of
// Latin-1 written in UTF-8 ("Ê" and "ê"), folded to lower case.
std::string folded(std::string_view text) {
  std::string out(text);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC3 && i + 1 < out.size()) {
      unsigned char next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return out;
}

// One condition of the WHERE clause, resolved against the object.
struct Filter {
  const FieldSchema* field = nullptr;
  SoqlOperator op = SoqlOperator::Equals;
  std::vector<std::optional<std::string>> values;
};

// The conditions against the schema; nothing, with `error` and `code` set, for an unknown field,
// a literal given to a field that is not text, or a value of an id field that is no id.
std::optional<std::vector<Filter>> resolveWhere(const ObjectSchema& object,
                                                const std::vector<SoqlCondition>& where,
                                                std::string& code, std::string& error) {
  std::vector<Filter> filters;
  for (const SoqlCondition& condition : where) {
    const FieldSchema* field = findField(object, condition.field);
    code = "MALFORMED_QUERY";
    if (field == nullptr) {
      error = noSuchColumn(condition.field, object.name);
      return std::nullopt;
    }
    for (const std::optional<std::string>& value : condition.values) {
      if (!value) continue;
      if (field->kind == FieldKind::Boolean || field->kind == FieldKind::Number) {
        error = "value of filter criterion for field '" + field->name + "' must be of type " +
                (field->kind == FieldKind::Boolean ? "boolean" : "double") +
                " and should not be enclosed in quotes";
        return std::nullopt;
      }
      if (field->kind == FieldKind::Id && !idShaped(*value)) {
        code = "INVALID_QUERY_FILTER_OPERATOR";
        error = "invalid ID field: " + *value;
        return std::nullopt;
      }
    }
    filters.push_back({field, condition.op, condition.values});
  }
  return filters;
}

// Whether a stored value equals a literal (or null) as an org compares them: ids by their
// 15-character form, byte for byte; every other text without regard to letter case.
bool sameValue(const FieldSchema& field, const json& stored,
               const std::optional<std::string>& value) {
  if (!value) return stored.is_null();
  if (!stored.is_string()) return false;
  const std::string& text = stored.get_ref<const std::string&>();
  if (field.kind == FieldKind::Id || field.kind == FieldKind::Reference)
    return RecordStore::SameID(text, *value);
  return folded(text) == folded(*value);
}

bool matches(const json& record, const std::vector<Filter>& filters) {
  for (const Filter& filter : filters) {
    const json stored = valueOf(record, filter.field->name);
    bool any = false;
    for (const std::optional<std::string>& value : filter.values)
      any = any || sameValue(*filter.field, stored, value);
    const bool keep =
        filter.op == SoqlOperator::Equals || filter.op == SoqlOperator::In ? any : !any;
    if (!keep) return false;
  }
  return true;
}

// The one id an "Id = '...'" condition names, when there is one.
std::optional<std::string> namedID(const std::vector<Filter>& filters) {
  for (const Filter& filter : filters)
    if (filter.field->kind == FieldKind::Id && filter.op == SoqlOperator::Equals &&
        filter.values.front())
      return *filter.values.front();
  return std::nullopt;
}

}  // namespace

Response QueryAnswer(Org& org, const Request& request, const std::string& apiVersion,
                     std::string_view query) {
  if (request.method() != http::verb::get) {
    return JSONResponse(
        request, http::status::method_not_allowed,
        ErrorList("METHOD_NOT_ALLOWED", "HTTP Method '" + std::string(request.method_string()) +
                                            "' not allowed. Allowed are GET"));
  }
  std::optional<std::string> text = queryText(query);
  if (!text || text->empty())
    return refusal(request, "MALFORMED_QUERY", "A query string has to be specified");
  std::string error;
  std::optional<SoqlQuery> soql = ParseSoql(*text, error);
  if (!soql) return refusal(request, "MALFORMED_QUERY", error);
  const ObjectSchema* object = findObject(soql->object);
  if (object == nullptr) {
    return refusal(request, "MALFORMED_QUERY",
                   "sObject type '" + soql->object +
                       "' is not supported. If you are attempting to use a custom object, be "
                       "sure to append the '__c' after the entity name. Please reference your "
                       "WSDL or the describe call for the appropriate names.");
  }
  std::optional<std::vector<Selected>> selected = resolve(*object, soql->fields, error);
  if (!selected) return refusal(request, "MALFORMED_QUERY", error);
  std::string code;
  std::optional<std::vector<Filter>> filters = resolveWhere(*object, soql->where, code, error);
  if (!filters) return refusal(request, code, error);

  ordered_json records = ordered_json::array();
  org.With([&](OrgData& data) {
    const std::optional<std::string> id = namedID(*filters);
    const std::vector<std::string> candidates =
        id ? std::vector<std::string>{*id} : data.records.Ids(object->name);
    for (const std::string& candidate : candidates) {
      std::optional<json> record = data.records.Get(object->name, candidate);
      if (record && matches(*record, *filters))
        records.push_back(shown(data.records, apiVersion, *object, *record, *selected));
    }
  });
  ordered_json body = {{"totalSize", records.size()}, {"done", true}, {"records", records}};
  return MakeResponse(request, http::status::ok, kJSON,
                      body.dump(-1, ' ', false, ordered_json::error_handler_t::replace));
}

Response HandleQuery(Org& org, const Request& request, const std::string& apiVersion,
                     std::string_view query) {
  if (!ValidSession(org, request)) return SessionRefusal(request);
  Response answer = QueryAnswer(org, request, apiVersion, query);
  CountApiCall(org, answer);
  return answer;
}

}  // namespace sandbox
