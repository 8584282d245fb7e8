#include "salesforce/session.hpp"

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "log/log.hpp"

namespace salesforce {

namespace asio = boost::asio;

// One login in progress, and the requests waiting for it. Each waiter sleeps on a timer of its own
// executor; the login's end expires every such timer from that timer's own executor, so a wake-up
// posted before the wait began is not lost (the wait then completes at once).
struct SalesforceSession::Attempt {
  Credentials credentials;
  bool renewal = false;
  bool done = false;                        // guarded by the session's lock
  std::vector<asio::steady_timer*> waiters;  // guarded by the session's lock
};

asio::awaitable<ClientHandle> SalesforceSession::LoginRunner(std::string URL, std::string ClientID,
                                                             std::string APIVersion,
                                                             std::string User,
                                                             std::string Password,
                                                             std::string SecurityToken,
                                                             AuthSettings auth) {
  std::shared_ptr<Attempt> attempt;
  bool starts = false;
  {
    std::lock_guard lock(mutex_);
    const Clock::time_point now = Now();
    const Clock::duration delay =
        lastLoginFailed_ ? Clock::duration(LoginRetryDelay) : Clock::duration(UpdateSessionDelay);
    if (attempt_) {
      attempt = attempt_;
    } else if (!Timestamp || now - *Timestamp > delay) {
      Timestamp = now;
      attempt_ = attempt = std::make_shared<Attempt>();
      attempt->credentials = {std::move(URL),      std::move(ClientID),      std::move(APIVersion),
                              std::move(User),     std::move(Password),      std::move(SecurityToken),
                              std::move(auth)};
      attempt->renewal = Client != nullptr;
      starts = true;
    } else {
      co_return Client;
    }
  }
  if (starts)
    co_await run(attempt);
  else
    co_await wait(attempt);
  std::lock_guard lock(mutex_);
  co_return Client;
}

asio::awaitable<ClientHandle> SalesforceSession::Renew(ClientHandle stale) {
  std::shared_ptr<Attempt> attempt;
  bool starts = false;
  {
    std::lock_guard lock(mutex_);
    if (attempt_) {
      attempt = attempt_;
    } else if (Client != stale || !credentials_) {
      // Somebody already replaced the stale client: use theirs.
      co_return Client;
    } else if (const Clock::time_point now = Now();
               lastLoginFailed_ && Timestamp && now - *Timestamp <= LoginRetryDelay) {
      co_return Client;
    } else {
      Timestamp = now;
      attempt_ = attempt = std::make_shared<Attempt>();
      attempt->credentials = *credentials_;
      attempt->renewal = true;
      starts = true;
    }
  }
  if (starts)
    co_await run(attempt);
  else
    co_await wait(attempt);
  std::lock_guard lock(mutex_);
  co_return Client;
}

asio::awaitable<void> SalesforceSession::wait(std::shared_ptr<Attempt> attempt) {
  asio::steady_timer timer(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(mutex_);
    if (attempt->done) co_return;
    attempt->waiters.push_back(&timer);
  }
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

asio::awaitable<void> SalesforceSession::run(std::shared_ptr<Attempt> attempt) {
  const Credentials& credentials = attempt->credentials;
  ClientHandle fresh =
      co_await login(credentials.URL, credentials.ClientID, credentials.APIVersion,
                     credentials.User, credentials.Password, credentials.SecurityToken,
                     credentials.Auth, Observer);
  std::vector<asio::steady_timer*> waiters;
  bool firstLogin = false;
  {
    std::lock_guard lock(mutex_);
    firstLogin = !Client;
    if (fresh) {
      Client = fresh;
      credentials_ = credentials;
      lastLoginFailed_ = false;
    } else {
      lastLoginFailed_ = true;
    }
    attempt->done = true;
    waiters.swap(attempt->waiters);
    attempt_.reset();
  }
  for (asio::steady_timer* waiter : waiters)
    asio::post(waiter->get_executor(),
               [waiter] { waiter->expires_at(asio::steady_timer::time_point::min()); });
  if (fresh) {
    if (attempt->renewal && OnRenewed) OnRenewed();
    co_return;
  }
  const std::string& name = LoginName(credentials.ClientID, credentials.User, credentials.Auth);
  if (firstLogin) logger::Fatalln("Erreur à l'authentification pour", name);
  // A service that is already running keeps its previous client rather than stopping.
  logger::Println("[ERROR] Erreur à l'authentification pour", name);
}

RequestClient::RequestClient(SalesforceSession& session, ClientHandle client)
    : session_(session), client_(std::move(client)) {}

SalesforceRecord RequestClient::NewRecord(std::string objectType) const {
  return client_->NewRecord(std::move(objectType));
}

asio::awaitable<bool> RequestClient::renewed() {
  if (renewedOnce_) co_return false;
  renewedOnce_ = true;
  ClientHandle next = co_await session_.Renew(client_);
  if (!next || next == client_) co_return false;
  client_ = std::move(next);
  logger::Println("[salesforce]", "session expired, retrying with the renewed session");
  co_return true;
}

asio::awaitable<std::optional<SalesforceRecord>> RequestClient::RetrieveRecord(
    std::string objectType, std::string id) {
  RestOutcome<std::optional<SalesforceRecord>> outcome =
      co_await client_->RetrieveRecord(objectType, id);
  if (outcome.expired && co_await renewed())
    outcome = co_await client_->RetrieveRecord(objectType, id);
  if (outcome.expired) client_->LogRefused(*outcome.expired);
  co_return std::move(outcome.value);
}

asio::awaitable<std::optional<std::string>> RequestClient::QuerySurvey(std::string id) {
  RestOutcome<std::optional<std::string>> outcome = co_await client_->QuerySurvey(id);
  if (outcome.expired && co_await renewed()) outcome = co_await client_->QuerySurvey(id);
  if (outcome.expired) client_->LogRefused(*outcome.expired);
  co_return std::move(outcome.value);
}

asio::awaitable<std::optional<std::vector<composite::Result>>> RequestClient::Composite(
    std::string body) {
  RestOutcome<std::optional<std::vector<composite::Result>>> outcome =
      co_await client_->Composite(body);
  if (outcome.expired && co_await renewed()) outcome = co_await client_->Composite(body);
  if (outcome.expired) client_->LogRefused(*outcome.expired);
  co_return std::move(outcome.value);
}

asio::awaitable<bool> RequestClient::UpdateRecord(SalesforceRecord record) {
  RestOutcome<bool> outcome = co_await client_->UpdateRecord(record);
  if (outcome.expired && co_await renewed())
    outcome = co_await client_->UpdateRecord(record);
  if (outcome.expired) client_->LogRefused(*outcome.expired);
  co_return outcome.value;
}

}  // namespace salesforce
