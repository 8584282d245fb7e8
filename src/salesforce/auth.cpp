#include "salesforce/auth.hpp"

namespace salesforce {

boost::asio::awaitable<ClientHandle> login(std::string URL, std::string ClientID,
                                           std::string APIVersion, std::string User,
                                           std::string Password, std::string SecurityToken,
                                           AuthSettings auth, CallObserver observer) {
  auto client = std::make_shared<SalesforceClient>(std::move(URL), std::move(ClientID),
                                                   std::move(APIVersion), std::move(observer));
  const bool loggedIn = auth.Flow == AuthFlow::ClientCredentials
                            ? co_await client->ClientCredentialsLogin(auth.ClientSecret)
                            : co_await client->PasswordLogin(User, Password, SecurityToken);
  co_return loggedIn ? ClientHandle(std::move(client)) : nullptr;
}

const std::string& LoginName(const std::string& ClientID, const std::string& User,
                             const AuthSettings& auth) {
  return auth.Flow == AuthFlow::ClientCredentials ? ClientID : User;
}

}  // namespace salesforce
