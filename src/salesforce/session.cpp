#include "salesforce/session.hpp"

#include "log/log.hpp"
#include "salesforce/auth.hpp"

namespace salesforce {

struct SalesforceSession::Credentials {
  std::string URL, ClientID, APIVersion, User, Password, SecurityToken;
  AuthSettings Auth;
};

ClientHandle SalesforceSession::LoginRunner(const std::string& URL, const std::string& ClientID,
                                            const std::string& APIVersion, const std::string& User,
                                            const std::string& Password,
                                            const std::string& SecurityToken,
                                            const AuthSettings& auth) {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = Now();
  const Clock::duration delay =
      lastLoginFailed_ ? Clock::duration(LoginRetryDelay) : Clock::duration(UpdateSessionDelay);
  if (!Timestamp || now - *Timestamp > delay)
    loginLocked(now, Credentials{URL, ClientID, APIVersion, User, Password, SecurityToken, auth});
  return Client;
}

ClientHandle SalesforceSession::renewStale(const SalesforceClient& stale,
                                           const Credentials& credentials) {
  std::lock_guard lock(mutex_);
  // Somebody already replaced the stale client: use theirs.
  if (Client.get() != &stale) return Client;
  const Clock::time_point now = Now();
  if (lastLoginFailed_ && Timestamp && now - *Timestamp <= LoginRetryDelay) return Client;
  loginLocked(now, credentials);
  return Client;
}

void SalesforceSession::loginLocked(Clock::time_point now, const Credentials& credentials) {
  Timestamp = now;
  // Each client carries the way to replace it when Salesforce ends its session early.
  auto kept = std::make_shared<const Credentials>(credentials);
  ClientHandle fresh = login(
      kept->URL, kept->ClientID, kept->APIVersion, kept->User, kept->Password, kept->SecurityToken,
      [this, kept](const SalesforceClient& stale) { return renewStale(stale, *kept); }, kept->Auth);
  if (fresh) {
    Client = std::move(fresh);
    lastLoginFailed_ = false;
    return;
  }
  lastLoginFailed_ = true;
  const std::string& name = LoginName(credentials.ClientID, credentials.User, credentials.Auth);
  if (!Client) logger::Fatalln("Erreur à l'authentification pour", name);
  // A service that is already running keeps its previous client rather than stopping.
  logger::Println("[ERROR] Erreur à l'authentification pour", name);
}

}  // namespace salesforce
