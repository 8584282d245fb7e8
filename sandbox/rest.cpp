#include "rest.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "store.hpp"

namespace sandbox {

bool ValidSession(Org& org, const Request& request) {
  constexpr std::string_view prefix = "Bearer ";
  std::string_view header = request[http::field::authorization];
  if (!header.starts_with(prefix)) return false;
  std::string_view session = header.substr(prefix.size());
  return org.With([&](OrgData& data) { return data.sessions.contains(session); });
}

Response SessionRefusal(const Request& request) {
  return JSONResponse(request, http::status::unauthorized,
                      ErrorList("INVALID_SESSION_ID", "Session expired or invalid"));
}

void CountApiCall(Org& org, Response& response) {
  const auto [used, limit] = org.With([](OrgData& data) {
    ++data.apiUsed;
    return std::make_pair(data.apiUsed, data.apiLimit);
  });
  response.set("Sforce-Limit-Info", fmt::format("api-usage={}/{}", used, limit));
}

}  // namespace sandbox
