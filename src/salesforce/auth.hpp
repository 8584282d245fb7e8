#pragma once
// Logging in to Salesforce with the service's credentials.

#include <string>

#include <boost/asio/awaitable.hpp>

#include "salesforce/client.hpp"

namespace salesforce {

// How the service logs in: the SOAP login with the user's password and security token, or the
// OAuth 2.0 client-credentials flow with the client id and its secret.
enum class AuthFlow { Soap, ClientCredentials };

// What the login needs beyond the six SOAP values. The secret is never logged.
struct AuthSettings {
  AuthFlow Flow = AuthFlow::Soap;
  std::string ClientSecret;
};

// A new client for the org at URL, logged in by `auth`'s flow (by default with the user's password
// and security token); null when the login fails (the client has logged why). `observer` is given
// to the client (see SalesforceClient).
boost::asio::awaitable<ClientHandle> login(std::string URL, std::string ClientID,
                                           std::string APIVersion, std::string User,
                                           std::string Password, std::string SecurityToken,
                                           AuthSettings auth = {}, CallObserver observer = {});

// Who a login speaks for in the service's own log lines: the user for the SOAP login, the client
// id for the client-credentials flow.
const std::string& LoginName(const std::string& ClientID, const std::string& User,
                             const AuthSettings& auth);

}  // namespace salesforce
