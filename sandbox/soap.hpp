#pragma once
// The SOAP login call: what a client sends, and the org's two answers.

#include <optional>
#include <string>
#include <string_view>

namespace sandbox {

struct LoginRequest {
  std::string username;
  std::string password;  // the password directly followed by the security token
  std::string client;    // the CallOptions header's client id; empty without one
};

// The user name, password and client id of a login envelope, decoded; nothing when the
// document is not well-formed enough to read or holds no login with both user name and password.
std::optional<LoginRequest> ParseLogin(std::string_view envelope);

struct LoginAnswer {
  std::string baseURL;     // "http://127.0.0.1:PORT"
  std::string apiVersion;  // from the request's path, "51.0"
  std::string sessionID;
  std::string username;
};

std::string LoginResponseXML(const LoginAnswer& answer);
std::string LoginFaultXML();
// The fault for an envelope that cannot be read as a login call.
std::string MalformedRequestFaultXML();

// A fresh session id: the org id, "!" and 64 random hexadecimal digits.
std::string NewSessionID();

inline constexpr const char* kOrgID = "00D000000000001";

}  // namespace sandbox
