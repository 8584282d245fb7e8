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

// A session older than this (strictly) is renewed in the background on the next request.
inline constexpr std::chrono::seconds UpdateSessionDelay{4 * 3600};
// After Salesforce refused the credentials themselves (INVALID_LOGIN, invalid_client,
// invalid_grant), the next login is tried strictly later than this, so that failures in a row do
// not lock the integration user out.
inline constexpr std::chrono::seconds LoginRetryDelay{60};
// After a login failed for a passing reason (no answer, a 5xx, a malformed answer, an exception),
// the next one is tried strictly later than this; each such failure in a row doubles the delay,
// up to LoginRetryDelay.
inline constexpr std::chrono::seconds LoginBackOff{1};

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

  // The client to use for a whole request. Without a client yet, the caller waits for the first
  // login, which ends the process when it fails. A session older than UpdateSessionDelay is
  // renewed in the background, on the caller's executor, while the caller and everybody else
  // keep the current client. A failed renewal is logged and tried again after the delays above.
  // `auth` chooses the flow (the SOAP login by default); every renewal uses the same one.
  boost::asio::awaitable<ClientHandle> LoginRunner(std::string URL, std::string ClientID,
                                                   std::string APIVersion, std::string User,
                                                   std::string Password, std::string SecurityToken,
                                                   AuthSettings auth = {});

  // The client that replaces `stale` once Salesforce has refused its session: somebody's renewal
  // already made, a login in progress, or a new login; `stale` itself when no better client can
  // be had (a renewal failed too short a time ago, or none ended before `deadline`).
  boost::asio::awaitable<ClientHandle> Renew(ClientHandle stale,
                                             Clock::time_point deadline = Clock::time_point::max());

  // The current client, read under the session's lock.
  ClientHandle Current();

 private:
  struct Credentials {
    std::string URL, ClientID, APIVersion, User, Password, SecurityToken;
    AuthSettings Auth;
  };
  struct Attempt;
  struct Waiter;

  // A new attempt, made current (under the lock).
  std::shared_ptr<Attempt> begin(Clock::time_point now, Credentials credentials);
  // Whether a login may start now after the last one failed (under the lock).
  bool retryDue(Clock::time_point now) const;
  // Waits for the attempt to end, or until `deadline`.
  boost::asio::awaitable<void> wait(std::shared_ptr<Attempt> attempt, Clock::time_point deadline);
  // Runs the login that `attempt` stands for: spawned on its own, so that it ends for everybody
  // whoever of its waiters leaves.
  boost::asio::awaitable<void> run(std::shared_ptr<Attempt> attempt);
  // Ends the attempt with `result` (null: it was dropped unfinished, and the next request may
  // try at once) and wakes whoever waits for it.
  void finish(Attempt& attempt, const LoginResult* result);

  std::mutex mutex_;                        // held for moments only, never across a login
  std::shared_ptr<Attempt> attempt_;        // the login in progress, if any
  std::optional<Credentials> credentials_;  // those of the first login, for renewals
  bool lastLoginFailed_ = false;
  Clock::duration retryDelay_{};            // after the last failure
  Clock::duration backOff_ = LoginBackOff;  // after the next passing failure
};

// The Salesforce client of one request: the session's client when the request began, replaced
// once by a renewed one when Salesforce reports the session expired, so that a request meets at
// most one refused call and makes its remaining calls with the new session.
class RequestClient {
 public:
  // Every call is bounded by `deadline`, but for a write, which once started is never cut.
  RequestClient(
      SalesforceSession& session, ClientHandle client,
      SalesforceSession::Clock::time_point deadline = SalesforceSession::Clock::time_point::max());

  SalesforceRecord NewRecord(std::string objectType) const;
  boost::asio::awaitable<std::optional<SalesforceRecord>> RetrieveRecord(std::string objectType,
                                                                         std::string id);
  boost::asio::awaitable<bool> UpdateRecord(SalesforceRecord record);
  // The answer's body of the query of the survey `id`; see SalesforceClient::QuerySurvey.
  boost::asio::awaitable<std::optional<std::string>> QuerySurvey(std::string id);
  // The results of one composite call; see SalesforceClient::Composite.
  boost::asio::awaitable<std::optional<std::vector<composite::Result>>> Composite(std::string body);

  const SalesforceClient& Current() const { return *client_; }
  // Whether a call of this request failed for a reason of this process (no descriptor, no
  // memory): the request has not met Salesforce's answer, and must not pass for one.
  bool LocalFailure() const { return localFailure_; }

 private:
  // The time the next call may take: the rest of the request's, at most kCallTimeout; absent
  // (logged) when it is spent.
  std::optional<std::chrono::milliseconds> timeLeft() const;
  // Logs a refusal still left, and notes a local failure.
  template <class T>
  void settle(const RestOutcome<T>& outcome);
  // The time for one more call after `outcome`: once, when Salesforce refused the session, a
  // renewed one was had and the request's time is not spent; absent otherwise.
  template <class T>
  boost::asio::awaitable<std::optional<std::chrono::milliseconds>> retryTime(
      const RestOutcome<T>& outcome);

  SalesforceSession& session_;
  ClientHandle client_;
  SalesforceSession::Clock::time_point deadline_;
  bool renewedOnce_ = false;
  bool localFailure_ = false;
};

}  // namespace salesforce
