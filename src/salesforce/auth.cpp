#include "salesforce/auth.hpp"

namespace salesforce {

boost::asio::awaitable<LoginResult> login(std::string URL, std::string ClientID,
                                          std::string APIVersion, std::string User,
                                          std::string Password, std::string SecurityToken,
                                          AuthSettings auth, CallObserver observer) {
  auto client = std::make_shared<SalesforceClient>(std::move(URL), std::move(ClientID),
                                                   std::move(APIVersion), std::move(observer));
  bool loggedIn = false;
  switch (auth.Flow) {
    case AuthFlow::ClientCredentials:
      loggedIn = co_await client->ClientCredentialsLogin(auth.ClientSecret);
      break;
    case AuthFlow::JwtBearer:
      if (auth.JwtKey)
        loggedIn = co_await client->JwtBearerLogin(*auth.JwtKey, User, auth.JwtAudience);
      break;
    case AuthFlow::Soap:
      loggedIn = co_await client->PasswordLogin(User, Password, SecurityToken);
      break;
  }
  if (!loggedIn) co_return LoginResult{nullptr, client->CredentialsRefused()};
  co_return LoginResult{std::move(client), false};
}

const std::string& LoginName(const std::string& ClientID, const std::string& User,
                             const AuthSettings& auth) {
  return auth.Flow == AuthFlow::ClientCredentials ? ClientID : User;
}

}  // namespace salesforce
