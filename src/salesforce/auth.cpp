#include "salesforce/auth.hpp"

namespace salesforce {

ClientHandle login(const std::string& URL, const std::string& ClientID,
                   const std::string& APIVersion, const std::string& User,
                   const std::string& Password, const std::string& SecurityToken,
                   SalesforceClient::RenewHook renew, const AuthSettings& auth) {
  auto client = std::make_shared<SalesforceClient>(URL, ClientID, APIVersion);
  const bool loggedIn = auth.Flow == AuthFlow::ClientCredentials
                            ? client->ClientCredentialsLogin(auth.ClientSecret)
                            : client->PasswordLogin(User, Password, SecurityToken);
  if (!loggedIn) return nullptr;
  if (renew) client->SetRenewHook(std::move(renew));
  return client;
}

const std::string& LoginName(const std::string& ClientID, const std::string& User,
                             const AuthSettings& auth) {
  return auth.Flow == AuthFlow::ClientCredentials ? ClientID : User;
}

}  // namespace salesforce
