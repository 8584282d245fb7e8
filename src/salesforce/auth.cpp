#include "salesforce/auth.hpp"

namespace salesforce {

ClientHandle login(const std::string& URL, const std::string& ClientID,
                   const std::string& APIVersion, const std::string& User,
                   const std::string& Password, const std::string& SecurityToken,
                   SalesforceClient::RenewHook renew) {
  auto client = std::make_shared<SalesforceClient>(URL, ClientID, APIVersion);
  if (!client->PasswordLogin(User, Password, SecurityToken)) return nullptr;
  if (renew) client->SetRenewHook(std::move(renew));
  return client;
}

}  // namespace salesforce
