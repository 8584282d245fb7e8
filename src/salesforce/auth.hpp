#pragma once
// Logging in to Salesforce with the service's credentials.

#include <string>

#include "salesforce/client.hpp"

namespace salesforce {

// A new client for the org at URL, logged in with the user's password and security token; null
// when the login fails (the client has logged why). `renew`, when given, is attached to the
// client before it is returned (see SalesforceClient::SetRenewHook).
ClientHandle login(const std::string& URL, const std::string& ClientID,
                   const std::string& APIVersion, const std::string& User,
                   const std::string& Password, const std::string& SecurityToken,
                   SalesforceClient::RenewHook renew = {});

}  // namespace salesforce
