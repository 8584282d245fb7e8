#include "salesforce.hpp"

#include <boost/beast/core/string.hpp>

#include "rest.hpp"
#include "schema.hpp"
#include "soap.hpp"

namespace sandbox {

namespace {

constexpr std::string_view kXML = "text/xml;charset=UTF-8";

bool sameText(std::string_view a, std::string_view b) {
  // Compares every byte whatever the first difference, so that timing tells nothing of a secret.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < a.size(); ++i) diff |= a[i] ^ (i < b.size() ? b[i] : 0);
  return diff == 0;
}

}  // namespace

Response RecordAnswer(Org& org, const Request& request, const std::string& apiVersion,
                      const std::vector<std::string>& segments) {
  const auto notFound = [&] {
    return JSONResponse(request, http::status::not_found,
                        ErrorList("NOT_FOUND", "The requested resource does not exist"));
  };
  if (segments.size() != 2 || segments[1].empty() || FindObject(segments[0]) == nullptr) {
    return notFound();
  }
  const std::string& type = segments[0];
  const std::string& id = segments[1];
  if (request.method() == http::verb::get) {
    std::optional<nlohmann::json> record =
        org.With([&](OrgData& data) { return data.records.Get(type, id); });
    if (!record) return notFound();
    (*record)["attributes"] = {{"type", type},
                               {"url", "/services/data/v" + apiVersion + "/sobjects/" + type + "/" +
                                           (*record)["Id"].get<std::string>()}};
    return JSONResponse(request, http::status::ok, *record);
  }
  if (request.method() == http::verb::patch) {
    std::optional<ApiError> refusal = org.With(
        [&](OrgData& data) { return data.records.Patch(type, id, request.body(), data.keepOpen); });
    if (refusal)
      return JSONResponse(request, static_cast<http::status>(refusal->status), refusal->body);
    return MakeResponse(request, http::status::no_content, {}, {});
  }
  return JSONResponse(
      request, http::status::method_not_allowed,
      ErrorList("METHOD_NOT_ALLOWED", "HTTP Method '" + std::string(request.method_string()) +
                                          "' not allowed. Allowed are HEAD,GET,PATCH,DELETE"));
}

Response HandleLogin(Org& org, const Request& request, const std::string& apiVersion) {
  const Config& config = org.Settings();
  std::optional<LoginRequest> login = ParseLogin(request.body());
  if (!login) {
    org.With([](OrgData& data) { ++data.counters.loginFailures; });
    return MakeResponse(request, http::status::internal_server_error, kXML,
                        MalformedRequestFaultXML());
  }
  const bool accepted = sameText(login->username, config.user) &
                        sameText(login->password, config.password + config.token) &
                        sameText(login->client, config.clientID);
  if (!accepted) {
    org.With([](OrgData& data) { ++data.counters.loginFailures; });
    return MakeResponse(request, http::status::internal_server_error, kXML, LoginFaultXML());
  }
  std::string session = NewSessionID();
  org.With([&](OrgData& data) {
    ++data.counters.logins;
    data.sessions.insert(session);
  });
  return MakeResponse(request, http::status::ok, kXML,
                      LoginResponseXML({org.BaseURL(), apiVersion, session, login->username}));
}

Response HandleRecord(Org& org, const Request& request, const std::string& apiVersion,
                      const std::vector<std::string>& segments) {
  if (!ValidSession(org, request)) return SessionRefusal(request);
  Response answer = RecordAnswer(org, request, apiVersion, segments);
  CountApiCall(org, answer);
  return answer;
}

}  // namespace sandbox
