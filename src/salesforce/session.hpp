#pragma once
// The process's Salesforce session: one logged-in client shared by every request, renewed lazily
// when it gets old or when Salesforce reports it expired. A login runs as a coroutine: requests
// that need the session while it is being renewed wait for that login without holding a thread.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "salesforce/auth.hpp"
#include "salesforce/client.hpp"

namespace salesforce {

// A session older than this (strictly) is renewed on the next request.
inline constexpr std::chrono::seconds UpdateSessionDelay{4 * 3600};
// After a renewal failed, the next one is tried on a request strictly later than this.
inline constexpr std::chrono::seconds LoginRetryDelay{60};

struct SalesforceSession {
  using Clock = std::chrono::steady_clock;

  // The current logged-in client; null until the first login. Guarded by the session's lock.
  ClientHandle Client;
  // When the last login began; unset until then. Guarded by the session's lock.
  std::optional<Clock::time_point> Timestamp;
  // The clock that ages the session (tests replace it before the first call).
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };
  // Given to every client the session logs in (set before the first call).
  CallObserver Observer;
  // Called after each renewal that succeeded (not the first login; set before the first call).
  std::function<void()> OnRenewed;

  // The client to use for a whole request: logs in first when there is no client yet or the
  // session is older than UpdateSessionDelay. A first login that fails ends the process; a failed
  // renewal is logged, keeps the previous client and is tried again after LoginRetryDelay.
  // Concurrent callers wait for a login in progress and share its client. `auth` chooses the flow
  // (the SOAP login by default); a renewal, on age or on an expired session, uses the same one.
  boost::asio::awaitable<ClientHandle> LoginRunner(std::string URL, std::string ClientID,
                                                   std::string APIVersion, std::string User,
                                                   std::string Password,
                                                   std::string SecurityToken,
                                                   AuthSettings auth = {});

  // The client that replaces `stale` once Salesforce has refused its session: somebody's renewal
  // already made, a login in progress, or a new login; `stale` itself when no better client can
  // be had (a renewal failed less than LoginRetryDelay ago).
  boost::asio::awaitable<ClientHandle> Renew(ClientHandle stale);

 private:
  struct Credentials {
    std::string URL, ClientID, APIVersion, User, Password, SecurityToken;
    AuthSettings Auth;
  };
  struct Attempt;

  // Waits for the login in progress to end.
  boost::asio::awaitable<void> wait(std::shared_ptr<Attempt> attempt);
  // Runs the login that `attempt` stands for and wakes whoever waits for it.
  boost::asio::awaitable<void> run(std::shared_ptr<Attempt> attempt);

  std::mutex mutex_;  // held for moments only, never across a login
  std::shared_ptr<Attempt> attempt_;  // the login in progress, if any
  std::optional<Credentials> credentials_;  // those of the first login, for renewals
  bool lastLoginFailed_ = false;
};

// The Salesforce client of one request: the session's client when the request began, replaced
// once by a renewed one when Salesforce reports the session expired, so that a request meets at
// most one refused call and makes its remaining calls with the new session.
class RequestClient {
 public:
  RequestClient(SalesforceSession& session, ClientHandle client);

  SalesforceRecord NewRecord(std::string objectType) const;
  boost::asio::awaitable<std::optional<SalesforceRecord>> RetrieveRecord(std::string objectType,
                                                                         std::string id);
  boost::asio::awaitable<bool> UpdateRecord(SalesforceRecord record);
  // The answer's body of the query of the survey `id`; see SalesforceClient::QuerySurvey.
  boost::asio::awaitable<std::optional<std::string>> QuerySurvey(std::string id);
  // The results of one composite call; see SalesforceClient::Composite.
  boost::asio::awaitable<std::optional<std::vector<composite::Result>>> Composite(
      std::string body);

  const SalesforceClient& Current() const { return *client_; }

 private:
  // Whether to call again: true once, when the session has been renewed.
  boost::asio::awaitable<bool> renewed();

  SalesforceSession& session_;
  ClientHandle client_;
  bool renewedOnce_ = false;
};

}  // namespace salesforce
