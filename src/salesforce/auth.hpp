#pragma once
// Logging in to Salesforce with the service's credentials.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "salesforce/client.hpp"
#include "salesforce/jwt.hpp"

namespace salesforce {

// How the service logs in: the SOAP login with the user's password and security token, the
// OAuth 2.0 client-credentials flow with the client id and its secret, or the OAuth 2.0 JWT
// bearer flow with an assertion for the user signed by the integration's private key.
enum class AuthFlow { Soap, ClientCredentials, JwtBearer };

// What the login needs beyond the six SOAP values. The secret and the key are never logged.
struct AuthSettings {
  AuthFlow Flow = AuthFlow::Soap;
  std::string ClientSecret;
  std::shared_ptr<const jwt::PrivateKey> JwtKey;  // with JwtBearer
  std::string JwtAudience;                        // with JwtBearer
};

// What a login gave: the logged-in client, or null when the login failed (the client has logged
// why), and then whether Salesforce refused the credentials themselves.
struct LoginResult {
  ClientHandle client;
  bool refused = false;
};

// A new client for the org at URL, logged in by `auth`'s flow (by default with the user's password
// and security token). `observer` is given to the client (see SalesforceClient).
boost::asio::awaitable<LoginResult> login(std::string URL, std::string ClientID,
                                          std::string APIVersion, std::string User,
                                          std::string Password, std::string SecurityToken,
                                          AuthSettings auth = {}, CallObserver observer = {});

// Who a login speaks for in the service's own log lines: the user for the SOAP and JWT bearer
// logins, the client id for the client-credentials flow.
const std::string& LoginName(const std::string& ClientID, const std::string& User,
                             const AuthSettings& auth);

}  // namespace salesforce
