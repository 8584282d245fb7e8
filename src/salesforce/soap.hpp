#pragma once
// The SOAP login call of the partner API: the request envelope and the reading of its answer.

#include <optional>
#include <string>
#include <string_view>

namespace salesforce::soap {

// `text` with the five XML special characters written as entities, fit for element content and
// attribute values alike.
std::string EscapeXML(std::string_view text);

// The login request's envelope. The password is the password directly followed by the token.
std::string LoginEnvelope(std::string_view clientID, std::string_view user,
                          std::string_view password);

struct LoginAnswer {
  std::string sessionID;
  std::string serverURL;
};

// The session id and server URL of a loginResponse; absent when the answer is not one or lacks
// either.
std::optional<LoginAnswer> ReadLoginAnswer(std::string_view body);

// Whether a SOAP answer is the fault of a refused user name or password (faultcode INVALID_LOGIN,
// whatever its namespace prefix).
bool IsInvalidLogin(std::string_view body);

}  // namespace salesforce::soap
